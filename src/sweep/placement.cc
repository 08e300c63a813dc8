#include "parsum/sweep/placement.h"

#include <omp.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <tuple>

#include "parsum/work/worker_placement.h"

namespace parsum {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxListedCpu = 65535;

// The mask to go back to, taken from the calling thread when the first
// placement since the last clear pins it. Touched by the thread that runs
// the kernels only, outside parallel regions; the pool threads read it
// inside one, after the fork has ordered the write before their reads.
bool g_saved = false;
cpu_set_t g_original;
// The largest team apply_placement pinned since then: at least that many
// pool threads may still carry a placement.
int g_pinned_team = 0;

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::optional<int> first_listed_cpu(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(in)),
                         std::istreambuf_iterator<char>());
  const std::optional<std::vector<int>> cpus = parse_cpu_list(text);
  if (!cpus || cpus->empty()) return std::nullopt;
  return cpus->front();
}

// index3 is the L3 on every x86 and most other Linux machines; a machine
// whose last level is an L2 has no index3, and the highest index is then
// the last level.
fs::path llc_list(const fs::path& cache_dir) {
  std::error_code ec;
  fs::path index3 = cache_dir / "index3" / "shared_cpu_list";
  if (fs::exists(index3, ec)) return index3;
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
    if (k > highest && fs::exists(it->path() / "shared_cpu_list", ec)) {
      highest = k;
    }
  }
  if (highest < 0) return {};
  return cache_dir / ("index" + std::to_string(highest)) / "shared_cpu_list";
}

std::vector<int> calling_thread_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (pthread_getaffinity_np(pthread_self(), sizeof(set), &set) != 0) {
    return cpus;
  }
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(static_cast<unsigned>(c), &set)) cpus.push_back(c);
  }
  return cpus;
}

void save_original_mask() {
  if (g_saved) return;
  CPU_ZERO(&g_original);
  if (pthread_getaffinity_np(pthread_self(), sizeof(g_original), &g_original) ==
      0) {
    g_saved = true;
  }
}

std::string pin_failure(const std::string& who, int cpu, int error) {
  std::string text = "cannot pin ";
  text.append(who).append(" to CPU ").append(std::to_string(cpu));
  text.append(": ").append(std::strerror(error));
  return text;
}

}  // namespace

std::optional<std::vector<int>> parse_cpu_list(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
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
    ++p;
  }
  std::sort(cpus.begin(), cpus.end());
  cpus.erase(std::unique(cpus.begin(), cpus.end()), cpus.end());
  return cpus;
}

std::vector<cpu_info> read_topology_at(const std::string& cpu_dir,
                                       std::span<const int> cpus) {
  std::vector<cpu_info> topology;
  topology.reserve(cpus.size());
  for (const int cpu : cpus) {
    const fs::path dir = fs::path(cpu_dir) / ("cpu" + std::to_string(cpu));
    const fs::path llc = llc_list(dir / "cache");
    cpu_info info;
    info.cpu = cpu;
    info.llc = llc.empty() ? cpu : first_listed_cpu(llc).value_or(cpu);
    info.core = first_listed_cpu(dir / "topology" / "thread_siblings_list")
                    .value_or(cpu);
    topology.push_back(info);
  }
  return topology;
}

std::vector<cpu_info> read_topology() {
  return read_topology_at("/sys/devices/system/cpu", calling_thread_cpus());
}

