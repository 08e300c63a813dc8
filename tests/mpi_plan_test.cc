// Catches the faults of parsum-mpi that need no MPI to show: blocks that
// leave a gap or an overlap between ranks, or drop the remainder; a closed
// form that is wrong for a block not starting at 0 or one that crosses
// 2^32; a fill that writes the block's own indices from 0 instead of the
// global ones; options that accept a bad value or misname the culprit; a
// rotation of the combines that repeats one or drops one; series flattened
// for the MPI_MAX in one layout and read back in another; a ratio taken of
// medians instead of round by round; and JSON that compare's reader refuses
// or reads into the wrong points.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "parsum/kernels/kernels.h"
#include "parsum/mpi/plan.h"
#include "parsum/mpi/results.h"
#include "parsum/sweep_file/sweep_file.h"

namespace parsum {
namespace {

// Adds the indices one by one, as an independent answer to hold the closed form against. The
// counter keeps 64 bits so that a range may cross 2^32, while each index is cut to its low 32 bits
// and the sum wraps modulo 2^32. An empty range gives 0.
std::uint32_t brute_sum(std::uint64_t begin, std::uint64_t end) {
  std::uint32_t s = 0;
  for (std::uint64_t i = begin; i < end; ++i)
    s += static_cast<std::uint32_t>(i);
  return s;
}

// Sizes near the rank counts, where remainders and empty shares live.
TEST(MpiBlocks, TileTheArrayInRankOrderWithTheRemainderFirst) {
  for (const std::uint32_t ranks : {1u, 2u, 3u, 4u, 7u, 8u}) {
    // With 7 ranks the sizes are 1, 7, 8, 20 and 1001. The 1 is skipped below, 7 leaves no
    // remainder, 8 leaves one, and 20 leaves six, the most there can be.
    for (const std::uint64_t n :
         {std::uint64_t{1}, std::uint64_t{ranks}, std::uint64_t{ranks} + 1,
          std::uint64_t{3} * ranks - 1, std::uint64_t{1001}}) {
      if (n < ranks) continue;  // refused by check_run_shape
      SCOPED_TRACE(std::to_string(n) + " at " + std::to_string(ranks));
      std::uint64_t next = 0;
      for (std::uint32_t r = 0; r < ranks; ++r) {
        const block b = rank_block(n, r, ranks);
        EXPECT_EQ(b.first, next);
        const std::uint64_t size = b.second - b.first;
        EXPECT_GE(size, 1u);
        // The first n % ranks ranks take one element more than the rest. For 20 elements at 7
        // ranks, ranks 0 to 5 get 3 each and rank 6 gets 2, and 6 * 3 + 2 = 20.
        EXPECT_EQ(size, n / ranks + (r < n % ranks ? 1 : 0));
        next = b.second;
      }
      EXPECT_EQ(next, n);
    }
  }
}

TEST(MpiBlocks, ClosedFormMatchesTheLoopAnywhereEvenAcross2To32) {
  const std::uint64_t wrap = std::uint64_t{1} << 32;
  // An empty block, single elements, an odd count away from 0, then blocks across and above the
  // wrap. From wrap - 3 to wrap + 5 the low words are -3, -2, -1, 0, 1, 2, 3 and 4 modulo 2^32, so
  // the sum is 4.
  const block cases[] = {{0, 0},
                         {0, 1},
                         {5, 6},
                         {7, 1008},
                         {wrap - 3, wrap + 5},
                         {wrap + 11, wrap + 4097},
                         {3 * wrap - 1, 3 * wrap + 2}};
  for (const block& b : cases) {
    SCOPED_TRACE(std::to_string(b.first) + ".." + std::to_string(b.second));
    EXPECT_EQ(expected_block_sum(b), brute_sum(b.first, b.second));
  }
  // The ranks' sums add up to the whole's, however the array is split.
  const std::uint64_t n = 5 * wrap + 12345;
  // This n is too large to loop over, so the closed form is held against itself. Unsigned addition
  // wraps modulo 2^32, so the partial sums may overflow and still meet the whole's in the end.
  std::uint32_t total = 0;
  for (std::uint32_t r = 0; r < 7; ++r)
    total += expected_block_sum(rank_block(n, r, 7));
  EXPECT_EQ(total, expected_block_sum({0, n}));
}

TEST(MpiBlocks, FillWritesTheGlobalIndicesAndAKernelSumsToTheClosedForm) {
  const std::uint64_t wrap = std::uint64_t{1} << 32;
  for (const block& b :
       {block{0, 13}, block{1000, 1017}, block{wrap - 4, wrap + 5}}) {
    // The vector starts with a value that no index in these blocks is cut to, so an element that
    // fill_block leaves out shows up in the loop below.
    std::vector<std::uint32_t> data(b.second - b.first, 0xdeadbeef);
    fill_block(data.data(), b);
    for (std::size_t j = 0; j < data.size(); ++j) {
      ASSERT_EQ(data[j], static_cast<std::uint32_t>(b.first + j)) << j;
    }
    EXPECT_EQ(sum_par(data.data(), data.size()), expected_block_sum(b));
  }
}

struct option_case {
  std::vector<std::string_view> args;
  std::string_view error;  // a piece of the one line; empty: accepted
};

TEST(MpiOptions, AcceptTheGoodAndNameTheCulpritOfTheBad) {
  // Values come both as a separate word and after '='. 2^20 is accepted, but 1e9 is not read as a
  // number. The last row shortens its options to prefixes, such as --el for --elements, and must
  // still be accepted.
  const option_case cases[] = {
      {{}, ""},
      {{"--elements", "2^20", "--threads=3", "--kernel", "sum_cpp_bar"}, ""},
      {{"--combine", "reduce,gather", "--format", "json", "--rounds", "5"}, ""},
      {{"--warmup", "0"}, ""},
      {{"--kernel", "sum_fast"}, "--kernel: unknown kernel 'sum_fast'"},
      {{"--combine", "reduce,scatter"}, "--combine: unknown combine 'scatter'"},
      {{"--combine", "reduce,reduce"}, "named twice"},
      {{"--combine", ""}, "--combine: unknown combine ''"},
      {{"--elements", "0"}, "--elements: '0' is outside"},
      {{"--elements", "1e9"}, "not a whole number"},
      {{"--elements", "2^63"}, "outside"},
      {{"--threads", "0"}, "--threads: '0' is outside"},
      {{"--rounds", "0"}, "--rounds"},
      {{"--format", "xml"}, "--format: 'xml'"},
      {{"--rounds"}, "--rounds needs a value"},
      {{"--frobnicate"}, "unknown option '--frobnicate'"},
      {{"extra"}, "unexpected argument 'extra'"},
      {{"--kernel", "sum_parr"},
       "--kernel: unknown kernel 'sum_parr'; did you mean 'sum_par'?"},
      {{"--combine", "reduse"}, "unknown combine 'reduse'; did you mean "
                                "'reduce'?"},
      {{"--round", "2", "--warm=0", "--el", "64"}, ""},
  };
  for (const option_case& c : cases) {
    std::string joined;
    for (const std::string_view a : c.args) joined += std::string(a) + " ";
    SCOPED_TRACE(joined);
    mpi_options options;
    std::string error;
    const bool parsed = parse_mpi_options(c.args, options, error);
    if (c.error.empty()) {
      EXPECT_TRUE(parsed) << error;
      EXPECT_FALSE(options.combines.empty());
    } else {
      EXPECT_FALSE(parsed);
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      EXPECT_EQ(error.find('\n'), std::string::npos);
    }
  }
}

TEST(MpiOptions, KeepTheValuesAndTheCombinesInTheGivenOrder) {
  const std::vector<std::string_view> args = {
      "--elements",           "1001",       "--threads", "3", "--combine",
      "accumulate,allreduce", "--rounds=7", "--warmup",  "2", "--format=csv"};
  mpi_options o;
  std::string error;
  ASSERT_TRUE(parse_mpi_options(args, o, error)) << error;
  EXPECT_EQ(o.elements, 1001u);
  EXPECT_EQ(o.threads, 3u);
  EXPECT_EQ(o.combines,
            (std::vector{combine_way::accumulate, combine_way::allreduce}));
  EXPECT_EQ(o.rounds, 7u);
  EXPECT_EQ(o.warmup, 2u);
  EXPECT_EQ(o.format, mpi_format::csv);

  mpi_options all;
  ASSERT_TRUE(parse_mpi_options(std::vector<std::string_view>{}, all, error));
  EXPECT_EQ(all.combines.size(), 4u);
  EXPECT_EQ(all.elements, std::uint64_t{1} << 28);
  EXPECT_EQ(all.kernel, "sum_par");
}

TEST(MpiShape, RefusesLessThanAnElementPerRankAndTooManyThreads) {
  mpi_options o;
  o.elements = 3;
  std::string error;
  // The 4 is the number of ranks and the 8 the most threads allowed. Three elements cannot give
  // four ranks one each but are just enough for three ranks; further down, 9 threads are refused
  // and 8 pass.
  EXPECT_FALSE(check_run_shape(o, 4, 8, error));
  EXPECT_NE(error.find("fewer than one element per rank"), std::string::npos);
  EXPECT_TRUE(check_run_shape(o, 3, 8, error));
  o.threads = 9;
  EXPECT_FALSE(check_run_shape(o, 3, 8, error));
  EXPECT_NE(error.find("--threads 9"), std::string::npos);
  // Fewer elements than ranks x threads is a valid run: threads go idle.
  o.threads = 8;
  EXPECT_TRUE(check_run_shape(o, 3, 8, error));

  // The first number is divided by the second and rounded down, so 15 and 4 give 3, while 2 and 8
  // are raised from 0 to 1. A second number of 0 yields the first unchanged instead of dividing by
  // zero.
  EXPECT_EQ(default_threads(15, 4), 3u);
  EXPECT_EQ(default_threads(15, 1), 15u);
  EXPECT_EQ(default_threads(2, 8), 1u);
  EXPECT_EQ(default_threads(4, 0), 4u);
}

TEST(MpiRounds, EveryCombineRunsOncePerRoundAndLeadsInTurn) {
  for (const std::size_t k : {std::size_t{1}, std::size_t{2}, std::size_t{4}}) {
    std::vector<int> led(k, 0);
    for (std::uint32_t round = 0; round < 4 * k; ++round) {
      std::vector<std::size_t> order = round_order(round, k);
      // The leader has to be read before the sort, which throws the order away. Once sorted, the
      // indices must be 0 to k - 1, so none is repeated and none is missing.
      led[order.front()]++;
      std::sort(order.begin(), order.end());
      for (std::size_t i = 0; i < k; ++i) ASSERT_EQ(order[i], i);
    }
    for (const int n : led) EXPECT_EQ(n, 4);
  }
}

TEST(MpiChecks, NameTheWrongResultAndPassTheRight) {
  // After the name come the rank, the round, the value found and the value expected. Equal values
  // give an empty optional.
  EXPECT_FALSE(check_result("reduce", 0, 3, 6, 6).has_value());
  const auto wrong = check_result("reduce", 2, 3, 7, 6);
  ASSERT_TRUE(wrong.has_value());
  EXPECT_EQ(describe(*wrong),
            "parsum-mpi: reduce gave 7 at rank 2 in round 3, expected 6");
  // After allreduce a rank other than 0 has the total as well, so its result can be checked there;
  // with the other three ways only rank 0 has it.
  EXPECT_TRUE(holds_total(combine_way::allreduce, 3));
  for (const combine_way w :
       {combine_way::gather, combine_way::reduce, combine_way::accumulate}) {
    EXPECT_TRUE(holds_total(w, 0));
    EXPECT_FALSE(holds_total(w, 1));
  }
}

// Two ways, three rounds, every value distinct so a shifted layout shows.
rank_timings sample_timings(double base) {
  rank_timings t;
  t.reference = {base + 1, base + 2, base + 3};
  for (const combine_way w : {combine_way::reduce, combine_way::gather}) {
    combine_series s;
    s.way = w;
    // Each way gets its own range from its enumerator, so that a series of one way is not taken
    // for the other's. With base 0, gather starts from 20 and its fixed costs are 20.1, 20.2 and
    // 20.3.
    const double b = base + 10.0 * (static_cast<double>(w) + 1);
    s.local = {b + 1, b + 2, b + 3};
    s.combine = {b + 4, b + 5, b + 6};
    s.total = {b + 5, b + 7, b + 9};
    s.fixed = {b + 0.1, b + 0.2, b + 0.3};
    t.series.push_back(s);
  }
  return t;
}

TEST(MpiSeries, FlattenedForTheMaximumAndReadBackInOneLayout) {
  const rank_timings t = sample_timings(0);
  const std::vector<double> flat = flatten(t);
  EXPECT_EQ(flat.size(), 3u + 2 * 4 * 3);
  rank_timings back;
  // The flat vector holds bare numbers, so t is passed along to supply the ways and the lengths.
  ASSERT_TRUE(unflatten(flat, t, back));
  EXPECT_EQ(back.reference, t.reference);
  ASSERT_EQ(back.series.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(back.series[i].way, t.series[i].way);
    EXPECT_EQ(back.series[i].local, t.series[i].local);
    EXPECT_EQ(back.series[i].combine, t.series[i].combine);
    EXPECT_EQ(back.series[i].total, t.series[i].total);
    EXPECT_EQ(back.series[i].fixed, t.series[i].fixed);
  }
  std::vector<double> short_flat(flat.begin(), flat.end() - 1);
  EXPECT_FALSE(unflatten(short_flat, t, back));
}

TEST(MpiSeries, TheSlowestRankIsTakenRoundByRound) {
  // Each inner vector is one rank and each column one round. The largest of 1, 4 and 0 is 4, of 9,
  // 2 and 5 is 9, and of 3, 6 and 7 is 7, so the answer mixes different ranks.
  const std::vector<std::vector<double>> ranks = {
      {1, 9, 3}, {4, 2, 6}, {0, 5, 7}};
  EXPECT_EQ(max_over_ranks(ranks), (std::vector<double>{4, 9, 7}));
  const std::vector<std::vector<double>> ragged = {{1, 2}, {1}};
  EXPECT_TRUE(max_over_ranks(ragged).empty());
}

mpi_results sample_results() {
  // A small finished run that the figure and output tests share. Its timings hold three rounds, so
  // rounds must stay 3, and reduce comes before gather, which the tests rely on when they index
  // series.
  mpi_results r;
  r.context.cpu_model = "test CPU";
  r.context.version = "1.0.0";
  r.mpi_library = "Open MPI v4.1.4";
  r.ranks = 3;
  r.hosts = 1;
  r.threads = 2;
  r.kernel = "sum_par";
  r.elements = 1001;
  r.rounds = 3;
  r.warmup = 1;
  r.slowest = sample_timings(0);
  return r;
}

// The ratio to the reference is taken round by round: a slow round of the
// reference pairs with a slow round of the combine.
TEST(MpiFigures, TheRatioToTheSumAloneIsPairedByRound) {
  mpi_results r = sample_results();
  // The rounds give 2/1, 20/10 and 200/100, each of them 2, so the low and high ends meet the
  // median. Pairing across rounds could give 200/1 and pull them apart.
  r.slowest.reference = {1, 10, 100};
  r.slowest.series[0].total = {2, 20, 200};
  const std::vector<combine_figures> f = figures_of(r);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].way, combine_way::reduce);
  EXPECT_DOUBLE_EQ(f[0].over_reference.median, 2.0);
  EXPECT_DOUBLE_EQ(f[0].over_reference.low, 2.0);
  EXPECT_DOUBLE_EQ(f[0].over_reference.high, 2.0);
  EXPECT_DOUBLE_EQ(f[0].total.median, 20.0);
  EXPECT_DOUBLE_EQ(f[1].fixed.median, 20.2);
}

