#ifndef PARSUM_MPI_PLAN_H_
#define PARSUM_MPI_PLAN_H_

// What parsum-mpi does, without MPI: its options, the block each rank
// owns, the sum that block must give, the order of the combines in a round
// and the checks of every result. Pure functions, so that they are tested
// without a launcher; the MPI calls live in src/mpi/run.cc alone.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parsum/work/thread_budget.h"

namespace parsum {

// The four ways partial sums are combined across ranks, each the
// counterpart of one way a kernel combines its threads' partials.
enum class combine_way {
  allreduce,   // MPI_Allreduce: every rank gets the total (sum_par's +)
  gather,      // MPI_Gather to rank 0, then its loop (sum_loc_cpp)
  reduce,      // MPI_Reduce to rank 0, the library's tree (sum_cpp_bar)
  accumulate,  // MPI_Accumulate into rank 0's window under an exclusive
               // MPI_Win_lock, then a barrier (sum_cpp_mtx)
};

struct combine_info {
  combine_way way;
  std::string_view name;         // as --combine takes it
  std::string_view counterpart;  // the kernel that combines this way
  std::string_view mpi_calls;    // what one combine calls
};

// The four, in their run order.
std::span<const combine_info> combine_ways();
const combine_info& info_of(combine_way way);

// Whether `rank` holds the combined total when the combine returns: every
// rank for allreduce, rank 0 for the others.
bool holds_total(combine_way way, int rank);

enum class mpi_format { table, csv, json };

struct mpi_options {
  std::uint64_t elements = std::uint64_t{1} << 28;  // the global array
  std::string kernel = "sum_par";
  std::uint32_t threads = 0;  // per rank; 0: the rank's share of the CPUs
  std::vector<combine_way> combines;  // in run order; empty: all four
  std::uint32_t rounds = 21;
  std::uint32_t warmup = 1;
  mpi_format format = mpi_format::table;
  bool help = false;
};

// Parses the arguments after the program's name, from the option table (a
// long option may be shortened to a prefix of it alone). On an error
// returns false with one line in `error` naming the option, with the
// nearest name where one is close, and leaves `options` partly set.
// Kernels are checked against the sweep's catalogue: a kernel this build
// lacks is refused with the reason.
[[nodiscard]] bool parse_mpi_options(std::span<const std::string_view> args,
                                     mpi_options& options, std::string& error);

std::string mpi_usage();

// What can only be checked once the run's size is known: at least one
// element per rank, and a thread count the budget accepts. False, with
// one line in `error`, when the run cannot go ahead.
[[nodiscard]] bool check_run_shape(const mpi_options& options,
                                   std::uint32_t ranks,
                                   std::uint32_t max_threads,
                                   std::string& error);

// The threads a rank runs when --threads is not given: its share of the
// host's CPUs among the ranks on that host, at least 1.
std::uint32_t default_threads(std::uint32_t host_cpus,
                              std::uint32_t ranks_on_host);

// The elements rank `rank` of `ranks` owns: get_range over the ranks, so
// the first n % ranks ranks hold one element more.
block rank_block(std::uint64_t elements, std::uint32_t rank,
                 std::uint32_t ranks);

// The sum modulo 2^32 of i over [b.first, b.second), in closed form: what a
// rank's block filled by fill_block sums to.
std::uint32_t expected_block_sum(block b);

// Element j of `data` = low 32 bits of b.first + j, written by an OpenMP
// worksharing loop (static schedule), so each page is first touched by the
// thread of sum_par's division that reads it.
void fill_block(std::uint32_t* data, block b);

// The combines of round `round` in the order they run: `count` indices
// rotated by the round, so that no combine always runs first, right after
// the reference, or last.
std::vector<std::size_t> round_order(std::uint32_t round, std::size_t count);

// A result that is not the closed form's.
struct mpi_wrong_result {
  std::string what;  // "the local sum", "allreduce", "allreduce of ones"
  int rank = 0;
  std::uint32_t round = 0;  // counted from the first warm-up round
  std::uint32_t got = 0;
  std::uint32_t expected = 0;
};

// The check of one result: nothing when got == expected.
std::optional<mpi_wrong_result> check_result(std::string_view what, int rank,
                                             std::uint32_t round,
                                             std::uint32_t got,
                                             std::uint32_t expected);

// "parsum-mpi: reduce gave 7 at rank 0 in round 3, expected 6".
std::string describe(const mpi_wrong_result& wrong);

}  // namespace parsum

#endif  // PARSUM_MPI_PLAN_H_
