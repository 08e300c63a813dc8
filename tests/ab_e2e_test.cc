// Runs `parsum-sweep ab` as a user does, against the real program and a
// scripted stand-in (fake_sweep.sh), and catches a session that measures
// what it should have refused (a program that is not a parsum-sweep, one
// writing another JSON schema, two without a common kernel: refused in one
// line with exit 2 before any run or directory exists), a failed run that
// loses the others or goes unnamed, a Ctrl-C that loses the runs done
// or leaves a child running, sweep options every child would refuse
// launched anyway (runs, a directory of empty files, exit 1), and two
// sessions started in the same second fighting over one directory.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "program_output.h"

namespace {

using parsum::test::lines_of;
using parsum::test::outcome;
using parsum::test::read_file;

// ab reads every run back with the JSON reader, so a build without it
// refuses every session: a visible skip of each test that starts one, not
// a failure. (The test links no parsum_lib; CMake says whether it has one.)
#ifdef PARSUM_HAVE_JSON_READER
constexpr bool kJsonReader = true;
#else
constexpr bool kJsonReader = false;
#endif
constexpr const char* kNoJsonReader =
    "this build has no JSON reader (nlohmann-json3-dev)";

// A path of the running test's own: ctest runs these tests in parallel
// processes that share TempDir().
std::string scratch(const std::string& name) {
  const testing::TestInfo* test =
      testing::UnitTest::GetInstance()->current_test_info();
  std::string owner = std::string(test->test_suite_name()) + "." + test->name();
  for (char& c : owner) {
    if (c == '/') c = '_';
  }
  const std::string path = testing::TempDir() + "ab_e2e_" + owner + "_" + name;
  std::filesystem::remove_all(path);
  return path;
}

// `command` through sh, with stdout and stderr captured.
outcome run_shell(const std::string& command) {
  const std::string out_path = scratch("out.txt");
  const std::string err_path = scratch("err.txt");
  const int raw = std::system(
      (command + " >'" + out_path + "' 2>'" + err_path + "'").c_str());
  outcome r;
  if (WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  return r;
}

const std::string kSweep = PARSUM_SWEEP_BINARY;
const std::string kSlowed = PARSUM_SLOWED_SWEEP_BINARY;
const std::string kFake = PARSUM_FAKE_SWEEP;
const std::string kRecorded = PARSUM_TEST_DATA_DIR "/null_control_a.json";

std::string ab(const std::string& env, const std::string& old_program,
               const std::string& new_program, const std::string& rest) {
  return env + " '" + kSweep + "' ab '" + old_program + "' '" + new_program +
         "' " + rest;
}

TEST(AbEndToEnd, VersionNamesTheSchemaAndTheKernels) {
  const outcome v = run_shell("'" + kSweep + "' --version");
  ASSERT_EQ(v.status, 0);
  const std::vector<std::string> lines = lines_of(v.out);
  ASSERT_EQ(lines.size(), 4u) << v.out;
  EXPECT_EQ(lines[0].rfind("parsum-sweep ", 0), 0u);
  EXPECT_EQ(lines[1].rfind("json schema ", 0), 0u);
  EXPECT_EQ(lines[2], "lock-step protocol 3");
  EXPECT_NE(lines[3].find("sum_par"), std::string::npos);
}

struct refusal_case {
  const char* name;
  std::string env;  // for the fake, which is NEW
  bool new_is_data_file;
  std::string said;
};

void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.name; }

class AbRefusals : public testing::TestWithParam<refusal_case> {};

TEST_P(AbRefusals, OneLineAndExit2BeforeAnythingRuns) {
  if (!kJsonReader) GTEST_SKIP() << kNoJsonReader;
  const refusal_case& c = GetParam();
  const std::string dir = scratch("refused");
  const outcome r =
      run_shell(ab(c.env, kSweep, c.new_is_data_file ? kRecorded : kFake,
                   "--runs 2 --dir '" + dir + "' -t 1 -n 4099"));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  ASSERT_EQ(lines_of(r.err).size(), 1u) << r.err;
  EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir)) << "a directory before any run";
}

