#include "parsum/sweep/measure/placement.h"

#include <omp.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>

#include "parsum/work/worker_placement.h"

namespace parsum {
namespace {

// The mask to go back to, taken from the calling thread when the first
// placement since the last clear pins it. Touched by the thread that runs
// the kernels only, outside parallel regions; the pool threads read it
// inside one, after the fork has ordered the write before their reads.
bool g_saved = false;
cpu_set_t g_original;
// The largest team apply_placement pinned since then: at least that many
// pool threads may still carry a placement.
int g_pinned_team = 0;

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

bool apply_placement(std::span<const int> cpus, std::string& error) {
  if (cpus.empty()) {
    clear_placement();
    return true;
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
  if (const int caller_error = pin_calling_thread(cpus[0]); caller_error != 0) {
    failure = pin_failure("the calling thread", cpus[0], caller_error);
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
    error = failure;
    return false;
  }
  set_worker_cpus(std::vector<int>(cpus.begin(), cpus.end()));
  return true;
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
