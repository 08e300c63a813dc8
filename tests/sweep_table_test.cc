// Catches a sweep table a new user cannot take in: rows wider than about
// 120 columns at the default settings (they were 150-171), a share of
// 17881.2 %, a speedup of 0.000085 or a +/-% of 471 printed as if its
// digits were a finding, a residual of 0.0 shown where the fit is exact by
// construction, a "*" on every interval of a row instead of once, a size
// labelled one way in the sweep and another in compare, and --explain
// falling behind the columns the table prints.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "parsum/common/text_table.h"
#include "parsum/sweep/output/fields.h"
#include "parsum/sweep/output/output.h"
#include "parsum/work/data_set.h"
#include "parsum/compare/compare_output.h"

namespace parsum {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// On a terminal wide enough for every column each point is one row, so
// that a test can read a row whole.
constexpr std::size_t kWideTerminal = 400;

std::string table_of(const sweep_outcome& o,
                     std::size_t width = kWideTerminal) {
  std::ostringstream out;
  write_table(out, o, width);
  return out.str();
}

// A default sweep as a steady 15-CPU machine gives it: every kernel, at
// 1, 2, 4, 8 and 15 threads, on the default 2^28 elements, the larger
// counts with only 5 rounds. The kernels' times spread a few percent from
// round to round, and scale with the count, so that speedups reach two
// digits and shares three.
sweep_outcome default_like_outcome() {
  sweep_plan plan;
  for (const named_kernel& k : all_kernels()) {
    if (k.fn != nullptr) plan.kernels.push_back(k);
  }
  plan.threads = {1, 2, 4, 8, 15};
  plan.sizes = {std::uint64_t{1} << 28};
  machine on;
  on.context.logical_cpus = 15;
  sweep_samples samples;
  for (const std::uint32_t t : plan.threads) {
    const std::uint32_t rounds = t >= 8 ? 5 : 8;
    cell_samples c;
    c.threads = t;
    c.elements = plan.sizes[0];
    c.rounds = rounds;
    for (std::uint32_t r = 0; r < rounds; ++r) {
      const double wobble = 1.0 + 0.03 * ((r * 7 + t) % 5 - 2.0);
      c.reference.push_back(0.04 / t * wobble);
      c.static_reference.push_back(0.041 / t / wobble);
      c.baseline.push_back(0.043 * wobble);
      c.thread_start.push_back(0.00004 * t);
      c.caller_start.push_back(0.00003 * t);
      c.barrier_start.push_back(0.00005 * t);
    }
    samples.cells.push_back(c);
  }
  for (std::size_t cell = 0; cell < samples.cells.size(); ++cell) {
    const cell_samples& c = samples.cells[cell];
    for (std::size_t k = 0; k < plan.kernels.size(); ++k) {
      kernel_samples s;
      s.kernel = k;
      s.cell = cell;
      s.result = expected_index_sum(plan.sizes[0]);
      for (std::uint32_t r = 0; r < c.rounds; ++r) {
        const double wobble =
            1.0 + 0.04 * (static_cast<double>((r * 3 + k) % 5) - 2.0);
        const double t = plan.kernels[k].sequential ? 1.0 : c.threads;
        s.seconds.push_back(0.0405 / t * (1.0 + 0.1 * static_cast<double>(k % 3)) * wobble);
      }
      samples.kernels.push_back(s);
    }
  }
  return analyse(samples, plan, on);
}

// A table wider than the terminal wraps every row into two lines a reader
// cannot line up: the columns past the width go to a block below instead.
TEST(SweepTable, DefaultSettingsFitIn80Columns) {
  const sweep_outcome o = default_like_outcome();
  const std::string table = table_of(o, 80);
  // Every point has its row in every block: the width was not bought by
  // leaving any out.
  std::size_t rows = 0, blocks = 0;
  for (const std::string& line : lines_of(table)) {
    EXPECT_LE(line.size(), 80u) << line;
    if (line.starts_with("sum_par_rr_no_cache ")) ++rows;
    if (line.starts_with("kernel ")) ++blocks;
  }
  EXPECT_GE(blocks, 2u) << table;
  EXPECT_EQ(rows, o.plan.threads.size() * blocks) << table;
  // Both blocks, and the two columns whose figures are widest, are there.
  EXPECT_NE(table.find("read reference"), std::string::npos);
  EXPECT_NE(table.find("% design"), std::string::npos);
  EXPECT_NE(table.find("+/-%"), std::string::npos);
}

// The row of `kernel` at `threads`.
std::string row_of(const std::string& table, std::string_view kernel,
                   std::uint32_t threads) {
  for (const std::string& line : lines_of(table)) {
    std::istringstream words(line);
    std::string k, t;
    words >> k >> t;
    if (k == kernel && t == std::to_string(threads)) return line;
  }
  return "";
}

// Figures beyond belief are marked, each with one footnote, and the marks
// appear only where they apply.
TEST(SweepTable, ExtremeFiguresAreMarkedNotPrinted) {
  sweep_outcome o = default_like_outcome();
  sweep_point& wild = o.points[2];
  // sum at 4 threads and 256 KiB once read 17881.2 [10766.0, 33421.8].
  wild.static_share = {8, 178.812, 107.66, 334.218, 0.99};
  wild.precision_percent = 471.0;
  wild.speedup = {8, 0.000085, 0.000063, 0.000198, 0.99};
  sweep_point& half = o.points[3];
  half.static_share = {8, 2.5, 1.2, 30.0, 0.99};
  half.speedup = {8, 0.0032, 0.0002, 0.0091, 0.99};
  const std::string table = table_of(o);

  const std::string wild_row = row_of(table, wild.kernel, wild.threads);
  ASSERT_FALSE(wild_row.empty()) << table;
  EXPECT_EQ(wild_row.find("17881"), std::string::npos) << wild_row;
  EXPECT_EQ(wild_row.find("471"), std::string::npos) << wild_row;
  EXPECT_NE(wild_row.find("  >999  "), std::string::npos)
      << "an interval wholly beyond is one mark: " << wild_row;
  EXPECT_TRUE(wild_row.ends_with("  <0.001  >100")) << wild_row;
  EXPECT_EQ(wild_row.find("0.000085"), std::string::npos) << wild_row;
  const std::string half_row = row_of(table, half.kernel, half.threads);
  EXPECT_NE(half_row.find("250 [120, >999]"), std::string::npos) << half_row;
  EXPECT_NE(half_row.find("0.0032 [<0.001, 0.0091]"), std::string::npos)
      << half_row;

  auto count = [&table](std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = table.find(what); at != std::string::npos;
         at = table.find(what, at + 1)) {
      ++n;
    }
    return n;
  };
  EXPECT_EQ(count("\n>999   a share"), 1u) << table;
  EXPECT_EQ(count("\n>100   in +/-%"), 1u) << table;
  EXPECT_EQ(count("\n<0.001 a speedup"), 1u) << table;

