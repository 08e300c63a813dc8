// Measures what notifying after the unlock gives the barrier: one
// arrive_and_wait phase of 15, 4 and 2 threads, against the same barrier
// notifying with the mutex held. Each loop is 2000 phases on a fresh
// barrier; the two variants alternate loop by loop, the first of each pair
// switching from round to round, so that a slow moment of the machine hits
// both. Prints the median time per phase of each, the ratio of the medians,
// and the median and quartiles of the per-round ratios.
//
//   cmake --build build --target barrier_phase && ./build/barrier_phase
//
// An argument sets the number of rounds (31 by default).

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "parsum/sync/barrier.h"

namespace {

// parsum::Barrier as it was before, every notify_all with the mutex held;
// otherwise the same fields and steps.
class notify_under_lock_barrier {
 public:
  explicit notify_under_lock_barrier(std::uint64_t participants)
      : participants_(participants) {}
  notify_under_lock_barrier(const notify_under_lock_barrier&) = delete;
  notify_under_lock_barrier& operator=(const notify_under_lock_barrier&) =
      delete;

  void arrive_and_wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (releasing_) cv_.wait(lock);
    ++arrived_;
    if (arrived_ < participants_) {
      while (!releasing_) cv_.wait(lock);
    } else {
      releasing_ = true;
      cv_.notify_all();
    }
    --arrived_;
    if (arrived_ == 0) {
      releasing_ = false;
      cv_.notify_all();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::uint64_t arrived_ = 0;
  std::uint64_t participants_;
  bool releasing_ = false;
};

constexpr std::uint32_t kPhases = 2000;

// Seconds per phase over one loop, timed on the calling thread from its
// return from an untimed first phase (every thread has started) to its
// return from the last.
template <class BarrierType>
double seconds_per_phase(std::uint32_t threads) {
  BarrierType barrier(threads);
  auto participant = [&barrier] {
    for (std::uint32_t k = 0; k <= kPhases; ++k) barrier.arrive_and_wait();
  };
  std::vector<std::thread> pool;
  for (std::uint32_t i = 1; i < threads; ++i) pool.emplace_back(participant);
  barrier.arrive_and_wait();
  const auto start = std::chrono::steady_clock::now();
  for (std::uint32_t k = 0; k < kPhases; ++k) barrier.arrive_and_wait();
  const auto stop = std::chrono::steady_clock::now();
  for (std::thread& t : pool) t.join();
  return std::chrono::duration<double>(stop - start).count() / kPhases;
}

double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 31;
  if (rounds < 1) {
    std::fprintf(stderr, "usage: barrier_phase [rounds >= 1]\n");
    return 2;
  }
  std::printf("%d rounds of %u phases per variant and thread count\n", rounds,
              kPhases);
  for (const std::uint32_t threads : {15u, 4u, 2u}) {
    std::vector<double> old_s, new_s, ratios;
    for (int round = 0; round < rounds; ++round) {
      double o = 0, n = 0;
      if (round % 2 == 0) {
        o = seconds_per_phase<notify_under_lock_barrier>(threads);
        n = seconds_per_phase<parsum::Barrier>(threads);
      } else {
        n = seconds_per_phase<parsum::Barrier>(threads);
        o = seconds_per_phase<notify_under_lock_barrier>(threads);
      }
      old_s.push_back(o);
      new_s.push_back(n);
      ratios.push_back(n / o);
    }
    const double old_median = quantile(old_s, 0.5);
    const double new_median = quantile(new_s, 0.5);
    std::printf(
        "%2u threads: notify under the lock %7.2f us/phase, after the unlock "
        "%7.2f us/phase: new/old %.3f; per-round new/old median %.3f, "
        "quartiles %.3f-%.3f\n",
        threads, old_median * 1e6, new_median * 1e6, new_median / old_median,
        quantile(ratios, 0.5), quantile(ratios, 0.25), quantile(ratios, 0.75));
  }
  return 0;
}
