#include "parsum/ab/ab_program.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "ab/child_process.h"
#include "parsum/common/diagnostics.h"
#include "parsum/common/files.h"
#include "parsum/common/text.h"
#include "parsum/compare/sweep_file.h"
#include "parsum/kernels/production.h"
#include "parsum/machine/topology.h"
#include "parsum/sweep/cli/options.h"
#include "parsum/sweep/output/output.h"
#include "parsum/sweep/output/plot.h"
#include "parsum/work/thread_budget.h"

namespace parsum {
namespace {

constexpr const char* kProgram = "parsum-sweep ab: ";
constexpr std::size_t kMostRuns = 1000;
// Analysed after an interrupt from this many complete pairs on: fewer give
// no interval at all.
constexpr std::size_t kFewestPairs = 2;

bool parse_count(const std::string& text, std::size_t& value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
      text.size() > 6) {
    return false;
  }
  value = std::stoul(text);
  return true;
}

bool parse_percent(const std::string& text, double& value) {
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return !text.empty() && *end == '\0' && std::isfinite(value) && value >= 0.0 &&
         value <= 1000.0;
}

double now_seconds() {
  return std::chrono::duration<double>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string default_directory_stem() {
  char name[64];
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::strftime(name, sizeof name, "ab-runs-%Y%m%d-%H%M%S", &utc);
  return name;
}

// "1 run", "2 runs".
std::string count_of(std::size_t n, const std::string& noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

// The program as it will be run: a name without a slash is looked up in
// the current directory, never on PATH, so that "ab parsum-sweep ..." does
// not measure whichever build PATH finds first.
std::string program_path(const std::string& given) {
  return given.find('/') == std::string::npos ? "./" + given : given;
}

// What a program is, from its --version; one line in `error` when it is
// not a parsum-sweep this reader can follow.
bool identify(const std::string& label, const std::string& path,
              program_identity& id, std::string& error) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec) ||
      access(path.c_str(), X_OK) != 0) {
    error = label + " " + printable(path, 200) +
            " is not an executable file";
    return false;
  }
  std::string output;
  const child_exit e = run_for_output({path, "--version"}, 10.0, output);
  const std::optional<program_identity> parsed =
      e.started && e.exited && e.status == 0 ? parse_version_text(output)
                                             : std::nullopt;
  if (!parsed) {
    error = label + " " + printable(path, 200) +
            " is not a parsum-sweep (its --version " +
            (e.started && e.exited && e.status == 0
                 ? "said '" + printable(output.substr(0, output.find('\n')), 60) + "'"
                 : "ended with " + e.text()) +
            ")";
    return false;
  }
  id = *parsed;
  if (id.schema != kSchemaVersion) {
    error = label + " " + printable(path, 200) + " writes " +
            (id.schema < 0 ? std::string("a JSON schema it does not name")
                           : "JSON schema " + std::to_string(id.schema)) +
            ", and this build reads schema " + std::to_string(kSchemaVersion) +
            ": their runs cannot be set side by side";
    return false;
  }
  return true;
}