  // Without them, neither mark nor footnote.
  const std::string plain = table_of(default_like_outcome());
  EXPECT_EQ(plain.find(">999"), std::string::npos) << plain;
  EXPECT_EQ(plain.find(">100"), std::string::npos) << plain;
  EXPECT_EQ(plain.find("<0.001"), std::string::npos) << plain;
}

// Fewer than 6 rounds shorten every interval of a row: the mark is on the
// rounds, once, and the footnote says what it means.
TEST(SweepTable, ShortIntervalsAreMarkedOncePerRow) {
  const sweep_outcome o = default_like_outcome();
  const std::string table = table_of(o);
  const std::string short_row = row_of(table, "sum_par", 15);
  const std::string long_row = row_of(table, "sum_par", 4);
  EXPECT_NE(short_row.find(" 5* "), std::string::npos) << short_row;
  EXPECT_EQ(short_row.find("]*"), std::string::npos) << short_row;
  EXPECT_EQ(long_row.find('*'), std::string::npos) << long_row;
  EXPECT_NE(table.find("\n*      after the rounds: fewer than 6"),
            std::string::npos)
      << table;
}

// The findings said "the points missed the target" of kernels that had
// left their cells once their lessons were decided, which no warning and
// no row told apart: such a point's +/-% carries a "d", explained once.
TEST(SweepTable, APointThatLeftWithItsLessonsDecidedIsMarked) {
  sweep_outcome o = default_like_outcome();
  ASSERT_FALSE(o.points.empty());
  sweep_point& left = o.points.front();
  left.left_decided = true;
  const std::string table = table_of(o);
  const std::string row = row_of(table, left.kernel, left.threads);
  ASSERT_FALSE(row.empty()) << table;
  EXPECT_TRUE(row.ends_with("d")) << row;
  EXPECT_NE(table.find("\nd      after +/-%: the kernel left the rounds"),
            std::string::npos)
      << table;
  const std::string plain = table_of(default_like_outcome());
  EXPECT_EQ(plain.find("\nd      after +/-%"), std::string::npos) << plain;
}

