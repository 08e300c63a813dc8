#ifndef PARSUM_COUNTERS_EVENT_BACKEND_H_
#define PARSUM_COUNTERS_EVENT_BACKEND_H_

#include <linux/perf_event.h>

#include <cstdint>
#include <span>

#include "parsum/counters/events.h"

namespace parsum {

// The system calls the counting layer makes, as a seam: the real one
// (system_event_backend) calls perf_event_open, read and close; a test
// puts one in its place that fails the way a machine without a PMU, a
// high perf_event_paranoid or a seccomp filter does, or that multiplexes.
// Called from the thread that sets up and reads the counters only.
class event_backend {
 public:
  virtual ~event_backend() = default;
  // perf_event_open(attr, pid, cpu, group_fd, FD_CLOEXEC): a descriptor,
  // or minus the error number.
  virtual int open(const perf_event_attr& attr, int pid, int cpu,
                   int group_fd) = 0;
  // read(2) of a group leader opened with PERF_FORMAT_GROUP and both time
  // fields: {nr, time_enabled, time_running, value[nr]}. False when the
  // read failed or came short.
  virtual bool read_group(int leader, std::span<std::uint64_t> words) = 0;
  virtual void close(int fd) = 0;
};

event_backend& system_event_backend();

// The attributes the counting layer opens `event` with: counting from the
// moment of opening, hypervisor excluded, kernel mode unless user_only,
// read as a group with both times.
perf_event_attr counting_attributes(const counter_event& event, bool user_only,
                                    bool inherit);


}  // namespace parsum

#endif  // PARSUM_COUNTERS_EVENT_BACKEND_H_
