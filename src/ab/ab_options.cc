/*
 * Turns the command line of the ab subcommand into a parsed_ab_args and checks the options meant
 * for the sweep. parse_ab_args joins two tables of rows, ab's own, which write into the result,
 * and the sweep's, which collect their words in sweep_args, and lets scan_options walk the
 * arguments with them. check_operands then settles what the operands mean. The rows hold
 * references to the result and to the operand list, so both must stay in place while the rows are
 * in use. check_sweep_args is a separate, later step that runs the collected words through this
 * build's sweep parser and yields a plan.
 */
#include "parsum/ab/ab_options.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <span>
#include <string_view>

#include "parsum/common/option_table.h"
#include "parsum/kernels/production.h"
#include "parsum/machine/topology.h"
#include "parsum/sweep/cli/options.h"
#include "parsum/work/thread_budget.h"

namespace parsum {
namespace {

// The length test in parse_runs is tied to this bound: a limit of five digits would need that test
// widened too, or the larger values would be refused.
constexpr std::size_t kMostRuns = 1000;
constexpr double kMostThresholdPercent = 1000.0;

// On failure runs keeps the value it had, so a default set beforehand survives a refused option.
[[nodiscard]] bool parse_runs(std::string_view text, std::size_t& runs,
                              std::string& error) {
  // At most 4 digits: kMostRuns has 4, and longer ones cannot overflow.
  const bool digits = !text.empty() && text.size() <= 4 &&
                      text.find_first_not_of("0123456789") == std::string::npos;
  // Text that is not plain digits becomes 0, which the range test below refuses, so one message
  // covers bad characters and bad ranges. stoul sees digits only and so cannot throw. For example
  // "0012" gives 12, "1001" is read but is over the limit, and "-5" and "" both become 0.
  const std::size_t value = digits ? std::stoul(std::string(text)) : 0;
  if (value < 1 || value > kMostRuns) {
    error = "--runs: '" + std::string(text) +
            "' is not a whole number from 1 to " + std::to_string(kMostRuns);
    return false;
  }
  runs = value;
  return true;
}

// Reads the text with strtod, so fractions and exponents are accepted: "2.5" is 2.5 and "1e2" is
// 100. percent is written only on success.
[[nodiscard]] bool parse_threshold(std::string_view text, double& percent,
                                   std::string& error) {
  // strtod needs a terminated string, which a string_view does not promise.
  const std::string copy(text);
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  // Empty text needs its own test, because strtod then stops at once on the terminator and looks
  // as if it had read everything. The *end test refuses trailing characters, as in "10%". strtod
  // also reads "nan" and "inf"; a NaN would pass both range comparisons, so isfinite has to catch
  // it.
  if (copy.empty() || *end != '\0' || !std::isfinite(value) || value < 0.0 ||
      value > kMostThresholdPercent) {
    // The cast makes the message say 1000; to_string on the double would print 1000.000000.
    error = "--threshold: '" + copy + "' is not a number from 0 to " +
            std::to_string(static_cast<int>(kMostThresholdPercent));
    return false;
  }
  percent = value;
  return true;
}

[[nodiscard]] bool parse_format(std::string_view text,
                                const compare_format*& format,
                                std::string& error) {
  // Unlike the number parsers, this overwrites its target even on failure, leaving format null. A
  // caller must not use the format after a false return.
  format = find_compare_format(std::string(text));
  if (format != nullptr) return true;
  std::string names;
  for (const compare_format& f : compare_formats()) {
    // The separator goes in front of each name but the first, so the list has no trailing comma.
    names += names.empty() ? "" : ", ";
    names += f.name;
  }
  error = "--format: '" + std::string(text) + "' is not one of " + names;
  return false;
}

// An option whose value is a path, which may not be empty.
auto path_into(const char* option, const char* what, std::string& target) {
  // option and what are copied as pointers, so they must outlive the returned function; the
  // callers pass string literals. target is held by reference and must outlive it as well.
  return [=, &target](std::string_view text, std::string& error) {
    if (text.empty()) {
      error = std::string(option) + ": the " + what + " name is empty";
      return false;
    }
    target = text;
    return true;
  };
}

// ab's own options, each applying itself to `parsed`; --help lists these.
std::vector<command_option> ab_option_rows(parsed_ab_args& parsed) {
  // The handlers below capture this reference, so they write straight into the caller's parsed.
  // Moving or destroying that object while the rows are still in use would leave them dangling.
  ab_options& o = parsed.options;
  return {
      {.long_name = "runs",
       .value_name = "N",
       .help = "whole runs only: runs of each program (default 6)",
       .apply =
           [&o](std::string_view text, std::string& error) {
             return parse_runs(text, o.runs, error);
           }},
      {.long_name = "dir",
       .value_name = "DIR",
       .help = "where the runs' JSON go (default a new ab-runs-<UTC "
               "date-time>, -2, -3 ... added when taken); a named one must "
               "hold no runs",
       .apply = path_into("--dir", "directory", o.directory)},
      {.long_name = "threshold",
       .value_name = "P",
       .help = "percent beyond which a change is a verdict (default 10)",
       .apply =
           [&o](std::string_view text, std::string& error) {
             return parse_threshold(text, o.settings.threshold_percent, error);
           }},
      {.long_name = "fail-on-regression",
       .value = option_value::none,
       .help = "exit 1 when a point is slower",
       .apply =
           [&o](std::string_view, std::string&) {
             // A row with option_value::none has no value to read, so its handler ignores the text
             // and cannot fail.
             o.fail_on_regression = true;
             return true;
           }},
      {.long_name = "format",
       .short_name = 'f',
       .value_name = "F",
       .help = "table, csv or json (default table)",
       .apply =
           [&o](std::string_view text, std::string& error) {
             return parse_format(text, o.format, error);
           }},
      {.long_name = "plot",
       .value_name = "FILE",
       .help = "a forest plot of the pairs (needs gnuplot)",
       .apply = path_into("--plot", "file", o.plot_file)},
      {.long_name = "whole-runs",
       .value = option_value::none,
       .help = "alternate whole runs (--runs of each) even where both "
               "programs speak the lock-step protocol; weaker",
       .apply =
           [&o](std::string_view, std::string&) {
             o.whole_runs = true;
             return true;
           }},
      {.long_name = "turn-timeout",
       .value_name = "S",
       .help = "lock-step: end both programs when no turn has passed for S "
               "seconds (default 120)",
       .apply =
           [&o](std::string_view text, std::string& error) {
             const std::string copy(text);
             char* end = nullptr;
             const double v = std::strtod(copy.c_str(), &end);
             // The range is written as a negated "inside" test so that NaN, for which both
             // comparisons are false, is refused. Infinity fails the upper bound, so no isfinite
             // call is needed.
             if (copy.empty() || *end != '\0' || !(v >= 0.1 && v <= 86400.0)) {
               error = "--turn-timeout: '" + copy +
                       "' is not a number of seconds from 0.1 to 86400";
               return false;
             }
             o.turn_timeout_seconds = v;
             return true;
           }},
      {.long_name = "process-pairs",
       .value_name = "K",
       .help = "lock-step: K sessions of fresh processes, one after the "
               "other, the rounds split between them; a verdict needs every "
               "session's median beyond the threshold (default " +
               std::to_string(kLockstepProcessPairs) + "; 1 to 8)",
       .apply =
           [&o](std::string_view text, std::string& error) {
             const std::string copy(text);
             char* end = nullptr;
             // A number too large for long comes back as LONG_MAX or LONG_MIN, and the range test
             // refuses either. "3x" stops at the x and is refused by the *end test, as is "2.5" at
             // its point.
             const long v = std::strtol(copy.c_str(), &end, 10);
             if (copy.empty() || *end != '\0' || v < 1 || v > 8) {
               error = "--process-pairs: '" + copy +
                       "' is not a whole number from 1 to 8";
               return false;
             }
             // The range test has already limited v to 1 to 8, so the narrowing loses nothing.
             o.process_pairs = static_cast<std::uint32_t>(v);
             return true;
           }},
      {.long_name = "analyse",
       .value_name = "DIR",
       .help = "run nothing: analyse the runs kept in DIR anew "
               "(parsum-sweep ab --analyse DIR [options])",
       .apply = path_into("--analyse", "directory", o.analyse_dir)},
      {.long_name = "help",
       .short_name = 'h',
       .value = option_value::none,
       .help = "show this help",
       .apply =
           [&parsed](std::string_view, std::string&) {
             // Only the action is recorded here; parse_ab_args returns on it before the operands
             // are checked, so asking for help needs no programs.
             parsed.what = parsed_ab_args::action::help;
             return true;
           },
       .ends_parse = true},
  };
}

bool named_by(std::span<const command_option> rows, const command_option& row) {
  return std::any_of(rows.begin(), rows.end(), [&](const command_option& r) {
    // The string_view makes this a comparison of characters, not of pointers. A shared short
    // letter alone counts as a match, even when the long names differ; '\0' means a row has no
    // short name, and two such rows must not match on it.
    return std::string_view(r.long_name) == row.long_name ||
           (row.short_name != '\0' && r.short_name == row.short_name);
  });
}

// The sweep's options that ab does not take for itself, each handed on as
// typed once OLD and NEW are given; --csv is refused, since ab keeps every
// run's JSON instead. `operands` is the scan's own list, filled as it goes.
std::vector<command_option> passed_on_rows(
    std::span<const command_option> own, ab_options& o,
    const std::vector<std::string>& operands) {
  std::vector<command_option> rows;
  // Each row is taken by value, since its ends_parse and pass_on are changed before it joins the
  // result.
  for (command_option row : sweep_option_shapes(kernel_catalogue())) {
    // Where both define an option, ab's meaning wins. Keeping the sweep's row as well would put
    // two rows with the same name into the joined table.
    if (named_by(own, row)) continue;
    // A --version or --explain handed on is refused later, as no run.
    row.ends_parse = false;
    if (std::string_view(row.long_name) == "csv") {
      row.pass_on = [](std::span<const std::string>, std::string& error) {
        error =
            "--csv is not taken: every run's JSON is kept in --dir, from "
            "which compare or a sweep's outputs can be had";
        return false;
      };
    } else {
      // operands is captured by reference because it is still empty when the rows are built. Its
      // size must be read when the option is met, to tell whether OLD and NEW have come by then.
      row.pass_on = [&o, &operands](std::span<const std::string> words,
                                    std::string& error) {
        if (operands.size() < 2) {
          error =
              "OLD and NEW, two parsum-sweep programs, come first, "
              "before '" +
              words.front() + "'";
          return false;
        }
        // Words are appended in the order they are met, so a repeated option keeps its typed order
        // for the sweep parser.
        o.sweep_args.insert(o.sweep_args.end(), words.begin(), words.end());
        return true;
      };
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Shared by parse_ab_args, for options this build does not know, and check_sweep_args, for those
// its parser refuses, so both read alike.
std::string refused_by_sweep(const std::string& error) {
  return "this build's parsum-sweep refuses the sweep options: " + error +
         " (if NEW is a newer build that takes them, run NEW's own ab)";
}

// What the operands and the options left say together; false with `error`
// on a line that is no session.
[[nodiscard]] bool check_operands(const std::vector<std::string>& operands,
                                  ab_options& o, std::string& error) {
  // A third operand is the sweep's to refuse, in its own words.
  if (operands.size() > 2) {
    // These go behind the options already collected, wherever they were typed. With "OLD NEW
    // extra", sweep_args receives "extra" and this function still succeeds; check_sweep_args is
    // where the word is judged.
    o.sweep_args.insert(o.sweep_args.end(), operands.begin() + 2,
                        operands.end());
  }
  // Analysis is settled before the count of operands, since it needs no programs; old_program and
  // new_program then stay as they were.
  if (!o.analyse_dir.empty()) {
    if (!operands.empty() || !o.sweep_args.empty()) {
      error = "--analyse takes no programs and no sweep options";
      return false;
    }
    return true;
  }
  if (operands.size() < 2) {
    error = "needs two parsum-sweep programs, OLD and NEW";
    return false;
  }
  o.old_program = operands[0];
  o.new_program = operands[1];
  return true;
}

}  // namespace

parsed_ab_args parse_ab_args(int argc, char* const argv[]) {
  parsed_ab_args parsed;
  std::vector<std::string> operands;
  std::vector<command_option> rows = ab_option_rows(parsed);
  // ab's own rows must be complete first, because passed_on_rows leaves out whatever they name. It
  // reads them only during the call, so growing rows afterwards invalidates nothing.
  const std::vector<command_option> passed =
      passed_on_rows(rows, parsed.options, operands);
  rows.insert(rows.end(), passed.begin(), passed.end());
  // An alias for the field in the result, so whatever the scan or the operand check writes reaches
  // the caller without a copy.
  std::string& error = parsed.error;
  if (!scan_options(argc, argv, rows, operands, error)) {
    // An option neither ab nor this build's sweep names, once OLD and NEW
    // are given, is a sweep option of another build.
    if (error.starts_with(kUnknownOption) && operands.size() >= 2) {
      error = refused_by_sweep(error);
    }
    parsed.what = parsed_ab_args::action::usage_error;
    return parsed;
  }
  if (parsed.what == parsed_ab_args::action::help) return parsed;
  if (!check_operands(operands, parsed.options, error)) {
    parsed.what = parsed_ab_args::action::usage_error;
  }
  return parsed;
}

std::string ab_usage() {
  // Exists only to give ab_option_rows something to bind to; the listing uses the rows'
  // descriptions. Building the help from the same rows that parse keeps the two in step.
  parsed_ab_args unused;
  return "usage: parsum-sweep ab OLD NEW [options] [sweep options]\n"
         "Runs two parsum-sweep programs (two builds) in lock-step: one\n"
         "process of each, started once with the same sweep options and\n"
         "placement, taking each sample of a cell's rounds in turn, A B B A\n"
         "A B ..., on a shared page, the waiting one asleep. Each point is\n"
         "judged on the sample pairs (its sample in round r of OLD against\n"
         "the one in round r of NEW, one right after the other): the median\n"
         "of their ratios NEW/OLD with a 95 % distribution-free interval\n"
         "(binomial order statistics; 6 pairs are the fewest that give one;\n" +
         std::to_string(kLockstepRounds) +
         " rounds in all). The rounds are split between --process-pairs\n"
         "sessions of fresh processes, one after the other (--repetitions\n"
         "then gives each session's): a process keeps its own pages and\n"
         "placement for its whole run, which pairing within it cannot\n"
         "cancel, and in a same-build null one pair of processes read a\n"
         "point 0.43 in every round. A verdict, slower or faster, needs the\n"
         "whole interval beyond the threshold, and every session's median\n"
         "beyond it on the same side; an interval across the threshold is\n"
         "undecided, not \"no change\". The share of each side's own\n"
         "reference and the speedup are given beside it. A\n"
         "program that does not speak the lock-step protocol (an older\n"
         "build), or --whole-runs, gets the weaker alternation of whole runs,\n"
         "N of each, judged on the pairs of runs.\n"
         "\n" +
         option_listing(ab_option_rows(unused)) +
         "\n"
         "Every other option is a sweep option, given to both programs as\n"
         "typed after OLD and NEW (--format json is added; --csv is refused).\n"
         "They are checked first with this build's sweep parser: one it\n"
         "refuses stops ab before anything runs (a newer NEW with new options\n"
         "needs NEW's own ab). A long option, ab's or the sweep's, may be\n"
         "shortened to any prefix no other one begins with.\n"
         "\n"
         "OLD and NEW are paths (a bare name means ./NAME). Before anything\n"
         "runs, both are asked for --version; a program that is not a\n"
         "parsum-sweep, one that writes another JSON schema, and two\n"
         "programs without a common kernel are refused. A run that fails is\n"
         "named with its exit status and last line; the others are kept.\n"
         "Ctrl-C stops after the current run, keeps the runs done and\n"
         "analyses them when two pairs or more are complete; in lock-step it\n"
         "stops both at their next turn and analyses the rounds done. A\n"
         "worker that dies ends the other; one that holds its turn longer\n"
         "than --turn-timeout is killed, named, and the other ended too.\n"
         "Exit status: 0 done; 1 slower under --fail-on-regression, a failure\n"
         "to write, or too few pairs; 2 a usage error, refused sweep options\n"
         "or a refused program (one line on stderr); 130 interrupted before\n"
         "two pairs.\n";
}

// plan is written only when the words describe a run; on every other outcome error is set and plan
// is left alone.
bool check_sweep_args(const std::vector<std::string>& args, sweep_plan& plan,
                      std::string& error) {
  // The parser expects the shape of a main call, so a program name takes the first place and the
  // options start at index 1.
  std::vector<std::string> words{"parsum-sweep"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of words, so the loop must go by reference, and words must
  // not change until the parse is done.
  for (std::string& w : words) argv.push_back(w.data());
  // Closes the array as main's argv is closed; the count passed below is words.size() and leaves
  // it out.
  argv.push_back(nullptr);
  const machine m = read_machine();
  const auto mask = static_cast<std::uint32_t>(m.topology.size());
  const std::vector<std::uint64_t> defaults = default_sizes(m);
  // The thread limit, topology size and default sizes come from the machine ab runs on, so the
  // resulting plan describes a sweep here.
  const parsed_args parsed =
      parse_sweep_args(static_cast<int>(words.size()), argv.data(),
                       get_max_threads(), mask, kernel_catalogue(), defaults);
  switch (parsed.what) {
    case parsed_args::action::run:
      plan = parsed.options.plan;
      return true;
    case parsed_args::action::usage_error:
      error = refused_by_sweep(parsed.error);
      return false;
    // Options such as --version can reach this point because passed_on_rows clears ends_parse and
    // hands them on like the rest. They parse without error yet would produce no measurements, so
    // they share the refusal below.
    case parsed_args::action::help:
    case parsed_args::action::explain:
    case parsed_args::action::version:
      break;
  }
  error =
      "this build's parsum-sweep reads the sweep options as a request "
      "for its help, guide or version, not a run: the runs would write no "
      "JSON";
  return false;
}

}  // namespace parsum