// t0 and the in-cache slope fit two in-cache sizes exactly, and B one
// memory size: there the residual is "-", not a 0.0 that reads as a
// perfect fit. With a size to spare it is shown.
TEST(SweepTable, NoResidualWhereTheFitIsExactByConstruction) {
  struct fit_case {
    std::size_t cache, memory;
    bool shown;
  };
  for (const fit_case c : {fit_case{2, 0, false}, fit_case{1, 1, false},
                           fit_case{2, 1, false}, fit_case{3, 0, true},
                           fit_case{2, 2, true}}) {
    sweep_outcome o = default_like_outcome();
    cost_summary summary;
    summary.kernel = "sum_par";
    summary.threads = 2;
    summary.fit.has_fixed_cost = true;
    summary.fit.cache_points = c.cache;
    summary.fit.memory_points = c.memory;
    summary.fit.residual_percent = 12.3;
    o.costs = {summary};
    const std::string table = table_of(o);
    const std::size_t head = table.find("resid %");
    ASSERT_NE(head, std::string::npos) << table;
    const std::size_t row = table.find("\nsum_par ", head);
    ASSERT_NE(row, std::string::npos) << table;
    const std::string line = table.substr(row + 1, table.find('\n', row + 1) - row - 1);
    EXPECT_EQ(line.find("12.3") != std::string::npos, c.shown)
        << c.cache << " in cache, " << c.memory << " in memory: " << line;
  }
}

// One size label everywhere: the table, the warnings and compare all name
// 2^16 elements "256 KiB".
TEST(SweepTable, SizesAreLabelledInBytesAsCompareLabelsThem) {
  sweep_outcome o = default_like_outcome();
  o.sizes = {1u << 10, 1u << 16};
  for (std::size_t i = 0; i < o.points.size(); ++i) {
    o.points[i].elements = o.sizes[i % 2];
  }
  const std::string table = table_of(o);
  EXPECT_NE(table.find(" 256 KiB "), std::string::npos) << table;
  EXPECT_EQ(table.find("2^16"), std::string::npos) << table;

  sweep_comparison c;
  c.several_sizes = true;
  compared_point p;
  p.kernel = "sum";
  p.threads = 4;
  p.elements = 1u << 16;
  c.points = {p};
  c.only_before = {{"sum_par", 2, 1u << 16}};
  std::ostringstream out;
  write_compare_table(out, c, kWideTerminal);
  EXPECT_NE(out.str().find("  256 KiB  "), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("sum_par at 2 threads, 256 KiB"), std::string::npos)
      << out.str();
  EXPECT_EQ(out.str().find("2^16"), std::string::npos) << out.str();
}

// --explain is where the table's prose went: every column the table heads
// and every mark it can print is explained there.
TEST(SweepTable, ExplainCoversEveryColumnAndMark) {
  const std::string guide = table_guide();
  for (const char* column :
       {"kernel, T", "size", "regime", "rounds", "median", "GB/s",
        "% ceiling", "% static", "% design", "speedup", "+/-%", "start us",
        "t0 us", "direct us", "agree", "B GB/s", "resid %", "break-even",
        "model", "n/a", ">999", "<0.001", ">100", "*",
        "after +/-%: the kernel left", "not stated", "undecided",
        "indistinguishable"}) {
    EXPECT_NE(guide.find(column), std::string::npos) << column;
  }
  for (const std::string& line : lines_of(guide)) {
    EXPECT_LE(line.size(), 80u) << line;
  }
}

