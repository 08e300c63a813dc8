#include "parsum/work/quiet.h"

#include <chrono>
#include <thread>

#include "parsum/machine/process_threads.h"

namespace parsum {

quiet_wait wait_until_quiet() {
  using std::chrono::microseconds;
  constexpr int kMaxPolls = 400;  // 200 ms at most
  int quiet_in_a_row = 0;
  for (int poll = 0; poll < kMaxPolls; ++poll) {
    switch (other_threads_state()) {
      case other_threads::unknown:
        // No /proc: a fixed pause longer than the runtime's spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return quiet_wait::unknown;
      case other_threads::busy:
        quiet_in_a_row = 0;
        break;
      case other_threads::quiet:
        // Twice in a row, so that a thread caught between two spins
        // does not pass for a sleeping one.
        if (++quiet_in_a_row == 2) return quiet_wait::quiet;
        break;
    }
    std::this_thread::sleep_for(microseconds(500));
  }
  return quiet_wait::timed_out;
}

}  // namespace parsum