// The sweep options as this build's parsum-sweep reads them, without
// measuring: a line a child would refuse is refused here, before any run
// or directory exists. Another build may take options this one does not,
// and the message says so.
std::optional<sweep_plan> check_sweep_args(const std::vector<std::string>& args,
                                           std::string& error) {
  std::vector<std::string> words{"parsum-sweep"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const auto mask = static_cast<std::uint32_t>(read_topology().size());
  const parsed_args parsed =
      parse_sweep_args(static_cast<int>(words.size()), argv.data(),
                       get_max_threads(), mask, kernel_catalogue());
  switch (parsed.what) {
    case parsed_args::action::run:
      return parsed.options.plan;
    case parsed_args::action::usage_error:
      error = "this build's parsum-sweep refuses the sweep options: " +
              parsed.error +
              " (if NEW is a newer build that takes them, run NEW's own ab)";
      return std::nullopt;
    case parsed_args::action::help:
    case parsed_args::action::explain:
    case parsed_args::action::version:
      break;
  }
  error = "this build's parsum-sweep reads the sweep options as a request "
          "for its help, guide or version, not a run: the runs would write no "
          "JSON";
  return std::nullopt;
}

// The time one run should take, before any has run: the start and the
// filling of the array, then at each count and size the larger of the
// budget's share and the rounds a cell runs whatever the budget (its
// calibration, about two rounds, the warm-up and the minimum rounds), and
// the counted rounds. A round runs every kernel, skeleton and reference
// once, each on the whole size at a rate below their mean (a round of
// 1 GiB took 1.4 to 1.9 s on the development machine, 10 to 12 GB/s per
// entrant), so that the estimate errs long.
std::optional<double> budget_per_run(const sweep_plan& plan) {
  // --precision 0 runs its rounds whatever they take: no budget bounds it.
  if (plan.precision_percent <= 0.0) return std::nullopt;
  constexpr double kBytesPerSecond = 8e9;  // per entrant of a round
  constexpr double kQuietWait = 2e-3;      // before every sample
  double entrants = 4.0;  // the references and the baseline
  for (const named_kernel& k : plan.kernels) entrants += k.skeleton ? 2.0 : 1.0;
  const std::vector<std::uint64_t> sizes = plan.measured_sizes();
  const double share =
      plan.max_seconds / static_cast<double>(std::max<std::size_t>(sizes.size(), 1));
  double per_count = 0.0;
  for (const std::uint64_t elements : sizes) {
    const double sample = std::max(
        2.0 * plan.min_sample_seconds,
        static_cast<double>(elements) * 4.0 / kBytesPerSecond);
    const double round = entrants * (sample + kQuietWait);
    per_count += std::max(share, (2.0 + plan.warmup + plan.repetitions) * round);
    if (plan.counters.on) per_count += plan.repetitions * round;
  }
  const double start = 1.0 + static_cast<double>(plan.largest_size()) * 4.0 / 1e9;
  return static_cast<double>(plan.threads.size()) * per_count + start;
}

struct run_record {
  ab_slot slot;
  std::string json_path, err_path;
  bool ok = false;
  sweep_file file;
};

const char* side_name(ab_side s) {
  return s == ab_side::old_program ? "OLD" : "NEW";
}

// A named --dir: made if missing and writable (prepare_directory), and
// holding no runs of an earlier session, whose pairs would mix with these.
bool prepare_run_directory(const std::string& dir, std::string& error) {
  if (!prepare_directory(dir, error)) {
    error = "--dir: " + printable(error, 300);
    return false;
  }
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.path().filename().string().starts_with("run-")) {
      error = "--dir: " + printable(dir, 200) +
              " already holds runs; name a new directory";
      return false;
    }
  }
  return true;
}

int draw(const std::string& plot_file, const sweep_comparison& c,
         std::ostream& err) {
  const plot_files plot = plot_files_for(plot_file);
  std::string error;
  if (!write_forest_plot_inputs(plot, c, error)) {
    err << kProgram << "--plot: " << error << "\n";
    return 1;
  }
  std::string note;
  if (render_plot(plot, forest_plot_title(c), note, error)) {
    write_note(err, note);
    return 0;
  }
  err << kProgram << "--plot: " << error << "\n";
  return 1;
}

int analyse_runs(const std::vector<run_record>& records,
                 const ab_options& options, const std::string& dir,
                 double elapsed, std::ostream& err, std::ostream& out);

