// Catches a tool whose command line is read outside the option table: a
// misspelt option refused without the nearest name, or in other words than
// the sweep's, and a unique prefix of a long option refused or given to
// the wrong option. Every tool is one row, so a tool added without the
// table shows here.

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "arguments.h"
#include "parsum/ab/ab_options.h"
#include "parsum/compare/compare_program.h"
#include "parsum/kernels/production.h"
#include "parsum/mpi/plan.h"
#include "parsum/page/report_program.h"
#include "parsum/plot/plot_command.h"
#include "parsum/sweep/cli/options.h"
#include "parsum/work/data_set.h"

namespace parsum {
namespace {

// What a tool made of its arguments: refused or not, the one line it
// refused with, and what the option under test was set to.
struct reading {
  bool refused = false;
  std::string error;
  std::string applied;
};

using reader = std::function<reading(std::vector<std::string>)>;

reading sweep_reads(std::vector<std::string> args) {
  arguments a(std::move(args));
  const parsed_args p =
      parse_sweep_args(a.argc(), a.argv(), 15, 15, kernel_catalogue(),
                       std::vector<std::uint64_t>{data_size});
  return {p.what == parsed_args::action::usage_error, p.error,
          std::to_string(p.options.plan.repetitions)};
}

reading compare_reads(std::vector<std::string> args) {
  arguments a(std::move(args));
  const parsed_compare_args p = parse_compare_args(a.argc(), a.argv());
  return {
      p.what == parsed_compare_args::action::usage_error, p.error,
      std::to_string(static_cast<int>(p.options.settings.threshold_percent))};
}

reading ab_reads(std::vector<std::string> args) {
  arguments a(std::move(args));
  const parsed_ab_args p = parse_ab_args(a.argc(), a.argv());
  return {
      p.what == parsed_ab_args::action::usage_error, p.error,
      std::to_string(static_cast<int>(p.options.settings.threshold_percent))};
}

reading mpi_reads(std::vector<std::string> args) {
  const std::vector<std::string_view> views(args.begin(), args.end());
  mpi_options o;
  std::string error;
  const bool parsed = parse_mpi_options(views, o, error);
  return {!parsed, error, std::to_string(o.rounds)};
}

// plot and report read a file once their options are read: a refusal of
// the missing file shows the options went through.
template <class Program>
reader program_reads(Program program) {
  return [program](std::vector<std::string> args) {
    arguments a(std::move(args));
    std::ostringstream out, err;
    const int status = program(a.argc(), a.argv(), out, err);
    std::string line = err.str();
    line = line.substr(0, line.find('\n'));
    return reading{status == 2, line, line};
  };
}

struct tool_case {
  const char* tool;
  std::vector<std::string> misspelt;
  std::string refusal;  // a part of the one line
  std::vector<std::string> prefixed;
  std::string applied;  // a part of what the prefixed option set
  reader read;
};

void PrintTo(const tool_case& c, std::ostream* os) { *os << c.tool; }

class ToolOptions : public testing::TestWithParam<tool_case> {};

TEST_P(ToolOptions, AMisspeltOptionGetsTheNearestNameAndAPrefixIsTaken) {
  const tool_case& c = GetParam();
  const reading wrong = c.read(c.misspelt);
  EXPECT_TRUE(wrong.refused);
  EXPECT_NE(wrong.error.find(c.refusal), std::string::npos) << wrong.error;
  EXPECT_EQ(wrong.error.find('\n'), std::string::npos);
  const reading right = c.read(c.prefixed);
  EXPECT_NE(right.applied.find(c.applied), std::string::npos)
      << right.applied << " / " << right.error;
}

const std::string kMissing = "/nonexistent/sweep.json";

const tool_case kTools[] = {
    tool_case{"sweep",
              {"--treads", "4"},
              "unknown option '--treads'; did you mean '--threads'?",
              {"--repe", "7"},
              "7",
              sweep_reads},
    tool_case{"compare",
              {"a.json", "b.json", "--treshold", "5"},
              "unknown option '--treshold'; did you mean '--threshold'?",
              {"a.json", "b.json", "--thr", "7"},
              "7",
              compare_reads},
    // Before OLD and NEW; after them the same line says which parser
    // refused it (ab_test.cc).
    tool_case{"ab",
              {"--rnus", "3", "a", "b"},
              "unknown option '--rnus'; did you mean '--runs'?",
              {"a", "b", "--thres", "7"},
              "7",
              ab_reads},
    tool_case{"mpi",
              {"--elemnts", "64"},
              "unknown option '--elemnts'; did you mean '--elements'?",
              {"--roun", "7"},
              "7",
              mpi_reads},
    tool_case{"plot",
              {kMissing, "--plto", "x.png"},
              "unknown option '--plto'; did you mean '--plot'?",
              {kMissing, "--plo", "x.png"},
              kMissing + ": cannot open",
              program_reads(plot_program)},
    tool_case{"report",
              {kMissing, "--outptu", "p.html"},
              "unknown option '--outptu'; did you mean '--output'?",
              {kMissing, "--out", "p.html"},
              kMissing + ": cannot open",
              program_reads(report_program)},
};

INSTANTIATE_TEST_SUITE_P(Tools, ToolOptions, testing::ValuesIn(kTools),
                         [](const auto& param_info) {
                           return std::string(param_info.param.tool);
                         });

}  // namespace
}  // namespace parsum
