#ifndef PARSUM_SWEEP_PROGRAM_H_
#define PARSUM_SWEEP_PROGRAM_H_

#include <functional>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "parsum/kernels/kernels.h"
#include "parsum/sweep/measure/run.h"

namespace parsum {

// What a test program puts between the sweep and the runner that times the
// kernels (tests/parsum_sweep_slowed.cc makes them slower by a known
// factor): `wrap` returns a runner that forwards to the real one, which
// outlives it. `warning` is written beside the machine's context, so that
// no figure measured through the wrapper passes for the kernels'. Empty:
// the kernels are timed as they are, as parsum-sweep itself times them.
struct runner_decorator {
  std::function<std::unique_ptr<sweep_runner>(sweep_runner& real)> wrap;
  std::string warning;
};

// The whole of parsum-sweep: parses the arguments, sweeps the kernels named
// from `known`, writes results to `out` and context, progress (when
// `progress_to_err`), warnings and errors to `err`. Returns the exit
// status: 0 done, 1 a wrong result or a failure to allocate, start a thread
// or write, 2 a usage error (one line on err, nothing on out).
int sweep_program(int argc, char* argv[], std::span<const named_kernel> known,
                  std::ostream& out, std::ostream& err, bool progress_to_err,
                  const runner_decorator& decorate = {});

// What --version prints: "parsum-sweep VERSION", then the JSON schema
// its --format json writes and the kernels it knows, one line each, so
// that a program driving it (parsum-sweep ab) can check what it runs:
//   parsum-sweep 1.0.0
//   json schema 2
//   lock-step protocol 3   (turn_page.h; absent from older builds)
//   kernels: sum,sum_par,...
inline constexpr std::string_view kSchemaLine = "json schema ";
inline constexpr std::string_view kKernelsLine = "kernels: ";
std::string version_text(std::span<const named_kernel> known);

}  // namespace parsum

#endif  // PARSUM_SWEEP_PROGRAM_H_
