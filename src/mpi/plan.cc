/*
 * Turns the command line of an MPI run into options and fixes the rules the ranks work by: who
 * sums which block, what that block must add up to, and in which order the combines run. Parsing
 * goes through a table of option rows whose functions write straight into the options, and the
 * help text is listed from the same table. The check against the rank count and the thread budget
 * is a separate step, because the parser knows neither. Filling a block and predicting its sum
 * both treat it as half-open, so a change to one needs the same change in the other.
 */
#include "parsum/mpi/plan.h"

#include <algorithm>
#include <array>
#include <limits>

#include "parsum/common/option_table.h"
#include "parsum/common/text.h"
#include "parsum/kernels/production.h"
#include "parsum/sweep/cli/counts.h"
#include "parsum/work/data_set.h"

namespace parsum {
namespace {

// The order of the rows is also the order in which the combines are listed when "all" is asked for
// or no choice is made.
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

// Both bounds are inclusive, and `out` is written only on success. A value of 0 for --rounds gives
// "--rounds: '0' is outside 1-100000".
[[nodiscard]] bool parse_whole(std::string_view option, std::string_view value,
                               std::uint64_t low, std::uint64_t high,
                               std::uint64_t& out, std::string& error) {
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

// "; did you mean 'NAME'?" for the nearest of `names`, or nothing.
std::string suggestion(std::string_view typed,
                       std::span<const std::string_view> names) {
  // An empty answer means no name is close enough, and the message then gets no hint.
  const std::string_view near = nearest_name(typed, names);
  return near.empty() ? "" : "; did you mean '" + std::string(near) + "'?";
}

// "all" adds whatever is not yet in the list, but a name given after it counts as a repeat. So
// "gather,all" yields gather, allreduce, reduce, accumulate, while "all,gather" is an error.
[[nodiscard]] bool parse_combines(std::string_view value,
                                  std::vector<combine_way>& out,
                                  std::string& error) {
  // The list is collected here and moved out at the end, so a bad item leaves `out` as it was.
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
      // "all" is not a row of the table, so it has to be added by hand to be suggested for a
      // typing slip.
      std::vector<std::string_view> names{"all"};
      for (const combine_info& c : kCombines) names.push_back(c.name);
      error = "--combine: unknown combine " + shown(name) +
              suggestion(name, names) +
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

// Stores the kernel's name, not its function, and only after finding that this build can run it.
[[nodiscard]] bool parse_kernel(std::string_view value, std::string& out,
                                std::string& error) {
  if (const named_kernel* k = find_kernel(value)) {
    // A kernel that is known but has no function here gets its own message with the reason, so
    // that it is not mistaken for a misspelt name.
    if (k->fn == nullptr) {
      error = "--kernel: this build has no " + std::string(k->name) + ": " +
              std::string(k->absent_because);
      return false;
    }
    out = std::string(value);
    return true;
  }
  std::vector<std::string_view> names;
  std::string known;
  for (const named_kernel& k : sweep_kernels()) {
    names.push_back(k.name);
    known += (known.empty() ? "" : ", ") + std::string(k.name);
  }
  error = "--kernel: unknown kernel " + shown(value) +
          suggestion(value, names) + " (known: " + known + ")";
  return false;
}

}  // namespace

std::span<const combine_info> combine_ways() { return kCombines; }

// The enumerator's value is the row index, so a new combine needs its row at the matching place in
// the table.
const combine_info& info_of(combine_way way) {
  return kCombines[static_cast<std::size_t>(way)];
}

// Tells which ranks have a total to compare after a combine: all of them for allreduce, rank 0
// alone for the others.
bool holds_total(combine_way way, int rank) {
  return way == combine_way::allreduce || rank == 0;
}

namespace {

// The most rounds (and warm-up rounds) a run may ask for: a bound on its
// time and on the series every rank keeps.
constexpr std::uint64_t kMostRounds = 100000;

[[nodiscard]] bool parse_format(std::string_view value, mpi_format& format,
                                std::string& error) {
  if (value == "table") {
    format = mpi_format::table;
  } else if (value == "csv") {
    format = mpi_format::csv;
  } else if (value == "json") {
    format = mpi_format::json;
  } else {
    error = "--format: " + shown(value) + " is not table, csv or json";
    return false;
  }
  return true;
}

// A whole number from low to high into `target`.
template <class Count>
auto whole_into(const char* option, std::uint64_t low, std::uint64_t high,
                Count& target) {
  // The option name and bounds are copied because the function outlives this call. `target` is
  // held by reference and must live as long as the function does.
  return [=, &target](std::string_view text, std::string& error) {
    std::uint64_t n = 0;
    if (!parse_whole(option, text, low, high, n, error)) return false;
    // The cast cannot lose anything as long as `high` fits in Count, which each caller has to see
    // to.
    target = static_cast<Count>(n);
    return true;
  };
}

// parsum-mpi's options, each applying itself to `options`; --help lists
// them from the same rows.
std::vector<command_option> mpi_option_rows(mpi_options& options) {
  // The rows keep references to `options`, so they must not be used after it is gone.
  return {
      {.long_name = "elements",
       .value_name = "N",
       .help = "global elements, N or 2^K (default 2^28, 1 GiB)",
       .apply = whole_into("--elements", 1, kMaxElements, options.elements)},
      {.long_name = "kernel",
       .value_name = "NAME",
       .help = "the kernel each rank sums its block with (default sum_par)",
       .apply =
           [&options](std::string_view text, std::string& error) {
             return parse_kernel(text, options.kernel, error);
           }},
      {.long_name = "threads",
       .value_name = "T",
       .help = "threads per rank (default: the rank's share of its host's "
               "CPUs)",
       .apply = whole_into("--threads", 1,
                           std::numeric_limits<std::uint32_t>::max(),
                           options.threads)},
      {.long_name = "combine",
       .value_name = "LIST",
       .help = "allreduce,gather,reduce,accumulate or all (default all)",
       .apply =
           [&options](std::string_view text, std::string& error) {
             return parse_combines(text, options.combines, error);
           }},
      {.long_name = "rounds",
       .value_name = "N",
       .help = "counted rounds (default 21)",
       .apply = whole_into("--rounds", 1, kMostRounds, options.rounds)},
      {.long_name = "warmup",
       .value_name = "N",
       .help = "rounds run first and not counted (default 1)",
       .apply = whole_into("--warmup", 0, kMostRounds, options.warmup)},
      {.long_name = "format",
       .value_name = "F",
       .help = "table, csv or json (default table)",
       .apply =
           [&options](std::string_view text, std::string& error) {
             return parse_format(text, options.format, error);
           }},
      {.long_name = "help",
       .short_name = 'h',
       .value = option_value::none,
       .help = "show this help",
       .apply =
           [&options](std::string_view, std::string&) {
             options.help = true;
             return true;
           },
       .ends_parse = true},
  };
}

}  // namespace

// The rows write to `options` directly, so a false return may leave some of them already changed.
// Operands are not accepted: the first one becomes the error.
bool parse_mpi_options(std::span<const std::string_view> args,
                       mpi_options& options, std::string& error) {
  // The scanner wants the argc and argv form with the program name first. The copies also give
  // each argument the terminating null that a string_view does not promise.
  std::vector<std::string> words{"parsum-mpi"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken once `words` is complete, since a later insertion could move the strings
  // and leave the pointers dangling.
  for (std::string& w : words) argv.push_back(w.data());
  // A closing null as in main's argv; it is not counted in the size passed below.
  argv.push_back(nullptr);
  std::vector<std::string> operands;
  if (!scan_options(static_cast<int>(words.size()), argv.data(),
                    mpi_option_rows(options), operands, error)) {
    return false;
  }
  if (!operands.empty()) {
    error = "unexpected argument " + shown(operands.front());
    return false;
  }
  // The default is filled in after the scan. Set beforehand, it could not be told apart from a
  // choice the user made.
  if (options.combines.empty()) {
    for (const combine_info& c : kCombines) options.combines.push_back(c.way);
  }
  return true;
}

std::string mpi_usage() {
  // Needed only because the rows must refer to some options; listing them does not set any.
  mpi_options unused;
  return R"(usage: mpirun [-q] -np R parsum-mpi [options]

Sums a global array of n 32-bit elements (element i = i) across R ranks:
each rank allocates and fills only its own block, sums it with a kernel,
and the partials are combined in each of four ways, side by side in paired
rounds. Every result is checked against the closed form.

)" + option_listing(mpi_option_rows(unused)) +
         R"(
A long option may be shortened to any prefix no other one begins with.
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

// Both limits can be met exactly: 4 elements on 4 ranks pass and 3 do not. The element count is
// checked first, so it gives the message when both are wrong.
bool check_run_shape(const mpi_options& options, std::uint32_t ranks,
                     std::uint32_t max_threads, std::string& error) {
  if (options.elements < ranks) {
    error = "--elements " + std::to_string(options.elements) +
            " gives fewer than one element per rank at " +
            std::to_string(ranks) + " ranks";
    return false;
  }
  if (options.threads > max_threads) {
    error = "--threads " + std::to_string(options.threads) +
            " is more than the " + std::to_string(max_threads) +
            " this host's budget allows";
    return false;
  }
  return true;
}

// 16 CPUs shared by 3 ranks give 5 threads each. With 4 CPUs and 8 ranks the division gives 0,
// which is raised to 1.
std::uint32_t default_threads(std::uint32_t host_cpus,
                              std::uint32_t ranks_on_host) {
  // Guards the division below against a rank count of zero.
  if (ranks_on_host == 0) return std::max<std::uint32_t>(host_cpus, 1);
  return std::max<std::uint32_t>(host_cpus / ranks_on_host, 1);
}

block rank_block(std::uint64_t elements, std::uint32_t rank,
                 std::uint32_t ranks) {
  return get_range(elements, rank, ranks);
}

// For [3, 6) this is 15 - 3 = 12, the same as 3 + 4 + 5.
std::uint32_t expected_block_sum(block b) {
  // sum [a, b) = sum [0, b) - sum [0, a); both wrap modulo 2^32, and so
  // does the difference.
  return static_cast<std::uint32_t>(expected_index_sum(b.second) -
                                    expected_index_sum(b.first));
}

// `data` is the rank's own buffer and needs room for the block's length, not for the global array.
// The block [1000, 1004) writes 1000 to 1003 into data[0] to data[3]. The static schedule gives
// each thread contiguous stretches, so under Linux's default policy the pages of a fresh buffer
// land on the memory node of the thread that first writes them.
void fill_block(std::uint32_t* data, block b) {
  const std::uint64_t count = b.second - b.first;
  const std::uint64_t first = b.first;
#pragma omp parallel for schedule(static)
  for (std::uint64_t j = 0; j < count; ++j) {
    // Indexes past 32 bits keep their low 32 bits, which agrees with the expected sum taken modulo
    // 2^32.
    data[j] = static_cast<std::uint32_t>(first + j);
  }
}

// Rotates the starting point: with 4 combines, round 1 runs 1, 2, 3, 0 and round 4 is back at 0,
// 1, 2, 3. Each combine thus takes every position in turn. The order depends on the arguments
// alone, so ranks that pass the same ones agree on it, as MPI requires of collective calls.
std::vector<std::size_t> round_order(std::uint32_t round, std::size_t count) {
  std::vector<std::size_t> order(count);
  for (std::size_t i = 0; i < count; ++i) order[i] = (round + i) % count;
  return order;
}

// No value means the result was right; otherwise the record holds what describe needs for its
// message.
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
