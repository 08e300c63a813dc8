// Runs parsum-mpi through mpirun at 1 to 4 ranks and catches what only a
// real job shows: a combine that gives the wrong total at some rank count
// or misses the remainder of an odd n; a run with fewer elements than ranks
// x threads that breaks; a wrong total that goes unnamed or is printed as
// a result; and, on bad input, a job that hangs because one
// rank left while the others wait in a collective, that says its error
// more than once or not at all, that prints results anyway, or that exits
// with 0. Every run is bounded by `timeout`, so a hang fails the test
// instead of stalling the suite.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "program_output.h"

namespace {

using parsum::test::lines_of;
using parsum::test::outcome;
using parsum::test::read_file;

bool have_mpirun() {
  return std::system("command -v '" PARSUM_MPIRUN "' >/dev/null 2>&1") == 0;
}

// Under AddressSanitizer the jobs run without LeakSanitizer: Open MPI
// leaves some 70 blocks (120 KB a rank) at MPI_Finalize, most of them from
// components it has unloaded by then, whose frames LeakSanitizer can only
// show as "<unknown module>", so no suppression by library can name them.
// Address and undefined-behaviour errors still end the job; the MPI-free
// parts are leak-checked in parsum_mpi_tests.
#if defined(PARSUM_SANITIZED)
#define PARSUM_JOB_LEAK_CHECK \
  "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" "
#else
#define PARSUM_JOB_LEAK_CHECK ""
#endif

// `launch` is what follows mpirun's common flags: "-np 3 BINARY args" or
// an MPMD list. -q keeps mpirun's own banner off stderr, so that what is
// there is the program's.
outcome run_job(const std::string& name, const std::string& launch) {
  const std::string dir = testing::TempDir();
  const std::string out_path = dir + "mpi_" + name + "_out.txt";
  const std::string err_path = dir + "mpi_" + name + "_err.txt";
  // Root may run mpirun only when told twice (CI runs as root); the
  // shared-memory transport's single-copy mechanism fails inside some
  // containers ("Read -1, expected ...").
  const std::string command =
      "OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 "
      "OMPI_MCA_btl_vader_single_copy_mechanism=none " PARSUM_JOB_LEAK_CHECK
      "timeout -k 5 60 '" PARSUM_MPIRUN "' -q --oversubscribe --bind-to none " +
      launch + " >'" + out_path + "' 2>'" + err_path + "'";
  const int raw = std::system(command.c_str());
  outcome result;
  if (WIFEXITED(raw)) result.status = WEXITSTATUS(raw);
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

std::string np(int ranks, const std::string& args) {
  return "-np " + std::to_string(ranks) + " '" PARSUM_MPI_BINARY "' " + args;
}

class MpiRun : public testing::Test {
 protected:
  void SetUp() override {
    if (!have_mpirun()) GTEST_SKIP() << "no mpirun at " PARSUM_MPIRUN;
  }
};

struct job_case {
  const char* name;
  int ranks;
  const char* args;
};

// The CSV has one row per combine, in run order, with the job's shape.
void expect_rows(const outcome& run, const job_case& c,
                 const std::vector<std::string>& combines) {
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), combines.size() + 1) << run.out;
  for (std::size_t i = 0; i < combines.size(); ++i) {
    // combine,counterpart,ranks,hosts,...
    std::vector<std::string> fields;
    std::istringstream row(lines[i + 1]);
    for (std::string f; std::getline(row, f, ',');) fields.push_back(f);
    ASSERT_GE(fields.size(), 4u) << lines[i + 1];
    EXPECT_EQ(fields[0], combines[i]);
    EXPECT_EQ(fields[2], std::to_string(c.ranks));
    EXPECT_EQ(fields[3], "1");
  }
}

TEST_F(MpiRun, EveryCombineGivesTheClosedFormAtOneToFourRanks) {
  const std::vector<std::string> all = {"allreduce", "gather", "reduce",
                                        "accumulate"};
  for (int ranks = 1; ranks <= 4; ++ranks) {
    // Odd n, so the remainder lands on the first ranks.
    const job_case c{"odd", ranks, "--elements 100003 --threads 2 --rounds 3"};
    SCOPED_TRACE(std::to_string(ranks) + " ranks");
    expect_rows(run_job("odd" + std::to_string(ranks),
                        np(ranks, std::string(c.args) + " --format csv")),
                c, all);
  }
}

