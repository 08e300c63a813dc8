/*
 * Turns the compare command's arguments into a parsed_compare_args and builds its help text. One
 * table of option rows serves both: scanning runs callbacks that write straight into the result
 * being built, and the usage text lists the same rows, so a row added to the table reaches both.
 * Operands are judged only after the scan has succeeded. The caller reads the outcome from the
 * action field: run, help, or usage_error with a message in error.
 */
#include "parsum/compare/compare_options.h"

#include <charconv>
#include <vector>

#include "parsum/common/option_table.h"
#include "parsum/common/plot_files.h"
#include "parsum/sweep/output/output.h"
#include "parsum/sweep_file/schema.h"
#include "parsum/sweep_file/sweep_file.h"

namespace parsum {
namespace {

// The whole text must be one number: "10%" fails because from_chars stops at the percent sign and
// ptr falls short of end, and "1e400" fails through ec as out of range.
bool parse_threshold(std::string_view text, double& out, std::string& error) {
  double value = 0.0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // The negated comparisons matter: from_chars accepts "nan", for which value >= 0.0 is false, so
  // !(value >= 0.0) refuses it where value < 0.0 would let it through. "inf" fails the upper
  // bound.
  if (text.empty() || ec != std::errc() || ptr != end || !(value >= 0.0) ||
      !(value <= 1000.0)) {
    error = "--threshold: '" + std::string(text) +
            "' is not a percentage from 0 to 1000";
    return false;
  }
  // Assigned only after every check has passed, so a refused text leaves the earlier threshold in
  // place.
  out = value;
  return true;
}

// The callbacks capture parsed, or its options, by reference, so that object must outlive the
// returned rows and stay where it is while they are in use.
std::vector<command_option> compare_option_rows(parsed_compare_args& parsed) {
  compare_options& options = parsed.options;
  return {
      {.long_name = "threshold",
       .value_name = "PCT",
       .help = "a pair is slower or faster only when its whole interval "
               "lies more than PCT % beyond no change: above 1 + PCT/100, "
               "or below 1 / (1 + PCT/100) (default 10)",
       .apply =
           [&options](std::string_view text, std::string& error) {
             // The percentage becomes a ratio that is symmetric in both directions: 10 gives the
             // bounds 1.1 and 1 / 1.1, about 0.909, not 0.9.
             return parse_threshold(text, options.settings.threshold_percent,
                                    error);
           }},
      {.long_name = "format",
       .short_name = 'f',
       .value_name = "F",
       .help = "stdout as table, csv or json (default table)",
       .apply =
           [&options](std::string_view text, std::string& error) {
             // An unknown name stores null here, and the false returned below marks it as an
             // error; the program later calls through this pointer without testing it. The names
             // in the message are written by hand and must follow the table in compare_formats().
             options.format = find_compare_format(text);
             if (options.format == nullptr) {
               error = "--format: '" + std::string(text) +
                       "' is not one of table, csv, json";
             }
             return options.format != nullptr;
           }},
      {.long_name = "plot",
       .value_name = "FILE",
       .help = "draw a forest plot, one row per pair (needs gnuplot); FILE "
               "ends in .png, .svg or .pdf; its data and script go beside "
               "it as FILE.dat and FILE.gp",
       .apply =
           [&options](std::string_view text, std::string& error) {
             // An empty terminal means the ending is not a supported one, so a bad plot name is
             // refused while parsing, before either sweep file is read.
             if (plot_terminal_for(std::string(text)).empty()) {
               error = "--plot: '" + std::string(text) +
                       "' does not end in .png, .svg or .pdf";
               return false;
             }
             options.plot_file = text;
             return true;
           }},
      {.long_name = "fail-on-regression",
       .value = option_value::none,
       .help = "exit with status 1 when any pair is slower beyond the "
               "threshold, for a CI gate",
       .apply =
           [&options](std::string_view, std::string&) {
             options.fail_on_regression = true;
             return true;
           }},
      {.long_name = "help",
       .short_name = 'h',
       .value = option_value::none,
       .help = "show this help",
       .apply =
           [&parsed](std::string_view, std::string&) {
             parsed.what = parsed_compare_args::action::help;
             return true;
           },
       .ends_parse = true},
  };
}

}  // namespace

parsed_compare_args parse_compare_args(int argc, char* const argv[]) {
  parsed_compare_args parsed;
  std::vector<std::string> operands;
  // The rows are a temporary that dies with this statement, so none of their references to the
  // local parsed is left when it is returned.
  if (!scan_options(argc, argv, compare_option_rows(parsed), operands,
                    parsed.error)) {
    parsed.what = parsed_compare_args::action::usage_error;
    return parsed;
  }
  // Help needs no files, so it leaves before the operand count could turn it into a usage error.
  if (parsed.what != parsed_compare_args::action::run) return parsed;
  // Three operands a, b and c give "takes two files, not 3: unexpected 'c'". operands[2] is read
  // only in the branch where the size is above two.
  if (operands.size() != 2) {
    parsed.what = parsed_compare_args::action::usage_error;
    parsed.error = operands.size() < 2
                       ? "needs two files, OLD.json and NEW.json"
                       : "takes two files, not " +
                             std::to_string(operands.size()) + ": unexpected '" +
                             operands[2] + "'";
    return parsed;
  }
  // Order carries meaning: the ratios are NEW/OLD, so swapping the two files would turn slower
  // into faster.
  parsed.options.before_file = operands[0];
  parsed.options.after_file = operands[1];
  return parsed;
}

std::string compare_usage() {
  // Exists only to give the callbacks something to bind to; its fields are not read here.
  parsed_compare_args unused;
  // The limits are taken from a default-constructed object so that the help follows the values in
  // the code. The shifts below round down: a limit of 1.5 MiB would print as 1.
  const sweep_file_limits limits;
  std::string text =
      "usage: parsum-sweep compare [options] OLD.json NEW.json\n"
      "Sets two sweeps' JSON (parsum-sweep --format json) side by side,\n"
      "point by point (kernel, threads, elements). For each pair: the\n"
      "ratio NEW/OLD of the times per call, of the share of the kernel's\n"
      "design reference (the static-division read; the read ceiling for\n"
      "kernels whose runtime hands out the work; the sequential sum for a\n"
      "one-thread kernel at several threads) and of the speedup, each\n"
      "a Hodges-Lehmann estimate with a 95 % distribution-free interval\n"
      "from the files' per-round samples; and a verdict, slower, faster or\n"
      "no change, only when the whole interval lies beyond the threshold.\n"
      "\n"
      "The machine comes first: the context fields that differ are listed\n"
      "before any figure, and where a reference moved between the files\n"
      "(medians more than 10 % apart, or disjoint intervals) or the host's\n"
      "steal tells them apart, the pairs of that count and size are marked\n"
      "'machine changed'. Such a pair is judged on its share of the\n"
      "reference only in memory, where the reference is a bound, and only\n"
      "when the reference's own interval is narrower than the threshold;\n"
      "elsewhere on time, with no verdict where time and share point\n"
      "different ways beyond the threshold. Each file is one process: to\n"
      "compare two builds on one machine, parsum-sweep ab runs them in\n"
      "alternating processes. Points in one file only are listed once.\n"
      "GB = 10^9 bytes.\n"
      "\n" +
      option_listing(compare_option_rows(unused)) +
      "\n"
      "The reader takes a regular file of at most " +
      std::to_string(limits.max_bytes >> 20) + " MiB, nested at most " +
      std::to_string(limits.max_depth) + " deep,\nwith strings of at most " +
      std::to_string(limits.max_string >> 10) +
      " KiB, of schema version " + std::to_string(kSchemaVersion) +
      ".\n"
      "Exit status: 0 done; 1 a pair slower beyond the threshold with\n"
      "--fail-on-regression, or a failure to write; 2 a usage error or a\n"
      "file that cannot be read (one line on stderr, nothing on stdout).\n";
  if (!sweep_file_reader_available()) {
    text += "This build has no JSON reader (nlohmann-json3-dev), so compare "
            "refuses every file.\n";
  }
  return text;
}

}  // namespace parsum