// A figure given a heading in the point field table is a column of the
// table, in the field table's order, with no change to the table's writer;
// a figure without one stays in the files.
TEST(SweepTable, ItsColumnsAreThePointFieldsWithAHeading) {
  const std::string table = table_of(default_like_outcome());
  std::string head;
  for (const std::string& line : lines_of(table)) {
    if (line.starts_with("kernel ")) {
      head = line;
      break;
    }
  }
  ASSERT_FALSE(head.empty()) << table;
  std::size_t at = 0;
  for (const field<sweep_point>& f : point_fields()) {
    if (f.heading.empty() || f.sizes_only) continue;
    const std::size_t found = head.find(std::string(f.heading), at);
    EXPECT_NE(found, std::string::npos) << f.heading << " in " << head;
    if (found != std::string::npos) at = found;
  }
  EXPECT_EQ(head.find("calls_per_sample"), std::string::npos) << head;
}

// --- The text table and wrapped prose at a width ---------------------------
// A row cut mid-way, a block that loses the key columns (its rows then say
// nothing about what they are), a column dropped because it fits nowhere,
// or a prose line past the width.

TEST(TextTable, ColumnsPastTheWidthMoveToABlockThatRepeatsTheKeys) {
  text_table t(2);
  t.row({"kernel", "T", "aaaaaaaaaa", "bbbbbbbbbb", "cccccccccc"});
  t.row({"sum_par", "4", "1", "22", "333"});
  t.gap();
  t.row({"sum", "1", "4444", "5", "6"});
  struct width_case {
    std::size_t width;
    std::size_t blocks;
  };
  for (const width_case c : {width_case{200, 1}, width_case{36, 2},
                             width_case{24, 3}, width_case{5, 3}}) {
    std::ostringstream out;
    t.print(out, c.width);
    const std::vector<std::string> lines = lines_of(out.str());
    std::size_t blocks = 0;
    for (const std::string& line : lines) {
      if (line.starts_with("kernel ")) ++blocks;
      // Whatever the width, a line is a whole row's cells of its block:
      // it starts with the row's key.
      if (!line.empty()) {
        EXPECT_TRUE(line.starts_with("kernel") || line.starts_with("sum"))
            << line;
      }
      if (c.width >= 24) {
        EXPECT_LE(line.size(), c.width) << line;
      }
      EXPECT_NE(line.back(), ' ') << line;
    }
    EXPECT_EQ(blocks, c.blocks) << c.width << ":\n" << out.str();
    // Every column is somewhere, however narrow the width.
    for (const char* cell : {"aaaaaaaaaa", "bbbbbbbbbb", "cccccccccc", "333",
                             "4444"}) {
      EXPECT_NE(out.str().find(cell), std::string::npos) << cell;
    }
  }
}

TEST(TextTable, ProseWrapsBetweenWordsWithinTheWidth) {
  const std::string text =
      "one two three four five six seven eight nine ten eleven twelve\n"
      "a-word-longer-than-the-width-stands-alone end";
  const std::string lines = wrapped_text(text, 20, "  ");
  std::size_t count = 0;
  for (const std::string& line : lines_of(lines)) {
    ++count;
    if (line.find("a-word-longer") == std::string::npos) {
      EXPECT_LE(line.size(), 20u) << line;
    }
    EXPECT_NE(line.back(), ' ') << line;
  }
  EXPECT_GE(count, 5u) << lines;
  EXPECT_EQ(lines.back(), '\n');
  // The words and their order survive, the newline starts a line.
  EXPECT_NE(lines.find("twelve\n  a-word-longer"), std::string::npos) << lines;
  const std::string hung = hanging_text(">999", 7, text, 30);
  for (const std::string& line : lines_of(hung)) {
    if (line.find("a-word-longer") == std::string::npos) {
      EXPECT_LE(line.size(), 30u) << line;
    }
  }
  EXPECT_TRUE(hung.starts_with(">999   one")) << hung;
  EXPECT_NE(hung.find("\n       "), std::string::npos) << hung;
}

}  // namespace
}  // namespace parsum