// The runs a session kept: run-KK-old.json and run-KK-new.json, their
// pairs from the schedule of as many runs as the directory holds.
int analyse_kept(const ab_options& options, std::ostream& out,
                 std::ostream& err) {
  const std::string& dir = options.analyse_dir;
  std::size_t total = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("run-") && name.ends_with(".json")) ++total;
  }
  if (ec || total == 0) {
    err << kProgram << "--analyse: " << printable(dir, 200)
        << " holds no runs (run-KK-old.json, run-KK-new.json)\n";
    return 2;
  }
  const std::vector<ab_slot> schedule = abba_schedule((total + 1) / 2);
  std::vector<run_record> records;
  for (std::size_t k = 0; k < schedule.size(); ++k) {
    run_record r;
    r.slot = schedule[k];
    char stem[48];
    std::snprintf(stem, sizeof stem, "run-%02zu-%s.json", k + 1,
                  r.slot.side == ab_side::old_program ? "old" : "new");
    r.json_path = (std::filesystem::path(dir) / stem).string();
    std::string error;
    if (!std::filesystem::exists(r.json_path, ec)) continue;
    if (!read_sweep_file(r.json_path, r.file, error)) {
      err << kProgram << printable(r.json_path, 200) << ": "
          << printable(error, 200) << " (left out)\n";
      continue;
    }
    r.ok = true;
    records.push_back(std::move(r));
  }
  ab_options again = options;
  again.runs = (total + 1) / 2;
  return analyse_runs(records, again, dir, 0.0, err, out);
}

}  // namespace

std::string make_new_directory(const std::string& stem, std::string& error) {
  constexpr int kMostTries = 1000;
  for (int k = 1; k <= kMostTries; ++k) {
    const std::string name = k == 1 ? stem : stem + "-" + std::to_string(k);
    std::error_code ec;
    // create_directory is atomic: true only for the session that made it,
    // so two sessions started in the same second never share one.
    if (std::filesystem::create_directory(name, ec)) return name;
    if (ec) {
      error = "--dir: cannot create " + printable(name, 200) + " (" +
              ec.message() + ")";
      return "";
    }
  }
  error = "--dir: " + printable(stem, 200) + " and " +
          std::to_string(kMostTries - 1) +
          " numbered ones exist; name a new directory";
  return "";
}

parsed_ab_args parse_ab_args(int argc, char* const argv[]) {
  parsed_ab_args parsed;
  ab_options& o = parsed.options;
  auto fail = [&parsed](std::string error) {
    parsed.what = parsed_ab_args::action::usage_error;
    parsed.error = std::move(error);
    return parsed;
  };
  std::vector<std::string> operands;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      parsed.what = parsed_ab_args::action::help;
      return parsed;
    }
    // ab's own options, exactly (a sweep option may be shortened, so ab's
    // are never taken by prefix); "--opt=value" or "--opt value".
    std::string name = arg, value;
    bool inline_value = false;
    if (arg.starts_with("--") && arg.find('=') != std::string::npos) {
      name = arg.substr(0, arg.find('='));
      value = arg.substr(arg.find('=') + 1);
      inline_value = true;
    }
    const bool takes_value = name == "--runs" || name == "--dir" ||
                             name == "--analyse" ||
                             name == "--threshold" || name == "--format" ||
                             name == "-f" || name == "--plot";
    if (takes_value) {
      if (!inline_value) {
        if (i + 1 >= argc) return fail(name + " needs a value");
        value = argv[++i];
      }
      if (name == "--runs") {
        if (!parse_count(value, o.runs) || o.runs < 1 || o.runs > kMostRuns) {
          return fail("--runs takes a count from 1 to " +
                      std::to_string(kMostRuns) + ", not '" + value + "'");
        }
      } else if (name == "--analyse") {
        if (value.empty()) return fail("--analyse needs a directory");
        o.analyse_dir = value;
      } else if (name == "--dir") {
        if (value.empty()) return fail("--dir needs a directory");
        o.directory = value;
      } else if (name == "--threshold") {
        if (!parse_percent(value, o.settings.threshold_percent)) {
          return fail("--threshold takes a percentage from 0 to 1000, not '" +
                      value + "'");
        }
      } else if (name == "--format" || name == "-f") {
        o.format = find_compare_format(value);
        if (o.format == nullptr) {
          return fail("--format takes table, csv or json, not '" + value + "'");
        }
      } else {
        if (value.empty()) return fail("--plot needs a file");
        o.plot_file = value;
      }
      continue;
    }
    if (arg == "--fail-on-regression") {
      o.fail_on_regression = true;
      continue;
    }
    if (name.starts_with("--csv")) {
      return fail("--csv is not taken: every run's JSON is kept in --dir, "
                  "from which compare or a sweep's outputs can be had");
    }
    if (operands.size() < 2 && !arg.starts_with("-")) {
      operands.push_back(arg);
      continue;
    }
    if (operands.size() < 2) {
      return fail("OLD and NEW, two parsum-sweep programs, come first, "
                  "before '" + arg + "'");
    }
    o.sweep_args.push_back(arg);
  }
  if (!o.analyse_dir.empty()) {
    if (!operands.empty() || !o.sweep_args.empty()) {
      return fail("--analyse takes no programs and no sweep options");
    }
    return parsed;
  }
  if (operands.size() < 2) {
    return fail("needs two parsum-sweep programs, OLD and NEW");
  }
  o.old_program = operands[0];
  o.new_program = operands[1];
  return parsed;
}

