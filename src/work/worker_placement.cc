#include "parsum/work/worker_placement.h"

#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <utility>

namespace parsum {
namespace {

// Constant-initialised, so a kernel run from another static initialiser
// already sees an empty list.
std::vector<int> g_worker_cpus;
worker_observer g_observer = nullptr;
worker_hooks g_hooks;

}  // namespace

void set_worker_cpus(std::vector<int> cpus) { g_worker_cpus = std::move(cpus); }

std::span<const int> worker_cpus() { return g_worker_cpus; }

int pin_calling_thread(int cpu) {
  if (cpu < 0 || cpu >= CPU_SETSIZE) return EINVAL;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(static_cast<unsigned>(cpu), &set);
  return pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
}

void place_worker(std::uint32_t w) {
  if (!g_worker_cpus.empty()) {
    // Linux moves the thread off a CPU outside its new mask before the call
    // returns, so the worker's first load already runs where it belongs.
    pin_calling_thread(g_worker_cpus[w % g_worker_cpus.size()]);
  }
  if (g_observer != nullptr) g_observer(w, sched_getcpu());
}

void set_worker_observer(worker_observer observer) { g_observer = observer; }

void set_worker_hooks(const worker_hooks& hooks) { g_hooks = hooks; }

worker_scope::worker_scope(std::uint32_t w) {
  place_worker(w);
  if (g_hooks.begin != nullptr) g_hooks.begin(g_hooks.context);
}

worker_scope::~worker_scope() {
  if (g_hooks.end != nullptr) g_hooks.end(g_hooks.context);
}

}  // namespace parsum
