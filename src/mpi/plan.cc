#include "parsum/mpi/plan.h"

#include <algorithm>
#include <array>
#include <limits>

#include "parsum/common/text.h"
#include "parsum/kernels/production.h"
#include "parsum/sweep/cli/counts.h"
#include "parsum/work/data_set.h"

namespace parsum {
namespace {

constexpr std::array<combine_info, 4> kCombines{{
    {combine_way::allreduce, "allreduce", "sum_par", "MPI_Allreduce"},
    {combine_way::gather, "gather", "sum_loc_cpp",
     "MPI_Gather to rank 0, then rank 0's loop"},
    {combine_way::reduce, "reduce", "sum_cpp_bar", "MPI_Reduce to rank 0"},
    {combine_way::accumulate, "accumulate", "sum_cpp_mtx",
     "MPI_Win_lock (exclusive), MPI_Accumulate, MPI_Win_unlock at rank 0's "
     "window, then MPI_Barrier"},
}};

// Outside text in a message: one line, bounded.
std::string shown(std::string_view text) {
  std::string quoted = "'";
  quoted += printable(text, 64);
  quoted += '\'';
  return quoted;
}

bool parse_whole(std::string_view option, std::string_view value,
                 std::uint64_t low, std::uint64_t high, std::uint64_t& out,
                 std::string& error) {
  std::uint64_t n = 0;
  const count_status status = parse_count(value, n);
  if (status == count_status::malformed) {
    error = std::string(option) + ": " + shown(value) +
            " is not a whole number (N or 2^K)";
    return false;
  }
  if (status == count_status::too_large || n < low || n > high) {
    error = std::string(option) + ": " + shown(value) + " is outside " +
            std::to_string(low) + "-" + std::to_string(high);
    return false;
  }
  out = n;
  return true;
}

bool parse_combines(std::string_view value, std::vector<combine_way>& out,
                    std::string& error) {
  std::vector<combine_way> ways;
  for (const std::string_view item : split(value, ',')) {
    const std::string_view name = trimmed(item);
    if (name == "all") {
      for (const combine_info& c : kCombines) {
        if (std::find(ways.begin(), ways.end(), c.way) == ways.end()) {
          ways.push_back(c.way);
        }
      }
      continue;
    }
    const auto found =
        std::find_if(kCombines.begin(), kCombines.end(),
                     [&](const combine_info& c) { return c.name == name; });
    if (found == kCombines.end()) {
      error = "--combine: unknown combine " + shown(name) +
              " (allreduce, gather, reduce, accumulate or all)";
      return false;
    }
    if (std::find(ways.begin(), ways.end(), found->way) != ways.end()) {
      error = "--combine: " + shown(name) + " is named twice";
      return false;
    }
    ways.push_back(found->way);
  }
  out = std::move(ways);
  return true;
}

bool parse_kernel(std::string_view value, std::string& out,
                  std::string& error) {
  if (const named_kernel* k = find_kernel(value)) {
    if (k->fn == nullptr) {
      error = "--kernel: this build has no " + std::string(k->name) + ": " +
              std::string(k->absent_because);
      return false;
    }
    out = std::string(value);
    return true;
  }
  std::string known;
  for (const named_kernel& k : sweep_kernels()) {
    known += (known.empty() ? "" : ", ") + std::string(k.name);
  }
  error = "--kernel: unknown kernel " + shown(value) + " (" + known + ")";
  return false;
}

}  // namespace

std::span<const combine_info> combine_ways() { return kCombines; }

const combine_info& info_of(combine_way way) {
  return kCombines[static_cast<std::size_t>(way)];
}

bool holds_total(combine_way way, int rank) {
  return way == combine_way::allreduce || rank == 0;
}

namespace {

// The most rounds (and warm-up rounds) a run may ask for: a bound on its
// time and on the series every rank keeps.
constexpr std::uint64_t kMostRounds = 100000;

// One known option with its value.
bool apply_mpi_option(std::string_view name, std::string_view value,
                      mpi_options& options, std::string& error) {
  std::uint64_t n = 0;
  if (name == "--elements") {
    if (!parse_whole(name, value, 1, kMaxElements, n, error)) {
      return false;
    }
    options.elements = n;
  } else if (name == "--kernel") {
    if (!parse_kernel(value, options.kernel, error)) return false;
  } else if (name == "--threads") {
    if (!parse_whole(name, value, 1,
                     std::numeric_limits<std::uint32_t>::max(), n, error)) {
      return false;
    }
    options.threads = static_cast<std::uint32_t>(n);
  } else if (name == "--combine") {
    if (!parse_combines(value, options.combines, error)) return false;
  } else if (name == "--rounds") {
    if (!parse_whole(name, value, 1, kMostRounds, n, error)) return false;
    options.rounds = static_cast<std::uint32_t>(n);
  } else if (name == "--warmup") {
    if (!parse_whole(name, value, 0, kMostRounds, n, error)) return false;
    options.warmup = static_cast<std::uint32_t>(n);
  } else {  // --format
    if (value == "table") {
      options.format = mpi_format::table;
    } else if (value == "csv") {
      options.format = mpi_format::csv;
    } else if (value == "json") {
      options.format = mpi_format::json;
    } else {
      error = "--format: " + shown(value) + " is not table, csv or json";
      return false;
    }
  }
  return true;
}

}  // namespace

bool parse_mpi_options(std::span<const std::string_view> args,
                       mpi_options& options, std::string& error) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "-h" || arg == "--help") {
      options.help = true;
      continue;
    }
    // --name=value or --name value.
    std::string_view name = arg;
    std::string_view value;
    bool has_value = false;
    if (const std::size_t eq = arg.find('=');
        arg.starts_with("--") && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      has_value = true;
    }
    const bool known = name == "--elements" || name == "--kernel" ||
                       name == "--threads" || name == "--combine" ||
                       name == "--rounds" || name == "--warmup" ||
                       name == "--format";
    if (!known) {
      error = "unknown option " + shown(arg) + " (--help lists them)";
      return false;
    }
    if (!has_value) {
      if (i + 1 >= args.size()) {
        error = std::string(name) + " needs a value";
        return false;
      }
      value = args[++i];
    }
    if (!apply_mpi_option(name, value, options, error)) return false;
  }
  if (options.combines.empty()) {
    for (const combine_info& c : kCombines) options.combines.push_back(c.way);
  }
  return true;
}