std::string ab_usage() {
  return "usage: parsum-sweep ab OLD NEW [options] [sweep options]\n"
         "Runs two parsum-sweep programs (two builds) in alternating\n"
         "processes, A B B A A B ..., N of each, with the same sweep options\n"
         "and placement, keeps every run's JSON, and judges each point on\n"
         "the process pairs: per pair the ratio NEW/OLD of the point's median\n"
         "time, then the median over the pairs with a 95 % distribution-free\n"
         "interval (binomial order statistics; 6 pairs are the fewest that\n"
         "give one). A verdict, slower or faster, needs the whole interval\n"
         "beyond the threshold. The share of the design's reference and the\n"
         "speedup are given beside it, the same way. Whatever the machine\n"
         "does between processes hits both sides alike; within one process\n"
         "rounds are not independent samples of the machine.\n"
         "\n"
         "  --runs N             runs of each program (default 6)\n"
         "  --dir DIR            where the runs' JSON go (default a new\n"
         "                       ab-runs-<UTC date-time>, -2, -3 ... added\n"
         "                       when taken); a named one must hold no runs\n"
         "  --threshold P        percent beyond which a change is a verdict\n"
         "                       (default 10)\n"
         "  --fail-on-regression exit 1 when a point is slower\n"
         "  -f, --format F       table, csv or json (default table)\n"
         "  --plot FILE          a forest plot of the pairs (needs gnuplot)\n"
         "  --analyse DIR        run nothing: analyse the runs kept in DIR\n"
         "                       anew (parsum-sweep ab --analyse DIR [options])\n"
         "  -h, --help           show this help\n"
         "Every other argument is a sweep option, given to both programs\n"
         "(--format json is added; --csv is refused). They are checked first\n"
         "with this build's sweep parser: one it refuses stops ab before\n"
         "anything runs (a newer NEW with new options needs NEW's own ab).\n"
         "\n"
         "OLD and NEW are paths (a bare name means ./NAME). Before anything\n"
         "runs, both are asked for --version; a program that is not a\n"
         "parsum-sweep, one that writes another JSON schema, and two\n"
         "programs without a common kernel are refused. A run that fails is\n"
         "named with its exit status and last line; the others are kept.\n"
         "Ctrl-C stops after the current run, keeps the runs done and\n"
         "analyses them when two pairs or more are complete.\n"
         "Exit status: 0 done; 1 slower under --fail-on-regression, a failure\n"
         "to write, or too few pairs; 2 a usage error, refused sweep options\n"
         "or a refused program (one line on stderr); 130 interrupted before\n"
         "two pairs.\n";
}

