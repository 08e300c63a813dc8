// Catches an option table whose parser and listing disagree: an optional
// value lost or taken from the next argument, operands dropped or mixed
// with options, a handler's error swallowed, help lines running past the
// terminal's 80 columns or a long label overwriting its text.

#include "parsum/common/option_table.h"

#include <gtest/gtest.h>

#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace parsum {
namespace {

// What the handlers saw, in the order they ran. An option without a value is logged with nothing
// after the '=', as in quiet=, and ok keeps what scan_options returned.
struct recorded {
  std::vector<std::string> calls;  // "name=value" in command-line order
  std::vector<std::string> operands;
  std::string error;
  bool ok = false;
};

// The handlers write into r through a reference, so r must outlive the returned table. The name
// counters is also the beginning of counters-only, which makes a short prefix such as --c
// ambiguous.
std::vector<command_option> rows(recorded& r) {
  const auto record = [&r](const char* name) {
    return [&r, name](std::string_view value, std::string& error) {
      // The one value the handlers refuse, so that a test can see a handler's own error come back
      // from scan_options unchanged.
      if (value == "bad") {
        error = std::string(name) + ": bad value";
        return false;
      }
      r.calls.push_back(std::string(name) + "=" + std::string(value));
      return true;
    };
  };
  return {
      {.long_name = "threads",
       .short_name = 't',
       .value_name = "LIST",
       .help = "counts",
       .apply = record("threads")},
      {.long_name = "counters",
       .value_name = "LIST",
       .value = option_value::optional,
       .help = "events",
       .apply = record("counters")},
      {.long_name = "counters-only",
       .value = option_value::none,
       .help = "only",
       .apply = record("counters-only")},
      {.long_name = "quiet",
       .value = option_value::none,
       .help = "less",
       .apply = record("quiet")},
      {.long_name = "help",
       .short_name = 'h',
       .value = option_value::none,
       .help = "help",
       .apply = record("help"),
       .ends_parse = true},
  };
}

recorded scan(std::vector<std::string> args) {
  // The program name goes in before any pointer is taken: inserting moves the strings and may
  // reallocate, which would leave earlier pointers in argv dangling.
  args.insert(args.begin(), "tool");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  // Ends the array as main's argv does; the count passed on comes from args and leaves it out.
  argv.push_back(nullptr);
  recorded r;
  const std::vector<command_option> table = rows(r);
  r.ok = scan_options(static_cast<int>(args.size()), argv.data(), table,
                      r.operands, r.error);
  return r;
}

TEST(OptionTable, AppliesOptionsInOrderAndKeepsOperandsApart) {
  const recorded r =
      scan({"old.json", "-t", "2", "--counters", "new.json", "--quiet",
            "--counters=cycles", "--threads=4"});
  ASSERT_TRUE(r.ok) << r.error;
  // An optional value is only ever the text after '=': "--counters
  // new.json" leaves the file an operand.
  EXPECT_EQ(r.calls, (std::vector<std::string>{"threads=2", "counters=",
                                               "quiet=", "counters=cycles",
                                               "threads=4"}));
  EXPECT_EQ(r.operands, (std::vector<std::string>{"old.json", "new.json"}));
}

TEST(OptionTable, RefusesWithOneLine) {
  struct refusal {
    std::vector<std::string> args;
    std::string error;
  };
  // Errors are compared whole here. --cuonters is close enough to a known name to get a suggestion
  // and --zzz is not. --thr is a prefix of threads alone, so that handler runs and its error comes
  // back.
  for (const refusal& c : std::vector<refusal>{
           {{"--threads=bad"}, "threads: bad value"},
           {{"--quiet=1"}, "--quiet takes no value"},
           {{"-t"}, "-t needs a value"},
           {{"--cuonters"}, "unknown option '--cuonters'; did you mean "
                            "'--counters'?"},
           {{"--zzz"}, "unknown option '--zzz'"},
           {{"--thr=bad"}, "threads: bad value"},
           {{"--c", "x"},
            "option '--c' is ambiguous: --counters, --counters-only"},
           {{"-x"}, "unknown option '-x'"},
       }) {
    const recorded r = scan(c.args);
    EXPECT_FALSE(r.ok) << c.args[0];
    EXPECT_EQ(r.error, c.error) << c.args[0];
  }
}

TEST(OptionTable, AnEndingOptionLeavesTheRestUnread) {
  // The words after --help would fail if read: --zzz is unknown and bad is a refused value.
  // Success therefore shows that parsing stopped at the row with ends_parse.
  const recorded r = scan({"--help", "--zzz", "-t", "bad"});
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.calls, std::vector<std::string>{"help="});
}

