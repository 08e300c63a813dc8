// Runs the real program on its 1 GiB data set and pins what a user sees: the
// fourteen lines, their format and the seven results, whatever arguments or
// OpenMP settings it runs under; and, under failing resources, one clear
// line on stderr with a non-zero status instead of a signal, a hang, a wrong
// number or a failure reported as success.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "parsum/kernels/kernels.h"
#include "parsum/sweep_file/sweep_file.h"
#include "program_output.h"

namespace {

using parsum::test::lines_of;
using parsum::test::outcome;
using parsum::test::read_file;

// Runs `prefix` + the program + `args` through sh; the prefix can be a
// ulimit or an environment assignment. Standard output goes to `out_target`
// when one is given, and is then not captured.
outcome run_program(const std::string& binary, const std::string& prefix,
                    const std::string& args, const std::string& out_target) {
  const std::string dir = testing::TempDir();
  const std::string out_path = dir + "parsum_e2e_out.txt";
  const std::string err_path = dir + "parsum_e2e_err.txt";
  std::remove(out_path.c_str());
  const std::string command = prefix + " '" + binary + "' " + args + " >'" +
                              (out_target.empty() ? out_path : out_target) +
                              "' 2>'" + err_path + "'";
  // The command ends with the program, so a signal that ends it shows in
  // the shell's status as 128 + the signal number.
  const int raw = std::system(command.c_str());
  outcome result;
  if (WIFEXITED(raw) && WEXITSTATUS(raw) < 128)
    result.status = WEXITSTATUS(raw);
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

outcome run_parsum(const std::string& prefix, const std::string& args = "",
                   const std::string& out_target = "") {
  return run_program(PARSUM_BINARY, prefix, args, out_target);
}

const char* const kKernels[] = {
    "sum",         "sum_par",     "sum_par_rr", "sum_par_rr_no_cache",
    "sum_loc_cpp", "sum_cpp_bar", "sum_cpp_mtx"};

void expect_the_run_table(const outcome& run) {
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), 14u) << run.out;
  EXPECT_EQ(run.out.back(), '\n');
  const std::regex time_line(R"( It took (\d+(\.\d+)?(e[-+]\d+)?) s )");
  for (std::size_t k = 0; k < 7; ++k) {
    EXPECT_EQ(lines[2 * k], std::string(kKernels[k]) + ": :0xf8000000");
    std::smatch time;
    ASSERT_TRUE(std::regex_match(lines[2 * k + 1], time, time_line))
        << "'" << lines[2 * k + 1] << "'";
    EXPECT_GT(std::stod(time[1]), 0.0);
  }
}

// The first CPU this test may run on: CPU 0 need not be in the mask.
std::string first_allowed_cpu() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  sched_getaffinity(0, sizeof(mask), &mask);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &mask)) return std::to_string(cpu);
  }
  return "0";
}

std::string processors_plus(long extra) {
  return std::to_string(sysconf(_SC_NPROCESSORS_ONLN) + extra);
}

TEST(Parsum, PrintsTheFourteenLinesAndNothingElse) {
  const outcome run = run_parsum("");
  expect_the_run_table(run);
  EXPECT_EQ(run.err, "");
}

TEST(Parsum, IgnoresItsArguments) {
  const outcome run = run_parsum("", "--help -x 'two words'");
  expect_the_run_table(run);
  EXPECT_EQ(run.err, "");
}

// OpenMP settings that change the team size, including teams larger than
// the processor count and an affinity mask of one CPU (the budget of the
// thread kernels still comes from the hardware concurrency).
TEST(Parsum, GivesTheRightSumsUnderAnyTeamSize) {
  const std::vector<std::string> settings = {
      "OMP_NUM_THREADS=1",
      "OMP_NUM_THREADS=" + processors_plus(1),
      "OMP_NUM_THREADS=64",
      "OMP_NUM_THREADS=0",
      "OMP_NUM_THREADS=abc",
      "taskset -c " + first_allowed_cpu(),
      "OMP_NUM_THREADS=8 taskset -c " + first_allowed_cpu(),
  };
  for (const std::string& setting : settings) {
    SCOPED_TRACE(setting);
    expect_the_run_table(run_parsum(setting));
  }
}

