/*
 * Turns the command line of parsum-sweep into a parsed_args and builds the help from the same
 * option table. sweep_option_rows makes one row per option, whose handler parses the text and
 * writes into the parsed_args the rows were built around. parse_sweep_args lets scan_options work
 * through those rows, then settles errors, stop actions such as --help and stray operands, and
 * last fills empty lists with defaults. sweep_usage and sweep_option_shapes build the same rows
 * around a throwaway object. Handlers hold references, so none may run after its parsed_args is
 * gone.
 */
#include "parsum/sweep/cli/options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <sstream>
#include <string_view>

#include "parsum/common/option_table.h"
#include "parsum/common/text.h"
#include "parsum/sweep/cli/counter_list.h"
#include "parsum/sweep/cli/counts.h"
#include "parsum/sweep/output/plot.h"
#include "parsum/work/data_set.h"

namespace parsum {
namespace {

// Sets `error` and returns false on a bad list.
bool parse_threads(std::string_view text, std::uint32_t max_threads,
                   std::vector<std::uint32_t>& threads, std::string& error) {
  // Appends to `threads`, which the caller empties first. Counts go through parse_count, so powers
  // work here too: 2-2^3 means 2 to 8.
  for (std::string_view item : split(text, ',')) {
    const auto dash = item.find('-');
    std::uint64_t low = 0, high = 0;
    const count_status low_status = parse_count(item.substr(0, dash), low);
    const count_status high_status =
        dash == std::string_view::npos
            ? low_status
            : parse_count(item.substr(dash + 1), high);
    // A single count becomes a range of one, so the checks and the loop below serve both forms.
    if (dash == std::string_view::npos) high = low;
    if (low_status == count_status::malformed ||
        high_status == count_status::malformed) {
      error = "--threads: '" + std::string(item) +
              "' is not a count or a range like 1-8";
      return false;
    }
    // low and high are compared only if both were read. In 4-2^99 the second count fails and high
    // stays 0, which would otherwise be reported as a reversed range; instead the item falls
    // through to the message about the allowed limits.
    const bool counted =
        low_status == count_status::ok && high_status == count_status::ok;
    if (counted && low > high) {
      error = "--threads: '" + std::string(item) + "' is reversed; write " +
              std::to_string(high) + "-" + std::to_string(low);
      return false;
    }
    if (!counted || low == 0 || high > max_threads) {
      error = "--threads: " + std::string(item) + " is outside 1-" +
              std::to_string(max_threads) +
              " (this machine's hardware concurrency)";
      return false;
    }
    // high is at most max_threads, a 32-bit value, and n has 64 bits, so ++n cannot wrap and the
    // cast loses nothing.
    for (std::uint64_t n = low; n <= high; ++n) {
      threads.push_back(static_cast<std::uint32_t>(n));
    }
  }
  // Overlapping items are merged: 4,1-2,2 becomes 1, 2, 4.
  std::sort(threads.begin(), threads.end());
  threads.erase(std::unique(threads.begin(), threads.end()), threads.end());
  return true;
}

// Keeps the kernels in the order the user named them and appends to `kernels`, which the caller
// empties first. A kernel that is listed but has a null fn is refused with its own reason, not as
// an unknown name.
bool parse_kernels(std::string_view text, std::span<const named_kernel> all,
                   std::vector<named_kernel>& kernels, std::string& error) {
  for (std::string_view name : split(text, ',')) {
    name = trimmed(name);
    if (name.empty()) {
      error = "--kernels: an empty name in '" + std::string(text) + "'";
      return false;
    }
    const named_kernel* found = find_kernel(name, all);
    if (found != nullptr && found->fn == nullptr) {
      error = "--kernels: " + std::string(name) + " is " +
              std::string(found->absent_because);
      return false;
    }
    if (found == nullptr) {
      // Kernels without a function are left out of both the suggestion and the list, so following
      // the hint does not lead to a second refusal.
      std::vector<std::string_view> names;
      for (const named_kernel& k : all) {
        if (k.fn != nullptr) names.push_back(k.name);
      }
      error = "--kernels: unknown kernel '" + std::string(name) + "'";
      if (const std::string_view near = nearest_name(name, names);
          !near.empty()) {
        error += "; did you mean '" + std::string(near) + "'?";
      }
      error += " (known: ";
      for (std::size_t i = 0; i < names.size(); ++i) {
        error += i == 0 ? "" : ", ";
        error += names[i];
      }
      error += ")";
      return false;
    }
    // A name given twice counts once, at its first place: b,a,b gives b, a.
    if (find_kernel(name, kernels) == nullptr) kernels.push_back(*found);
  }
  return true;
}

// Reads through parse_count, so 2^10 is accepted as 1024. Malformed text, a count that is too
// large and a value outside low to high share one message. `out` is written only on success, so a
// default in it survives a refusal.
bool parse_bounded(const char* option, std::string_view text, std::uint64_t low,
                   std::uint64_t high, std::uint64_t& out, std::string& error) {
  std::uint64_t value = 0;
  if (parse_count(text, value) != count_status::ok || value < low ||
      value > high) {
    error = std::string(option) + ": '" + std::string(text) +
            "' is not a whole number from " + std::to_string(low) + " to " +
            std::to_string(high);
    return false;
  }
  out = value;
  return true;
}

// The number must fill the whole text: 5x stops short of `end` and is refused. Both limits are
// included in the range.
bool parse_real(const char* option, std::string_view text, double low,
                double high, double& out, std::string& error) {
  double value = 0.0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // from_chars accepts nan, for which these comparisons are false. Written as !(value >= low) the
  // test refuses it, whereas value < low would let it through.
  if (text.empty() || ec != std::errc() || ptr != end || !(value >= low) ||
      !(value <= high)) {
    // A stream writes the limit 100 as 100, where std::to_string would give 100.000000.
    std::ostringstream range;
    range << low << " to " << high;
    error = std::string(option) + ": '" + std::string(text) +
            "' is not a number from " + range.str();
    return false;
  }
  out = value;
  return true;
}

}  // namespace

// Powers of two below cpus, then cpus itself: 12 gives 1, 2, 4, 8, 12, and 8 gives 1, 2, 4, 8. The
// strict n < cpus keeps a cpus that is a power of two from appearing twice.
std::vector<std::uint32_t> default_thread_counts(std::uint32_t cpus) {
  std::vector<std::uint32_t> counts;
  for (std::uint32_t n = 1; n < cpus; n *= 2) counts.push_back(n);
  counts.push_back(cpus);
  return counts;
}

// Returns an empty string when there is nothing to warn of. A mask_cpus of 0 gives no limit to
// compare with and so never warns; parse_sweep_args falls back to max_threads in that case.
std::string oversubscription_warning(std::span<const std::uint32_t> threads,
                                     std::uint32_t mask_cpus, pin_mode pin) {
  std::vector<std::uint32_t> over;
  for (const std::uint32_t n : threads) {
    if (mask_cpus > 0 && n > mask_cpus) over.push_back(n);
  }
  if (over.empty()) return "";
  // The wording follows how many of the requested counts are too high, not how many threads there
  // are. With 4 CPUs, the counts 1, 4 and 8 leave only 8 in `over`, which takes the singular; 8
  // and 16 take the plural.
  const bool one = over.size() == 1;
  std::string text = "--threads " +
                     ranges_text(std::span<const std::uint32_t>(over), ", ") +
                     (one ? " exceeds" : " exceed") + " the " +
                     std::to_string(mask_cpus) +
                     (mask_cpus == 1 ? " CPU" : " CPUs") +
                     " of this process's affinity mask: " +
                     (one ? "it oversubscribes" : "they oversubscribe");
  if (pin != pin_mode::none) text += ", and pinned threads reuse CPUs in order";
  return text;
}

namespace {

// The kernel names for --help, and one note per reason for the absent
// ones, naming the kernels it keeps out.
std::string kernels_help(std::span<const named_kernel> known) {
  std::string help = "comma-separated kernel names (default: all):";
  // A vector searched in order rather than a map, so the notes appear in the order in which their
  // reasons first occur in `known`.
  std::vector<std::pair<std::string_view, std::string>> absent;
  const char* separator = " ";
  for (const named_kernel& k : known) {
    if (k.fn != nullptr) {
      help += separator;
      help += k.name;
      separator = ", ";
      continue;
    }
    auto found = std::find_if(absent.begin(), absent.end(), [&](const auto& a) {
      return a.first == k.absent_because;
    });
    if (found == absent.end()) {
      absent.emplace_back(k.absent_because, std::string(k.name));
    } else {
      found->second += " and " + std::string(k.name);
    }
  }
  // The verb is chosen by looking for the joining word in the names, so a kernel name must not
  // contain " and " itself. Each reason has to read on after "is" as well as "are"; parse_kernels
  // puts it after "is" too.
  for (const auto& [because, names] : absent) {
    help += "\n(" + names +
            (names.find(" and ") != std::string::npos ? " are " : " is ") +
            std::string(because) + ")";
  }
  return help;
}

// `format` is assigned before the test, so it is null after a refusal and usable only when this
// returns true. The names in the error come from output_formats(), so they follow that table
// without a change here.
bool parse_format(std::string_view text, const output_format*& format,
                  std::string& error) {
  format = find_output_format(text);
  if (format != nullptr) return true;
  std::string names;
  for (const output_format& f : output_formats()) {
    names += names.empty() ? "" : ", ";
    names += f.name;
  }
  error = "--format: '" + std::string(text) + "' is not one of " + names;
  return false;
}

// Names must match exactly, in lower case, and `pin` keeps its value on a refusal. A new mode
// needs its name in this chain, in the error text and in the help of --pin.
bool parse_pin(std::string_view text, pin_mode& pin, std::string& error) {
  if (text == "cores") {
    pin = pin_mode::cores;
  } else if (text == "spread") {
    pin = pin_mode::spread;
  } else if (text == "none") {
    pin = pin_mode::none;
  } else {
    error = "--pin: '" + std::string(text) +
            "' is not one of cores, spread, none";
    return false;
  }
  return true;
}

bool parse_plot_file(std::string_view text, std::string& file,
                     std::string& error) {
  if (text.empty()) {
    error = "--plot: the file name is empty";
    return false;
  }
  // An empty result from plot_terminal_for marks an ending that it does not support, so that
  // function decides what is accepted. The message here and the help of --plot repeat the endings
  // by hand and have to follow it.
  if (plot_terminal_for(std::string(text)).empty()) {
    error = "--plot: '" + std::string(text) +
            "' does not end in .png, .svg or .pdf";
    return false;
  }
  file = text;
  return true;
}

// Makes a handler that copies the bounds but holds `target` by reference, so the target must
// outlive it. The value is read as 64 bits and then narrowed, so `high` has to fit in Count; check
// that before raising a bound.
template <class Count>
auto count_into(const char* option, std::uint64_t low, std::uint64_t high,
                Count& target) {
  return [=, &target](std::string_view text, std::string& error) {
    std::uint64_t value = 0;
    if (!parse_bounded(option, text, low, high, value, error)) return false;
    target = static_cast<Count>(value);
    return true;
  };
}

// The lifetime rule of count_into applies here as well. Both limits are allowed values, which is
// what lets --precision take 0 as a setting of its own.
auto real_into(const char* option, double low, double high, double& target) {
  return [=, &target](std::string_view text, std::string& error) {
    return parse_real(option, text, low, high, target, error);
  };
}

// A budget of 0 s would still run every count to its minimum of rounds
// and only then say that it overran: it is refused instead.
auto positive_real_into(const char* option, double high, double& target) {
  return [=, &target](std::string_view text, std::string& error) {
    double value = 0.0;
    if (!parse_real(option, text, 0.0, high, value, error)) return false;
    // parse_real includes its lower limit, so 0 gets this far and needs a test of its own. A
    // negative number has already been refused with the range message.
    if (value <= 0.0) {
      error = std::string(option) + ": '" + std::string(text) +
              "' is not above 0 (a time budget per thread count)";
      return false;
    }
    target = value;
    return true;
  };
}

// parsum-sweep's options, each applying itself to `parsed`. --help lists
// them from the same rows, with a throwaway `parsed`.
std::vector<command_option> sweep_option_rows(
    parsed_args& parsed, std::uint32_t max_threads,
    std::span<const named_kernel> known) {
  // The handlers capture these references, so `parsed` must stay alive and in place as long as a
  // handler can run. `known` is only a span, so the kernels behind it must live as long too.
  sweep_options& options = parsed.options;
  sweep_plan& plan = options.plan;
  // Makes a handler that records an action instead of a value. The rows using it also set
  // ends_parse, and parse_sweep_args returns on such an action before it looks at operands or
  // fills in defaults.
  const auto stop_with = [&parsed](parsed_args::action what) {
    return [&parsed, what](std::string_view, std::string&) {
      parsed.what = what;
      return true;
    };
  };
  // The help texts quote defaults by hand, so a default changed elsewhere has to be changed here
  // as well. The option strings passed to count_into and its siblings serve only the error
  // messages and should stay equal to long_name with its dashes.
  return {
      {.long_name = "kernels",
       .short_name = 'k',
       .value_name = "LIST",
       .help = kernels_help(known),
       .apply =
           [&plan, known](std::string_view text, std::string& error) {
             // Emptied first because parse_kernels appends: when --kernels is given twice, the
             // last list replaces the earlier one instead of joining it.
             plan.kernels.clear();
             return parse_kernels(text, known, plan.kernels, error);
           }},
      {.long_name = "threads",
       .short_name = 't',
       .value_name = "LIST",
       .help = "counts and ranges, e.g. 1,2,4 or 1-8 (default: 1, 2, 4, ... "
               "and the CPUs of the affinity mask)",
       .apply =
           [&plan, max_threads](std::string_view text, std::string& error) {
             // Emptied for the same reason as the kernels. This handler is the only user of
             // max_threads, so the help text does not depend on that number.
             plan.threads.clear();
             return parse_threads(text, max_threads, plan.threads, error);
           }},
      {.long_name = "repetitions",
       .value_name = "N",
       .help = "counted rounds per count, at least (default 6)",
       .apply = count_into("--repetitions", 1, 1000000, plan.repetitions)},
      {.long_name = "precision",
       .value_name = "P",
       .help = "go on until every interval's half-width is within P % of its "
               "median (default 5); 0 runs exactly N rounds",
       .apply = real_into("--precision", 0.0, 100.0, plan.precision_percent)},
      {.long_name = "max-time",
       .value_name = "S",
       .help = "time budget per thread count, in seconds, above 0 "
               "(default 20)",
       .apply = positive_real_into("--max-time", 1e6, plan.max_seconds)},
      {.long_name = "warmup",
       .value_name = "N",
       .help = "uncounted rounds first (default 1)",
       .apply = count_into("--warmup", 0, 1000000, plan.warmup)},
      {.long_name = "pin",
       .value_name = "MODE",
       .help = "cores: thread t on the t-th CPU of the affinity mask; "
               "spread: over last-level caches first, then cores; none: as "
               "the scheduler decides (default cores)",
       .apply =
           [&plan](std::string_view text, std::string& error) {
             return parse_pin(text, plan.pin, error);
           }},
      {.long_name = "elements",
       .short_name = 'n',
       .value_name = "LIST",
       .help = "array lengths: N, 2^K, lists (1000,2^20) and ranges of powers "
               "of two (2^10-2^28, or 2^10-2^28:4 for every factor of 4); "
               "default: from this machine's caches, one size in L2 (L1 "
               "where the L2 is no larger), one in L3, one beyond every L3 "
               "and 2^28 (1 GiB). "
               "With several sizes the sweep also fits "
               "each kernel's fixed cost and bandwidth and finds where it "
               "beats sum",
       .apply =
           [&plan](std::string_view text, std::string& error) {
             // No clear is needed here, since parse_size_list replaces the old list as a whole.
             return parse_size_list(text, plan.sizes, error);
           }},
      {.long_name = "min-sample-time",
       .value_name = "S",
       .help = "a sample shorter than S seconds times back-to-back calls "
               "instead (default 0.001)",
       .apply = real_into("--min-sample-time", 0.0, 10.0,
                          plan.min_sample_seconds)},
      {.long_name = "retakes",
       .value_name = "K",
       .help = "take a counted sample again, up to K times, where steal, a "
               "thread's wait for a CPU, a migration or a timed-out quiet "
               "wait disturbed it; every disturbed sample stays in the JSON "
               "(default 0: only recorded)",
       .apply = count_into("--retakes", 0, 100, plan.retakes)},
      {.long_name = "csv",
       .value_name = "DIR",
       .help = "write DIR/<kernel>.csv for each kernel (with several sizes "
               "DIR/<kernel>_<elements>.csv, and DIR/cost_model.csv)",
       .apply =
           [&options](std::string_view text, std::string& error) {
             // The text is stored even when it is empty, but the false return then reports the
             // option as refused. --report and --json below work in the same way.
             if (text.empty()) error = "--csv: the directory name is empty";
             options.csv_dir = text;
             return !text.empty();
           }},
      {.long_name = "plot",
       .value_name = "FILE",
       .help = "draw speedup and GB/s against threads, or GB/s against size "
               "with several sizes (needs gnuplot); FILE ends in .png, .svg "
               "or .pdf; its data and script go beside it as FILE.dat and "
               "FILE.gp (missing directories are created, as for --csv); to "
               "re-render: gnuplot -c FILE.gp FILE.dat IMAGE \"TITLE\"",
       .apply =
           [&options](std::string_view text, std::string& error) {
             return parse_plot_file(text, options.plot_file, error);
           }},
      {.long_name = "report",
       .value_name = "FILE",
       .help = "after the sweep, write the page of the run to FILE (.html): "
               "one offline file with the machine, what the run shows and the "
               "figures behind it, the plot (inline SVG, needs gnuplot) and "
               "the tables; from a saved run: parsum-sweep report SWEEP.json "
               "-o FILE.html",
       .apply =
           [&options](std::string_view text, std::string& error) {
             if (text.empty()) error = "--report: the file name is empty";
             options.report_file = text;
             return !text.empty();
           }},
      {.long_name = "json",
       .value_name = "FILE",
       .help = "after the sweep, write the JSON of --format json to FILE as "
               "well, beside the table (or any --format) on stdout; "
               "parsum-sweep show FILE prints the table again",
       .apply =
           [&options](std::string_view text, std::string& error) {
             if (text.empty()) error = "--json: the file name is empty";
             options.json_file = text;
             return !text.empty();
           }},
      {.long_name = "format",
       .short_name = 'f',
       .value_name = "F",
       .help = "stdout as table, csv, json, benchmark-json (Google "
               "Benchmark's JSON shape, for CI dashboards) or html (the "
               "page of --report) (default table)",
       .apply =
           [&options](std::string_view text, std::string& error) {
             return parse_format(text, options.format, error);
           }},
      {.long_name = "counters",
       .value_name = "LIST",
       .value = option_value::optional,
       .help = counters_help(),
       .apply =
           [&plan](std::string_view text, std::string& error) {
             // This handler and the two after it are given the same plan.counters object. A parser
             // that reset the whole object would lose what the other two options had set.
             return parse_counter_list(text, plan.counters, error);
           }},
      {.long_name = "counter-scope",
       .value_name = "S",
       .help = "thread: every thread of this process (default); cpu: "
               "everything on the pinned CPUs (root or perf_event_paranoid "
               "<= 0); either falls back to the other",
       .apply =
           [&plan](std::string_view text, std::string& error) {
             return parse_counter_scope(text, plan.counters, error);
           }},
      {.long_name = "counter-workers",
       .value_name = "W",
       .help = "in the thread scope, how the threads a call starts are "
               "counted: inherit (default), the counters of the thread "
               "starting them; hook, each thread-library worker opens its "
               "own and nothing is inherited (docs/counters.md)",
       .apply =
           [&plan](std::string_view text, std::string& error) {
             return parse_counter_workers(text, plan.counters, error);
           }},
      {.long_name = "help",
       .short_name = 'h',
       .value = option_value::none,
       .help = "show this help",
       .apply = stop_with(parsed_args::action::help),
       .ends_parse = true},
      {.long_name = "explain",
       .value = option_value::none,
       .help = "say what each column of the table means, what good and bad "
               "values look like, and how the marks read",
       .apply = stop_with(parsed_args::action::explain),
       .ends_parse = true},
      {.long_name = "version",
       .short_name = 'V',
       .value = option_value::none,
       .help = "show the version",
       .apply = stop_with(parsed_args::action::version),
       .ends_parse = true},
  };
}

}  // namespace

// For callers that describe the options without parsing any: the rows keep their names and help,
// but `apply` is null and must not be called. The 1 for max_threads shows up nowhere, since only
// the dropped --threads handler holds it.
std::vector<command_option> sweep_option_shapes(
    std::span<const named_kernel> known) {
  parsed_args unused;
  std::vector<command_option> rows = sweep_option_rows(unused, 1, known);
  // The handlers would write to `unused`, which ends here.
  for (command_option& row : rows) row.apply = nullptr;
  return rows;
}

// The rows exist only within the return expression, while `unused` is still alive, so their
// handlers need no clearing as in sweep_option_shapes. Kernel names come from `known`; the prose
// around the listing, exit statuses included, is fixed text and has to be kept in step with the
// program.
std::string sweep_usage(std::span<const named_kernel> known) {
  parsed_args unused;
  return "usage: parsum-sweep [options]\n"
         "       parsum-sweep compare [options] OLD.json NEW.json (see\n"
         "       parsum-sweep compare --help)\n"
         "       parsum-sweep plot SWEEP.json --plot FILE (see\n"
         "       parsum-sweep plot --help)\n"
         "       parsum-sweep report SWEEP.json -o FILE.html (see\n"
         "       parsum-sweep report --help)\n"
         "       parsum-sweep show SWEEP.json (the table of a saved run)\n"
         "       parsum-sweep ab OLD NEW [options] (two builds in alternating\n"
         "       processes; see parsum-sweep ab --help)\n"
         "Times the summation kernels over a range of thread counts, checks\n"
         "every result, and reports per kernel and count the share of a\n"
         "read-bandwidth reference (% ceiling) and the speedup over the\n"
         "sequential sum, both taken per round against runs of the same\n"
         "round, as medians with 95 % confidence intervals. The intervals\n"
         "are distribution-free, from binomial order statistics: they need\n"
         "6 rounds, and with fewer they are the full range at a lower\n"
         "confidence. GB/s comes from the median time, GB = 10^9 bytes.\n"
         "% static is the same share against the static-division read: the\n"
         "kernels' own block division with the reference's loop, the limit\n"
         "of a statically divided kernel. % ceiling is given for memory-sized\n"
         "arrays only: in cache the reference is no ceiling. --explain says\n"
         "what each column of the table means.\n"
         "\n" +
         option_listing(sweep_option_rows(unused, 1, known)) +
         "\n"
         "An option given twice takes its last value; a long option may be\n"
         "shortened to any prefix no other one begins with (--thr for\n"
         "--threads).\n"
         "Exit status: 0 done; 1 a wrong result, or a failure to allocate, to\n"
         "start a thread or to write; 2 a usage error or any other refusal\n"
         "before measuring (an array larger than memory, a --csv or --plot\n"
         "path that cannot be written).\n";
}

// Reports its outcome in `what`, with `error` filled in for usage_error, and leaves printing and
// exiting to the caller. The plan is complete only if `what` is still `run` on return; on the
// early returns the defaults are missing.
parsed_args parse_sweep_args(int argc, char* const argv[],
                             std::uint32_t max_threads, std::uint32_t mask_cpus,
                             std::span<const named_kernel> known,
                             std::span<const std::uint64_t> default_elements) {
  parsed_args parsed;
  std::vector<std::string> operands;
  // The handlers write into `parsed` while this statement runs. The rows are a temporary that is
  // destroyed at its end, before `parsed` is returned.
  if (!scan_options(argc, argv, sweep_option_rows(parsed, max_threads, known),
                    operands, parsed.error)) {
    parsed.what = parsed_args::action::usage_error;
    return parsed;
  }
  // Comes before the operand check, so a request such as --help is answered even if a stray
  // argument was collected.
  if (parsed.what != parsed_args::action::run) return parsed;
  if (!operands.empty()) {
    parsed.what = parsed_args::action::usage_error;
    parsed.error = "unexpected argument '" + operands.front() + "'";
    return parsed;
  }
  sweep_plan& plan = parsed.options.plan;
  // An empty list stands for an option that was not given. Kernels with a null fn are skipped here
  // and refused by parse_kernels, so either way the list holds only kernels that have a function
  // to call.
  if (plan.kernels.empty()) {
    std::copy_if(known.begin(), known.end(), std::back_inserter(plan.kernels),
                 [](const named_kernel& k) { return k.fn != nullptr; });
  }
  if (plan.threads.empty()) {
    // The smaller of the two limits applies: 4 CPUs in the mask and a max_threads of 16 give 1, 2,
    // 4. An explicit --threads may go beyond the mask, up to max_threads.
    plan.threads = default_thread_counts(
        mask_cpus == 0 ? max_threads : std::min(mask_cpus, max_threads));
  }
  if (plan.sizes.empty()) {
    plan.sizes.assign(default_elements.begin(), default_elements.end());
  }
  // Called last so that it receives the final kernels, threads and sizes, whether typed or filled
  // in above.
  add_fixed_cost_probe(plan);
  return parsed;
}

}  // namespace parsum
