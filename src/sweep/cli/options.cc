#include "parsum/sweep/cli/options.h"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <sstream>
#include <string_view>

#include "parsum/sweep/cli/counts.h"
#include "parsum/sweep/output/plot.h"
#include "parsum/work/data_set.h"
#include "util/text.h"

namespace parsum {
namespace {

// Sets `error` and returns false on a bad list.
bool parse_threads(std::string_view text, std::uint32_t max_threads,
                   std::vector<std::uint32_t>& threads, std::string& error) {
  for (std::string_view item : split(text, ',')) {
    const auto dash = item.find('-');
    std::uint64_t low = 0, high = 0;
    const count_status low_status = parse_count(item.substr(0, dash), low);
    const count_status high_status =
        dash == std::string_view::npos
            ? low_status
            : parse_count(item.substr(dash + 1), high);
    if (dash == std::string_view::npos) high = low;
    if (low_status == count_status::malformed ||
        high_status == count_status::malformed) {
      error = "--threads: '" + std::string(item) +
              "' is not a count or a range like 1-8";
      return false;
    }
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
    for (std::uint64_t n = low; n <= high; ++n) {
      threads.push_back(static_cast<std::uint32_t>(n));
    }
  }
  std::sort(threads.begin(), threads.end());
  threads.erase(std::unique(threads.begin(), threads.end()), threads.end());
  return true;
}

bool parse_kernels(std::string_view text, std::span<const named_kernel> all,
                   std::vector<named_kernel>& kernels, std::string& error) {
  for (std::string_view name : split(text, ',')) {
    name = trimmed(name);
    if (name.empty()) {
      error = "--kernels: an empty name in '" + std::string(text) + "'";
      return false;
    }
    const auto found = std::find_if(
        all.begin(), all.end(), [&](const auto& k) { return k.name == name; });
    if (found != all.end() && found->fn == nullptr) {
      error = "--kernels: " + std::string(name) + " is " +
              std::string(found->absent_because);
      return false;
    }
    if (found == all.end()) {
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
    if (std::find_if(kernels.begin(), kernels.end(), [&](const auto& k) {
          return k.name == name;
        }) == kernels.end()) {
      kernels.push_back(*found);
    }
  }
  return true;
}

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

// Levenshtein distance over ASCII case-folded characters, two rows at a
// time.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  const auto fold = [](char c) {
    return std::tolower(static_cast<unsigned char>(c));
  };
  std::vector<std::size_t> previous(b.size() + 1);
  std::vector<std::size_t> current(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t substitute =
          previous[j - 1] + (fold(a[i - 1]) == fold(b[j - 1]) ? 0 : 1);
      current[j] = std::min({substitute, previous[j] + 1, current[j - 1] + 1});
    }
    std::swap(previous, current);
  }
  return previous[b.size()];
}

// "3-15" for three or more consecutive counts, else the counts one by one.
std::string count_list_text(std::span<const std::uint32_t> counts) {
  std::string text;
  for (std::size_t i = 0; i < counts.size();) {
    std::size_t last = i;
    while (last + 1 < counts.size() && counts[last + 1] == counts[last] + 1) {
      ++last;
    }
    text += text.empty() ? "" : ", ";
    if (last >= i + 2) {
      text += std::to_string(counts[i]) + "-" + std::to_string(counts[last]);
      i = last + 1;
    } else {
      text += std::to_string(counts[i]);
      ++i;
    }
  }
  return text;
}

bool parse_real(const char* option, std::string_view text, double low,
                double high, double& out, std::string& error) {
  double value = 0.0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || !(value >= low) ||
      !(value <= high)) {
    std::ostringstream range;
    range << low << " to " << high;
    error = std::string(option) + ": '" + std::string(text) +
            "' is not a number from " + range.str();
    return false;
  }
  out = value;
  return true;
}