TEST_F(MpiRun, FewerElementsThanRanksTimesThreadsAndOneEach) {
  const std::vector<std::string> all = {"allreduce", "gather", "reduce",
                                        "accumulate"};
  const struct {
    job_case job;
    std::vector<std::string> combines;
  } cases[] = {
      {{"few", 4, "--elements 7 --threads 3 --kernel sum_par"}, all},
      {{"few_bar", 3, "--elements 5 --threads 3 --kernel sum_cpp_bar"}, all},
      {{"few_mtx", 2, "--elements 3 --threads 3 --kernel sum_cpp_mtx"}, all},
      {{"one_each", 4, "--elements 4 --threads 1 --kernel sum_loc_cpp"}, all},
      {{"two", 3,
        "--elements 2^16 --threads 1 --kernel sum --combine reduce,gather"},
       {"reduce", "gather"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.job.name);
    expect_rows(
        run_job(c.job.name, np(c.job.ranks, std::string(c.job.args) +
                                                " --rounds 2 --format csv")),
        c.job, c.combines);
  }
}

TEST_F(MpiRun, TheTableAndTheJsonComeFromRankZeroAlone) {
  const outcome table =
      run_job("table", np(3, "--elements 1001 --threads 1 --rounds 3"));
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(
      table.out.rfind("parsum-mpi: 3 ranks on 1 host, 1 thread per rank", 0),
      0u)
      << table.out;
  EXPECT_NE(table.out.find("every result matched the closed form"),
            std::string::npos);
  const outcome json = run_job(
      "json", np(2, "--elements 1001 --threads 1 --rounds 3 --format json"));
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out.rfind("{\n  \"schema_version\"", 0), 0u) << json.out;
  EXPECT_EQ(json.out.find("\"schema_version\"", 8), std::string::npos)
      << "more than one rank wrote";
}

struct bad_case {
  const char* name;
  std::string launch;
  const char* says;
};

TEST_F(MpiRun, BadInputIsOneLineAndStatus2OnEveryRanksBehalfWithoutAHang) {
  const std::string bin = "'" PARSUM_MPI_BINARY "'";
  const bad_case cases[] = {
      {"kernel", np(3, "--kernel sum_fast"),
       "--kernel: unknown kernel 'sum_fast'"},
      {"combine", np(4, "--combine reduce,scatter"),
       "unknown combine 'scatter'"},
      {"option", np(2, "--frobnicate"), "unknown option"},
      {"near_kernel", np(2, "--kernel sum_parr"), "did you mean 'sum_par'?"},
      {"small", np(4, "--elements 3"),
       "fewer than one element per rank at 4 ranks"},
      {"threads", np(2, "--threads 100000"), "--threads 100000"},
      // Every rank's block is far beyond this machine's memory.
      {"alloc_all", np(3, "--elements 2^44 --threads 1"),
       "rank 0 cannot allocate"},
      // Rank 1 alone is given an n it cannot allocate (an MPMD launch): the
      // two that can must not go on into the rounds and wait for it.
      {"alloc_one",
       "-np 1 " + bin + " --elements 999 --threads 1 : -np 1 " + bin +
           " --elements 2^44 --threads 1 : -np 1 " + bin +
           " --elements 999 --threads 1",
       "rank 1 cannot allocate its block"},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.name);
    const outcome run = run_job(std::string("bad_") + c.name, c.launch);
    EXPECT_EQ(run.status, 2) << "124 is a hang ended by timeout\n" << run.err;
    EXPECT_EQ(run.out, "");
    const std::vector<std::string> err = lines_of(run.err);
    ASSERT_EQ(err.size(), 1u) << run.err;
    EXPECT_EQ(err[0].rfind("parsum-mpi: ", 0), 0u) << err[0];
    EXPECT_NE(err[0].find(c.says), std::string::npos) << err[0];
  }
}

// Ranks launched with different n (an MPMD launch) own blocks that do not
// tile one array: every local sum is right by its own closed form, and
// every combined total is wrong. Each combine must be named, the status
// must be 1, and no table may follow as if the results held.
TEST_F(MpiRun, AWrongTotalIsNamedAndNothingIsPrintedAsIfItHeld) {
  const std::string bin = "'" PARSUM_MPI_BINARY "'";
  const outcome run =
      run_job("wrong", "-np 1 " + bin +
                           " --elements 1000 --threads 1 --rounds 2 : -np 1 " +
                           bin + " --elements 1002 --threads 1 --rounds 2");
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.out, "");
  for (const char* named :
       {"allreduce gave", "gather gave", "reduce gave", "accumulate gave"}) {
    EXPECT_NE(run.err.find(std::string("parsum-mpi: ") + named),
              std::string::npos)
        << named << "\n"
        << run.err;
  }
  EXPECT_EQ(run.err.find("the local sum"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("of ones"), std::string::npos) << run.err;
}

TEST_F(MpiRun, HelpIsPrintedOnceAndSucceeds) {
  const outcome run = run_job("help", np(3, "--help"));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.rfind("usage: mpirun", 0), 0u) << run.out;
  EXPECT_EQ(run.out.find("usage:", 1), std::string::npos) << run.out;
}

}  // namespace
