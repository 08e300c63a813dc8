/*
 * Reads the scheduler's account of this process's threads from /proc/self/task.
 * thread_sched_reader takes snapshots through files it keeps open between reads, in a list kept
 * sorted by tid for binary search; threads_between subtracts two snapshots, matching threads by
 * tid, to get waits and migrations. The free functions that list the directory open what they need
 * on each call and keep nothing. Threads may end at any moment, so a file that cannot be opened or
 * read leaves that thread out and the call goes on.
 */
#include "parsum/machine/process_threads.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <string>

namespace parsum {
namespace {

constexpr const char* kTaskDir = "/proc/self/task";

// Calls visit(name) for each numeric entry of /proc/self/task; false when
// the directory cannot be read.
template <class Visit>
bool for_each_task(Visit visit) {
  DIR* dir = opendir(kTaskDir);
  if (dir == nullptr) return false;
  while (const dirent* entry = readdir(dir)) {
    // Skips "." and "..". A visitor that returns false ends the listing early, which still counts
    // as a readable directory.
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    if (!visit(std::string(entry->d_name))) break;
  }
  closedir(dir);
  return true;
}

// A /proc file of this thread's, read again from its start; empty when
// it cannot be (the thread has ended).
std::string_view reread(int fd, char (&buffer)[1024]) {
  // Reading at offset 0 makes /proc produce the text anew, so one descriptor serves every
  // snapshot. The view points into the caller's buffer and holds only until that buffer is filled
  // again.
  const ssize_t n = pread(fd, buffer, sizeof buffer, 0);
  return n > 0 ? std::string_view(buffer, static_cast<std::size_t>(n))
               : std::string_view();
}

int open_task_file(int tid, const char* file) {
  const std::string path =
      std::string(kTaskDir) + "/" + std::to_string(tid) + "/" + file;
  return open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

void close_thread_files(int schedstat, int stat) {
  if (schedstat >= 0) close(schedstat);
  if (stat >= 0) close(stat);
}

// The number at the start of `text` after blanks, and the text after it.
std::optional<std::uint64_t> leading_number(std::string_view& text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  std::uint64_t value = 0;
  const auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  // Covers a number too large for 64 bits as well as missing digits.
  if (ec != std::errc()) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return value;
}

}  // namespace

std::optional<std::uint64_t> parse_schedstat_wait(std::string_view text) {
  // The first number is parsed only to step past it: "500 70 3" gives 70.
  if (!leading_number(text)) return std::nullopt;
  return leading_number(text);
}

std::optional<int> parse_stat_cpu(std::string_view text) {
  // Field 39; the state after the name is field 3.
  constexpr int kCpuField = 39;
  // The thread name can itself hold blanks and ')', so fields are counted from the last ')'.
  const std::size_t close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  text.remove_prefix(close + 1);
  // The tid and the name are behind; the first token after them raises this to 3.
  int field = 2;
  while (!text.empty()) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    if (text.empty() || text.front() == '\n') break;
    if (++field == kCpuField) {
      std::string_view rest = text;
      const std::optional<std::uint64_t> cpu = leading_number(rest);
      // The bound also keeps the cast to int in range.
      if (!cpu || *cpu > 65535) return std::nullopt;
      return static_cast<int>(*cpu);
    }
    const std::size_t blank = text.find(' ');
    if (blank == std::string_view::npos) break;
    text.remove_prefix(blank);
  }
  return std::nullopt;
}

// The reader owns the descriptors in open_, so code that removes an element must close its files
// as well.
thread_sched_reader::~thread_sched_reader() {
  for (const open_thread& t : open_) close_thread_files(t.schedstat, t.stat);
}

// Opens schedstat the first time a tid is seen and inserts at the lower bound, which keeps open_
// sorted. An insertion can move other elements, so use the pointer only until the next call. It is
// null when the file cannot be opened.
thread_sched_reader::open_thread* thread_sched_reader::opened(int tid) {
  auto at = std::lower_bound(
      open_.begin(), open_.end(), tid,
      [](const open_thread& t, int id) { return t.tid < id; });
  if (at != open_.end() && at->tid == tid) return &*at;
  const int fd = open_task_file(tid, "schedstat");
  if (fd < 0) return nullptr;
  return &*open_.insert(at, open_thread{tid, fd, -1});
}

bool thread_sched_reader::read_one(open_thread& t, bool with_cpus,
                                   threads_snapshot& snapshot) {
  char buffer[1024];
  const std::optional<std::uint64_t> wait =
      parse_schedstat_wait(reread(t.schedstat, buffer));
  // The thread has ended or its text is unreadable; false makes read() close its files and drop
  // it.
  if (!wait) return false;
  thread_sched s;
  s.tid = t.tid;
  s.wait_ns = *wait;
  if (with_cpus) {
    // Opened on the first read that wants CPU numbers, and tried again on later ones if that
    // fails. Text that cannot be parsed gives -1, which threads_between ignores.
    if (t.stat < 0) t.stat = open_task_file(t.tid, "stat");
    if (t.stat >= 0) s.cpu = parse_stat_cpu(reread(t.stat, buffer)).value_or(-1);
  }
  snapshot.threads.push_back(s);
  return true;
}

threads_snapshot thread_sched_reader::read(bool with_cpus, bool caller_first) {
  threads_snapshot snapshot;
  const int self = static_cast<int>(syscall(SYS_gettid));
  std::vector<int> tids;
  if (!for_each_task([&tids](const std::string& name) {
        tids.push_back(std::atoi(name.c_str()));
        return true;
      })) {
    return snapshot;
  }
  // Ended threads are only noted during the pass; closing and erasing wait until the reads are
  // done.
  std::vector<int> ended;
  auto one = [&](int tid) {
    open_thread* t = opened(tid);
    if (t != nullptr && !read_one(*t, with_cpus, snapshot)) ended.push_back(tid);
  };
  // The caller's place in the pass decides whether its own waits while reading the others are
  // counted. Reading it last in the earlier snapshot and first in the later one keeps both passes
  // out of its difference.
  if (caller_first) one(self);
  for (const int tid : tids) {
    if (tid != self) one(tid);
  }
  if (!caller_first) one(self);
  for (const int tid : ended) {
    const auto at = std::find_if(open_.begin(), open_.end(),
                                 [tid](const open_thread& t) { return t.tid == tid; });
    close_thread_files(at->schedstat, at->stat);
    open_.erase(at);
  }
  // Threads listed before but gone from the listing: their files go too.
  std::erase_if(open_, [&tids](const open_thread& t) {
    if (std::find(tids.begin(), tids.end(), t.tid) != tids.end()) return false;
    // Closing inside the predicate works because erase_if applies it exactly once to each element.
    close_thread_files(t.schedstat, t.stat);
    return true;
  });
  // threads_between searches the later snapshot by bisection and needs this order.
  std::sort(snapshot.threads.begin(), snapshot.threads.end(),
            [](const thread_sched& a, const thread_sched& b) {
              return a.tid < b.tid;
            });
  snapshot.readable = !snapshot.threads.empty();
  return snapshot;
}

threads_change threads_between(const threads_snapshot& before,
                               const threads_snapshot& after) {
  threads_change change;
  if (!before.readable || !after.readable) return change;
  change.known = true;
  std::uint64_t wait_ns = 0, longest_ns = 0;
  // Only threads present in both snapshots count. Waits of 100 and 40 ns that grow to 250 and 90
  // ns give a total of 200 ns and a longest of 150 ns.
  for (const thread_sched& b : before.threads) {
    const auto a = std::lower_bound(
        after.threads.begin(), after.threads.end(), b.tid,
        [](const thread_sched& x, int tid) { return x.tid < tid; });
    if (a == after.threads.end() || a->tid != b.tid) continue;
    // A reused tid is another thread: its counter may be lower.
    if (a->wait_ns >= b.wait_ns) {
      wait_ns += a->wait_ns - b.wait_ns;
      longest_ns = std::max(longest_ns, a->wait_ns - b.wait_ns);
    }
    // Only the two end points are compared, so a move away and back goes uncounted.
    if (a->cpu >= 0 && b.cpu >= 0 && a->cpu != b.cpu) ++change.migrated;
  }
  change.wait_seconds = static_cast<double>(wait_ns) * 1e-9;
  change.longest_wait_seconds = static_cast<double>(longest_ns) * 1e-9;
  return change;
}

std::vector<int> process_thread_ids() {
  std::vector<int> tids;
  // The result is dropped, so an unreadable directory gives an empty list.
  for_each_task([&tids](const std::string& name) {
    tids.push_back(std::atoi(name.c_str()));
    return true;
  });
  return tids;
}

other_threads other_threads_state() {
  const std::string self = std::to_string(syscall(SYS_gettid));
  other_threads state = other_threads::quiet;
  const bool listed = for_each_task([&](const std::string& name) {
    if (name == self) return true;
    std::ifstream stat(std::string(kTaskDir) + "/" + name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;  // the thread has just exited
    // "tid (name) S ...": the name may hold spaces and parentheses.
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) {
      state = other_threads::unknown;
      return false;
    }
    // In "7 (a b) R 1", close is 6 and the state is at 8. R covers running and runnable, so a
    // thread waiting for a CPU is busy too; the first one found settles the answer.
    if (line[close + 2] == 'R') {
      state = other_threads::busy;
      return false;
    }
    return true;
  });
  return listed ? state : other_threads::unknown;
}

// Adds the first schedstat number, the time spent on a CPU, over the threads now listed. The sum
// can fall between calls when a thread exits and takes its share along. -1 sets "nothing readable"
// apart from a true 0.
double process_threads_cpu_seconds() {
  double total = 0.0;
  bool any = false;
  for_each_task([&](const std::string& name) {
    std::ifstream schedstat(std::string(kTaskDir) + "/" + name + "/schedstat");
    unsigned long long ns = 0;
    if (schedstat >> ns) {
      total += static_cast<double>(ns) * 1e-9;
      any = true;
    }
    return true;
  });
  return any ? total : -1.0;
}

}  // namespace parsum
