/*
 * Opens, group-reads and closes perf events with direct system calls; the read format set in
 * counting_attributes decides the buffer layout that read_group fills.
 */
#include "parsum/counters/event_backend.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace parsum {
namespace {

class system_backend final : public event_backend {
 public:
  int open(const perf_event_attr& attr, int pid, int cpu,
           int group_fd) override {
    const long fd = syscall(SYS_perf_event_open, &attr, pid, cpu, group_fd,
                            PERF_FLAG_FD_CLOEXEC);
    // Failure comes back as the negated errno, so the sign tells it from a descriptor.
    return fd < 0 ? -errno : static_cast<int>(fd);
  }
  bool read_group(int leader, std::span<std::uint64_t> words) override {
    const auto want = static_cast<ssize_t>(words.size_bytes());
    // A short read fails too, so words must fit the group exactly: the event count, two times,
    // then one value per event, which is 7 words (56 bytes) for 4 events.
    return ::read(leader, words.data(), words.size_bytes()) == want;
  }
  void close(int fd) override { ::close(fd); }
};

}  // namespace

event_backend& system_event_backend() {
  static system_backend backend;
  return backend;
}

perf_event_attr counting_attributes(const counter_event& event, bool user_only,
                                    bool inherit) {
  perf_event_attr attr;
  std::memset(&attr, 0, sizeof(attr));
  attr.size = sizeof(attr);
  attr.type = event.type;
  attr.config = event.config;
  attr.config1 = event.config1;
  attr.config2 = event.config2;
  attr.read_format = PERF_FORMAT_GROUP | PERF_FORMAT_TOTAL_TIME_ENABLED |
                     PERF_FORMAT_TOTAL_TIME_RUNNING;
  // Counting begins at the open, with no separate enable step.
  attr.disabled = 0;
  attr.inherit = inherit ? 1 : 0;
  attr.exclude_hv = 1;
  attr.exclude_kernel = user_only ? 1 : 0;
  return attr;
}

}  // namespace parsum
