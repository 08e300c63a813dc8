// Measures what placing the workers adds to a thread-library kernel: each
// of them timed on a small array, so that starting and joining the threads
// is nearly all of the call, in four setups interleaved round by round (the
// order rotating): as parsum runs it, with only the workers placed, with
// only the calling thread pinned (its workers inherit its one-CPU mask),
// and as a sweep places it (caller on cpus[0], worker w on cpus[w]).
// Prints each setup's spread and its median ratio to the unplaced one.

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "parsum/kernels/kernels.h"
#include "parsum/sweep/measure/placement.h"
#include "parsum/work/thread_budget.h"
#include "parsum/work/worker_placement.h"

namespace {

double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

double seconds_of(parsum::kernel_fn kernel,
                  const std::vector<std::uint32_t>& data,
                  std::uint32_t expected, bool& wrong) {
  const auto t0 = std::chrono::steady_clock::now();
  const std::uint32_t result = kernel(data.data(), data.size());
  const auto t1 = std::chrono::steady_clock::now();
  wrong = wrong || result != expected;
  return std::chrono::duration<double>(t1 - t0).count();
}

struct setup {
  const char* name;
  bool caller_pinned;
  bool workers_placed;
};
// The first is parsum itself; the last is the sweep's placement.
constexpr setup kSetups[] = {
    {"unplaced", false, false},
    {"workers placed", false, true},
    {"caller pinned", true, false},
    {"all placed", true, true},
};
constexpr int kCount = 4;
constexpr int kRounds = 2000;
constexpr int kWarmup = 50;

struct timings {
  std::vector<double> seconds[kCount];
  std::vector<double> paired[kCount];  // over the unplaced run of the round
};

// Every setup once a round, in an order rotating from round to round.
timings time_setups(const parsum::named_kernel& kernel,
                    const std::vector<int>& cpus, const cpu_set_t& original,
                    const std::vector<std::uint32_t>& data,
                    std::uint32_t expected, bool& wrong) {
  timings t;
  for (int round = -kWarmup; round < kRounds; ++round) {
    double s[kCount];
    for (int k = 0; k < kCount; ++k) {
      const int i = ((round + k) % kCount + kCount) % kCount;
      const setup& how = kSetups[i];
      if (how.caller_pinned) {
        parsum::pin_calling_thread(cpus[0]);
      } else {
        pthread_setaffinity_np(pthread_self(), sizeof(original), &original);
      }
      parsum::set_worker_cpus(how.workers_placed ? cpus : std::vector<int>{});
      s[i] = seconds_of(kernel.fn, data, expected, wrong);
    }
    if (round < 0) continue;
    for (int i = 0; i < kCount; ++i) {
      t.seconds[i].push_back(s[i]);
      t.paired[i].push_back(s[i] / s[0]);
    }
  }
  parsum::set_worker_cpus({});
  pthread_setaffinity_np(pthread_self(), sizeof(original), &original);
  return t;
}

void print_setups(const timings& t) {
  for (int i = 0; i < kCount; ++i) {
    const std::vector<double>& seconds = t.seconds[i];
    std::printf(
        "  %-15s median %7.1f us, p10 %7.1f, p90 %7.1f, min %6.1f, max "
        "%8.1f",
        kSetups[i].name, quantile(seconds, 0.5) * 1e6,
        quantile(seconds, 0.1) * 1e6, quantile(seconds, 0.9) * 1e6,
        quantile(seconds, 0.0) * 1e6, quantile(seconds, 1.0) * 1e6);
    if (i > 0) {
      std::printf("; vs unplaced %.2fx (paired median %.2fx, IQR %.2f-%.2f)",
                  quantile(seconds, 0.5) / quantile(t.seconds[0], 0.5),
                  quantile(t.paired[i], 0.5), quantile(t.paired[i], 0.25),
                  quantile(t.paired[i], 0.75));
    }
    std::printf("\n");
  }
}

}  // namespace

int main() {
  const std::uint32_t threads =
      std::min<std::uint32_t>(15, parsum::get_max_threads());
  parsum::set_num_threads(threads);
  const std::vector<int> cpus = parsum::cpus_for_threads(
      parsum::cpu_order(parsum::pin_mode::cores, parsum::read_topology()),
      threads);
  cpu_set_t original;
  if (cpus.empty() || pthread_getaffinity_np(pthread_self(), sizeof(original),
                                             &original) != 0) {
    std::fprintf(stderr, "cannot read the affinity mask\n");
    return 1;
  }
  std::vector<std::uint32_t> data(1024);
  std::iota(data.begin(), data.end(), 1u);
  const std::uint32_t expected =
      std::accumulate(data.begin(), data.end(), std::uint32_t{0});
  bool wrong = false;
  std::printf("%u threads, %zu elements, %d rounds, setups interleaved\n",
              threads, data.size(), kRounds);
  for (const parsum::named_kernel& kernel : parsum::all_kernels()) {
    if (!kernel.starts_threads()) continue;
    const timings t = time_setups(kernel, cpus, original, data, expected, wrong);
    std::printf("%s\n", std::string(kernel.name).c_str());
    print_setups(t);
  }
  if (wrong) {
    std::fprintf(stderr, "wrong result\n");
    return 1;
  }
  return 0;
}