INSTANTIATE_TEST_SUITE_P(
    Programs, AbRefusals,
    testing::Values(
        refusal_case{"NotExecutable", "", true, "is not an executable file"},
        refusal_case{"NotAParsumSweep", "FAKE_NAME=stream", false,
                     "is not a parsum-sweep"},
        refusal_case{"AnotherSchema", "FAKE_SCHEMA=99", false,
                     "writes JSON schema 99"},
        refusal_case{"NoCommonKernel", "FAKE_KERNELS=kernel_of_its_own", false,
                     "no kernel in common"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

struct sweep_option_case {
  const char* name;
  std::string options;
  std::string said;
};

void PrintTo(const sweep_option_case& c, std::ostream* os) { *os << c.name; }

class AbSweepOptions : public testing::TestWithParam<sweep_option_case> {};

TEST_P(AbSweepOptions, ARefusedOneStopsAbBeforeAnythingRuns) {
  if (!kJsonReader) GTEST_SKIP() << kNoJsonReader;
  const sweep_option_case& c = GetParam();
  const std::string dir = scratch("refused");
  const std::string counter = scratch("counter");
  const outcome r = run_shell(
      ab("FAKE_JSON='" + kRecorded + "' FAKE_COUNTER='" + counter + "'", kFake,
         kFake, "--runs 2 --dir '" + dir + "' " + c.options));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  ASSERT_EQ(lines_of(r.err).size(), 1u) << r.err;
  EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("this build's parsum-sweep"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir)) << "a directory before any run";
  EXPECT_FALSE(std::filesystem::exists(counter)) << "a run was started";
}

INSTANTIATE_TEST_SUITE_P(
    Lines, AbSweepOptions,
    testing::Values(
        sweep_option_case{"UnknownOption", "--bogus", "unknown option '--bogus'"},
        sweep_option_case{"ZeroTimeBudget", "--max-time 0", "--max-time"},
        sweep_option_case{"UnknownKernel", "-k sum,no_such_kernel",
                          "no_such_kernel"},
        sweep_option_case{"StrayOperand", "-t 1 extra", "'extra'"},
        sweep_option_case{"AGuideIsNoRun", "--explain", "no JSON"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(AbEndToEnd, SessionsStartedTogetherEachGetANewDirectory) {
  if (!kJsonReader) GTEST_SKIP() << kNoJsonReader;
  const std::string cwd = scratch("cwd");
  std::filesystem::create_directories(cwd);
  // Both start within the same second: the default name, to the second,
  // is the same for both, and neither may refuse or share it.
  const std::string session =
      ab("FAKE_JSON='" + kRecorded + "'", kFake, kFake, "--runs 2");
  const outcome r = run_shell(
      "cd '" + cwd + "' && ( " + session + " >a.out 2>a.err & a=$!; " +
      session + " >b.out 2>b.err & b=$!; " + session +
      " >c.out 2>c.err; c=$?; wait $a; a=$?; wait $b; b=$?; "
      "echo $a $b $c; cat a.err b.err c.err >&2 )");
  EXPECT_EQ(r.out, "0 0 0\n") << r.err;
  std::size_t sessions = 0;
  for (const auto& entry : std::filesystem::directory_iterator(cwd)) {
    if (!entry.path().filename().string().starts_with("ab-runs-")) continue;
    ++sessions;
    std::size_t runs = 0;
    for (const auto& run : std::filesystem::directory_iterator(entry.path())) {
      runs += run.path().extension() == ".json" ? 1 : 0;
    }
    EXPECT_EQ(runs, 4u) << entry.path();
  }
  EXPECT_EQ(sessions, 3u) << r.err;
  EXPECT_EQ(r.err.find("already holds runs"), std::string::npos) << r.err;
}

TEST(AbEndToEnd, OneRunOfEachIsSaidInTheSingularAndNoTimeLeftIsZero) {
  if (!kJsonReader) GTEST_SKIP() << kNoJsonReader;
  const std::string dir = scratch("one");
  const outcome r = run_shell(ab("FAKE_JSON='" + kRecorded + "'", kFake, kFake,
                                 "--runs 1 --dir '" + dir + "'"));
  // One pair gives no analysis.
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("; 1 run of each,"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("ab: 1 complete pair in "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("NEW (pair 1), under 1 s left"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("about 0 s"), std::string::npos) << r.err;
}

TEST(AbEndToEnd, AFailedRunIsNamedAndTheOthersAreKeptAndAnalysed) {
  if (!kJsonReader) GTEST_SKIP() << kNoJsonReader;
  const std::string dir = scratch("failed");
  const std::string counter = scratch("counter");
  const outcome r = run_shell(
      ab("FAKE_JSON='" + kRecorded + "' FAKE_COUNTER='" + counter +
             "' FAKE_FAIL_AT=3",
         kFake, kFake, "--runs 3 --dir '" + dir + "'"));
  // Run 3 is pair 2's NEW; pairs 1 and 3 are complete.
  EXPECT_NE(r.err.find("run 3 (NEW"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("failed with exit status 3: fake: out of memory"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("2 complete pairs"), std::string::npos) << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char* kept : {"run-01-old.json", "run-02-new.json",
                           "run-04-old.json", "run-05-old.json",
                           "run-06-new.json"}) {
    EXPECT_TRUE(std::filesystem::exists(dir + "/" + kept)) << kept;
  }
  // The same recorded file on both sides: every point unchanged.
  EXPECT_NE(r.out.find("0 slower, 0 faster"), std::string::npos) << r.out;
}

TEST(AbEndToEnd, CtrlCKeepsTheRunsDoneAndAnalysesTheCompletePairs) {
  if (!kJsonReader) GTEST_SKIP() << kNoJsonReader;
  const std::string dir = scratch("interrupted");
  // ab in the background; SIGINT once five runs have been written, that
  // is two pairs done and the fifth run under way or done.
  const std::string session =
      ab("FAKE_JSON='" + kRecorded + "' FAKE_SLEEP=0.3", kFake, kFake,
         "--runs 6 --dir '" + dir + "'");
  const outcome r = run_shell(
      "( " + session + " & pid=$!; n=0; "
      "while [ \"$(ls '" + dir + "' 2>/dev/null | grep -c json)\" -lt 5 ] && "
      "[ $n -lt 400 ]; do sleep 0.05; n=$((n+1)); done; "
      "kill -INT $pid; wait $pid )");
  EXPECT_NE(r.err.find("interrupted during run"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("run 12 of 12"), std::string::npos) << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("(2 runs)"), std::string::npos) << r.out;
  EXPECT_TRUE(std::filesystem::exists(dir + "/run-04-old.json"));
}

TEST(AbEndToEnd, ARealSessionWritesEveryRunAndTheComparison) {
  if (!kJsonReader) GTEST_SKIP() << kNoJsonReader;
  const std::string dir = scratch("real");
  const outcome r = run_shell(
      ab("", kSweep, kSweep,
         "--whole-runs --runs 2 --dir '" + dir +
             "' -f json -k sum,sum_par -t 1 -n 4099 --repetitions 3 "
             "--precision 0"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("whole runs alternate"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("estimated total"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("run 4 of 4"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("\"pairs\": ["), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("per process pair"), std::string::npos) << r.out;
  for (const char* kept : {"run-01-old.json", "run-02-new.json",
                           "run-03-new.json", "run-04-old.json"}) {
    EXPECT_EQ(read_file(dir + "/" + kept).rfind("{", 0), 0u) << kept;
  }
  // The kept runs analyse again without running anything.
  const outcome again = run_shell("'" + kSweep + "' ab --analyse '" + dir + "'");
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("2 pairs: "), std::string::npos) << again.out;
}

// The test-only slowdown must never pass unnoticed in a result, and never
// reach the release program: only the test build's parsum-sweep-slowed
// slows its kernels, and it says so.
TEST(AbEndToEnd, TheTestSlowdownIsAnnouncedAndAnOutOfRangeOneIgnored) {
  const std::string options =
      " -k sum -t 1 -n 4099 --repetitions 1 --precision 0";
  const std::string sweep = "'" + kSlowed + "'" + options;
  const outcome slowed = run_shell("PARSUM_TEST_SLOWDOWN=1.25 " + sweep);
  ASSERT_EQ(slowed.status, 0) << slowed.err;
  EXPECT_NE(slowed.err.find("PARSUM_TEST_SLOWDOWN=1.25 is set"),
            std::string::npos)
      << slowed.err;
  for (const char* ignored : {"1", "0.5", "11", "fast"}) {
    const outcome plain =
        run_shell(std::string("PARSUM_TEST_SLOWDOWN=") + ignored + " " + sweep);
    EXPECT_EQ(plain.err.find("PARSUM_TEST_SLOWDOWN"), std::string::npos)
        << ignored << ": " << plain.err;
  }
  const outcome release =
      run_shell("PARSUM_TEST_SLOWDOWN=1.25 '" + kSweep + "'" + options);
  ASSERT_EQ(release.status, 0) << release.err;
  EXPECT_EQ(release.err.find("PARSUM_TEST_SLOWDOWN"), std::string::npos)
      << release.err;
}

// ab's comparison on an 80-column terminal (or a file) keeps every line
// within 80, the verdict's reasons included.
TEST(AbEndToEnd, TheComparisonFitsEightyColumns) {
  const std::string dir = scratch("widths");
  std::filesystem::create_directories(dir);
  const std::string b = PARSUM_TEST_DATA_DIR "/null_control_b.json";
  for (const auto& [name, from] :
       {std::pair<const char*, std::string>{"run-01-old.json", kRecorded},
        {"run-02-new.json", b}, {"run-03-new.json", b},
        {"run-04-old.json", kRecorded}}) {
    std::filesystem::copy_file(from, dir + "/" + name);
  }
  const outcome r =
      run_shell("COLUMNS=80 '" + kSweep + "' ab --analyse '" + dir + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("(2 runs)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" no change"), std::string::npos) << r.out;
  for (const std::string& line : lines_of(r.out)) {
    EXPECT_LE(line.size(), 80u) << line;
  }
}

}  // namespace

// --- Lock-step -----------------------------------------------------------
// Catches a lock-step session that loses both sides' JSON, that leaves a
// worker running (an orphan, a zombie) when its partner dies, hangs or
// the user presses Ctrl-C, that never ends when a worker hangs, or that
// lets the dead side go unnamed.

namespace lockstep {

// A NEW that is the real program, but as a worker sends itself `signal`
// after `seconds`: SIGKILL is a child that dies, SIGSTOP one that hangs.
std::string misbehaving(const std::string& name, const char* signal,
                        const char* seconds) {
  const std::string path = scratch(name + ".sh");
  std::ofstream(path) << "#!/bin/sh\n"
                      << "if [ \"$1\" = ab-worker ]; then\n"
                      << "  ( exec 3>&- 4>&- 5>&- 6>&-; sleep " << seconds
                      << "; kill -" << signal << " $$ ) &\n"
                      << "fi\n"
                      << "exec '" << kSweep << "' \"$@\"\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

// Many small cells at 1 thread, whose arrays fill at once and whose
// turns take milliseconds: seconds on a quiet machine, and a cell is
// done every second or so on a loaded one, so a misbehaviour one to three
// seconds in lands mid-session either way. `marker`, a --max-time no other
// test uses, finds its workers afterwards.
// A --max-time that names this test's processes: `base` and this test
// program's pid as further digits, so that the same test run at once from
// another build tree (a second checkout's suite) is not taken for ours.
std::string marker(const std::string& base) {
  return base + std::to_string(getpid());
}

std::string long_sweep(const std::string& marker) {
  std::string sizes = "4099";
  for (int k = 1; k < 40; ++k) {
    sizes += ',';
    sizes += std::to_string(4099 + 2 * k);
  }
  return "-k sum,sum_par -t 1 -n " + sizes + " --repetitions 6 --max-time " +
         marker;
}

// The processes still running whose command line holds `marker`.
std::string left_running(const std::string& marker) {
  return run_shell("pgrep -af -- '--max-time " + marker + "' | grep -v pgrep")
      .out;
}

bool json_written(const std::string& path) {
  return read_file(path).rfind("{", 0) == 0;
}

}  // namespace lockstep

TEST(AbLockstep, ARealSessionPairsTheRoundsAndKeepsBothSweeps) {
  const std::string dir = scratch("lockstep");
  const outcome r = run_shell(ab("", kSweep, kSweep,
                                 "--dir '" + dir +
                                     "' -f json -k sum,sum_par -t 1,2 -n 4099 "
                                     "--repetitions 6"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("in lock-step"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("OLD waited"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("NEW waited"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("per sample pair"), std::string::npos) << r.out;
  // --repetitions is each process pair's: three pairs of 6, pooled.
  EXPECT_NE(r.err.find("process pair 3 of 3"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("\"rounds_old\": 18, \"rounds_new\": 18"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(lockstep::json_written(dir + "/lockstep-new-3.json"));
  // Each side's whole sweep, which every other tool reads.
  const outcome c = run_shell("'" + kSweep + "' compare '" + dir +
                              "/lockstep-old.json' '" + dir +
                              "/lockstep-new.json'");
  EXPECT_TRUE(c.status == 0 || c.status == 1) << c.err;
  // And ab itself judges them again without running anything.
  const outcome again =
      run_shell("'" + kSweep + "' ab --analyse '" + dir + "' -f json");
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("per sample pair"), std::string::npos) << again.out;
}

// The second process pair starts NEW first: its programs and files must
// still be NEW's and OLD's own, or that pair's ratios would be upside down
// and a slower build read as a faster one.
TEST(AbLockstep, TheSecondPairStartsNewFirstAndKeepsEachBuildsFiles) {
  const std::string dir = scratch("swapped");
  // Not the times: under the suite's parallel load OLD's process read 8
  // times its own speed in a pair and the slowed NEW's files the faster.
  // The slowed program names itself on its stderr, which the session keeps
  // beside each side's JSON, whatever the load.
  const outcome r = run_shell(
      ab("PARSUM_TEST_SLOWDOWN=4", kSweep, kSlowed,
         "--dir '" + dir + "' -f json -k sum -t 1 -n 4099 --repetitions 6"));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string marker = "PARSUM_TEST_SLOWDOWN=4 is set";
  for (const char* pair : {"", "-2", "-3"}) {
    SCOPED_TRACE(pair);
    const std::string stem = dir + "/lockstep-";
    ASSERT_TRUE(lockstep::json_written(stem + "old" + pair + ".json"));
    ASSERT_TRUE(lockstep::json_written(stem + "new" + pair + ".json"));
    EXPECT_EQ(read_file(stem + "old" + pair + ".err").find(marker),
              std::string::npos);
    EXPECT_NE(read_file(stem + "new" + pair + ".err").find(marker),
              std::string::npos);
  }
}

TEST(AbLockstep, AProgramWithoutTheProtocolRunsWholeRunsAndSaysSo) {
  const outcome r = run_shell(
      ab("FAKE_JSON='" + kRecorded + "'", kFake, kFake,
         "--runs 2 --dir '" + scratch("older") + "'"));
  EXPECT_NE(r.err.find("does not speak lock-step protocol 3: whole runs "
                       "alternate"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("run 4 of 4"), std::string::npos) << r.err;
}

TEST(AbLockstep, AChildThatDiesIsNamedAndTheOtherEndsWithItsRounds) {
  const std::string dir = scratch("dies");
  const std::string marker = lockstep::marker("9.8101");
  const outcome r = run_shell(
      ab("", kSweep, lockstep::misbehaving("dies", "KILL", "1"),
         "--dir '" + dir + "' " + lockstep::long_sweep(marker)));
  EXPECT_NE(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("NEW ended with signal 9"), std::string::npos) << r.err;
  EXPECT_TRUE(lockstep::json_written(dir + "/lockstep-old.json"))
      << "OLD did not end at its turn and write its rounds";
  EXPECT_EQ(lockstep::left_running(marker), "");
}

TEST(AbLockstep, AChildThatHangsIsEndedAfterTheTimeoutAndNamed) {
  const std::string dir = scratch("hangs");
  const std::string marker = lockstep::marker("9.8102");
  const outcome r = run_shell(
      ab("", kSweep, lockstep::misbehaving("hangs", "STOP", "1.5"),
         "--turn-timeout 2 --dir '" + dir + "' " +
             lockstep::long_sweep(marker)));
  EXPECT_NE(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("NEW has not ended turn"), std::string::npos) << r.err;
  EXPECT_TRUE(lockstep::json_written(dir + "/lockstep-old.json")) << r.err;
  EXPECT_EQ(lockstep::left_running(marker), "");
}

// A NEW whose plan has no warm-up round takes its first counted round
// where OLD takes its warm-up: pairing them would set unlike rounds side
// by side, so the session stops both and analyses nothing.
TEST(AbLockstep, TwoPlansThatTakeDifferentRoundsAreStoppedNotPaired) {
  const std::string dir = scratch("diverged");
  const std::string path = scratch("no_warmup.sh");
  std::ofstream(path) << "#!/bin/sh\nexec '" << kSweep
                      << "' \"$@\" --warmup 0\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  const std::string marker = lockstep::marker("9.8104");
  const outcome r = run_shell(ab("", kSweep, path,
                                 "--dir '" + dir + "' " +
                                     lockstep::long_sweep(marker)));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("took different rounds"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(lockstep::left_running(marker), "");
}

TEST(AbLockstep, CtrlCStopsBothAtATurnAndAnalysesTheRoundsDone) {
  const std::string dir = scratch("ctrl_c");
  const std::string marker = lockstep::marker("9.8103");
  const std::string session =
      ab("", kSweep, kSweep,
         "--dir '" + dir + "' -f json " + lockstep::long_sweep(marker));
  // Interrupted once the turn page (read through OLD's descriptor of it)
  // has passed turn 200: the probe cell and the first cells (a turn a
  // sample, 36 a cell each side) are then done in both, and most of the 40
  // are not, however loaded the machine.
  const std::string turn =
      "w=$(pgrep -P $pid -f -- '--side old' | head -1); "
      "f=$(ls -l /proc/$w/fd 2>/dev/null | awk '/memfd/ {print $9; exit}'); "
      "t=$(od -An -tu4 -j8 -N4 /proc/$w/fd/$f 2>/dev/null); "
      "[ \"${t:-0}\" -ge 200 ] 2>/dev/null";
  const outcome r = run_shell(
      "( " + session + " & pid=$!; n=0; until " + turn +
      " || [ $n -ge 1200 ]; do sleep 0.05; n=$((n+1)); done; "
      "kill -INT $pid; wait $pid )");
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
  EXPECT_TRUE(lockstep::json_written(dir + "/lockstep-old.json")) << r.err;
  EXPECT_TRUE(lockstep::json_written(dir + "/lockstep-new.json")) << r.err;
  EXPECT_NE(r.out.find("per sample pair"), std::string::npos) << r.out;
  EXPECT_EQ(lockstep::left_running(marker), "");
}
