#include "parsum/work/quiet.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

namespace parsum {
namespace {

enum class others { quiet, busy, unknown };

// Whether any other thread of this process is running or runnable, from the
// state field of /proc/self/task/<tid>/stat. The process CPU clock cannot
// answer this: the kernel folds other threads' running time into it only at
// scheduler ticks, so a pool spinning for a few milliseconds looks idle.
others other_threads() {
  const auto self = std::to_string(syscall(SYS_gettid));
  std::error_code ec;
  std::filesystem::directory_iterator tasks("/proc/self/task", ec);
  if (ec) return others::unknown;
  for (const auto& task : tasks) {
    if (task.path().filename() == self) continue;
    std::ifstream stat(task.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;  // the thread has just exited
    // "tid (name) S ...": the name may hold spaces and parentheses.
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) {
      return others::unknown;
    }
    if (line[close + 2] == 'R') return others::busy;
  }
  return others::quiet;
}

}  // namespace

void wait_until_quiet() {
  using std::chrono::microseconds;
  constexpr int kMaxPolls = 400;  // 200 ms at most
  int quiet_in_a_row = 0;
  for (int poll = 0; poll < kMaxPolls; ++poll) {
    switch (other_threads()) {
      case others::unknown:
        // No /proc: a fixed pause longer than the runtime's spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return;
      case others::busy:
        quiet_in_a_row = 0;
        break;
      case others::quiet:
        // Twice in a row, so that a thread caught between two spins
        // does not pass for a sleeping one.
        if (++quiet_in_a_row == 2) return;
        break;
    }
    std::this_thread::sleep_for(microseconds(500));
  }
}

}  // namespace parsum