// The fixed costs are set against the tree's (reduce's) of the same round,
// not against its median: here the per-round ratios are 100, 0.3 and 0.3,
// while the medians' ratio would be 3.
TEST(MpiFigures, FixedCostsAreSetAgainstTheTreesRoundByRound) {
  mpi_results r = sample_results();
  r.slowest.series[0].fixed = {1, 10, 100};  // reduce
  r.slowest.series[1].fixed = {100, 3, 30};  // gather
  EXPECT_EQ(yardstick_of(r), combine_way::reduce);
  const std::vector<combine_figures> f = figures_of(r);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_DOUBLE_EQ(f[0].fixed_over_yardstick.median, 1.0);
  EXPECT_DOUBLE_EQ(f[1].fixed_over_yardstick.median, 0.3);
  // Without reduce, the first combine is the yardstick.
  r.slowest.series.erase(r.slowest.series.begin());
  EXPECT_EQ(yardstick_of(r), combine_way::gather);
  EXPECT_DOUBLE_EQ(figures_of(r)[0].fixed_over_yardstick.median, 1.0);
}

TEST(MpiOutputs, TableAndCsvCarryEveryCombineWithItsCounterpart) {
  const mpi_results r = sample_results();
  std::ostringstream table, csv;
  write_mpi_table(table, r);
  write_mpi_csv(csv, r);
  // A search for "reduce" would also match inside "allreduce", so the check after the loop, that
  // allreduce is absent, is what shows that reduce has a row of its own.
  for (const std::string_view row :
       {"reduce", "sum_cpp_bar", "gather", "sum_loc_cpp"}) {
    EXPECT_NE(table.str().find(row), std::string::npos) << row;
  }
  EXPECT_EQ(table.str().find("allreduce"), std::string::npos);
  std::istringstream lines(csv.str());
  std::string header, line;
  std::getline(lines, header);
  const auto columns = std::count(header.begin(), header.end(), ',');
  int rows = 0;
  while (std::getline(lines, line)) {
    ++rows;
    EXPECT_EQ(std::count(line.begin(), line.end(), ','), columns) << line;
  }
  EXPECT_EQ(rows, 2);
  // The first row must begin right after the header's line break, hence size + 1. After the two
  // names come ranks, hosts, threads, kernel, elements and rounds.
  EXPECT_EQ(csv.str().find("reduce,sum_cpp_bar,3,1,2,sum_par,1001,3,"),
            header.size() + 1);
}

