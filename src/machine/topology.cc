/*
 * Reads from sysfs which CPUs share a core and a last-level cache, and how large their L3 is.
 * Cores and caches are named by the lowest CPU number in their sharing list, which works because
 * the list parser sorts what it returns. The cache total then uses those names to count a shared
 * cache once. Where no list can be had, a fallback value stands in and the CPU keeps its record.
 */
#include "parsum/machine/topology.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <set>

#include "machine/cache_entries.h"
#include "parsum/common/text.h"

namespace parsum {
namespace {

namespace fs = std::filesystem;

// Caps each number before a range is expanded, so "0-2000000000" is refused and does not fill
// memory.
constexpr int kMaxListedCpu = 65535;

// An empty list counts as no answer, just like a malformed one.
std::optional<int> first_listed_cpu(const fs::path& file) {
  const std::optional<std::vector<int>> cpus =
      parse_cpu_list(read_text_file(file));
  if (!cpus || cpus->empty()) return std::nullopt;
  return cpus->front();
}

std::optional<int> number_in(const fs::path& file) {
  // `text` is a view into this string, so the string needs a name that outlives the parsing.
  const std::string contents = read_text_file(file);
  const std::string_view text = trimmed(contents);
  int n = 0;
  const auto [next, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || next != text.data() + text.size()) {
    return std::nullopt;
  }
  return n;
}

// index3 is the L3 on every x86 and most other Linux machines; a machine
// whose last level is an L2 has no index3, and the highest index with a
// shared_cpu_list is then the last level.
fs::path last_level_dir(const fs::path& cache_dir) {
  std::error_code ec;
  // The error_code overloads make a missing directory a plain "no" where the others would throw.
  if (fs::is_directory(cache_dir / "index3", ec)) return cache_dir / "index3";
  int highest = -1;
  for (fs::directory_iterator it(cache_dir, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("index", 0) != 0) continue;
    int k = 0;
    const char* digits = name.data() + 5;
    const char* stop = name.data() + name.size();
    const auto [next, parse_ec] = std::from_chars(digits, stop, k);
    if (parse_ec != std::errc() || next != stop || digits == stop) continue;
    // Indexes compare as numbers, so index10 ranks above index9, whatever order the directory
    // lists them in.
    if (k > highest && fs::exists(it->path() / "shared_cpu_list", ec)) {
      highest = k;
    }
  }
  if (highest < 0) return {};
  return cache_dir / ("index" + std::to_string(highest));
}

std::vector<int> calling_thread_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  // A failed call yields an empty list, and read_topology then returns no records.
  if (pthread_getaffinity_np(pthread_self(), sizeof(set), &set) != 0) {
    return cpus;
  }
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(static_cast<unsigned>(c), &set)) cpus.push_back(c);
  }
  return cpus;
}

}  // namespace

// "3,0-2,2" gives 0, 1, 2, 3. Blank text is a valid empty list, while nullopt means malformed
// text, such as "1,", "3-1" or a number above the cap.
std::optional<std::vector<int>> parse_cpu_list(std::string_view text) {
  text = trimmed(text);
  std::vector<int> cpus;
  if (text.empty()) return cpus;
  const char* p = text.data();
  const char* const end = p + text.size();
  // from_chars alone would take a sign; a list has digits only.
  const auto number = [&p, end](int& out) {
    if (p == end || *p < '0' || *p > '9') return false;
    const auto [next, ec] = std::from_chars(p, end, out);
    if (ec != std::errc() || out > kMaxListedCpu) return false;
    p = next;
    return true;
  };
  for (;;) {
    int first = 0;
    if (!number(first)) return std::nullopt;
    int last = first;
    if (p != end && *p == '-') {
      ++p;
      if (!number(last) || last < first) return std::nullopt;
    }
    for (int c = first; c <= last; ++c) cpus.push_back(c);
    if (p == end) break;
    if (*p != ',') return std::nullopt;
    // After a comma the loop must find another number, which is why a trailing comma fails.
    ++p;
  }
  std::sort(cpus.begin(), cpus.end());
  cpus.erase(std::unique(cpus.begin(), cpus.end()), cpus.end());
  return cpus;
}

std::string cpu_list_text(const std::vector<int>& cpus) {
  return ranges_text(std::span<const int>(cpus), ",");
}

std::vector<cpu_info> read_topology_at(const std::string& cpu_dir,
                                       std::span<const int> cpus) {
  std::vector<cpu_info> topology;
  topology.reserve(cpus.size());
  for (const int cpu : cpus) {
    const fs::path dir = fs::path(cpu_dir) / ("cpu" + std::to_string(cpu));
    const fs::path llc = last_level_dir(dir / "cache");
    cpu_info info;
    info.cpu = cpu;
    // Until a file says otherwise, the CPU counts as the only one on its last level.
    info.llc = cpu;
    if (!llc.empty()) {
      if (const std::optional<int> first =
              first_listed_cpu(llc / "shared_cpu_list")) {
        info.llc = *first;
      } else if (const std::optional<int> id = number_in(llc / "id")) {
        // Below every CPU number, so that an id never passes for a CPU.
        info.llc = -1 - *id;
      }
    }
    // Hardware threads of one core read the same list and so get the same core number.
    info.core = first_listed_cpu(dir / "topology" / "thread_siblings_list")
                    .value_or(cpu);
    // Instruction caches are passed over, and the first level 3 entry that holds data decides the
    // size.
    for (const cache_entry& e : cache_entries(dir / "cache")) {
      if (e.level == 3 && e.holds_data()) {
        info.l3_bytes = e.bytes;
        break;
      }
    }
    topology.push_back(info);
  }
  return topology;
}

std::vector<cpu_info> read_topology() {
  return read_topology_at("/sys/devices/system/cpu", calling_thread_cpus());
}

// Eight CPUs in two groups of four, each group sharing 32 MiB, give 64 MiB. CPUs without a record
// or without a known L3 size are left out.
std::uint64_t llc_total_bytes(std::span<const cpu_info> topology,
                              std::span<const int> cpus) {
  std::set<int> seen;
  std::uint64_t total = 0;
  for (const int cpu : cpus) {
    const auto found =
        std::find_if(topology.begin(), topology.end(),
                     [cpu](const cpu_info& c) { return c.cpu == cpu; });
    if (found == topology.end() || found->l3_bytes == 0) continue;
    // insert reports true only the first time a cache's name appears.
    if (seen.insert(found->llc).second) total += found->l3_bytes;
  }
  return total;
}

}  // namespace parsum
