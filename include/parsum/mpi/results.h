#ifndef PARSUM_MPI_RESULTS_H_
#define PARSUM_MPI_RESULTS_H_

// What a parsum-mpi run measured, the statistics over its rounds, and its
// three outputs (a table for people, CSV, and JSON of the sweep's schema
// family, which `parsum-sweep compare` reads). Pure: rank 0 fills an
// mpi_results from the per-round maxima over the ranks and writes it.

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "parsum/machine/context.h"
#include "parsum/mpi/plan.h"
#include "parsum/sweep/analysis/statistics.h"

namespace parsum {

// One combine's rounds. Round r of every series ran in round r of the run:
// the local sum, then the combine of its partial, timed apart (their total
// is the step's time), and after a second barrier the same combine of a
// one-element partial of 1 per rank, its fixed cost apart from the sum.
struct combine_series {
  combine_way way = combine_way::allreduce;
  std::vector<double> local;
  std::vector<double> combine;
  std::vector<double> total;
  std::vector<double> fixed;
};

// One rank's timings of a run: a reference (the local sum alone, timed
// before the combines of each round) and every combine's series.
struct rank_timings {
  std::vector<double> reference;
  std::vector<combine_series> series;
};

// A rank_timings as one array, series after series in a fixed layout, so
// that one element-wise MPI_MAX over the ranks gives each round's slowest
// rank; and back. unflatten takes its layout (ways, rounds) from `shape`
// and returns false when `flat` has a different length.
std::vector<double> flatten(const rank_timings& t);
[[nodiscard]] bool unflatten(std::span<const double> flat,
                             const rank_timings& shape, rank_timings& out);

// The element-wise maximum of several ranks' arrays of one layout: what
// MPI_MAX gives, for the tests and for a single process. Empty input, or
// arrays of different lengths, give an empty result.
std::vector<double> max_over_ranks(std::span<const std::vector<double>> ranks);

struct mpi_results {
  machine_context context;
  std::string mpi_library;  // MPI_Get_library_version's first line
  std::uint32_t ranks = 0;
  std::uint32_t hosts = 0;    // distinct processor names among the ranks
  std::uint32_t threads = 0;  // per rank
  std::string kernel;
  std::uint64_t elements = 0;
  std::uint32_t rounds = 0;
  std::uint32_t warmup = 0;
  rank_timings slowest;  // each round's maximum over the ranks
};

// A combine's medians over rounds with their 95 % distribution-free
// intervals, and two paired per-round ratios: of its total to the round's
// reference, what combining adds to the sum, as a factor; and of its fixed
// cost to the fixed cost of the yardstick's in the same round.
struct combine_figures {
  combine_way way = combine_way::allreduce;
  median_interval local, combine, total, fixed;
  median_interval over_reference;        // total[r] / reference[r]
  median_interval fixed_over_yardstick;  // fixed[r] / yardstick's fixed[r]
};

// The combine the others' fixed costs are set against: reduce, the
// library's tree, where it ran; the first combine otherwise.
combine_way yardstick_of(const mpi_results& results);

std::vector<combine_figures> figures_of(const mpi_results& results);

// The name a combine's figures carry in the JSON's points and the CSV:
// "mpi_reduce" for the total, "mpi_reduce.combine", "mpi_reduce.fixed".
std::string mpi_point_name(combine_way way, std::string_view part);

void write_mpi_table(std::ostream& out, const mpi_results& results);
void write_mpi_csv(std::ostream& out, const mpi_results& results);
void write_mpi_json(std::ostream& out, const mpi_results& results);

}  // namespace parsum

#endif  // PARSUM_MPI_RESULTS_H_
