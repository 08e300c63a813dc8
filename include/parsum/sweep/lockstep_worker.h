#ifndef PARSUM_SWEEP_LOCKSTEP_WORKER_H_
#define PARSUM_SWEEP_LOCKSTEP_WORKER_H_

#include <ostream>
#include <span>

#include "parsum/kernels/kernels.h"
#include "parsum/sweep/program.h"

namespace parsum {

// `parsum-sweep ab-worker --page-fd N --side old|new SWEEP OPTIONS...`:
// the sweep as one side of `ab`'s lock-step, started by the session and by
// no user (it is not in --help). The sweep is the one sweep_program runs,
// but every sample of a cell's rounds (its calibration as a whole) waits
// for its turn on the inherited turn page (turn_page.h) and hands it on
// after, with the process quiet (wait_until_quiet) before it does, so that
// the other side's sample starts with this side's threads asleep. The wait's wall and CPU time go to the
// page. A stop on the page ends the sweep at the next turn, and the rounds
// done are written as any sweep's. SIGINT is ignored: the session, which
// gets it too, stops both through the page. The worker dies with its
// session (PR_SET_PDEATHSIG), so a killed session leaves no worker behind.
// `inner`: a test program's decorator, applied inside the turns.
int lockstep_worker_program(int argc, char* argv[],
                            std::span<const named_kernel> known,
                            std::ostream& out, std::ostream& err,
                            const runner_decorator& inner = {});

}  // namespace parsum

#endif  // PARSUM_SWEEP_LOCKSTEP_WORKER_H_
