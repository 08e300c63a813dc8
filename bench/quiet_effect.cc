// Measures what the quiet wait between runs is for: each thread-library
// kernel timed right after an OpenMP kernel, with and without
// wait_until_quiet() in between, interleaved, on the 1 GiB data set.
// Prints median and min times and their ratios, and how long the wait took.

#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "parsum/kernels/kernels.h"
#include "parsum/work/data_set.h"
#include "parsum/work/quiet.h"

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double minimum(const std::vector<double>& v) {
  return *std::min_element(v.begin(), v.end());
}

}  // namespace

int main() {
  constexpr int kRounds = 15;
  const parsum::data_set data = parsum::make_data_set(parsum::data_size);
  parsum::fill_with_indices(data.get(), parsum::data_size);
  const std::uint32_t expected = parsum::expected_index_sum(parsum::data_size);
  std::vector<double> waits;

  for (const parsum::named_kernel& kernel : parsum::all_kernels()) {
    if (!kernel.starts_threads()) continue;
    std::vector<double> seconds[2];  // [0] straight after, [1] after waiting
    for (int round = 0; round < kRounds; ++round) {
      for (int wait = 0; wait < 2; ++wait) {
        parsum::wait_until_quiet();
        parsum::sum_par_rr(data.get(), parsum::data_size);
        if (wait == 1) {
          const double w0 = omp_get_wtime();
          parsum::wait_until_quiet();
          waits.push_back(omp_get_wtime() - w0);
        }
        const double t0 = omp_get_wtime();
        const std::uint32_t result = kernel.fn(data.get(), parsum::data_size);
        seconds[wait].push_back(omp_get_wtime() - t0);
        if (result != expected) {
          std::fprintf(stderr, "%s: wrong result 0x%x\n",
                       std::string(kernel.name).c_str(), result);
          return 1;
        }
      }
    }
    std::printf(
        "%-12s after sum_par_rr: median %.4f s straight, %.4f s after the "
        "wait (%.2fx); min %.4f s, %.4f s (%.2fx)\n",
        std::string(kernel.name).c_str(), median(seconds[0]),
        median(seconds[1]), median(seconds[0]) / median(seconds[1]),
        minimum(seconds[0]), minimum(seconds[1]),
        minimum(seconds[0]) / minimum(seconds[1]));
  }
  std::printf("the wait after an OpenMP kernel: median %.1f ms, max %.1f ms\n",
              median(waits) * 1e3,
              *std::max_element(waits.begin(), waits.end()) * 1e3);
  return 0;
}
