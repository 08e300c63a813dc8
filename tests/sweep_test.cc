// Catches a sweep that reports what it did not measure or check: an option
// taken with the wrong meaning or a bad one let through (a thread count the
// budget would silently ignore, so the run uses another count than the one
// reported; a default list drawn from the hardware instead of the affinity
// mask, or a typo answered without the name that was meant), a wrong kernel
// result that does not fail the run, CSV files that drift from the
// documented format, and a file name that gets to choose what gnuplot or a
// shell executes.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "arguments.h"
#include "parsum/kernels/kernels.h"
#include "parsum/kernels/production.h"
#include "parsum/sweep/cli/options.h"
#include "parsum/sweep/program.h"
#include "parsum/work/data_set.h"
#include "parsum/work/thread_budget.h"

namespace parsum {
namespace {

// The sizes a machine's caches give the default plan, as the program hands
// them over (default_sizes): a cache size, an L3 size, a memory size, 1 GiB.
const std::vector<std::uint64_t> kDefaultSizes{1u << 17, 1u << 22, 1u << 25,
                                               data_size};

namespace fs = std::filesystem;

// One row of the command-line table: the words after the program name and the action the parser
// must report for them. Both the printer and the test-name generator read only args, so what and
// error_contains never show up in a test's name.
struct parse_case {
  std::vector<std::string> args;
  parsed_args::action what;
  // Compared as a substring, so a row pins only the telling part of a message. It is read only
  // when what is usage_error; the other rows leave it empty.
  std::string error_contains;  // for usage errors
};

// GoogleTest finds this overload through the namespace of parse_case and uses it to describe a
// failing row. The quotes round each argument keep an empty one visible: {"--csv", ""} prints as
// parsum-sweep '--csv' ''.
void PrintTo(const parse_case& c, std::ostream* os) {
  *os << "parsum-sweep";
  for (const std::string& arg : c.args) *os << " '" << arg << "'";
}

// A test name for a command line: the arguments without their option
// dashes, a '-' between numbers read as "to", a leading one as "minus",
// '^' as "pow", ':' as "by", anything else but letters and digits as '_':
// "--elements 2^10-2^28:4" is elements_2pow10_to_2pow28_by_4.
std::string args_name(const std::vector<std::string>& args) {
  // The cast matters: the <cctype> functions are undefined for a negative value other than EOF,
  // and a plain char may be negative.
  const auto alnum = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
  };
  const auto digit = [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
  };
  std::string name;
  // Adds '_' only where the name is not empty and does not already end in one, so names start
  // without an underscore and runs of punctuation collapse: "1,,2" becomes 1_2.
  const auto separate = [&name] {
    if (!name.empty() && name.back() != '_') name += '_';
  };
  for (const std::string& arg : args) {
    separate();
    std::size_t i = 0;
    // Skips at most two leading dashes and stops before a dash that a digit follows, so
    // "--threads" loses both while "-1" keeps its sign for the loop below. A lone "-" is not
    // skipped either, because nothing comes after it.
    while (i < arg.size() && arg[i] == '-' && i < 2 && i + 1 < arg.size() &&
           !digit(arg[i + 1]))
      ++i;
    // With i at the end before the loop starts the argument is the empty string, so {"--csv", ""}
    // is named csv_empty and stays distinct from a bare --csv.
    if (i == arg.size()) name += "empty";
    for (; i < arg.size(); ++i) {
      const char c = arg[i];
      const bool next_digit = i + 1 < arg.size() && digit(arg[i + 1]);
      if (alnum(c)) {
        name += c;
      } else if (c == '-' && next_digit) {
        separate();
        // A dash before a digit is a range sign if a letter or digit stands before it, and a minus
        // sign otherwise: "4-2" gives 4_to_2, "-5" gives minus_5. Other dashes, as in
        // "page-faults", fall through to a plain separator.
        name += i > 0 && alnum(arg[i - 1]) ? "to_" : "minus_";
      } else if (c == '^') {
        name += "pow";
      } else if (c == ':') {
        separate();
        name += "by_";
      } else {
        separate();
      }
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
  }
  // GoogleTest needs a non-empty name for each parameter, and the row with no arguments would
  // otherwise produce none.
  return name.empty() ? "no_arguments" : name;
}

// The rows run as suite Table/SweepArgs, while the plain TEST(SweepArgs, ...) cases run as suite
// SweepArgs, so a filter for one does not select the other.
class SweepArgs : public testing::TestWithParam<parse_case> {};

// Runs the parser alone, without measuring anything. The action is checked for each row, the
// message only for usage errors, where it must contain the expected text and fit on one line.
TEST_P(SweepArgs, AcceptsOrRejectsWithAClearMessage) {
  const parse_case& c = GetParam();
  arguments args(c.args);
  // 8 hardware threads, 4 of them in the mask: counts up to 8 are valid.
  const parsed_args parsed =
      parse_sweep_args(args.argc(), args.argv(), 8, 4, all_kernels(), kDefaultSizes);
  EXPECT_EQ(parsed.what, c.what) << parsed.error;
  if (c.what == parsed_args::action::usage_error) {
    EXPECT_NE(parsed.error.find(c.error_contains), std::string::npos)
        << parsed.error;
    // The parser hands over the message without a line break, even at its end.
    EXPECT_EQ(parsed.error.find('\n'), std::string::npos) << "one line";
  }
}

using action = parsed_args::action;
// Most rows sit next to a limit. "5-8" runs although the mask holds 4 CPUs, because the upper
// bound is the 8 hardware threads. "99999999999999999999" does not fit in 64 bits and must be
// reported as out of range, not wrapped into a small valid count. "18446744073709551615" is 2^64 -
// 1, which does fit in 64 bits and is refused all the same, while 2^62 passes.
INSTANTIATE_TEST_SUITE_P(
    Table, SweepArgs,
    testing::Values(
        parse_case{{}, action::run, ""},
        parse_case{{"--threads", "1,2,4", "--kernels", "sum,sum_par"},
                   action::run,
                   ""},
        parse_case{{"--threads=1-8", "--repetitions=3", "--warmup=0"},
                   action::run,
                   ""},
        parse_case{{"--elements", "2^20", "--format", "json"}, action::run, ""},
        parse_case{{"--help"}, action::help, ""},
        parse_case{{"--version"}, action::version, ""},
        parse_case{{"--threads", "0"}, action::usage_error, "outside 1-8"},
        parse_case{{"--threads", "9"}, action::usage_error, "outside 1-8"},
        parse_case{{"--threads", "2-9"}, action::usage_error, "outside 1-8"},
        parse_case{{"--threads", "5-8"}, action::run, ""},
        parse_case{{"--threads", "99999999999999999999"},
                   action::usage_error,
                   "outside 1-8"},
        parse_case{{"--threads", "4-2"},
                   action::usage_error,
                   "'4-2' is reversed; write 2-4"},
        parse_case{{"--threads", "1-2-3"}, action::usage_error, "not a count"},
        parse_case{{"--threads", "1,,2"}, action::usage_error, "not a count"},
        parse_case{{"--threads", "-1"}, action::usage_error, "not a count"},
        parse_case{{"--threads", "two"}, action::usage_error, "not a count"},
        parse_case{{"--kernels", "sum,nope"},
                   action::usage_error,
                   "unknown kernel 'nope' (known: sum, sum_par, "},
        parse_case{{"--kernels", "sum_parr"},
                   action::usage_error,
                   "unknown kernel 'sum_parr'; did you mean 'sum_par'? "
                   "(known: sum, sum_par, "},
        parse_case{
            {"--repetitions", "0"}, action::usage_error, "--repetitions"},
        parse_case{
            {"--repetitions", "5x"}, action::usage_error, "--repetitions"},
        parse_case{{"--warmup", "-1"}, action::usage_error, "--warmup"},
        parse_case{{"--elements", "0"},
                   action::usage_error,
                   "--elements: '0' is not a size; the smallest is 1"},
        parse_case{{"--elements", "-5"},
                   action::usage_error,
                   "not a whole number or 2^K"},
        parse_case{{"--elements", "1e9"},
                   action::usage_error,
                   "--elements: '1e9' is not a whole number or 2^K"},
        parse_case{{"--elements", "2^x"},
                   action::usage_error,
                   "not a whole number or 2^K"},
        // Memory refuses this later, not the parser.
        parse_case{{"--elements", "2^62"}, action::run, ""},
        parse_case{{"--elements", "1000,2^20,2^10-2^28:4"}, action::run, ""},
        parse_case{{"--elements", "2^20-2^10"}, action::usage_error,
                   "reversed"},
        parse_case{{"--elements", "18446744073709551615"},
                   action::usage_error,
                   "--elements"},
        parse_case{{"--elements", "2^64"},
                   action::usage_error,
                   "--elements: '2^64' is too large"},
        parse_case{{"--elements", "99999999999999999999999"},
                   action::usage_error,
                   "too large"},
        parse_case{{"--format", "xml"}, action::usage_error, "--format"},
        parse_case{{"--counters"}, action::run, ""},
        parse_case{{"--counters=cycles,page-faults,transfers"}, action::run, ""},
        parse_case{{"--counters=cycels"},
                   action::usage_error,
                   "--counters: unknown event 'cycels'; did you mean cycles?"},
        parse_case{{"--counters=nonsense"},
                   action::usage_error,
                   "--counters: unknown event 'nonsense'; known: cycles, "
                   "instructions, branch-misses"},
        parse_case{{"--counters=cycles,,page-faults"},
                   action::usage_error,
                   "--counters: an empty name"},
        parse_case{{"--counter-scope", "cpu"}, action::run, ""},
        parse_case{{"--counter-scope", "core"},
                   action::usage_error,
                   "--counter-scope: 'core' is neither thread nor cpu"},
        parse_case{{"--counter-workers", "hook"}, action::run, ""},
        parse_case{{"--counter-workers", "own"},
                   action::usage_error,
                   "--counter-workers: 'own' is neither inherit nor hook"},
        parse_case{{"-h"}, action::help, ""},
        parse_case{{"-V"}, action::version, ""},
        parse_case{
            {"--pin", "spread", "--precision", "0.5", "--max-time", "2.5"},
            action::run,
            ""},
        parse_case{{"--pin", "numa"}, action::usage_error, "--pin"},
        parse_case{{"--precision", "-1"}, action::usage_error, "--precision"},
        parse_case{{"--precision", "nan"}, action::usage_error, "--precision"},
        parse_case{{"--max-time", "1s"}, action::usage_error, "--max-time"},
        // A budget of nothing would run every count to its minimum of
        // rounds and then warn that it overran.
        parse_case{{"--max-time", "0"},
                   action::usage_error,
                   "--max-time: '0' is not above 0"},
        parse_case{{"--max-time", "0.001"}, action::run, ""},
        parse_case{{"--explain"}, action::explain, ""},
        parse_case{{"--plot", "x.svg"}, action::run, ""},
        parse_case{
            {"--plot", "x.jpg"}, action::usage_error, ".png, .svg or .pdf"},
        parse_case{{"--plot", "x"}, action::usage_error, ".png, .svg or .pdf"},
        parse_case{{"--csv", ""}, action::usage_error, "--csv"},
        parse_case{{"--threads"}, action::usage_error, "needs a value"},
        parse_case{
            {"--bogus"}, action::usage_error, "unknown option '--bogus'"},
        parse_case{{"--treads", "2"},
                   action::usage_error,
                   "unknown option '--treads'; did you mean '--threads'?"},
        parse_case{{"--help=yes"}, action::usage_error, "--help takes no value"},
        parse_case{{"--help", "--bogus"}, action::help, ""},
        parse_case{{"-k"}, action::usage_error, "-k needs a value"},
        parse_case{
            {"stray"}, action::usage_error, "unexpected argument 'stray'"}),
    [](const testing::TestParamInfo<parse_case>& p) {
      // GoogleTest rejects two parameters with the same name, so a new row must still differ from
      // the others once its punctuation is flattened: "1,2" and "1,,2" after the same option would
      // collide.
      return args_name(p.param.args);
    });

// Every option given twice takes its last value: --threads and --kernels
// once added up while --elements kept the last, and a user could not tell.
TEST(SweepArgs, ARepeatedOptionTakesItsLastValue) {
  // Covers a number list, a name list, a size list and a single choice in one command line. A
  // parser that merged the values would yield threads {1, 2, 4} and sizes {1024, 4096} here.
  arguments args({"--threads", "1,2", "--threads", "4", "--kernels", "sum",
                  "--kernels", "sum_par", "--elements", "2^10", "--elements",
                  "4096", "--format", "csv", "--format", "json"});
  const parsed_args parsed =
      parse_sweep_args(args.argc(), args.argv(), 8, 8, all_kernels(), kDefaultSizes);
  ASSERT_EQ(parsed.what, action::run) << parsed.error;
  // The braces choose the initializer-list constructor: one element of value 4, not four zeros.
  EXPECT_EQ(parsed.options.plan.threads, std::vector<std::uint32_t>{4});
  // An assertion, because the next line indexes element 0 and would read past the end of an empty
  // list.
  ASSERT_EQ(parsed.options.plan.kernels.size(), 1u);
  EXPECT_EQ(parsed.options.plan.kernels[0].name, "sum_par");
  EXPECT_EQ(parsed.options.plan.sizes, std::vector<std::uint64_t>{4096});
  EXPECT_EQ(parsed.options.format->name, "json");
}

// An absent kernel is named with its reason, and only when it is the one
// asked for: "e" once matched the TBB note's prose. An empty name is not a
// kernel called ''.
TEST(SweepArgs, KernelNamesAreMatchedWholeAndAbsentOnesSayWhy) {
  // A copy, so that an absent kernel can be added without touching the shared table. The added
  // entry has a null function and a note giving the reason, and the parser has to refuse it by
  // name before anything could call it.
  std::vector<named_kernel> known(all_kernels().begin(), all_kernels().end());
  known.push_back({"tbb_reduce", nullptr, false, work_division::runtime,
                   "absent: this build did not find TBB"});
  struct name_case {
    const char* list;
    const char* says;
  };
  // "e" and "and" both occur inside the note of the absent kernel, so a search through the notes
  // would find them; they must get the ordinary list of known names. The trailing comma in
  // "sum_par," leaves an empty last name, and "rr_no" is a fragment of the kernel expected as its
  // suggestion.
  for (const name_case& c : std::vector<name_case>{
           {"tbb_reduce", "tbb_reduce is absent: this build did not find TBB"},
           {"e", "(known: sum, sum_par"},
           {"and", "(known: sum, sum_par"},
           {"sum_par,", "an empty name in 'sum_par,'"},
           {"rr_no", "did you mean 'sum_par_rr_no_cache'?"},
       }) {
    arguments args({"--kernels", c.list});
    const parsed_args parsed =
        parse_sweep_args(args.argc(), args.argv(), 8, 8, known, kDefaultSizes);
    ASSERT_EQ(parsed.what, action::usage_error) << c.list;
    EXPECT_NE(parsed.error.find(c.says), std::string::npos)
        << c.list << ": " << parsed.error;
    // Compares two truth values, so it checks both directions: the reason is present for
    // tbb_reduce and missing for each other row. The string_view makes this a comparison of text
    // instead of pointers.
    EXPECT_EQ(parsed.error.find("tbb_reduce is absent") != std::string::npos,
              std::string_view(c.list) == "tbb_reduce")
        << parsed.error;
  }
}

// The two kinds of list are normalised differently. Thread counts are sorted and merged, so
// "4,1-2,2" becomes 1, 2, 4. Kernels keep the order in which they were first named, so
// "sum_par,sum,sum_par" becomes sum_par, sum.
TEST(SweepArgs, FillsInTheDefaultsAndNormalisesLists) {
  arguments args({"--threads", "4,1-2,2", "--kernels", "sum_par,sum,sum_par"});
  const parsed_args parsed =
      parse_sweep_args(args.argc(), args.argv(), 8, 8, all_kernels(), kDefaultSizes);
  ASSERT_EQ(parsed.what, action::run) << parsed.error;
  EXPECT_EQ(parsed.options.plan.threads, (std::vector<std::uint32_t>{1, 2, 4}));
  ASSERT_EQ(parsed.options.plan.kernels.size(), 2u);
  EXPECT_EQ(parsed.options.plan.kernels[0].name, "sum_par");
  EXPECT_EQ(parsed.options.plan.kernels[1].name, "sum");

  // An empty command line with 8 hardware threads and a 6-CPU mask. The default counts are the
  // powers of two within the mask, 1, 2 and 4, followed by the mask's own size, 6.
  arguments bare({});
  const parsed_args defaults =
      parse_sweep_args(bare.argc(), bare.argv(), 8, 6, all_kernels(), kDefaultSizes);
  EXPECT_EQ(defaults.options.plan.threads, (std::vector<std::uint32_t>{1, 2, 4, 6}));
  // The number of built-in kernels. Adding one changes this value and also the factor 7 in the row
  // count of the CSV test below.
  EXPECT_EQ(defaults.options.plan.kernels.size(), 7u);
  // Without --elements the sizes are the machine's (they were 1 GiB alone),
  // and with several the fixed cost is also timed directly.
  EXPECT_EQ(defaults.options.plan.sizes, kDefaultSizes);
  // Filled in here because kDefaultSizes holds more than one size.
  EXPECT_EQ(defaults.options.plan.probe_size, kDirectFixedCostElements);
  EXPECT_EQ(defaults.options.plan.repetitions, 6u);
  EXPECT_EQ(defaults.options.plan.warmup, 1u);
  // Exact comparison is fine for these doubles, since 5.0 and 20.0 are represented without
  // rounding.
  EXPECT_EQ(defaults.options.plan.precision_percent, 5.0);
  EXPECT_EQ(defaults.options.plan.max_seconds, 20.0);
  EXPECT_EQ(defaults.options.plan.pin, pin_mode::cores);
}

// The default list follows the affinity mask, not the hardware concurrency
// (15 here): under `taskset -c 0,1` a default of 1, 2, 4, 8, 15 would time
// counts the mask cannot run in parallel.
struct default_threads_case {
  // Zero stands for an unknown mask, in which case the list is built from the hardware concurrency
  // instead.
  std::uint32_t mask_cpus;
  std::vector<std::uint32_t> expected;
};

// Gives zero its own wording, as "0-CPU mask" would read like a real and impossible mask.
void PrintTo(const default_threads_case& c, std::ostream* os) {
  if (c.mask_cpus == 0) {
    *os << "mask unknown:";
  } else {
    *os << c.mask_cpus << "-CPU mask:";
  }
  for (const std::uint32_t t : c.expected) *os << ' ' << t;
}

class SweepDefaultThreads
    : public testing::TestWithParam<default_threads_case> {};

// Hardware concurrency stays at 15 in each row, so only the mask can explain a difference between
// lists. With 3 CPUs the powers of two stop at 2 and 3 is added; with 8 the last power is the mask
// size itself and must not appear twice.
TEST_P(SweepDefaultThreads, StopAtTheCpusOfTheMask) {
  arguments bare({});
  const parsed_args parsed = parse_sweep_args(
      bare.argc(), bare.argv(), 15, GetParam().mask_cpus, all_kernels(), kDefaultSizes);
  ASSERT_EQ(parsed.what, action::run) << parsed.error;
  EXPECT_EQ(parsed.options.plan.threads, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SweepDefaultThreads,
    testing::Values(default_threads_case{1, {1}},
                    default_threads_case{2, {1, 2}},
                    default_threads_case{3, {1, 2, 3}},
                    default_threads_case{8, {1, 2, 4, 8}},
                    default_threads_case{15, {1, 2, 4, 8, 15}},
                    // Mask unknown: the hardware concurrency.
                    default_threads_case{0, {1, 2, 4, 8, 15}}),
    [](const testing::TestParamInfo<default_threads_case>& p) {
      // These names are used in test filters, so the unknown mask is spelled out here as well.
      return p.param.mask_cpus == 0
                 ? std::string("mask_unknown")
                 : "mask_" + std::to_string(p.param.mask_cpus);
    });

// A call of oversubscription_warning and its full result. The text is compared whole, and an empty
// string means that no warning is due.
struct warning_case {
  std::vector<std::uint32_t> threads;
  std::uint32_t mask_cpus;
  pin_mode pin;
  std::string expected;
};

// There is no default label, so compilers that check switches over enumerations can point here
// when a pin mode is added. The return after the switch covers a value outside the named ones.
const char* pin_text(pin_mode pin) {
  switch (pin) {
    case pin_mode::cores:
      return "cores";
    case pin_mode::spread:
      return "spread";
    case pin_mode::none:
      return "none";
  }
  return "none";
}

void PrintTo(const warning_case& c, std::ostream* os) {
  *os << "--threads";
  for (const std::uint32_t t : c.threads) *os << ' ' << t;
  *os << " --pin " << pin_text(c.pin) << " on " << c.mask_cpus << " CPUs";
}

// Builds the name from all three inputs, for example threads_1_2_4_on_4_cpus_pin_cores. Rows that
// share the threads and the mask therefore remain distinct as long as the pin mode differs.
std::string warning_case_name(const testing::TestParamInfo<warning_case>& p) {
  std::string name = "threads";
  for (const std::uint32_t t : p.param.threads) name += '_' + std::to_string(t);
  return name + "_on_" + std::to_string(p.param.mask_cpus) + "_cpus_pin_" +
         pin_text(p.param.pin);
}

class SweepOversubscription : public testing::TestWithParam<warning_case> {};

// Calls the function directly, so the rows do not depend on how many CPUs the machine running the
// test has.
TEST_P(SweepOversubscription, NamesEveryCountAboveTheMaskInOneLine) {
  const warning_case& c = GetParam();
  EXPECT_EQ(oversubscription_warning(c.threads, c.mask_cpus, c.pin),
            c.expected);
}

// The rows fix the wording. A count equal to the mask gives no warning. One count above it takes
// the singular, several take the plural, and a mask of one reads "1 CPU". The long run 2 to 8 is
// shortened to "2-8", but the neighbours 3 and 4 stay "3, 4". The clause about pinned threads
// disappears with pin_mode::none, where nothing is pinned.
INSTANTIATE_TEST_SUITE_P(
    Table, SweepOversubscription,
    testing::Values(
        warning_case{{1, 2, 4}, 4, pin_mode::cores, ""},
        warning_case{{1, 2, 4, 8},
                     4,
                     pin_mode::cores,
                     "--threads 8 exceeds the 4 CPUs of this process's "
                     "affinity mask: it oversubscribes, and pinned threads "
                     "reuse CPUs in order"},
        warning_case{{1, 2, 8, 15},
                     2,
                     pin_mode::cores,
                     "--threads 8, 15 exceed the 2 CPUs of this process's "
                     "affinity mask: they oversubscribe, and pinned threads "
                     "reuse CPUs in order"},
        warning_case{{1, 2, 3, 4, 5, 6, 7, 8, 12},
                     1,
                     pin_mode::spread,
                     "--threads 2-8, 12 exceed the 1 CPU of this process's "
                     "affinity mask: they oversubscribe, and pinned threads "
                     "reuse CPUs in order"},
        warning_case{{2, 3, 4, 6},
                     2,
                     pin_mode::none,
                     "--threads 3, 4, 6 exceed the 2 CPUs of this process's "
                     "affinity mask: they oversubscribe"}),
    warning_case_name);

// A misspelt name and the kernel that should be offered for it.
struct nearest_case {
  std::string typed;
  std::string expected;  // empty: no suggestion
};

void PrintTo(const nearest_case& c, std::ostream* os) {
  *os << '\'' << c.typed << "' suggests ";
  // Words the empty expectation as "nothing", so that a failure does not show a pair of bare
  // quotes.
  if (c.expected.empty()) {
    *os << "nothing";
  } else {
    *os << '\'' << c.expected << '\'';
  }
}

// Typed names are letters, digits and '_', and differ from case to case.
std::string nearest_case_name(const testing::TestParamInfo<nearest_case>& p) {
  const std::string& typed = p.param.typed;
  // Replaces both empty strings by words: the last row of the table becomes
  // empty_suggests_nothing. A typed name with other characters, such as a dash, would not make a
  // valid test name and would need converting first.
  return (typed.empty() ? std::string("empty") : typed) + "_suggests_" +
         (p.param.expected.empty() ? std::string("nothing") : p.param.expected);
}

class SweepNearestName : public testing::TestWithParam<nearest_case> {};

// Offers the names of the real kernel table as candidates, so a new kernel can change which name
// is nearest and with it the expected suggestions.
TEST_P(SweepNearestName, SuggestsOnlyAPlausibleKernel) {
  std::vector<std::string_view> names;
  for (const named_kernel& k : all_kernels()) names.push_back(k.name);
  EXPECT_EQ(nearest_name(GetParam().typed, names), GetParam().expected)
      << GetParam().typed;
}

// "sum_par_xyz" reaches sum_par_rr by replacing x and y and dropping z, 3 edits; "sum_par_wxyz"
// needs 4 and gets nothing. Letter case cannot count as an edit, since SUM_PAR_RR differs from its
// match in 8 letters. "sum_cpp" looks close but is 4 letters short of sum_cpp_mtx, over a third of
// that name's 11, so it gets no suggestion.
INSTANTIATE_TEST_SUITE_P(
    Table, SweepNearestName,
    testing::Values(
        nearest_case{"sum_parr", "sum_par"}, nearest_case{"sum_pra", "sum_par"},
        nearest_case{"smu", "sum"}, nearest_case{"sum_cpp_mxt", "sum_cpp_mtx"},
        nearest_case{"SUM_PAR_RR", "sum_par_rr"},
        nearest_case{"Sum_Loc_Cpp", "sum_loc_cpp"},
        nearest_case{"sum_par_rr_nocache", "sum_par_rr_no_cache"},
        // A third of sum_par_rr's 10 letters: 3 edits, not 4.
        nearest_case{"sum_par_xyz", "sum_par_rr"},
        nearest_case{"sum_par_wxyz", ""}, nearest_case{"sum_cpp", ""},
        nearest_case{"openmp", ""}, nearest_case{"", ""}),
    nearest_case_name);

// What a caller of the program would see. The tests below expect status 0 for success, 1 for a run
// with a wrong result and 2 for a request refused before measuring.
struct program_run {
  int status;
  std::string out;
  std::string err;
};

// Runs the whole program in this process with string streams in place of stdout and stderr. The
// known parameter lets a test put in its own kernel table.
program_run run_program(std::vector<std::string> args,
                        std::span<const named_kernel> known = all_kernels()) {
  // A fixed number of rounds: no test waits for intervals to converge.
  args.insert(args.end(), {"--precision", "0"});
  arguments a(std::move(args));
  std::ostringstream out;
  std::ostringstream err;
  const int status = sweep_program(a.argc(), a.argv(), known, out, err, false);
  return {status, out.str(), err.str()};
}

// std::getline drops the line break and adds no empty line after a final one, so "a\n" counts as
// one line and an empty text as none. The one-line checks below rely on this.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A fresh directory per test, removed afterwards.
class SweepProgram : public testing::Test {
 protected:
  // The process id and the test name together keep apart tests that run at the same time in
  // separate processes. Removing the directory first clears what an aborted earlier run with the
  // same id may have left, so a test cannot pass on old files.
  void SetUp() override {
    dir_ = fs::path(testing::TempDir()) /
           ("parsum_sweep_" + std::to_string(getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// One above get_max_threads() is the first count out of range on whichever machine runs this. The
// two values with a line break inside check that quoting the user's text in the message does not
// split it over two lines.
TEST_F(SweepProgram, UsageErrorsPrintOneLineAndNothingOnStdout) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--threads", "0"},
        std::vector<std::string>{"--threads",
                                 std::to_string(get_max_threads() + 1)},
        std::vector<std::string>{"--nope"},
        std::vector<std::string>{"--kernels", "sum\nsum_par"},
        std::vector<std::string>{"--counters=cycles\nx"}}) {
    const program_run run = run_program(args);
    EXPECT_EQ(run.status, 2) << args[0];
    EXPECT_EQ(run.out, "") << args[0];
    EXPECT_EQ(lines_of(run.err).size(), 1u) << run.err;
  }
  const program_run help = run_program({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: parsum-sweep"), std::string::npos);
  EXPECT_NE(help.out.find("--explain"), std::string::npos);
  EXPECT_EQ(help.err, "");
  // The table's prose, on stdout and measuring nothing.
  const program_run explain = run_program({"--explain"});
  EXPECT_EQ(explain.status, 0);
  // Compared whole with table_guide(), so nothing may be printed before or after the guide.
  EXPECT_EQ(explain.out, table_guide());
  EXPECT_EQ(explain.err, "");
}

// A kernel that is wrong by construction. Unsigned addition wraps, so the result differs from the
// right one for each input, even where the true sum is the largest 32-bit value.
std::uint32_t off_by_one(const std::uint32_t* data, std::uint64_t count) {
  return sum(data, count) + 1;
}

TEST_F(SweepProgram, AWrongResultIsReportedAndFailsTheRun) {
  // This table exists only for this run. It puts a correct kernel beside the faulty one, to show
  // that the blame falls on the right name.
  const named_kernel known[] = {{"sum", sum}, {"off_by_one", off_by_one}};
  const program_run run =
      run_program({"--kernels", "sum,off_by_one", "--threads", "1",
                   "--elements", "1000", "--repetitions", "2", "--warmup", "0"},
                  known);
  EXPECT_EQ(run.status, 1);
  const std::uint32_t expected = expected_index_sum(1000);
  std::ostringstream line;
  // std::hex stays in effect for the rest of the stream, so both the expected and the wrong value
  // are written in hexadecimal.
  line << "parsum-sweep: wrong result: off_by_one at 1 threads: expected 0x"
       << std::hex << expected << ", got 0x" << expected + 1;
  EXPECT_NE(run.err.find(line.str()), std::string::npos) << run.err;
  // The space after "sum" ends the name, so this looks for a complaint about exactly that kernel.
  EXPECT_EQ(run.err.find("wrong result: sum "), std::string::npos) << run.err;
}

TEST_F(SweepProgram, WritesOneCsvFilePerKernelInTheDocumentedFormat) {
  // On a machine with a single thread the list is just 1, as "1,1" would collapse to one count and
  // the number of expected rows would be wrong. 4099 is prime, so no count from 2 to 4098 divides
  // the elements evenly.
  const std::uint32_t top = get_max_threads();
  const program_run run =
      run_program({"--csv", (dir_ / "csv").string(), "--elements", "4099",
                   "--threads", top > 1 ? "1," + std::to_string(top) : "1",
                   "--repetitions", "2", "--format", "csv"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::uint32_t> counts =
      top > 1 ? std::vector<std::uint32_t>{1, top}
              : std::vector<std::uint32_t>{1};
  // Four fields separated by a comma and a space: the thread count, the time, the speedup and the
  // result. The real numbers may carry an exponent. Unlike the header, a record has no trailing
  // separator, and regex_match insists on the whole line.
  const std::regex record(R"((\d+), ([0-9.e+-]+), ([0-9.e+-]+), (\d+))");
  for (const named_kernel& kernel : all_kernels()) {
    std::ifstream in(dir_ / "csv" / (std::string(kernel.name) + ".csv"));
    ASSERT_TRUE(in) << kernel.name;
    std::string header;
    std::getline(in, header);
    EXPECT_EQ(header, "T, time, speedups, result, ") << kernel.name;
    for (const std::uint32_t threads : counts) {
      // Declared inside the loop next to m, because the match holds iterators into this string and
      // is valid only while the string lives unchanged.
      std::string line;
      ASSERT_TRUE(std::getline(in, line)) << kernel.name;
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, record)) << "'" << line << "'";
      EXPECT_EQ(m[1], std::to_string(threads)) << line;
      EXPECT_GT(std::stod(m[2]), 0.0) << line;
      EXPECT_GT(std::stod(m[3]), 0.0) << line;
      EXPECT_EQ(m[4], std::to_string(expected_index_sum(4099))) << line;
    }
    std::string extra;
    // Reading once more must fail, which proves that the file ends after one record per thread
    // count.
    EXPECT_FALSE(std::getline(in, extra)) << kernel.name << ": " << extra;
  }
  // stdout in CSV form: a header and a row per kernel and count.
  EXPECT_EQ(lines_of(run.out).size(), 1 + 7 * counts.size()) << run.out;
}

// Every refusal before measuring exits 2, as a usage error does, with one
// line on stderr and nothing on stdout: a script that tells the user's
// mistakes (2) from a failed run (1) must not have to know which check
// found the mistake. An array larger than memory once exited 1.
TEST_F(SweepProgram, EveryRefusalBeforeMeasuringExitsTwo) {
  // A regular file where a directory would be needed: no directory can be created beneath it,
  // whatever the permissions. The temporary stream closes at the end of its statement, so the file
  // is complete before the program runs.
  const fs::path file = dir_ / "a_file";
  std::ofstream(file) << "x";
  // The message shows 2^40 written out as 1099511627776. At 4 bytes an element that is 4 TiB,
  // which must exceed the memory of the machine running the test. The short form -n is reported
  // under its long name.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--csv", (file / "sub").string(), "--elements", "1000"},
       "--csv: cannot create"},
      {{"--elements", "2^40"}, "--elements 1099511627776 needs"},
      {{"-n", "2^40"}, "--elements 1099511627776 needs"},
      {{"--max-time", "0"}, "--max-time: '0' is not above 0"},
      {{"--threads", "0"}, "--threads: 0 is outside"},
  };
  for (const auto& c : cases) {
    const program_run run = run_program(c.args);
    EXPECT_EQ(run.status, 2) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(run.out, "") << c.args[0];
    // Stops the loop at the first case with more or fewer lines, after printing what was on
    // stderr.
    ASSERT_EQ(lines_of(run.err).size(), 1u) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

bool gnuplot_on_path() {
  // The shell builtin command -v exits with 0 only if the name resolves, and its output is
  // discarded so that it does not mix with the test log.
  return std::system("command -v gnuplot >/dev/null 2>&1") == 0;
}

bool has_png_signature(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  char signature[8] = {};
  in.read(signature, 8);
  // The stream turns false if the file is missing or holds fewer than 8 bytes. The length is given
  // explicitly so that all 8 bytes are compared, whatever their values.
  return in && std::string(signature, 8) == "\x89PNG\r\n\x1a\n";
}

// Names that would run a command if they reached gnuplot as script text
// ('...' breaking out of a string, '<' and '|' opening pipes) or a shell.
TEST_F(SweepProgram, PlotsUnderHostileNamesWithoutRunningThem) {
  if (!gnuplot_on_path()) GTEST_SKIP() << "gnuplot is not on PATH";
  const fs::path cwd = fs::current_path();
  // The names are relative, so the plots land in the test directory, and so would any file that an
  // executed name created. The working directory belongs to the whole process and has to be put
  // back afterwards.
  fs::current_path(dir_);
  // Each name ends in .png, which --plot requires, and contains no slash, so the whole text is one
  // file name. The number after "pwned" tells which name was executed.
  const std::vector<std::string> names = {
      "plain.png",           "q'; system('touch pwned1'); print '.png",
      "<touch pwned2.png",   "|touch pwned3.png",
      "$(touch pwned4).png", "`touch pwned5`.png",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const program_run run = run_program(
        {"--plot", name, "--elements", "2000", "--threads", "1",
         "--repetitions", "1", "--warmup", "0", "--kernels", "sum,sum_par"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The image, the data and the script must exist under the literal name, which shows that the
    // characters were neither interpreted nor replaced.
    EXPECT_TRUE(has_png_signature(dir_ / name));
    EXPECT_TRUE(fs::exists((dir_ / name).string() + ".dat"));
    EXPECT_TRUE(fs::exists((dir_ / name).string() + ".gp"));
  }
  // Restored before the search and before TearDown deletes the directory. The checks in the loop
  // above are EXPECTs, which do not leave the test early, so a failed one still gets here.
  fs::current_path(cwd);
  for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
    // rfind with position 0 tests for a prefix. The program's own output, such as "<touch
    // pwned2.png", contains the word but does not begin with it, so only a file made by an
    // executed touch is caught.
    EXPECT_EQ(entry.path().filename().string().rfind("pwned", 0),
              std::string::npos)
        << "a name ran a command: " << entry.path();
  }
}

TEST_F(SweepProgram, WithoutGnuplotSaysSoAndStillSucceeds) {
  const char* saved = std::getenv("PATH");
  // Copied at once, because the pointer from getenv may no longer be valid after setenv changes
  // the variable.
  const std::string path = saved == nullptr ? "" : saved;
  // SetUp creates only dir_ itself, so this path does not exist and no program can be found
  // through it.
  setenv("PATH", (dir_ / "empty").c_str(), 1);
  const program_run run =
      run_program({"--plot", (dir_ / "p.png").string(), "--elements", "2000",
                   "--threads", "1", "--repetitions", "1", "--kernels", "sum"});
  // Put back straight after the run, since the environment is shared with the tests that follow in
  // this process.
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("gnuplot is not on PATH"), std::string::npos)
      << run.err;
  // The data and the script are written even though no image can be drawn, so the user can run
  // gnuplot on them later.
  EXPECT_TRUE(fs::exists(dir_ / "p.png.dat"));
  EXPECT_TRUE(fs::exists(dir_ / "p.png.gp"));
  EXPECT_FALSE(fs::exists(dir_ / "p.png"));
}

}  // namespace
}  // namespace parsum

namespace parsum {
namespace {

// --counters without a value is the default set; with one, exactly the
// names listed, each once, in their order; without it nothing is counted.
TEST(SweepArgs, CountersTakeTheDefaultSetOrExactlyTheListedNames) {
  // Returns the counter settings parsed from one command line. It uses EXPECT because the ASSERT
  // macros return without a value and cannot stand in a function that returns one.
  auto request = [](std::vector<std::string> words) {
    arguments args(std::move(words));
    const parsed_args parsed =
        parse_sweep_args(args.argc(), args.argv(), 8, 8, all_kernels(), kDefaultSizes);
    EXPECT_EQ(parsed.what, action::run) << parsed.error;
    return parsed.options.plan.counters;
  };
  EXPECT_FALSE(request({}).on);
  const counter_request all = request({"--counters"});
  EXPECT_TRUE(all.on);
  // The default set is represented by an empty list together with on being true, so code that
  // reads names has to look at on first.
  EXPECT_TRUE(all.names.empty());
  const counter_request listed =
      request({"--counters=page-faults,cycles,page-faults"});
  EXPECT_TRUE(listed.on);
  // The repeated page-faults is dropped and its first position kept; the names are not sorted,
  // unlike thread counts.
  EXPECT_EQ(listed.names, (std::vector<std::string>{"page-faults", "cycles"}));
  // The scope comes first on this command line, so switching the counters on afterwards must not
  // reset it.
  EXPECT_EQ(request({"--counter-scope", "cpu", "--counters"}).scope,
            count_scope::cpu);
}

}  // namespace
}  // namespace parsum