int ab_program(int argc, char* argv[], std::ostream& out, std::ostream& err) {
  const parsed_ab_args parsed = parse_ab_args(argc, argv);
  switch (parsed.what) {
    case parsed_ab_args::action::help:
      out << ab_usage();
      out.flush();
      return out ? 0 : 1;
    case parsed_ab_args::action::usage_error:
      err << kProgram << printable(parsed.error, 1000)
          << " (see parsum-sweep ab --help)\n";
      return 2;
    case parsed_ab_args::action::run:
      break;
  }
  const ab_options& options = parsed.options;
  if (!sweep_file_reader_available()) {
    err << kProgram << "this build has no JSON reader (nlohmann-json3-dev)\n";
    return 2;
  }
  if (!options.analyse_dir.empty()) return analyse_kept(options, out, err);
  std::string sweep_error;
  const std::optional<sweep_plan> plan =
      check_sweep_args(options.sweep_args, sweep_error);
  if (!plan) {
    err << kProgram << printable(sweep_error, 1000) << "\n";
    return 2;
  }
  const std::string paths[2] = {program_path(options.old_program),
                                program_path(options.new_program)};
  program_identity ids[2];
  for (int i = 0; i < 2; ++i) {
    if (std::string error; !identify(i == 0 ? "OLD" : "NEW", paths[i], ids[i], error)) {
      err << kProgram << error << "\n";
      return 2;
    }
  }
  const std::vector<std::string> common = common_kernels(ids[0], ids[1]);
  if (common.empty()) {
    err << kProgram << "OLD and NEW have no kernel in common, so no point "
        << "of one can be set beside the other\n";
    return 2;
  }
  if (!options.plot_file.empty() &&
      std::filesystem::is_directory(options.plot_file)) {
    err << kProgram << "--plot: " << printable(options.plot_file, 200)
        << " is a directory\n";
    return 2;
  }
  // A named directory must hold no runs; the default one is always new.
  std::string dir = options.directory, dir_error;
  if (dir.empty()) {
    dir = make_new_directory(default_directory_stem(), dir_error);
  } else if (!prepare_run_directory(dir, dir_error)) {
    dir.clear();
  }
  if (dir.empty()) {
    err << kProgram << dir_error << "\n";
    return 2;
  }

  const std::vector<ab_slot> schedule = abba_schedule(options.runs);
  const std::size_t total = schedule.size();
  const std::optional<double> per_run = budget_per_run(*plan);
  err << "ab: OLD " << printable(paths[0], 200) << " (" << printable(ids[0].version, 40)
      << "), NEW " << printable(paths[1], 200) << " ("
      << printable(ids[1].version, 40) << "); " << count_of(options.runs, "run")
      << " of each, alternating A B B A ...; runs kept in "
      << printable(dir, 200) << "\n";
  if (per_run) {
    err << "ab: estimated total " << duration_text(*per_run * static_cast<double>(total))
        << " (" << total << " runs of " << duration_text(*per_run)
        << " each, from the sweep's time budget; rounds on a busy machine can "
           "run past it)\n";
  } else {
    err << "ab: estimated total unknown until the first run (no time "
           "budget bounds the sweep under --precision 0); each run's line "
           "gives the time left\n";
  }

  catch_interrupts();
  std::vector<run_record> records;
  std::size_t failures[2] = {0, 0};
  const double start = now_seconds();
  for (std::size_t k = 0; k < total && !interrupted(); ++k) {
    run_record r;
    r.slot = schedule[k];
    const int side = r.slot.side == ab_side::old_program ? 0 : 1;
    char stem[48];
    std::snprintf(stem, sizeof stem, "run-%02zu-%s", k + 1,
                  side == 0 ? "old" : "new");
    r.json_path = (std::filesystem::path(dir) / (std::string(stem) + ".json")).string();
    r.err_path = (std::filesystem::path(dir) / (std::string(stem) + ".err")).string();
    std::string line = "ab: run " + std::to_string(k + 1) + " of " +
                       std::to_string(total) + ": " + side_name(r.slot.side) +
                       " (pair " + std::to_string(r.slot.pair + 1) + ")";
    if (k > 0) {
      const double each = (now_seconds() - start) / static_cast<double>(k);
      line += ", " + duration_text(each * static_cast<double>(total - k)) + " left";
    }
    err << line << "\n" << std::flush;
    std::vector<std::string> child{paths[side]};
    child.insert(child.end(), options.sweep_args.begin(), options.sweep_args.end());
    child.push_back("--format");
    child.push_back("json");
    const child_exit e = run_to_files(child, r.json_path, r.err_path);
    if (e.interrupted || interrupted()) {
      std::error_code ec;
      std::filesystem::remove(r.json_path, ec);
      err << "ab: interrupted during run " << k + 1 << "; its partial output "
          << "was removed, the runs before it are kept\n";
      break;
    }
    std::string error;
    if (!e.started || !e.exited || e.status != 0) {
      const std::string last = last_line_of(r.err_path);
      err << kProgram << "run " << k + 1 << " (" << side_name(r.slot.side)
          << ", " << printable(r.json_path, 200) << ") failed with " << e.text()
          << (last.empty() ? "" : ": " + printable(last, 200)) << "\n";
    } else if (!read_sweep_file(r.json_path, r.file, error)) {
      err << kProgram << "run " << k + 1 << " (" << side_name(r.slot.side)
          << ") wrote JSON that cannot be read: " << printable(error, 200)
          << "\n";
    } else {
      r.ok = true;
    }
    if (!r.ok && ++failures[side] >= 2) {
      err << kProgram << side_name(r.slot.side)
          << " failed twice: the session stops here, its runs are kept\n";
      records.push_back(std::move(r));
      break;
    }
    records.push_back(std::move(r));
  }

  return analyse_runs(records, options, dir, now_seconds() - start, err, out);
}

