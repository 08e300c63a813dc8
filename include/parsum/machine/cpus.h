#ifndef PARSUM_MACHINE_CPUS_H_
#define PARSUM_MACHINE_CPUS_H_

// The CPUs this process may run on, and what they can execute, as the
// layers above need them before the machine as a whole is read
// (read_machine): during static initialisation, for the thread budget and
// TBB's start mask, and in every call of the read reference.

#include <sched.h>

#include <cstdint>

namespace parsum {

// std::thread::hardware_concurrency(), or 1 where the platform reports 0
// ("not computable"): a budget of 0 would leave the thread kernels without
// a worker.
std::uint32_t hardware_threads();

// The calling thread's affinity mask into `mask`; false (mask empty) when
// it cannot be read.
bool read_affinity_mask(cpu_set_t& mask);

// The processors the OpenMP runtime says it may use (omp_get_num_procs),
// read anew at each call as the runtime reads them.
int openmp_processors();

// Whether the CPU running the process has AVX2, whatever the build's target
// has: the read reference uses it where it is there.
bool cpu_has_avx2();

}  // namespace parsum

#endif  // PARSUM_MACHINE_CPUS_H_
