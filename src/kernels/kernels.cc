/*
 * Describes every kernel in one constant table and answers queries over it by build, program
 * membership, name and lesson. sweep_kernels and all_kernels return filtered copies, built on
 * first call and then kept; the lesson queries and sequential_kernel point into the table itself.
 * The same kernel can therefore have several row addresses, so compare rows by name, not by
 * pointer. Results follow table order, which makes the order of rows part of the behaviour.
 */
#include "parsum/kernels/kernels.h"

#include <algorithm>
#include <iterator>

#include "parsum/kernels/production.h"
#include "parsum/kernels/read_reference.h"

namespace parsum {

// A kernel that nothing but this table calls is declared here, beside its
// row; its own file defines it (and its skeleton, if it has one).

namespace {

#if defined(PARSUM_HAVE_TBB)
constexpr kernel_fn kStdReduce = std_reduce;
constexpr kernel_fn kTbbReduce = tbb_reduce;
constexpr std::string_view kWithoutTbb = {};
#else
// Null stands for a kernel this build lacks. Its row stays in the table with the reason in
// absent_because, and sweep_kernels leaves it out.
constexpr kernel_fn kStdReduce = nullptr;
constexpr kernel_fn kTbbReduce = nullptr;
constexpr std::string_view kWithoutTbb =
    "absent: this build did not find TBB (Debian: libtbb-dev)";
#endif

using enum lesson;

// Every kernel: one row each. The seven of the fixed program come first,
// in its run order; OpenMP's default schedule for a simd loop is static,
// so omp_simd divides in blocks.
constexpr named_kernel kTable[] = {
    {.name = "sum", .fn = sum, .sequential = true,
     .division = work_division::none, .studied_in = {cache_levels},
     .in_parsum = true},
    {.name = "sum_par", .fn = sum_par, .studied_in = {memory_bound},
     .reference_in = {round_robin, thread_start, production},
     .in_parsum = true},
    {.name = "sum_par_rr", .fn = sum_par_rr,
     .division = work_division::round_robin, .studied_in = {round_robin},
     .reference_in = {false_sharing}, .in_parsum = true},
    {.name = "sum_par_rr_no_cache", .fn = sum_par_rr_no_cache,
     .division = work_division::round_robin, .studied_in = {false_sharing},
     .in_parsum = true},
    {.name = "sum_loc_cpp", .fn = sum_loc_cpp, .start = start_cost::threads,
     .skeleton = sum_loc_cpp_skeleton, .studied_in = {thread_start},
     .reference_in = {barrier, combining}, .in_parsum = true},
    {.name = "sum_cpp_bar", .fn = sum_cpp_bar,
     .start = start_cost::threads_and_barrier,
     .skeleton = sum_cpp_bar_skeleton, .studied_in = {barrier},
     .in_parsum = true},
    {.name = "sum_cpp_mtx", .fn = sum_cpp_mtx,
     .start = start_cost::threads_but_caller,
     .skeleton = sum_cpp_mtx_skeleton, .studied_in = {thread_start, combining},
     .in_parsum = true},
    {.name = "omp_simd", .fn = omp_simd, .studied_in = {production}},
    {.name = "std_reduce", .fn = kStdReduce,
     .division = work_division::runtime, .absent_because = kWithoutTbb,
     .studied_in = {production}},
    {.name = "tbb_reduce", .fn = kTbbReduce,
     .division = work_division::runtime, .absent_because = kWithoutTbb,
     .studied_in = {production}},
};

// The rows that `keep` accepts, in the table's order, kept for the process.
template <class Keep>
std::vector<named_kernel> rows_where(Keep keep) {
  std::vector<named_kernel> rows;
  std::copy_if(std::begin(kTable), std::end(kTable), std::back_inserter(rows),
               keep);
  return rows;
}

}  // namespace

// Includes rows whose fn is null, so check fn before calling through a row from here.
std::span<const named_kernel> kernel_catalogue() { return kTable; }

// The static vector is filled once, under the language's thread-safe initialisation, so the
// returned span never dangles while the program runs.
std::span<const named_kernel> sweep_kernels() {
  static const std::vector<named_kernel> built =
      rows_where([](const named_kernel& k) { return k.fn != nullptr; });
  return built;
}

std::span<const named_kernel> all_kernels() {
  static const std::vector<named_kernel> seven =
      rows_where([](const named_kernel& k) { return k.in_parsum; });
  return seven;
}

const named_kernel& sequential_kernel() {
  // The search result is dereferenced without an end check, so the table must keep a row that is
  // both sequential and in_parsum; "sum" is that row.
  static const named_kernel& baseline = *std::find_if(
      std::begin(kTable), std::end(kTable),
      [](const named_kernel& k) { return k.sequential && k.in_parsum; });
  return baseline;
}

// The result points into the span passed in and lives only as long as its storage. The span also
// decides what is found: without TBB, "std_reduce" gives a row with a null fn from
// kernel_catalogue() but nullptr from sweep_kernels().
const named_kernel* find_kernel(std::string_view name,
                                std::span<const named_kernel> kernels) {
  const auto found =
      std::find_if(kernels.begin(), kernels.end(),
                   [name](const named_kernel& k) { return k.name == name; });
  return found == kernels.end() ? nullptr : &*found;
}

std::vector<const named_kernel*> kernels_studied_in(lesson l) {
  std::vector<const named_kernel*> studied;
  // Iterates by reference so that the stored pointers refer to the table and not to a loop copy.
  // Unbuilt kernels are included: production yields three rows with or without TBB.
  for (const named_kernel& k : kTable) {
    if (k.studied_in.contains(l)) studied.push_back(&k);
  }
  return studied;
}

// The first row naming the lesson wins, so a lesson should have one reference: barrier gives
// sum_loc_cpp, while cache_levels has none and gives nullptr.
const named_kernel* reference_kernel_of(lesson l) {
  for (const named_kernel& k : kTable) {
    if (k.reference_in.contains(l)) return &k;
  }
  return nullptr;
}

}  // namespace parsum
