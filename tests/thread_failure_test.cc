// Catches a thread-library kernel that aborts (a joinable std::thread
// destroyed during unwinding calls std::terminate) or hangs (the barrier
// kernel's running workers waiting for one that never started) when a
// thread cannot be created. Each case runs in a child process whose address
// space leaves room for one worker thread at most; the child reports by its
// exit code, and an alarm turns a hang into a signal the test sees.

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "address_space.h"
#include "parsum/kernels/kernels.h"
#include "parsum/work/thread_budget.h"

namespace parsum {
namespace {

using testing_address_space::kStackBytes;
using testing_address_space::mapped_bytes;

// Exit codes of the child: 0 the kernel threw std::system_error, 2 it
// returned, 3 the limits could not be set.
[[noreturn]] void run_kernel_without_room_for_threads(kernel_fn kernel) {
  alarm(30);
  set_num_threads(std::min<std::uint32_t>(get_max_threads(), 4));
  const std::vector<std::uint32_t> data(1000, 1);
  // New threads get huge stacks, and the address space has room for one of
  // them: with 3 or more workers, one starts and the next one fails.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStackBytes);
  if (pthread_setattr_default_np(&attr) != 0) _exit(3);
  const rlim_t limit = mapped_bytes() + kStackBytes + kStackBytes / 2;
  const rlimit address_space{limit, limit};
  if (mapped_bytes() == 0 || setrlimit(RLIMIT_AS, &address_space) != 0)
    _exit(3);
  try {
    kernel(data.data(), data.size());
  } catch (const std::system_error&) {
    _exit(0);
  }
  _exit(2);
}

// The thread-library kernels, by name: those the table says start threads.
std::vector<std::string_view> thread_library_kernels() {
  std::vector<std::string_view> names;
  for (const named_kernel& k : kernel_catalogue()) {
    if (k.fn != nullptr && k.starts_threads()) names.push_back(k.name);
  }
  return names;
}

class ThreadCreationFailure
    : public testing::TestWithParam<std::string_view> {
 protected:
  void SetUp() override {
#ifdef PARSUM_SANITIZED
    GTEST_SKIP() << "sanitizers reserve more address space than the limit";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

TEST_P(ThreadCreationFailure, KernelThrowsAfterJoiningItsWorkers) {
  const named_kernel* kernel = find_kernel(GetParam());
  ASSERT_NE(kernel, nullptr);
  EXPECT_EXIT(run_kernel_without_room_for_threads(kernel->fn),
              testing::ExitedWithCode(0), "")
      << kernel->name;
}

INSTANTIATE_TEST_SUITE_P(
    ThreadKernels, ThreadCreationFailure,
    testing::ValuesIn(thread_library_kernels()),
    [](const testing::TestParamInfo<std::string_view>& p) {
      return std::string(p.param);
    });

}  // namespace
}  // namespace parsum
