#include "parsum/counters/counting_window.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include <sys/syscall.h>
#include <unistd.h>

#include "parsum/machine/process_threads.h"
#include "parsum/work/worker_placement.h"

namespace parsum {
namespace {

constexpr std::size_t kHeaderWords = 3;  // nr, time_enabled, time_running

// A worker's own counters in the hook mode, between its begin and end
// hooks: the window it counts for (null when it was attached already, or
// not counting), and its groups.
struct own_counters {
  const void* window = nullptr;
  std::vector<std::size_t> group_of;  // into setup.groups, per entry of fds
  std::vector<std::vector<int>> fds;
  std::vector<std::vector<std::uint64_t>> at_start;
  std::vector<bool> readable;
};
thread_local own_counters t_own;

int calling_tid() { return static_cast<int>(syscall(SYS_gettid)); }

}  // namespace

counting_window::counting_window(const counter_setup& setup,
                                 std::span<const int> cpus,
                                 event_backend& backend)
    : setup_(setup), cpus_(cpus.begin(), cpus.end()), backend_(backend) {
  std::sort(cpus_.begin(), cpus_.end());
  cpus_.erase(std::unique(cpus_.begin(), cpus_.end()), cpus_.end());
}

counting_window::~counting_window() {
  if (hooked_) set_worker_hooks({});
  close_all();
}

void counting_window::close_all() {
  for (attached_group& g : attached_) {
    // Members before the leader: closing a leader first would leave its
    // members as singleton events for an instant.
    for (auto fd = g.fds.rbegin(); fd != g.fds.rend(); ++fd) backend_.close(*fd);
  }
  attached_.clear();
}

bool counting_window::attach(int pid, int cpu, bool inherit) {
  bool any = false;
  for (std::size_t g = 0; g < setup_.groups.size(); ++g) {
    attached_group group;
    group.group = g;
    for (const std::size_t e : setup_.groups[g]) {
      const int leader = group.fds.empty() ? -1 : group.fds.front();
      const int fd = backend_.open(
          counting_attributes(setup_.events[e], setup_.user_only, inherit),
          pid, cpu, leader);
      if (fd < 0) {
        // A thread that ended since the listing took nothing of the call.
        if (fd == -ESRCH) {
          for (const int open_fd : group.fds) backend_.close(open_fd);
          return any;
        }
        group.readable = false;
        break;
      }
      group.fds.push_back(fd);
    }
    any = any || group.readable;
    attached_.push_back(std::move(group));
  }
  return any;
}

bool counting_window::open() {
  targets_ = 0;
  if (!setup_.counting) return false;
  if (setup_.scope == count_scope::cpu) {
    for (const int cpu : cpus_) {
      if (attach(-1, cpu, false)) ++targets_;
    }
    return targets_ > 0;
  }
  // A thread that starts after a listing is counted through the inherit
  // flag of the thread starting it. A thread started between the listing and the attaching of its creator
  // would be neither listed nor inherited (a runtime may still be growing
  // its pool): when a second listing shows a thread the first did not,
  // everything is attached afresh. Closing a descriptor also ends the
  // copies threads inherited from it, so no thread is counted twice.
  for (int attempt = 0; attempt < 8; ++attempt) {
    close_all();
    targets_ = 0;
    std::vector<int> listed = process_thread_ids();
    const bool inherit = setup_.workers == worker_attach::inherit;
    for (const int tid : listed) {
      if (attach(tid, -1, inherit)) ++targets_;
    }
    std::vector<int> again = process_thread_ids();
    std::sort(listed.begin(), listed.end());
    std::sort(again.begin(), again.end());
    if (std::includes(listed.begin(), listed.end(), again.begin(), again.end())) {
      listed_ = std::move(listed);
      break;
    }
  }
  if (setup_.workers == worker_attach::hook) {
    from_workers_.assign(setup_.events.size(), event_count{0.0, true, false});
    worker_targets_ = 0;
    hooked_ = true;
    set_worker_hooks({&counting_window::worker_begin,
                      &counting_window::worker_end, this});
  }
  return targets_ > 0;
}

void counting_window::worker_begin(void* window) {
  auto* w = static_cast<counting_window*>(window);
  t_own = own_counters{};
  // Worker 0 of some kernels is the calling thread, attached already.
  if (std::binary_search(w->listed_.begin(), w->listed_.end(), calling_tid())) {
    return;
  }
  t_own.window = w;
  const counter_setup& setup = w->setup_;
  for (std::size_t g = 0; g < setup.groups.size(); ++g) {
    std::vector<int> fds;
    bool readable = true;
    for (const std::size_t e : setup.groups[g]) {
      const int fd = w->backend_.open(
          counting_attributes(setup.events[e], setup.user_only, false), 0, -1,
          fds.empty() ? -1 : fds.front());
      if (fd < 0) {
        readable = false;
        break;
      }
      fds.push_back(fd);
    }
    std::vector<std::uint64_t> words(kHeaderWords + fds.size(), 0);
    readable = readable && !fds.empty() &&
               w->backend_.read_group(fds.front(), words) &&
               words[0] == fds.size();
    t_own.group_of.push_back(g);
    t_own.fds.push_back(std::move(fds));
    t_own.at_start.push_back(std::move(words));
    t_own.readable.push_back(readable);
  }
}

void counting_window::worker_end(void* window) {
  auto* w = static_cast<counting_window*>(window);
  if (t_own.window != window) return;
  std::vector<event_count> mine(w->setup_.events.size(),
                                event_count{0.0, true, false});
  for (std::size_t i = 0; i < t_own.fds.size(); ++i) {
    attached_group g;
    g.group = t_own.group_of[i];
    g.fds = t_own.fds[i];
    g.at_start = t_own.at_start[i];
    g.readable = t_own.readable[i];
    w->add_delta(g, mine);
    for (auto fd = g.fds.rbegin(); fd != g.fds.rend(); ++fd) {
      w->backend_.close(*fd);
    }
  }
  t_own = own_counters{};
  const std::lock_guard lock(w->workers_mutex_);
  ++w->worker_targets_;
  for (std::size_t e = 0; e < mine.size(); ++e) {
    event_count& total = w->from_workers_[e];
    total.valid = total.valid && mine[e].valid;
    total.value += mine[e].value;
    total.scaled = total.scaled || mine[e].scaled;
  }
}

bool counting_window::read(attached_group& g, std::vector<std::uint64_t>& words) {
  words.assign(kHeaderWords + g.fds.size(), 0);
  if (!g.readable || g.fds.empty()) return false;
  if (!backend_.read_group(g.fds.front(), words) ||
      words[0] != g.fds.size()) {
    return false;
  }
  return true;
}

void counting_window::start() {
  for (attached_group& g : attached_) {
    if (!read(g, g.at_start)) g.readable = false;
  }
}

void counting_window::add_delta(attached_group& g,
                                std::vector<event_count>& counts) {
  const std::vector<std::size_t>& members = setup_.groups[g.group];
  std::vector<std::uint64_t> words;
  if (!g.readable || !read(g, words)) {
    for (const std::size_t e : members) counts[e].valid = false;
    return;
  }
  const std::uint64_t enabled = words[1] - g.at_start[1];
  const std::uint64_t running = words[2] - g.at_start[2];
  // A target that never ran while enabled (a sleeping thread) took no
  // part: zero, and exact. One that ran but never got a counter has an
  // unknown share.
  if (enabled == 0) return;
  if (running == 0) {
    for (const std::size_t e : members) counts[e].valid = false;
    return;
  }
  const bool scaled = running < enabled;
  const double factor =
      scaled ? static_cast<double>(enabled) / static_cast<double>(running)
             : 1.0;
  for (std::size_t m = 0; m < members.size(); ++m) {
    const std::uint64_t delta =
        words[kHeaderWords + m] - g.at_start[kHeaderWords + m];
    event_count& c = counts[members[m]];
    c.value += static_cast<double>(delta) * factor;
    c.scaled = c.scaled || scaled;
  }
}

window_counts counting_window::stop() {
  window_counts counts;
  counts.events.resize(setup_.events.size());
  for (const std::vector<std::size_t>& group : setup_.groups) {
    for (const std::size_t e : group) counts.events[e].valid = true;
  }
  for (attached_group& g : attached_) add_delta(g, counts.events);
  counts.targets = targets_;
  if (hooked_) {
    // Every worker has ended: the kernel joined them before returning.
    set_worker_hooks({});
    hooked_ = false;
    const std::lock_guard lock(workers_mutex_);
    for (std::size_t e = 0; e < counts.events.size(); ++e) {
      event_count& c = counts.events[e];
      c.valid = c.valid && from_workers_[e].valid;
      c.value += from_workers_[e].value;
      c.scaled = c.scaled || from_workers_[e].scaled;
    }
    counts.targets += worker_targets_;
  }
  for (event_count& c : counts.events) {
    if (!c.valid) {
      c.value = 0.0;
      c.scaled = false;
    }
  }
  return counts;
}

}  // namespace parsum
