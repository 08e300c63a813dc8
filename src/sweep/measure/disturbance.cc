/*
 * Names the reasons a timed sample can count as disturbed and gives each sample at most one, the
 * first that matches: quiet timeout, steal, run-queue wait, then migration.
 */
#include "parsum/sweep/measure/disturbance.h"

namespace parsum {

std::string_view disturbance_name(disturbance reason) {
  switch (reason) {
    case disturbance::quiet_timeout:
      return "quiet_timeout";
    case disturbance::steal:
      return "steal";
    case disturbance::run_queue_wait:
      return "run_queue_wait";
    case disturbance::migrated:
      return "migrated";
    case disturbance::none:
      break;
  }
  return "none";
}

disturbance_verdict judge_sample(const sample_evidence& e) {
  if (e.quiet_timed_out) return {disturbance::quiet_timeout, 1.0};
  // Guards the divisions below; a quiet timeout, tested earlier, is reported even at zero seconds.
  if (e.seconds <= 0.0) return {};
  const double stolen = e.steal_seconds / e.seconds;
  if (e.steal_known && stolen > kDisturbedShare) {
    return {disturbance::steal, stolen};
  }
  const double waited = e.wait_seconds / e.seconds;
  // Oversubscribed threads share CPUs, so waiting is expected there and does not count.
  if (e.wait_known && !e.oversubscribed && waited > kDisturbedShare &&
      e.wait_seconds > kShortestDisturbedWait) {
    return {disturbance::run_queue_wait, waited};
  }
  if (e.migrated > 0 && !e.oversubscribed) return {disturbance::migrated, 1.0};
  return {};
}

}  // namespace parsum
