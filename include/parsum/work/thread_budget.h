#ifndef PARSUM_WORK_THREAD_BUDGET_H_
#define PARSUM_WORK_THREAD_BUDGET_H_

#include <cstdint>
#include <utility>

namespace parsum {

// The number of workers the thread-library kernels start. Set during static
// initialisation to the hardware concurrency (1 if the platform reports 0),
// changed only through set_num_threads. Plain value: kernels read it on the
// calling thread before any worker starts, and it must not be changed while a
// kernel runs.
extern std::uint32_t g_threads;

std::uint32_t get_num_threads();

// The highest budget set_num_threads accepts: the hardware concurrency at
// start-up (at least 1).
std::uint32_t get_max_threads();

// Takes n as the budget, and as the OpenMP team size of later parallel
// regions, when 1 <= n <= get_max_threads(). Any other n is ignored and
// nothing changes; callers that take n from a user check it first.
void set_num_threads(std::uint32_t n);

// A block of element indices, half-open: [first, second).
using block = std::pair<std::uint64_t, std::uint64_t>;

// Block `index` of `count` elements split into `workers` contiguous blocks in
// worker order; the first count % workers blocks get one element more. The
// same division as OpenMP's default static schedule. workers must not be 0.
block get_range(std::uint64_t count, std::uint32_t index,
                std::uint32_t workers);

}  // namespace parsum

#endif  // PARSUM_WORK_THREAD_BUDGET_H_