std::string mpi_usage() {
  return R"(usage: mpirun [-q] -np R parsum-mpi [options]

Sums a global array of n 32-bit elements (element i = i) across R ranks:
each rank allocates and fills only its own block, sums it with a kernel,
and the partials are combined in each of four ways, side by side in paired
rounds. Every result is checked against the closed form.

  --elements N     global elements, N or 2^K (default 2^28, 1 GiB)
  --kernel NAME    the kernel each rank sums its block with (default sum_par)
  --threads T      threads per rank (default: the rank's share of its host's CPUs)
  --combine LIST   allreduce,gather,reduce,accumulate or all (default all)
  --rounds N       counted rounds (default 21)
  --warmup N       rounds run first and not counted (default 1)
  --format F       table, csv or json (default table)

Times are the maximum over the ranks of each round, medians with 95 %
distribution-free intervals. A sweep over ranks is one run per count:
  for r in 1 2 4 8; do
    mpirun -q --oversubscribe --bind-to none -np $r parsum-mpi --threads 1 \
      --format json > mpi-$r.json
  done
and `parsum-sweep compare mpi-2.json mpi-8.json` sets two of them side by
side. Exit status: 0, 1 for a wrong result, 2 for bad input.
)";
}

std::string check_run_shape(const mpi_options& options, std::uint32_t ranks,
                            std::uint32_t max_threads) {
  if (options.elements < ranks) {
    return "--elements " + std::to_string(options.elements) +
           " gives fewer than one element per rank at " +
           std::to_string(ranks) + " ranks";
  }
  if (options.threads > max_threads) {
    return "--threads " + std::to_string(options.threads) +
           " is more than the " + std::to_string(max_threads) +
           " this host's budget allows";
  }
  return {};
}

std::uint32_t default_threads(std::uint32_t host_cpus,
                              std::uint32_t ranks_on_host) {
  if (ranks_on_host == 0) return std::max<std::uint32_t>(host_cpus, 1);
  return std::max<std::uint32_t>(host_cpus / ranks_on_host, 1);
}

block rank_block(std::uint64_t elements, std::uint32_t rank,
                 std::uint32_t ranks) {
  return get_range(elements, rank, ranks);
}

std::uint32_t expected_block_sum(block b) {
  // sum [a, b) = sum [0, b) - sum [0, a); both wrap modulo 2^32, and so
  // does the difference.
  return static_cast<std::uint32_t>(expected_index_sum(b.second) -
                                    expected_index_sum(b.first));
}

void fill_block(std::uint32_t* data, block b) {
  const std::uint64_t count = b.second - b.first;
  const std::uint64_t first = b.first;
#pragma omp parallel for schedule(static)
  for (std::uint64_t j = 0; j < count; ++j) {
    data[j] = static_cast<std::uint32_t>(first + j);
  }
}

std::vector<std::size_t> round_order(std::uint32_t round, std::size_t count) {
  std::vector<std::size_t> order(count);
  for (std::size_t i = 0; i < count; ++i) order[i] = (round + i) % count;
  return order;
}

std::optional<mpi_wrong_result> check_result(std::string_view what, int rank,
                                             std::uint32_t round,
                                             std::uint32_t got,
                                             std::uint32_t expected) {
  if (got == expected) return std::nullopt;
  return mpi_wrong_result{std::string(what), rank, round, got, expected};
}

std::string describe(const mpi_wrong_result& wrong) {
  return "parsum-mpi: " + wrong.what + " gave " + std::to_string(wrong.got) +
         " at rank " + std::to_string(wrong.rank) + " in round " +
         std::to_string(wrong.round) + ", expected " +
         std::to_string(wrong.expected);
}

}  // namespace parsum