void expect_one_line_failure(const outcome& run, const std::string& says) {
  EXPECT_GT(run.status, 0) << "a signal or success";
  const std::vector<std::string> err = lines_of(run.err);
  ASSERT_EQ(err.size(), 1u) << run.err;
  EXPECT_NE(err[0].find(says), std::string::npos) << err[0];
}

TEST(Parsum, ReportsAnAllocationFailureOnStderrOnly) {
  const outcome run = run_parsum("ulimit -v 700000;");
  expect_one_line_failure(run, "cannot allocate the data set");
  EXPECT_EQ(run.out, "");
}

// Huge default stacks and an address space with room for the data set but
// not for one of them: the OpenMP kernels run on the initial thread alone,
// and the first std::thread fails.
TEST(Parsum, ReportsAThreadCreationFailure) {
  const outcome run =
      run_parsum("ulimit -s 4000000; ulimit -v 3000000; OMP_NUM_THREADS=1");
  expect_one_line_failure(run, "sum_loc_cpp: cannot start a thread");
  EXPECT_EQ(lines_of(run.out).size(), 8u) << run.out;
}

// The same limits with the default OpenMP team: the runtime cannot start its
// workers for the fill, and says so itself.
TEST(Parsum, EndsCleanlyWhenOpenMPCannotStartItsTeam) {
  const outcome run = run_parsum("ulimit -s 4000000; ulimit -v 3000000;");
  EXPECT_GT(run.status, 0) << "a signal or success";
  EXPECT_NE(run.err.find("Thread creation failed"), std::string::npos)
      << run.err;
}

TEST(Parsum, ReportsUnwritableOutputInsteadOfSucceeding) {
  const outcome run = run_parsum("", "", "/dev/full");
  expect_one_line_failure(run, "cannot write the results");
}

}  // namespace

namespace {

outcome run_sweep(const std::string& args, const std::string& out_target = "") {
  return run_program(PARSUM_SWEEP_BINARY, "", args, out_target);
}

TEST(ParsumSweep, ExitCodesAndStreamsFollowTheConventions) {
  const outcome help = run_sweep("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: parsum-sweep", 0), 0u) << help.out;
  const outcome version = run_sweep("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("parsum-sweep ", 0), 0u) << version.out;
  for (const std::string bad : {"--threads 0", "--kernels nope", "--frobnicate",
                                "--repetitions", "--threads 1 extra"}) {
    SCOPED_TRACE(bad);
    const outcome run = run_sweep(bad);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(lines_of(run.err).size(), 1u) << run.err;
  }
}

TEST(ParsumSweep, ASmallSweepSucceedsAndAFullStdoutFails) {
  const std::string small =
      "--elements 4099 --threads 1 --repetitions 1 --precision 0";
  const outcome run = run_sweep(small + " --format json");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\"kernel\": \"sum_cpp_mtx\""), std::string::npos);
  EXPECT_NE(run.err.find("cpu: "), std::string::npos) << run.err;
  const outcome full = run_sweep(small, "/dev/full");
  EXPECT_EQ(full.status, 1);
  EXPECT_NE(full.err.find("cannot write the results"), std::string::npos)
      << full.err;
}

// The thread-start reference is the only thing here that starts a thread
// (the sequential sum at one thread needs none), and huge default stacks in
// a small address space make that fail: one line says so, the status is 1,
// and neither stdout nor the CSV directory gets anything partial.
TEST(ParsumSweep, AThreadStartFailureOfTheReferenceEndsTheSweepCleanly) {
  const std::string dir = testing::TempDir() + "parsum_e2e_start_failure";
  std::system(("rm -rf '" + dir + "'").c_str());
  const outcome run = run_program(
      PARSUM_SWEEP_BINARY,
      "ulimit -s 4000000; ulimit -v 3000000; OMP_NUM_THREADS=1",
      "--kernels sum --elements 4099 --threads 1 --repetitions 6 "
      "--precision 0 --csv '" + dir + "'",
      "");
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.out, "");
  std::size_t failures = 0;
  for (const std::string& line : lines_of(run.err)) {
    failures += line.find("cannot start a thread") != std::string::npos;
  }
  EXPECT_EQ(failures, 1u) << run.err;
  const bool has_files = std::filesystem::exists(dir) &&
                         !std::filesystem::is_empty(dir);
  EXPECT_FALSE(has_files) << dir;
}

