#ifndef PARSUM_AB_LOCKSTEP_SESSION_H_
#define PARSUM_AB_LOCKSTEP_SESSION_H_

// ab's lock-step: both programs started once as workers (ab-worker) on
// one turn page, watched until both end. A child that dies, a Ctrl-C or a
// turn that takes longer than the timeout stops both through the page;
// whoever does not end within the timeout after that is killed. Every
// child is reaped, and the page (a memfd) goes with the last holder.

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace parsum {

struct lockstep_request {
  // By side of the turn page: side 0 is started first and takes the first
  // turn. OLD and NEW as a rule; ab's second process pair swaps them, so
  // that whatever the first start or the first turn gives a process falls
  // on each build once.
  std::string paths[2];
  std::string names[2] = {"OLD", "NEW"};
  std::vector<std::string> sweep_args;   // both get the same
  std::string json_paths[2], err_paths[2];
  double turn_timeout_seconds = 120.0;
  std::size_t expected_turns = 0;        // for the progress line; 0 unknown
  // For the progress line of one of several sessions: "pair 1 of 2: ",
  // and the turns of the sessions still to come, which the time left
  // counts too.
  std::string label;
  std::size_t turns_after = 0;
};

struct lockstep_outcome {
  bool ended_well[2] = {false, false};  // exit status 0, not stopped
  bool stopped = false;                 // by a failure, a hang or Ctrl-C
  std::size_t turns = 0;                // taken by both together
  // The two took different rounds at one pair (their plans differ): no
  // pair can be trusted, and the session analyses nothing.
  bool diverged = false;
  double wait_seconds[2] = {0.0, 0.0};      // each side's waits, by side
  double wait_cpu_seconds[2] = {0.0, 0.0};  // its threads' CPU meanwhile
};

// Runs the session; each problem is named on `err` as it happens. False
// with `error` when the page or a child could not be made at all.
[[nodiscard]] bool run_lockstep(const lockstep_request& request,
                                std::ostream& err, lockstep_outcome& outcome,
                                std::string& error);

}  // namespace parsum

#endif  // PARSUM_AB_LOCKSTEP_SESSION_H_