enum option_id {
  kKernels = 'k',
  kThreads = 't',
  kRepetitions = 'r',
  kWarmup = 'w',
  kElements = 'n',
  kCsv = 'c',
  kPlot = 'p',
  kFormat = 'f',
  kPin = 'P',
  kPrecision = 'e',
  kMaxTime = 'm',
  kMinSample = 's',
  kHelp = 'h',
  kVersion = 'V',
};

}  // namespace

std::vector<std::uint32_t> default_thread_counts(std::uint32_t cpus) {
  std::vector<std::uint32_t> counts;
  for (std::uint32_t n = 1; n < cpus; n *= 2) counts.push_back(n);
  counts.push_back(cpus);
  return counts;
}

std::string oversubscription_warning(std::span<const std::uint32_t> threads,
                                     std::uint32_t mask_cpus, pin_mode pin) {
  std::vector<std::uint32_t> over;
  for (const std::uint32_t n : threads) {
    if (mask_cpus > 0 && n > mask_cpus) over.push_back(n);
  }
  if (over.empty()) return "";
  const bool one = over.size() == 1;
  std::string text = "--threads " + count_list_text(over) +
                     (one ? " exceeds" : " exceed") + " the " +
                     std::to_string(mask_cpus) +
                     (mask_cpus == 1 ? " CPU" : " CPUs") +
                     " of this process's affinity mask: " +
                     (one ? "it oversubscribes" : "they oversubscribe");
  if (pin != pin_mode::none) text += ", and pinned threads reuse CPUs in order";
  return text;
}

std::string_view nearest_name(std::string_view typed,
                              std::span<const std::string_view> names) {
  // A name that holds what was typed is the likeliest meaning of a short
  // part of it ("tbb"), when only one does; shorter parts say too little.
  if (typed.size() >= 3) {
    std::string_view holder;
    std::size_t holders = 0;
    for (const std::string_view name : names) {
      if (name.find(typed) != std::string_view::npos) {
        holder = name;
        ++holders;
      }
    }
    if (holders == 1) return holder;
  }
  std::string_view nearest;
  std::size_t nearest_distance = 0;
  for (const std::string_view name : names) {
    const std::size_t distance = edit_distance(typed, name);
    if (distance > std::max<std::size_t>(2, name.size() / 3)) continue;
    if (nearest.empty() || distance < nearest_distance) {
      nearest = name;
      nearest_distance = distance;
    }
  }
  return nearest;
}

