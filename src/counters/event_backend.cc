#include "parsum/counters/event_backend.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace parsum {
namespace {

class system_backend final : public event_backend {
 public:
  int open(const perf_event_attr& attr, int pid, int cpu,
           int group_fd) override {
    const long fd = syscall(SYS_perf_event_open, &attr, pid, cpu, group_fd,
                            PERF_FLAG_FD_CLOEXEC);
    return fd < 0 ? -errno : static_cast<int>(fd);
  }
  bool read_group(int leader, std::span<std::uint64_t> words) override {
    const auto want = static_cast<ssize_t>(words.size_bytes());
    return ::read(leader, words.data(), words.size_bytes()) == want;
  }
  void close(int fd) override { ::close(fd); }
};

}  // namespace

event_backend& system_event_backend() {
  static system_backend backend;
  return backend;
}

}  // namespace parsum
