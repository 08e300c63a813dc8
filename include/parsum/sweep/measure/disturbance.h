#ifndef PARSUM_SWEEP_MEASURE_DISTURBANCE_H_
#define PARSUM_SWEEP_MEASURE_DISTURBANCE_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace parsum {

// What the process could read of the machine around one timed sample,
// outside its clock, and whether that says the machine disturbed it. A
// fork-join call waits for its slowest thread, so the evidence is the
// worst CPU's steal and the worst thread's wait, as a share of the
// sample's wall time: the least the sample is known to have lost.
//
// Steal is counted in whole clock ticks (10 ms at USER_HZ 100): a sample
// shorter than a tick that saw one lost some time to the host, perhaps
// less than the tick, and is judged disturbed all the same.
struct sample_evidence {
  double seconds = 0.0;  // the wall time the evidence spans: every call
  // The most any one of the sample's CPUs lost to the host (steal.h).
  double steal_seconds = 0.0;
  bool steal_known = false;
  // The longest any thread of the process waited runnable for a CPU
  // (process_threads.h); threads started inside the sample are not seen.
  double wait_seconds = 0.0;
  bool wait_known = false;
  // More threads than CPUs: the waits are the design's, not a disturbance.
  bool oversubscribed = false;
  std::uint32_t migrated = 0;  // threads on another CPU after than before
  bool quiet_timed_out = false;  // wait_until_quiet gave up (quiet.h)
};

enum class disturbance { none, quiet_timeout, steal, run_queue_wait, migrated };
inline constexpr std::size_t kDisturbanceReasons = 4;  // all but none

// The name the JSON and the warning use: "quiet_timeout", "steal",
// "run_queue_wait", "migrated"; "none".
std::string_view disturbance_name(disturbance reason);

// The share of a sample's time its worst CPU lost to steal or its worst
// thread waited, above which it is disturbed. Noise of a few per cent is
// what the rounds' pairing and medians absorb; a sample that lost more
// than this is a different measurement of the same call.
inline constexpr double kDisturbedShare = 0.05;
// A thread's wait must also last this long: a sleeping team's wake-up
// waits some tens of microseconds on the run queue, which is the call's
// own cost and 5 % of a 1 ms sample; another task holding the CPU keeps it
// for a scheduler slice, a millisecond or more. With the share alone a
// quiet default run called 23 % of its samples disturbed.
inline constexpr double kShortestDisturbedWait = 0.5e-3;  // seconds

// The first reason that holds, in the order above (a timed-out quiet wait
// first: the sample then shared its cores with the process itself), and
// the evidence's share for steal and waits (1 for the others); none when
// nothing does or nothing could be read.
struct disturbance_verdict {
  disturbance reason = disturbance::none;
  double share = 0.0;
};
disturbance_verdict judge_sample(const sample_evidence& evidence);

// The share of a cell's time budget its retakes may spend, the disturbed
// samples they replace included: on a host that disturbs every sample the
// retakes stop there instead of eating the rounds the cell is owed.
inline constexpr double kRetakeBudgetShare = 0.1;

}  // namespace parsum

#endif  // PARSUM_SWEEP_MEASURE_DISTURBANCE_H_