std::string sweep_usage(std::span<const named_kernel> known) {
  // One note per reason, naming the kernels it keeps out.
  std::vector<std::pair<std::string_view, std::string>> absent;
  for (const named_kernel& k : known) {
    if (k.fn != nullptr) continue;
    auto found = std::find_if(absent.begin(), absent.end(), [&](const auto& a) {
      return a.first == k.absent_because;
    });
    if (found == absent.end()) {
      absent.emplace_back(k.absent_because, std::string(k.name));
    } else {
      found->second += " and " + std::string(k.name);
    }
  }
  std::string absent_note;
  for (const auto& [because, names] : absent) {
    absent_note += "                      (" + names + " " +
                   (names.find(" and ") != std::string::npos ? "are " : "is ") +
                   std::string(because) + ")\n";
  }
  // Wrapped under the option's text, as the rest of the help is.
  std::string names;
  std::size_t line = 0;
  std::vector<std::string_view> built;
  for (const named_kernel& k : known) {
    if (k.fn != nullptr) built.push_back(k.name);
  }
  for (std::size_t i = 0; i < built.size(); ++i) {
    std::string item(built[i]);
    if (i + 1 < built.size()) item += ',';
    if (line > 0 && line + 1 + item.size() > 50) {
      names += "\n                      ";
      line = 0;
    } else if (line > 0) {
      names += ' ';
      ++line;
    }
    names += item;
    line += item.size();
  }
  return "usage: parsum-sweep [options]\n"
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
         "arrays only: in cache the reference is no ceiling.\n"
         "\n"
         "  -k, --kernels LIST  comma-separated kernel names (default: all):\n"
         "                      " + names + "\n" + absent_note +
         "  -t, --threads LIST  counts and ranges, e.g. 1,2,4 or 1-8\n"
         "                      (default: 1, 2, 4, ... and the CPUs of the\n"
         "                      affinity mask)\n"
         "  --repetitions N     counted rounds per count, at least (default 5)\n"
         "  --precision P       go on until every interval's half-width is\n"
         "                      within P % of its median (default 2); 0 runs\n"
         "                      exactly N rounds\n"
         "  --max-time S        time budget per thread count, in seconds\n"
         "                      (default 10)\n"
         "  --warmup N          uncounted rounds first (default 1)\n"
         "  --pin MODE          cores: thread t on the t-th CPU of the\n"
         "                      affinity mask; spread: over last-level\n"
         "                      caches first, then cores; none: as the\n"
         "                      scheduler decides (default cores)\n"
         "  -n, --elements LIST array lengths: N, 2^K, lists (1000,2^20) and\n"
         "                      ranges of powers of two (2^10-2^28, or\n"
         "                      2^10-2^28:4 for every factor of 4); default\n"
         "                      2^28 (1 GiB). With several sizes the sweep\n"
         "                      also fits each kernel's fixed cost and\n"
         "                      bandwidth and finds where it beats sum\n"
         "  --min-sample-time S a sample shorter than S seconds times\n"
         "                      back-to-back calls instead (default 0.001)\n"
         "  --csv DIR           write DIR/<kernel>.csv for each kernel (with\n"
         "                      several sizes DIR/<kernel>_<elements>.csv,\n"
         "                      and DIR/cost_model.csv)\n"
         "  --plot FILE         draw speedup and GB/s against threads, or GB/s\n"
         "                      against size with several sizes (needs\n"
         "                      gnuplot); FILE ends in .png, .svg or .pdf;\n"
         "                      its data and script go beside it as\n"
         "                      FILE.dat and FILE.gp; to re-render:\n"
         "                      gnuplot -c FILE.gp FILE.dat IMAGE \"TITLE\"\n"
         "  -f, --format F      stdout as table, csv or json (default table)\n"
         "  -h, --help          show this help\n"
         "  -V, --version       show the version\n"
         "\n"
         "An option given twice takes its last value.\n"
         "Exit status: 0 done; 1 a wrong result, or a failure to allocate, to\n"
         "start a thread or to write; 2 a usage error.\n";
}

