#ifndef PARSUM_WORK_WORKER_PLACEMENT_H_
#define PARSUM_WORK_WORKER_PLACEMENT_H_

#include <cstdint>
#include <span>
#include <vector>

namespace parsum {

// Where the thread-library kernels' workers run.
//
// Empty by default, as in parsum: place_worker then does nothing and a
// worker runs wherever the scheduler puts it. A sweep sets one CPU per
// worker index, so that worker w of every thread-library kernel runs on the
// CPU where thread w of the OpenMP kernels and of the read reference runs.
//
// set_worker_cpus is called between kernel calls only, like
// set_num_threads: workers read the list without a lock, and thread
// creation orders the caller's write before their reads.
void set_worker_cpus(std::vector<int> cpus);
std::span<const int> worker_cpus();

// Called first by worker w of every thread-library kernel, on the worker's
// own thread: pins it to worker_cpus()[w % size], or does nothing when the
// list is empty.
void place_worker(std::uint32_t w);

}  // namespace parsum

#endif  // PARSUM_WORK_WORKER_PLACEMENT_H_
