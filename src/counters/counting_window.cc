#include "parsum/counters/counting_window.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "parsum/machine/process_threads.h"

namespace parsum {
namespace {

constexpr std::size_t kHeaderWords = 3;  // nr, time_enabled, time_running

}  // namespace

counting_window::counting_window(const counter_setup& setup,
                                 std::span<const int> cpus,
                                 event_backend& backend)
    : setup_(setup), cpus_(cpus.begin(), cpus.end()), backend_(backend) {
  std::sort(cpus_.begin(), cpus_.end());
  cpus_.erase(std::unique(cpus_.begin(), cpus_.end()), cpus_.end());
}

counting_window::~counting_window() { close_all(); }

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
    for (const int tid : listed) {
      if (attach(tid, -1, true)) ++targets_;
    }
    std::vector<int> again = process_thread_ids();
    std::sort(listed.begin(), listed.end());
    std::sort(again.begin(), again.end());
    if (std::includes(listed.begin(), listed.end(), again.begin(), again.end())) {
      break;
    }
  }
  return targets_ > 0;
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

window_counts counting_window::stop() {
  window_counts counts;
  counts.targets = targets_;
  counts.events.resize(setup_.events.size());
  for (const std::vector<std::size_t>& group : setup_.groups) {
    for (const std::size_t e : group) counts.events[e].valid = true;
  }
  std::vector<std::uint64_t> words;
  for (attached_group& g : attached_) {
    const std::vector<std::size_t>& members = setup_.groups[g.group];
    const bool ok = g.readable && read(g, words);
    if (!ok) {
      for (const std::size_t e : members) counts.events[e].valid = false;
      continue;
    }
    const std::uint64_t enabled = words[1] - g.at_start[1];
    const std::uint64_t running = words[2] - g.at_start[2];
    // A target that never ran while enabled (a sleeping thread) took no
    // part: zero, and exact. One that ran but never got a counter has an
    // unknown share.
    if (enabled == 0) continue;
    if (running == 0) {
      for (const std::size_t e : members) counts.events[e].valid = false;
      continue;
    }
    const bool scaled = running < enabled;
    const double factor =
        scaled ? static_cast<double>(enabled) / static_cast<double>(running)
               : 1.0;
    for (std::size_t m = 0; m < members.size(); ++m) {
      const std::uint64_t delta =
          words[kHeaderWords + m] - g.at_start[kHeaderWords + m];
      event_count& c = counts.events[members[m]];
      c.value += static_cast<double>(delta) * factor;
      c.scaled = c.scaled || scaled;
    }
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