namespace {

int analyse_runs(const std::vector<run_record>& records,
                 const ab_options& options, const std::string& dir,
                 double elapsed, std::ostream& err, std::ostream& out) {
  // Pairs with both runs read.
  std::vector<sweep_file> old_runs, new_runs;
  for (std::size_t p = 0; p < options.runs; ++p) {
    const run_record* sides[2] = {nullptr, nullptr};
    for (const run_record& r : records) {
      if (r.slot.pair != p || !r.ok) continue;
      sides[r.slot.side == ab_side::old_program ? 0 : 1] = &r;
    }
    if (sides[0] == nullptr || sides[1] == nullptr) continue;
    old_runs.push_back(sides[0]->file);
    new_runs.push_back(sides[1]->file);
  }
  err << "ab: " << count_of(old_runs.size(), "complete pair")
      << (elapsed > 0.0 ? " in " + duration_text(elapsed) : std::string())
      << "; the runs are in "
      << printable(dir, 200) << " (any two: parsum-sweep compare "
      << printable(dir, 200) << "/run-01-old.json " << printable(dir, 200)
      << "/run-02-new.json)\n";
  if (old_runs.size() < kFewestPairs) {
    err << kProgram << "fewer than " << kFewestPairs
        << " complete pairs: nothing to analyse\n";
    return interrupted() ? 130 : 1;
  }

  sweep_comparison c = ab_compare(old_runs, new_runs, kernel_catalogue(), options.settings);
  const std::string& old_name =
      options.old_program.empty() ? dir + "/run-*-old.json" : options.old_program;
  const std::string& new_name =
      options.new_program.empty() ? dir + "/run-*-new.json" : options.new_program;
  c.before_file = printable(old_name, 200) + " (" + count_of(old_runs.size(), "run") + ")";
  c.after_file = printable(new_name, 200) + " (" + count_of(new_runs.size(), "run") + ")";
  if (options.format->name == "csv") {
    for (const std::string& line : machine_notes(c)) err << "note: " << line << "\n";
  }
  options.format->write(out, c);
  out.flush();
  int status = 0;
  if (!out) {
    err << kProgram << "cannot write the comparison to standard output\n";
    status = 1;
  }
  if (!options.plot_file.empty() && draw(options.plot_file, c, err) != 0) {
    status = 1;
  }
  if (options.fail_on_regression && c.any_slower()) {
    err << kProgram << c.count(verdict::slower)
        << (c.count(verdict::slower) == 1 ? " point is" : " points are")
        << " slower beyond the " << options.settings.threshold_percent
        << " % threshold (--fail-on-regression)\n";
    status = 1;
  }
  return status;
}

}  // namespace

}  // namespace parsum
