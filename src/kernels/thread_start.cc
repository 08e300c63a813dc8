#include "parsum/kernels/thread_start.h"

#include <atomic>
#include <thread>
#include <vector>

#include "parsum/sync/barrier.h"
#include "parsum/work/worker_placement.h"

namespace parsum {

std::uint32_t thread_start_reference(std::uint32_t threads) {
  // Relaxed: the joins order every increment before the load.
  std::atomic<std::uint32_t> ran{0};
  {
    // jthread joins on destruction, also while an exception from a later
    // start leaves this block.
    std::vector<std::jthread> handles(threads);
    for (std::uint32_t w = 0; w < threads; ++w) {
      handles[w] = std::jthread([&ran, w] {
        place_worker(w);
        ran.fetch_add(1, std::memory_order_relaxed);
      });
    }
  }
  return ran.load(std::memory_order_relaxed);
}

std::uint32_t caller_start_reference(std::uint32_t threads) {
  std::atomic<std::uint32_t> ran{0};
  auto worker = [&ran](std::uint32_t w) {
    place_worker(w);
    ran.fetch_add(1, std::memory_order_relaxed);
  };
  {
    std::vector<std::jthread> handles(threads - 1);
    for (std::uint32_t k = 0; k + 1 < threads; ++k) {
      handles[k] = std::jthread(worker, k + 1);
    }
    worker(0);
  }
  return ran.load(std::memory_order_relaxed);
}

std::uint32_t barrier_start_reference(std::uint32_t threads) {
  Barrier barrier(threads);
  std::atomic<std::uint32_t> ran{0};
  // The same phases as the barrier kernel: one after the blocks, then one
  // per combining round; the bound depends on T alone.
  auto worker = [threads, &barrier, &ran](std::uint32_t w) {
    place_worker(w);
    ran.fetch_add(1, std::memory_order_relaxed);
    barrier.arrive_and_wait();
    for (std::uint64_t stride = 1; stride < threads; stride *= 2) {
      barrier.arrive_and_wait();
    }
  };
  {
    std::vector<std::jthread> handles(threads - 1);
    std::uint32_t started = 0;
    try {
      for (std::uint32_t k = 0; k + 1 < threads; ++k) {
        handles[k] = std::jthread(worker, k + 1);
        ++started;
      }
    } catch (...) {
      // As in the kernel: the running workers wait for every participant;
      // withdrawing the caller and those never started lets them finish.
      barrier.arrive_and_drop(threads - started);
      throw;
    }
    worker(0);
  }
  return ran.load(std::memory_order_relaxed);
}

}  // namespace parsum