parsed_args parse_sweep_args(int argc, char* const argv[],
                             std::uint32_t max_threads, std::uint32_t mask_cpus,
                             std::span<const named_kernel> known) {
  static const option long_options[] = {
      {"kernels", required_argument, nullptr, kKernels},
      {"threads", required_argument, nullptr, kThreads},
      {"repetitions", required_argument, nullptr, kRepetitions},
      {"warmup", required_argument, nullptr, kWarmup},
      {"elements", required_argument, nullptr, kElements},
      {"csv", required_argument, nullptr, kCsv},
      {"plot", required_argument, nullptr, kPlot},
      {"format", required_argument, nullptr, kFormat},
      {"pin", required_argument, nullptr, kPin},
      {"precision", required_argument, nullptr, kPrecision},
      {"max-time", required_argument, nullptr, kMaxTime},
      {"min-sample-time", required_argument, nullptr, kMinSample},
      {"help", no_argument, nullptr, kHelp},
      {"version", no_argument, nullptr, kVersion},
      {nullptr, 0, nullptr, 0},
  };
  parsed_args parsed;
  sweep_options& options = parsed.options;
  sweep_plan& plan = options.plan;
  auto fail = [&](std::string message) {
    parsed.what = parsed_args::action::usage_error;
    parsed.error = std::move(message);
    return parsed;
  };

  // getopt_long keeps its state in globals: 0 restarts it from scratch, so
  // the parser can be called more than once in a process. ':' first makes
  // it report problems through its return value instead of printing them.
  optind = 0;
  opterr = 0;
  std::uint64_t number = 0;
  std::string error;
  for (;;) {
    const int id =
        getopt_long(argc, argv, ":hVk:t:n:f:", long_options, nullptr);
    if (id == -1) break;
    switch (id) {
      case kKernels:
        plan.kernels.clear();
        if (!parse_kernels(optarg, known, plan.kernels, error)) {
          return fail(error);
        }
        break;
      case kThreads:
        plan.threads.clear();
        if (!parse_threads(optarg, max_threads, plan.threads, error)) {
          return fail(error);
        }
        break;
      case kRepetitions:
        if (!parse_bounded("--repetitions", optarg, 1, 1000000, number,
                           error)) {
          return fail(error);
        }
        plan.repetitions = static_cast<std::uint32_t>(number);
        break;
      case kWarmup:
        if (!parse_bounded("--warmup", optarg, 0, 1000000, number, error)) {
          return fail(error);
        }
        plan.warmup = static_cast<std::uint32_t>(number);
        break;
      case kElements:
        if (!parse_size_list(optarg, plan.sizes, error)) {
          return fail(error);
        }
        break;
      case kCsv:
        if (*optarg == '\0') return fail("--csv: the directory name is empty");
        options.csv_dir = optarg;
        break;
      case kPlot:
        if (*optarg == '\0') return fail("--plot: the file name is empty");
        if (plot_terminal_for(optarg).empty()) {
          return fail("--plot: '" + std::string(optarg) +
                      "' does not end in .png, .svg or .pdf");
        }
        options.plot_file = optarg;
        break;
      case kFormat: {
        options.format = find_output_format(optarg);
        if (options.format == nullptr) {
          std::string names;
          for (const output_format& f : output_formats()) {
            names += names.empty() ? "" : ", ";
            names += f.name;
          }
          return fail("--format: '" + std::string(optarg) +
                      "' is not one of " + names);
        }
        break;
      }
      case kPin: {
        const std::string_view pin = optarg;
        if (pin == "cores") {
          plan.pin = pin_mode::cores;
        } else if (pin == "spread") {
          plan.pin = pin_mode::spread;
        } else if (pin == "none") {
          plan.pin = pin_mode::none;
        } else {
          return fail("--pin: '" + std::string(pin) +
                      "' is not one of cores, spread, none");
        }
        break;
      }
      case kPrecision:
        if (!parse_real("--precision", optarg, 0.0, 100.0,
                        plan.precision_percent, error)) {
          return fail(error);
        }
        break;
      case kMaxTime:
        if (!parse_real("--max-time", optarg, 0.0, 1e6, plan.max_seconds,
                        error)) {
          return fail(error);
        }
        break;
      case kMinSample:
        if (!parse_real("--min-sample-time", optarg, 0.0, 10.0,
                        plan.min_sample_seconds, error)) {
          return fail(error);
        }
        break;
      case kHelp:
        parsed.what = parsed_args::action::help;
        return parsed;
      case kVersion:
        parsed.what = parsed_args::action::version;
        return parsed;
      case ':':
        return fail(std::string(argv[optind - 1]) + " needs a value");
      default:
        return fail("unknown option '" + std::string(argv[optind - 1]) + "'");
    }
  }
  if (optind < argc) {
    return fail("unexpected argument '" + std::string(argv[optind]) + "'");
  }
  if (plan.kernels.empty()) {
    std::copy_if(known.begin(), known.end(), std::back_inserter(plan.kernels),
                 [](const named_kernel& k) { return k.fn != nullptr; });
  }
  if (plan.threads.empty()) {
    plan.threads = default_thread_counts(
        mask_cpus == 0 ? max_threads : std::min(mask_cpus, max_threads));
  }
  if (plan.sizes.empty()) plan.sizes = {data_size};
  add_fixed_cost_probe(plan);
  return parsed;
}

}  // namespace parsum