std::vector<int> cpu_order(pin_mode mode, std::span<const cpu_info> mask) {
  std::vector<int> order;
  if (mode == pin_mode::none) return order;
  order.reserve(mask.size());
  if (mode == pin_mode::cores) {
    for (const cpu_info& c : mask) order.push_back(c.cpu);
    return order;
  }
  // Sort key of each CPU: (its rank among its core's hardware threads, the
  // core's position among its domain's cores, the domain's position, the
  // CPU's position in the mask).
  std::map<int, int> domain_index;  // by llc, so in the order of first CPU
  for (const cpu_info& c : mask) domain_index.emplace(c.llc, 0);
  int next_domain = 0;
  for (auto& [llc, index] : domain_index) index = next_domain++;
  std::map<int, int> cores_in_domain;  // by llc
  std::map<int, int> core_index;       // by core
  std::map<int, int> threads_seen;     // by core
  using key = std::tuple<int, int, int, std::size_t>;
  std::vector<std::pair<key, int>> keyed;
  keyed.reserve(mask.size());
  for (std::size_t i = 0; i < mask.size(); ++i) {
    const cpu_info& c = mask[i];
    const auto [it, inserted] = core_index.emplace(c.core, 0);
    if (inserted) it->second = cores_in_domain[c.llc]++;
    keyed.push_back(
        {{threads_seen[c.core]++, it->second, domain_index[c.llc], i}, c.cpu});
  }
  std::sort(keyed.begin(), keyed.end());
  for (const auto& [k, cpu] : keyed) order.push_back(cpu);
  return order;
}

std::vector<int> cpus_for_threads(std::span<const int> order,
                                  std::uint32_t threads) {
  std::vector<int> cpus;
  if (order.empty()) return cpus;
  cpus.reserve(threads);
  for (std::uint32_t t = 0; t < threads; ++t) {
    cpus.push_back(order[t % order.size()]);
  }
  return cpus;
}

std::string apply_placement(std::span<const int> cpus) {
  if (cpus.empty()) {
    clear_placement();
    return {};
  }
  // LLVM's libomp takes the mask of the thread that initialises it (at its
  // first region or query) as the mask of every thread it starts later,
  // affinity requested or not. Initialised after the pin below, it would
  // start every later thread on cpus[0], even after clear_placement.
  omp_get_num_procs();
  save_original_mask();
  const int n = static_cast<int>(cpus.size());
  g_pinned_team = std::max(g_pinned_team, n);
  std::string failure;
  // Thread 0 of the region below is the calling thread, pinned here.
  if (const int error = pin_calling_thread(cpus[0]); error != 0) {
    failure = pin_failure("the calling thread", cpus[0], error);
  } else {
    int team = n;
    int failed_thread = -1;
    int failed_error = 0;
#pragma omp parallel num_threads(n)
    {
      const int t = omp_get_thread_num();
      if (t == 0) team = omp_get_num_threads();
      const int pin_error =
          t == 0 ? 0 : pin_calling_thread(cpus[static_cast<std::size_t>(t)]);
      if (pin_error != 0) {
#pragma omp critical(parsum_apply_placement)
        if (failed_thread < 0) {
          failed_thread = t;
          failed_error = pin_error;
        }
      }
    }
    if (failed_thread >= 0) {
      failure = pin_failure("OpenMP thread " + std::to_string(failed_thread),
                            cpus[static_cast<std::size_t>(failed_thread)],
                            failed_error);
    } else if (team != n) {
      failure = "the OpenMP runtime started ";
      failure.append(std::to_string(team)).append(" of ");
      failure.append(std::to_string(n)).append(" threads");
    }
  }
  if (!failure.empty()) {
    clear_placement();
    return failure;
  }
  set_worker_cpus(std::vector<int>(cpus.begin(), cpus.end()));
  return {};
}

std::vector<int> openmp_team_cpus(std::uint32_t n) {
  std::vector<int> cpus(n, -1);
  if (n == 0) return cpus;
#pragma omp parallel num_threads(static_cast <int>(n))
  cpus[static_cast<std::size_t>(omp_get_thread_num())] = sched_getcpu();
  return cpus;
}

void clear_placement() {
  set_worker_cpus({});
  if (!g_saved) return;
  pthread_setaffinity_np(pthread_self(), sizeof(g_original), &g_original);
  // Every pool thread that was pinned takes part (the runtime ends or
  // parks the rest, and threads it starts now inherit the restored mask);
  // a team of the current default size too, which may hold threads started
  // while the caller was pinned.
  const int team = std::max(g_pinned_team, omp_get_max_threads());
#pragma omp parallel num_threads(team)
  if (omp_get_thread_num() != 0) {
    pthread_setaffinity_np(pthread_self(), sizeof(g_original), &g_original);
  }
  g_saved = false;
  g_pinned_team = 0;
}

}  // namespace parsum
