#include "parsum/work/worker_placement.h"

namespace parsum {
namespace {
std::vector<int>& cpu_list() {
  static std::vector<int> cpus;
  return cpus;
}
}  // namespace

void set_worker_cpus(std::vector<int> cpus) { cpu_list() = std::move(cpus); }
std::span<const int> worker_cpus() { return cpu_list(); }
void place_worker(std::uint32_t) {}

}  // namespace parsum
