// Catches an output path that one option or subcommand treats otherwise
// than the rest: `plot --plot /nonexistent/p.png` made /nonexistent at the
// filesystem root and exited 0 while `report -o` refused a missing
// directory, and --plot, --csv and --report made whole trees of missing
// parents. Every output goes through one rule (common/files.h): an
// existing directory is used, a missing last directory is made, nothing
// else is made, and each refusal reads the same after the option's name.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "arguments.h"
#include "parsum/compare/compare_program.h"
#include "parsum/sweep_file/sweep_file.h"
#include "parsum/kernels/production.h"
#include "parsum/page/report_program.h"
#include "parsum/plot/plot_command.h"
#include "parsum/sweep/program.h"
#include "test_directory.h"

namespace parsum {
namespace {

namespace fs = std::filesystem;

struct run_result {
  int status = -1;
  std::string out, err;
};

// argv[0] of a subcommand is its name, as main passes it.
run_result run(std::vector<std::string> args, bool subcommand) {
  arguments a(std::move(args));
  std::ostringstream out, err;
  const int argc = subcommand ? a.argc() - 1 : a.argc();
  char** argv = subcommand ? a.argv() + 1 : a.argv();
  run_result r;
  if (!subcommand) {
    r.status = sweep_program(argc, argv, kernel_catalogue(), out, err, false);
  } else if (std::string(argv[0]) == "plot") {
    r.status = plot_program(argc, argv, out, err);
  } else if (std::string(argv[0]) == "report") {
    r.status = report_program(argc, argv, out, err);
  } else {
    r.status = compare_program(argc, argv, kernel_catalogue(), out, err);
  }
  r.out = out.str();
  r.err = err.str();
  return r;
}

const std::vector<std::string> kTinySweep = {
    "--elements", "4096", "--threads", "1",  "--kernels", "sum,sum_par",
    "--repetitions", "1", "--warmup",  "0", "--precision", "0"};

// One output as a user names it: where it goes under directory X, how it
// is invoked, how a refusal starts and exits, and what a success leaves.
struct output_kind {
  std::string label;
  bool reads_a_sweep;  // needs the JSON reader
  std::function<std::vector<std::string>(const fs::path& x,
                                         const std::string& sweep_json)>
      args;
  std::string prefix;  // before the rule's own words
  int refused_status;
  std::string left;  // the file under X a success writes ("" for X itself)
};

std::vector<std::string> sweep_with(std::vector<std::string> options) {
  std::vector<std::string> args = kTinySweep;
  args.insert(args.end(), options.begin(), options.end());
  return args;
}

const output_kind kOutputs[] = {
    {"SweepPlot", false,
     [](const fs::path& x, const std::string&) {
       return sweep_with({"--plot", (x / "p.png").string()});
     },
     "parsum-sweep: --plot: ", 2, "p.png.gp"},
    {"SweepCsv", false,
     [](const fs::path& x, const std::string&) {
       return sweep_with({"--csv", x.string()});
     },
     "parsum-sweep: --csv: ", 2, "sum.csv"},
    {"SweepReport", false,
     [](const fs::path& x, const std::string&) {
       return sweep_with({"--report", (x / "page.html").string()});
     },
     "parsum-sweep: --report: ", 2, "page.html"},
    {"PlotOfASavedSweep", true,
     [](const fs::path& x, const std::string& json) {
       return std::vector<std::string>{"plot", json, "--plot",
                                       (x / "p.png").string()};
     },
     "parsum-sweep plot: --plot: ", 2, "p.png.gp"},
    {"ReportOfASavedSweep", true,
     [](const fs::path& x, const std::string& json) {
       return std::vector<std::string>{"report", json, "-o",
                                       (x / "page.html").string()};
     },
     "parsum-sweep report: --output: ", 2, "page.html"},
    {"ComparePlot", true,
     [](const fs::path& x, const std::string& json) {
       // Two files: one compared with itself adds a note.
       return std::vector<std::string>{"compare", "--plot",
                                       (x / "f.png").string(), json,
                                       json + ".again.json"};
     },
     "parsum-sweep compare: --plot: ", 2, "f.png.gp"},
};

// What lies at X before the run. The expected words use {D}, the test's
// directory (absolute), and {X}.
enum class scene { existing, missing_last, missing_two, file_in_way,
                   unwritable, at_root };

struct path_case {
  std::string label;
  scene at;
  std::string says;  // "" when the output is written
};

const path_case kCases[] = {
    {"AnExistingDirectory", scene::existing, ""},
    {"AMissingLastDirectoryIsMade", scene::missing_last, ""},
    {"TwoMissingLevelsAreRefused", scene::missing_two,
     "cannot create {D}/a/b: {D}/a does not exist (only the last directory "
     "of a path is made)"},
    {"AFileInTheWay", scene::file_in_way, "{X} is not a directory"},
    {"AnUnwritableDirectory", scene::unwritable, "cannot write in {X}: "},
    {"NothingIsMadeAtTheRoot", scene::at_root,
     "cannot create {X}: no directory is made at the root, /"},
};

void PrintTo(const output_kind& o, std::ostream* os) { *os << o.label; }
void PrintTo(const path_case& c, std::ostream* os) { *os << c.label; }

class OutputPaths
    : public testing::TestWithParam<std::tuple<output_kind, path_case>> {
 protected:
  static void SetUpTestSuite() {
    // No test is running yet, so no fresh_directory: the process's own.
    json_dir_ = fs::path(testing::TempDir()) /
                ("parsum_paths_json_" + std::to_string(getpid()));
    fs::create_directories(json_dir_);
    arguments a(sweep_with({"--format", "json"}));
    std::ostringstream out, err;
    ASSERT_EQ(sweep_program(a.argc(), a.argv(), kernel_catalogue(), out, err,
                            false),
              0)
        << err.str();
    json_ = (json_dir_ / "sweep.json").string();
    std::ofstream(json_) << out.str();
    std::ofstream(json_ + ".again.json") << out.str();
  }
  static void TearDownTestSuite() { fs::remove_all(json_dir_); }
  void SetUp() override {
    dir_ = fs::absolute(test::fresh_directory("parsum_paths_"))
               .lexically_normal();
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_ / "ro", fs::perms::owner_all, ec);
    fs::remove_all(dir_);
  }