// A sweep on one CPU at three threads, where TBB has one thread to give:
// the TBB kernels ask it for no more, so no warning of TBB's own lands among
// the sweep's lines on stderr, and their results still check. Every kernel
// runs, so that a build without TBB passes the same arguments.
TEST(ParsumSweep, TbbStaysQuietOnFewerCpusThanThreads) {
  if (sysconf(_SC_NPROCESSORS_ONLN) < 3) GTEST_SKIP() << "needs 3 CPUs";
  const outcome run = run_program(
      PARSUM_SWEEP_BINARY, "taskset -c " + first_allowed_cpu(),
      "--elements 4099 --threads 3 --repetitions 1 --precision 0", "");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err.find("TBB Warning"), std::string::npos) << run.err;
}

// What a user's script does with the files: Python's standard library
// reads the JSON, the CSV on stdout and the per-kernel CSV files, the last
// with the reader settings the README gives for their header.
TEST(ParsumSweep, ItsFilesParseBackWithPythonsStandardLibrary) {
  if (std::system("command -v python3 >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "python3 is not on PATH, so the files' parsing back "
                    "with Python's standard library is not checked";
  }
  const std::string dir = testing::TempDir() + "parsum_e2e_files";
  std::system(("rm -rf '" + dir + "'").c_str());
  const std::string small =
      "--elements 4099 --threads 1-2 --repetitions 6 --precision 0 --csv '" +
      dir + "'";
  ASSERT_EQ(run_sweep(small + " --format json", dir + ".json").status, 0);
  ASSERT_EQ(run_sweep(small + " --format csv", dir + ".stdout.csv").status, 0);
  const std::string script = dir + ".py";
  std::ofstream(script) << R"(import csv, glob, json, sys
d = sys.argv[1]
doc = json.load(open(d + ".json"))
assert doc["schema_version"] == 2, doc["schema_version"]
assert doc["settings"]["elements"] == 4099, doc["settings"]
assert doc["settings"]["sizes"] == [4099], doc["settings"]
assert doc["context"]["pin"] in ("cores", "spread", "none")
for p in doc["points"]:
    assert len(p["seconds"]) == p["rounds"] == 6, p
    s = p["percent_of_static"]
    assert s["low"] <= s["median"] <= s["high"], p
    # 16 KiB is in cache, where the reference is no ceiling.
    assert (p["percent_of_ceiling"] is None) == (p["regime"] != "memory"), p
    # A design figure for the kernels that start their threads per call,
    # from their skeletons' raw seconds of the same rounds, and for the
    # statically divided OpenMP kernels, from the static read.
    starts = p["kernel"] in sys.argv[2].split(",")
    designed = starts or p["kernel"] in sys.argv[3].split(",")
    assert (p["percent_of_design_limit"] is not None) == designed, p
    assert len(p["skeleton_seconds"]) == (6 if starts else 0), p
    assert p["start_us"] > 0, p
for c in doc["counts"]:
    assert len(c["thread_start_seconds"]) == c["rounds"] == 6, c
    assert c["thread_start_us"] > 0, c
    assert len(c["barrier_start_seconds"]) == 6, c
    assert len(c["caller_start_seconds"]) == 6, c
assert doc["context"]["arch"] != "", doc["context"]
assert doc["context"]["vector_extension"] in (
    "AVX-512F", "AVX2", "AVX", "SSE4.2", "SSE2", "none"), doc["context"]
rows = list(csv.DictReader(open(d + ".stdout.csv")))
kernels = doc["settings"]["kernels"]
assert len(rows) == len(doc["points"]) == 2 * len(kernels), len(rows)
assert all(float(r["percent_of_static_low"]) <= float(r["percent_of_static"])
           for r in rows)
assert all((r["percent_of_ceiling"] == "") == (r["regime"] != "memory")
           for r in rows)
files = sorted(glob.glob(d + "/*.csv"))
assert len(files) == len(kernels), files
for f in files:
    records = list(csv.reader(open(f), skipinitialspace=True))
    assert records[0] == ["T", "time", "speedups", "result", ""], records[0]
    assert [int(r[0]) for r in records[1:]] == [1, 2], records
    assert all(float(r[1]) > 0 and float(r[2]) > 0 for r in records[1:])
print("ok")
)";
  // The kernels with a design figure, as the table tells them.
  std::string starts, static_openmp;
  for (const parsum::named_kernel& k : parsum::sweep_kernels()) {
    std::string& list = k.starts_threads() ? starts : static_openmp;
    if (k.starts_threads() ||
        (!k.sequential && k.division == parsum::work_division::blocks)) {
      if (!list.empty()) list += ',';
      list += k.name;
    }
  }
  const outcome parsed =
      run_program("python3", "",
                  "'" + script + "' '" + dir + "' '" + starts + "' '" +
                      static_openmp + "'",
                  "");
  EXPECT_EQ(parsed.status, 0) << parsed.err;
  EXPECT_EQ(parsed.out, "ok\n") << parsed.err;
}

