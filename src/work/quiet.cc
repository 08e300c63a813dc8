#include "parsum/work/quiet.h"

#include <time.h>

#include <chrono>
#include <thread>

namespace parsum {
namespace {

double seconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) +
         static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

void wait_until_quiet() {
  // The calling thread sleeps while it watches, so the process's CPU time
  // grows only by what the other threads burn. Quiet means less than a
  // tenth of one core over a 1 ms window.
  constexpr double kQuietShare = 0.1;
  constexpr int kMaxWindows = 200;
  double cpu_before = seconds(CLOCK_PROCESS_CPUTIME_ID);
  double wall_before = seconds(CLOCK_MONOTONIC);
  for (int window = 0; window < kMaxWindows; ++window) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double cpu_after = seconds(CLOCK_PROCESS_CPUTIME_ID);
    const double wall_after = seconds(CLOCK_MONOTONIC);
    if (cpu_after - cpu_before < kQuietShare * (wall_after - wall_before)) {
      return;
    }
    cpu_before = cpu_after;
    wall_before = wall_after;
  }
}

}  // namespace parsum
