#ifndef PARSUM_KERNELS_THREAD_START_H_
#define PARSUM_KERNELS_THREAD_START_H_

#include <cstdint>

namespace parsum {

// The start references: what the thread-library kernels pay by design
// before and after they read, timed by the sweep in the same rounds as the
// kernels. Both return how many workers ran (and were placed), so that the
// sweep checks them like a sum; they touch no data. Called on the calling
// thread between kernel calls, like the kernels; when a thread cannot be
// created they join the workers already started and throw
// std::system_error, as the kernels do.

// Starts `threads` std::jthreads (1 or more), each of which calls
// place_worker(w) for its index w and does nothing else, and joins them:
// the start and join a kernel that starts all its workers pays per call.
std::uint32_t thread_start_reference(std::uint32_t threads);

// The same start with the caller as worker 0: it is placed, and
// `threads` - 1 started threads are placed as workers 1 .. T-1 and joined.
// What a kernel that works on its calling thread too pays per call.
std::uint32_t caller_start_reference(std::uint32_t threads);

// The combining skeleton of the barrier kernel without its sums: the caller
// and `threads` - 1 started threads, each placed as worker w, pass
// 1 + ceil(log2 T) barrier phases together, and the caller joins the rest.
std::uint32_t barrier_start_reference(std::uint32_t threads);

}  // namespace parsum

#endif  // PARSUM_KERNELS_THREAD_START_H_