// --- Widths, and one run in two formats ----------------------------------
// A table wider than the terminal wraps each row into lines nobody can line
// up; a run whose JSON replaced its table (or whose --json file differs
// from what --format json prints) makes a user run it twice; a saved run
// whose table cannot be printed again must be run again.

// The lines of `text` longer than `width`, for the message.
std::string lines_over(const std::string& text, std::size_t width) {
  std::string over;
  for (const std::string& line : lines_of(text)) {
    if (line.size() > width) over += std::to_string(line.size()) + ": " + line + "\n";
  }
  return over;
}

// A small default sweep (every kernel, two of the default thread counts,
// for time) with the table on stdout, which is a file here.
const std::string kSmallDefault =
    "--elements 4099 --threads 1,2 --repetitions 6 --precision 0";

TEST(ParsumSweepWidths, TheTableCompareAndShowFitEightyColumns) {
  const std::string dir = testing::TempDir() + "parsum_e2e_widths";
  std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
  const outcome old_run = run_program(PARSUM_SWEEP_BINARY, "COLUMNS=80",
                                      kSmallDefault + " --json '" + dir +
                                          "/old.json'", "");
  ASSERT_EQ(old_run.status, 0) << old_run.err;
  EXPECT_NE(old_run.out.find("\nkernel "), std::string::npos) << old_run.out;
  EXPECT_EQ(lines_over(old_run.out, 80), "") << old_run.out;
  const outcome new_run = run_program(PARSUM_SWEEP_BINARY, "COLUMNS=80",
                                      kSmallDefault + " --json '" + dir +
                                          "/new.json'", "");
  ASSERT_EQ(new_run.status, 0) << new_run.err;

  const outcome compared = run_program(
      PARSUM_SWEEP_BINARY, "COLUMNS=80",
      "compare '" + dir + "/old.json' '" + dir + "/new.json'", "");
  ASSERT_NE(compared.status, 2) << compared.err;
  EXPECT_NE(compared.out.find("pairs: "), std::string::npos) << compared.out;
  EXPECT_EQ(lines_over(compared.out, 80), "") << compared.out;

  const outcome shown = run_program(PARSUM_SWEEP_BINARY, "COLUMNS=80",
                                    "show '" + dir + "/old.json'", "");
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(lines_over(shown.out, 80), "") << shown.out;
  // The rows' kernels, counts, rounds and medians are the run's own: the
  // leading columns of every kernel row of the first block.
  const auto leading_rows = [](const std::string& table) {
    std::vector<std::string> rows;
    for (const std::string& line : lines_of(table)) {
      if (line.starts_with("kernel ") && !rows.empty()) break;
      if (line.starts_with("sum") || line.starts_with("omp_") ||
          line.starts_with("std_") || line.starts_with("tbb_")) {
        rows.push_back(line.substr(0, line.find(" ms") == std::string::npos
                                          ? line.find(" us") + 3
                                          : line.find(" ms") + 3));
      }
    }
    return rows;
  };
  EXPECT_FALSE(leading_rows(old_run.out).empty()) << old_run.out;
  EXPECT_EQ(leading_rows(shown.out), leading_rows(old_run.out))
      << shown.out << "\n" << old_run.out;
  // COLUMNS is the user's word: a wider one gets fewer blocks.
  const outcome wide = run_program(PARSUM_SWEEP_BINARY, "COLUMNS=300",
                                   "show '" + dir + "/old.json'", "");
  ASSERT_EQ(wide.status, 0) << wide.err;
  EXPECT_LT(lines_of(wide.out).size(), lines_of(shown.out).size());
  EXPECT_NE(lines_over(wide.out, 80), "") << wide.out;
}