TEST(OptionTable, ListingWrapsTextInItsColumn) {
  const auto noop = [](std::string_view, std::string&) { return true; };
  const std::vector<command_option> table = {
      {.long_name = "kernels",
       .short_name = 'k',
       .value_name = "LIST",
       .help = std::string(30, 'a') + " " + std::string(30, 'b') +
               "\nforced break",
       .apply = noop},
      {.long_name = "a-rather-long-option",
       .value_name = "VALUE",
       .help = "text",
       .apply = noop},
      {.long_name = "counters",
       .value_name = "LIST",
       .value = option_value::optional,
       .help = "events",
       .apply = noop},
  };
  // The first label is 20 wide with its indent and two spaces follow, so text starts after 22
  // characters. There 22 + 30 + 1 + 30 = 83 passes 80, so the b's wrap. The second label is 30
  // wide, past the text column, so its text drops to the next line; the third is 19 wide and gets
  // 3 spaces.
  EXPECT_EQ(option_listing(table),
            "  -k, --kernels LIST  " + std::string(30, 'a') + "\n" +
                std::string(22, ' ') + std::string(30, 'b') + "\n" +
                std::string(22, ' ') + "forced break\n" +
                "  --a-rather-long-option VALUE\n" + std::string(22, ' ') +
                "text\n" + "  --counters[=LIST]   events\n");
}

// A row handed on to another program (ab's sweep options) must reach it
// in the words the user typed, a prefix or a cluster letter included, and
// see the operands read before it, so that ab can tell an option before
// its programs.
TEST(OptionTable, HandsOnTheWordsAsTypedAndSeesTheOperandsBeforeIt) {
  std::vector<std::string> operands;
  std::vector<std::string> handed;
  const auto hand_on = [&](std::span<const std::string> words, std::string&) {
    // The lambda holds operands by reference, the same vector that scan_options fills, so its size
    // tells how many operands came before this option.
    handed.push_back(std::to_string(operands.size()) + ":");
    for (const std::string& w : words) handed.back() += " " + w;
    return true;
  };
  const std::vector<command_option> table = {
      {.long_name = "threads", .short_name = 't', .value_name = "LIST",
       .help = "", .apply = nullptr, .pass_on = hand_on},
      {.long_name = "counters", .value_name = "LIST",
       .value = option_value::optional, .help = "", .apply = nullptr,
       .pass_on = hand_on},
      {.long_name = "quiet", .short_name = 'q', .value = option_value::none,
       .help = "", .apply = nullptr, .pass_on = hand_on},
  };
  // The cluster -qt8 is handed on in two parts: q goes as --quiet, and t takes the rest as -t8.
  // --count may have a value only after '=', so it goes alone, while --thre takes the 1. The --
  // ends the options and is dropped, which makes the last -t an operand.
  std::vector<std::string> args = {"tool", "-t", "4", "old", "--thr=2", "-qt8",
                                    "new", "--count", "--thre", "1", "--",
                                    "-t"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string error;
  ASSERT_TRUE(scan_options(static_cast<int>(args.size()), argv.data(), table,
                           operands, error))
      << error;
  EXPECT_EQ(handed, (std::vector<std::string>{
                        "0: -t 4", "1: --thr=2", "1: --quiet", "1: -t8",
                        "2: --count", "2: --thre 1"}));
  EXPECT_EQ(operands, (std::vector<std::string>{"old", "new", "-t"}));
}

}  // namespace
}  // namespace parsum
