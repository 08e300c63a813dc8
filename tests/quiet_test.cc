// Catches a quiet wait that returns while another thread of the process is
// still burning a core: the next timed run would share the machine with it
// (as with the OpenMP runtime's spinning idle workers).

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
  wait_until_quiet();
  EXPECT_TRUE(stopped.load()) << "returned while the spinner still ran";
  spinner.join();
}

}  // namespace
}  // namespace parsum
