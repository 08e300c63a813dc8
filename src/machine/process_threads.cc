#include "parsum/machine/process_threads.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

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
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    if (!visit(std::string(entry->d_name))) break;
  }
  closedir(dir);
  return true;
}

}  // namespace

std::vector<int> process_thread_ids() {
  std::vector<int> tids;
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
    if (line[close + 2] == 'R') {
      state = other_threads::busy;
      return false;
    }
    return true;
  });
  return listed ? state : other_threads::unknown;
}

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
