#ifndef PARSUM_KERNELS_KERNELS_H_
#define PARSUM_KERNELS_KERNELS_H_

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

namespace parsum {

// Every kernel sums `count` 32-bit unsigned integers starting at `data`,
// wrapping modulo 2^32, and returns that bit pattern. Kernels only read the
// array and keep nothing after they return: every thread a kernel starts has
// been joined, and every OpenMP region it opens has ended, before it returns.
//
// The thread-library kernels (sum_loc_cpp, sum_cpp_bar, sum_cpp_mtx) read the
// thread budget once per call; the OpenMP kernels (sum_par, sum_par_rr,
// sum_par_rr_no_cache) run with the runtime's default team size. When a
// thread cannot be created, a thread-library kernel joins every worker it
// already started and throws std::system_error; it never hangs or aborts.
using kernel_fn = std::uint32_t (*)(const std::uint32_t* data,
                                    std::uint64_t count);

// The sequential baseline: one loop on the calling thread.
std::uint32_t sum(const std::uint32_t* data, std::uint64_t count);

// OpenMP worksharing loop (static schedule) with a + reduction.
std::uint32_t sum_par(const std::uint32_t* data, std::uint64_t count);

// OpenMP, round-robin division; every addition is a load and a store of the
// thread's slot in a shared table. Slots one cache line apart ...
std::uint32_t sum_par_rr(const std::uint32_t* data, std::uint64_t count);
// ... or adjacent, so neighbouring threads falsely share a line.
std::uint32_t sum_par_rr_no_cache(const std::uint32_t* data,
                                  std::uint64_t count);

// One std::thread per budgeted worker, each summing its block into a padded
// slot; the caller adds the slots after joining.
std::uint32_t sum_loc_cpp(const std::uint32_t* data, std::uint64_t count);

// The caller and budget - 1 threads sum their blocks, then combine the
// partials as a binary tree, one Barrier phase per round.
std::uint32_t sum_cpp_bar(const std::uint32_t* data, std::uint64_t count);

// The caller and budget - 1 threads add their block sums to one total under
// a mutex, once per worker.
std::uint32_t sum_cpp_mtx(const std::uint32_t* data, std::uint64_t count);

// How a kernel hands out the elements to its threads.
enum class work_division {
  none,         // one thread reads everything
  blocks,       // one contiguous block per thread, fixed before the start
  round_robin,  // element i to thread i mod T
  runtime,      // chunks handed out by a runtime as threads run dry
};

// What a kernel pays, in every call, to have its threads before it reads:
// the part of its time that its design puts there, not its loop.
enum class start_cost {
  none,     // no threads of its own, or a runtime's team kept across calls
  threads,  // starts and joins its workers in every call
  // starts and joins all but one, the caller being worker 0
  threads_but_caller,
  // that, and meets all of them at a barrier once per combining round
  threads_and_barrier,
};

// The lessons of the sweep's findings (sweep/analysis/findings.cc) that are
// about particular kernels: a lesson asks the table which kernels it
// studies and which one it sets them against, rather than naming them.
enum class lesson : std::uint8_t {
  memory_bound,   // how far sum_par's speedup grows
  false_sharing,  // slots sharing a line against padded ones
  round_robin,    // element-wise division against blocks
  thread_start,   // a call's fixed cost against a team kept across calls
  barrier,        // the cost of a barrier phase
  combining,      // a mutex-guarded total against padded slots
  production,     // library reductions against the hand-written one
  cache_levels,   // the sequential read in each cache level
};

// The lessons a kernel's row lists, written as {lesson::a, lesson::b}.
class lesson_set {
 public:
  constexpr lesson_set() = default;
  // Not explicit: a row lists its lessons as a braced list.
  constexpr lesson_set(std::initializer_list<lesson> lessons) {
    for (const lesson l : lessons) bits_ |= bit(l);
  }
  constexpr bool contains(lesson l) const { return (bits_ & bit(l)) != 0; }
  constexpr bool empty() const { return bits_ == 0; }

 private:
  static constexpr std::uint32_t bit(lesson l) {
    return std::uint32_t{1} << static_cast<unsigned>(l);
  }
  std::uint32_t bits_ = 0;
};

// A kernel and what a caller needs to know about it without calling it.
// Code tells kernels apart by these traits, never by their names: a kernel
// is its file and one row of the table in kernels.cc.
struct named_kernel {
  std::string_view name;
  kernel_fn fn = nullptr;  // null when this build lacks the kernel
  bool sequential = false;  // runs on the calling thread alone
  work_division division = work_division::blocks;
  std::string_view absent_because = {};  // why fn is null, as a note
  start_cost start = start_cost::none;
  // The kernel's design skeleton (read_reference.h): its thread structure
  // with the read reference's loop; null for a kernel without one.
  kernel_fn skeleton = nullptr;
  // The lessons about this kernel, and those that set others against it.
  lesson_set studied_in = {};
  lesson_set reference_in = {};
  // One of the seven the fixed program `parsum` runs, in the table's order.
  bool in_parsum = false;

  // The thread-library kernels: they start std::threads in every call, and
  // throw std::system_error when one cannot start.
  constexpr bool starts_threads() const { return start != start_cost::none; }
};

// Every kernel parsum-sweep knows, in the table's order: the seven, the
// production reductions (production.h), and any other. A kernel this build
// lacks (the TBB ones without TBB) has no fn, and says why in
// absent_because.
std::span<const named_kernel> kernel_catalogue();

// The kernels of kernel_catalogue() that this build has, in its order.
std::span<const named_kernel> sweep_kernels();

// The seven kernels the fixed program runs, in its run order; the first is
// the sequential baseline.
std::span<const named_kernel> all_kernels();

// The sequential baseline's row: the speedups of every other kernel are
// taken against it.
const named_kernel& sequential_kernel();

// The kernel called `name` among `kernels` (the whole catalogue unless
// told), exactly as spelled; null when there is none. A kernel this build
// lacks is found too: its absent_because says why it cannot run.
[[nodiscard]] const named_kernel* find_kernel(
    std::string_view name,
    std::span<const named_kernel> kernels = kernel_catalogue());

// The catalogue's kernels that `l` studies, in its order (absent ones
// included), and the one it sets them against (null for a lesson that
// compares with none).
std::vector<const named_kernel*> kernels_studied_in(lesson l);
const named_kernel* reference_kernel_of(lesson l);

// A cache-line-sized partial-sum slot: neighbouring slots never share a line.
struct alignas(64) p_t {
  std::uint32_t value = 0;
};
static_assert(sizeof(p_t) == 64);

}  // namespace parsum

#endif  // PARSUM_KERNELS_KERNELS_H_