TEST(MpiOutputs, JsonIsReadByCompareWithEveryPointAndItsRounds) {
  if (!sweep_file_reader_available()) {
    GTEST_SKIP() << "this build has no JSON reader (nlohmann-json3-dev)";
  }
  const mpi_results r = sample_results();
  std::ostringstream json;
  write_mpi_json(json, r);
  sweep_file file;
  std::string error;
  ASSERT_TRUE(parse_sweep_file(json.str(), file, error)) << error << "\n"
                                                         << json.str();
  ASSERT_EQ(file.counts.size(), 1u);
  EXPECT_EQ(file.counts[0].threads, 2u);
  EXPECT_EQ(file.counts[0].elements, 1001u);
  EXPECT_EQ(file.counts[0].reference, r.slowest.reference);
  std::set<std::string> names;
  for (const sweep_file_point& p : file.points) {
    names.insert(p.kernel);
    EXPECT_EQ(p.threads, 2u);
    EXPECT_EQ(p.seconds.size(), 3u);
  }
  // Each way gives three points: the total under the bare name, then the combine and fixed parts
  // with a suffix. The local series gets no point of its own.
  EXPECT_EQ(names,
            (std::set<std::string>{"mpi_reduce", "mpi_reduce.combine",
                                   "mpi_reduce.fixed", "mpi_gather",
                                   "mpi_gather.combine", "mpi_gather.fixed"}));
  const auto total = std::find_if(
      file.points.begin(), file.points.end(),
      [](const sweep_file_point& p) { return p.kernel == "mpi_gather"; });
  ASSERT_NE(total, file.points.end());
  EXPECT_EQ(total->seconds, r.slowest.series[1].total);
  // The ranks tell two runs apart in compare's context.
  const bool has_ranks =
      std::any_of(file.context.begin(), file.context.end(), [](const auto& kv) {
        // Nested settings reach the context as dotted keys with their values as text, so the
        // number 3 is compared as a string.
        return kv.first == "settings.ranks" && kv.second == "3";
      });
  EXPECT_TRUE(has_ranks);
}

}  // namespace
}  // namespace parsum