  // Sets the scene; X, the directory the output goes in.
  fs::path stage(scene at) {
    switch (at) {
      case scene::existing:
        fs::create_directory(dir_ / "x");
        return dir_ / "x";
      case scene::missing_last:
        return dir_ / "x";
      case scene::missing_two:
        return dir_ / "a" / "b";
      case scene::file_in_way:
        std::ofstream(dir_ / "file") << "x";
        return dir_ / "file";
      case scene::unwritable:
        // Root writes anywhere its modes say no; /proc takes no files.
        if (geteuid() == 0) return "/proc";
        fs::create_directory(dir_ / "ro");
        fs::permissions(dir_ / "ro", fs::perms::owner_read |
                                         fs::perms::owner_exec);
        return dir_ / "ro";
      case scene::at_root:
        return "/parsum-paths-test-" + std::to_string(getpid());
    }
    return dir_;
  }

  static inline fs::path json_dir_;
  static inline std::string json_;
  fs::path dir_;
};

std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    names.push_back(e.path().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string with_paths(std::string text, const fs::path& d, const fs::path& x) {
  for (const auto& [from, to] : {std::pair{std::string("{D}"), d.string()},
                                 std::pair{std::string("{X}"), x.string()}}) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  }
  return text;
}

TEST_P(OutputPaths, FollowOneRuleInOneWording) {
  const auto& [output, c] = GetParam();
  if (output.reads_a_sweep && !sweep_file_reader_available()) {
    GTEST_SKIP() << "this build has no JSON reader (nlohmann-json3-dev)";
  }
  const fs::path x = stage(c.at);
  const std::vector<std::string> before = listing(dir_);
  const run_result r =
      run(output.args(x, json_), output.label.find("Sweep") != 0);
  if (c.says.empty()) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(x / output.left)) << x / output.left;
    return;
  }
  EXPECT_EQ(r.status, output.refused_status) << r.err;
  const std::string line = output.prefix + with_paths(c.says, dir_, x);
  EXPECT_EQ(r.err.substr(0, line.size()), line) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(listing(dir_), before) << "a refused path made something";
  EXPECT_FALSE(fs::exists(dir_ / "a"));
  if (c.at == scene::at_root) {
    EXPECT_FALSE(fs::exists(x));
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryOutput, OutputPaths,
    testing::Combine(testing::ValuesIn(kOutputs), testing::ValuesIn(kCases)),
    [](const auto& param_info) {
      return std::get<0>(param_info.param).label + "_" +
             std::get<1>(param_info.param).label;
    });

}  // namespace
}  // namespace parsum
