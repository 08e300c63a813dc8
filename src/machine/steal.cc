/*
 * Works out how much CPU time the hypervisor took away during a stretch of work. The text of
 * /proc/stat becomes a snapshot of tick counters sorted by CPU number, and two snapshots are
 * subtracted CPU by CPU and divided by the tick rate to give seconds. The subtraction finds its
 * partner by binary search, so a snapshot from elsewhere must be sorted the same way.
 */
#include "parsum/machine/steal.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "parsum/machine/topology.h"

namespace parsum {
namespace {

// The columns of a cpuN line: user nice system idle iowait irq softirq
// steal guest guest_nice. guest and guest_nice are already inside user and
// nice, so the total stops at steal.
constexpr std::size_t kStealColumn = 7;
constexpr std::size_t kTotalColumns = 8;

// The whole word has to be digits: "12x", "-1" and an empty word fail, and so does a number past
// 64 bits.
bool parse_number(std::string_view word, std::uint64_t& value) {
  const auto [end, ec] =
      std::from_chars(word.data(), word.data() + word.size(), value);
  return ec == std::errc() && end == word.data() + word.size();
}

std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

}  // namespace

cpu_snapshot parse_proc_stat(std::string_view text) {
  cpu_snapshot snapshot;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    // A last line without a newline has end equal to the text's size, so end + 1 is clamped to
    // what remains.
    text.remove_prefix(std::min(end + 1, text.size()));
    const std::vector<std::string_view> words = words_of(line);
    // "cpu" alone is the sum over all CPUs; only cpuN lines are kept.
    if (words.empty() || !words[0].starts_with("cpu") || words[0].size() == 3) {
      continue;
    }
    std::uint64_t id = 0;
    // Words such as "cpufreq" fail to parse here, and the bound keeps the cast to int in range.
    if (!parse_number(words[0].substr(3), id) || id > 65535) continue;
    cpu_ticks ticks;
    ticks.cpu = static_cast<int>(id);
    bool whole = true;
    // "cpu3 10 0 5 80 1 0 0 4 0 0" gives total 100 and steal 4. A line with fewer columns is kept
    // with those it has.
    for (std::size_t c = 0; c < kTotalColumns && c + 1 < words.size(); ++c) {
      std::uint64_t value = 0;
      if (!parse_number(words[c + 1], value)) {
        whole = false;
        break;
      }
      ticks.total += value;
      if (c == kStealColumn) ticks.steal = value;
    }
    // One unreadable column drops the CPU, since a partial total would distort later differences.
    if (!whole) continue;
    snapshot.cpus.push_back(ticks);
  }
  std::sort(snapshot.cpus.begin(), snapshot.cpus.end(),
            [](const cpu_ticks& a, const cpu_ticks& b) { return a.cpu < b.cpu; });
  snapshot.readable = !snapshot.cpus.empty();
  return snapshot;
}

cpu_snapshot read_cpu_snapshot() {
  std::ifstream in("/proc/stat");
  if (!in) return {};
  const std::string text((std::istreambuf_iterator<char>(in)),
                         std::istreambuf_iterator<char>());
  return parse_proc_stat(text);
}

// An empty `cpus` selects every CPU in `before`. The result adds up the selected CPUs, so
// cpu_seconds can exceed the elapsed time.
steal_time steal_between(const cpu_snapshot& before, const cpu_snapshot& after,
                         const std::vector<int>& cpus,
                         double ticks_per_second) {
  steal_time t;
  if (!before.readable || !after.readable || ticks_per_second <= 0.0) return t;
  t.known = true;
  std::uint64_t steal = 0, total = 0;
  for (const cpu_ticks& b : before.cpus) {
    if (!cpus.empty() &&
        std::find(cpus.begin(), cpus.end(), b.cpu) == cpus.end()) {
      continue;
    }
    const auto a = std::lower_bound(
        after.cpus.begin(), after.cpus.end(), b.cpu,
        [](const cpu_ticks& x, int cpu) { return x.cpu < cpu; });
    // A CPU missing from the second snapshot, for example one taken offline, adds nothing.
    if (a == after.cpus.end() || a->cpu != b.cpu) continue;
    // The counters are unsigned, so one that went backwards would wrap to a huge difference.
    if (a->total < b.total || a->steal < b.steal) continue;
    steal += a->steal - b.steal;
    total += a->total - b.total;
  }
  // 25 stolen ticks at 100 ticks per second are 0.25 s.
  t.steal_seconds = static_cast<double>(steal) / ticks_per_second;
  t.cpu_seconds = static_cast<double>(total) / ticks_per_second;
  return t;
}

steal_time steal_between(const cpu_snapshot& before, const cpu_snapshot& after,
                         const std::vector<int>& cpus) {
  // sysconf gives -1 on failure; the rate is then taken as 100.
  const long hz = sysconf(_SC_CLK_TCK);
  return steal_between(before, after, cpus,
                       hz > 0 ? static_cast<double>(hz) : 100.0);
}

double most_stolen_seconds(const cpu_snapshot& before,
                           const cpu_snapshot& after,
                           const std::vector<int>& cpus) {
  double most = 0.0;
  for (const cpu_ticks& b : before.cpus) {
    if (!cpus.empty() &&
        std::find(cpus.begin(), cpus.end(), b.cpu) == cpus.end()) {
      continue;
    }
    // The list holds exactly one CPU, because an empty one would mean the sum over all of them.
    most = std::max(most,
                    steal_between(before, after, {b.cpu}).steal_seconds);
  }
  return most;
}

// `share` is a fraction: 0.034 with no CPUs listed reads "3.4 % of every CPU".
std::string steal_text(double share, const std::vector<int>& cpus) {
  char figure[32];
  std::snprintf(figure, sizeof figure, "%.1f %%", share * 100.0);
  return std::string(figure) + " of " +
         (cpus.empty() ? std::string("every CPU")
                       : (cpus.size() == 1 ? "CPU " : "CPUs ") +
                             cpu_list_text(cpus));
}

}  // namespace parsum
