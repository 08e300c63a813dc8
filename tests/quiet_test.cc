// Catches a quiet wait that returns while another thread of the process is
// still burning a core: the next timed run would share the machine with it
// (as with the OpenMP runtime's spinning idle workers). And one that gives
// up on a thread that never stops without saying so: the sample timed
// after it would pass for an undisturbed one.

#include "parsum/work/quiet.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace parsum {
namespace {

TEST(WaitUntilQuiet, ReturnsOnlyAfterABusyThreadHasStopped) {
  std::atomic<bool> stopped{false};
  std::thread spinner([&] {
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(60);
    while (std::chrono::steady_clock::now() < until) {
    }
    stopped.store(true);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_NE(wait_until_quiet(), quiet_wait::timed_out);
  EXPECT_TRUE(stopped.load()) << "returned while the spinner still ran";
  spinner.join();
}

TEST(WaitUntilQuiet, SaysItTimedOutOnAThreadThatKeepsRunning) {
  std::atomic<bool> stop{false};
  std::thread spinner([&] {
    while (!stop.load(std::memory_order_relaxed)) {
    }
  });
  const quiet_wait wait = wait_until_quiet();
  stop.store(true);
  spinner.join();
  EXPECT_EQ(wait, quiet_wait::timed_out);
}

}  // namespace
}  // namespace parsum