// show printed "-" for the directly timed fixed cost and its agreement:
// they come from the probe size, whose points the file leaves out. The
// cost table of a saved run must be the live run's.
TEST(ParsumSweepWidths, ShowGivesTheCostTableTheRunPrinted) {
  if (!parsum::sweep_file_reader_available()) {
    GTEST_SKIP() << "this build has no JSON reader (nlohmann-json3-dev), so "
                    "show cannot read a "
                    "saved run";
  }
  const std::string dir = testing::TempDir() + "parsum_e2e_show_costs";
  std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
  const outcome run = run_sweep(
      "--elements 65536,1048576 --threads 1,2 -k sum,sum_par --repetitions 6 "
      "--precision 0 --json '" + dir + "/run.json'");
  ASSERT_EQ(run.status, 0) << run.err;
  const outcome shown = run_sweep("show '" + dir + "/run.json'");
  ASSERT_EQ(shown.status, 0) << shown.err;
  const auto cost_rows = [](const std::string& table) {
    std::vector<std::string> rows;
    bool in = false;
    for (const std::string& line : lines_of(table)) {
      if (line.find("direct us") != std::string::npos) in = true;
      else if (in && line.empty()) break;
      if (in) rows.push_back(line);
    }
    return rows;
  };
  const std::vector<std::string> live = cost_rows(run.out);
  ASSERT_GT(live.size(), 1u) << run.out;
  EXPECT_EQ(cost_rows(shown.out), live) << shown.out;
}

TEST(ParsumSweepWidths, TheJsonFileIsWhatFormatJsonPrints) {
  if (std::system("command -v python3 >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "python3 is not on PATH, so the --json file's parsing "
                    "back is not checked";
  }
  const std::string dir = testing::TempDir() + "parsum_e2e_json_file";
  std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
  const std::string file = dir + "/run.json";
  const outcome run = run_sweep("--elements 4099 --threads 1-2 "
                                "--repetitions 6 --precision 0 -k sum,sum_par "
                                "--format json --json '" + file + "'");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_file(file), run.out);
  const outcome parsed = run_program(
      "python3", "",
      "-c 'import json, sys; d = json.load(open(sys.argv[1])); "
      "assert len(d[\"points\"]) == 4, d[\"points\"]; print(\"ok\")' '" +
          file + "'",
      "");
  EXPECT_EQ(parsed.out, "ok\n") << parsed.err;
  // An unwritable --json is refused before anything is measured.
  const outcome refused = run_sweep("--elements 4099 --threads 1 --json '" +
                                    dir + "/run.json/inside'");
  EXPECT_EQ(refused.status, 2) << refused.err;
  EXPECT_NE(refused.err.find("--json: "), std::string::npos) << refused.err;
  EXPECT_EQ(refused.out, "");
  const outcome missing = run_sweep("show '" + dir + "/none.json'");
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(lines_of(missing.err).size(), 1u) << missing.err;
}

}  // namespace
