#include "parsum/ab/ab_program.h"

#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "ab/child_process.h"
#include "ab/lockstep_session.h"
#include "parsum/ab/ab.h"
#include "parsum/ab/ab_options.h"
#include "parsum/common/diagnostics.h"
#include "parsum/common/files.h"
#include "parsum/common/text.h"
#include "parsum/kernels/production.h"
#include "parsum/sweep/measure/run.h"
#include "parsum/sweep/output/output.h"
#include "parsum/sweep/output/plot.h"
#include "parsum/sweep_file/sweep_file.h"
#include "parsum/sweep/turn_page.h"

namespace parsum {
namespace {

constexpr const char* kProgram = "parsum-sweep ab: ";
// Analysed after an interrupt from this many complete pairs on: fewer give
// no interval at all.
constexpr std::size_t kFewestPairs = 2;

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
[[nodiscard]] bool identify(const std::string& label, const std::string& path,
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
[[nodiscard]] bool prepare_run_directory(const std::string& dir,
                                         std::string& error) {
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

// The forest plot of `c` at `plot_file`; `note` says when gnuplot is
// missing.
[[nodiscard]] bool draw_forest_plot(const std::string& plot_file,
                                    const sweep_comparison& c,
                                    std::string& note, std::string& error) {
  const plot_files plot = plot_files_for(plot_file);
  if (!write_forest_plot_inputs(plot, c, error) ||
      !render_plot(plot, forest_plot_title(c), note, error)) {
    error = "--plot: " + error;
    return false;
  }
  return true;
}

std::string run_stem(std::size_t k, ab_side side) {
  char stem[48];
  std::snprintf(stem, sizeof stem, "run-%02zu-%s", k + 1,
                side == ab_side::old_program ? "old" : "new");
  return stem;
}

struct paired_runs {
  std::vector<sweep_file> old_runs, new_runs;
};

// The pairs of `runs` with both runs read, in pair order.
paired_runs complete_pairs(const std::vector<run_record>& records,
                           std::size_t runs) {
  paired_runs pairs;
  for (std::size_t p = 0; p < runs; ++p) {
    const run_record* sides[2] = {nullptr, nullptr};
    for (const run_record& r : records) {
      if (r.slot.pair != p || !r.ok) continue;
      sides[r.slot.side == ab_side::old_program ? 0 : 1] = &r;
    }
    if (sides[0] == nullptr || sides[1] == nullptr) continue;
    pairs.old_runs.push_back(sides[0]->file);
    pairs.new_runs.push_back(sides[1]->file);
  }
  return pairs;
}

// The comparison in the chosen format, the forest plot, and the verdict
// of --fail-on-regression: 0, or 1 when any of them fails.
int write_comparison(sweep_comparison& c, const ab_options& options,
                     std::ostream& out, std::ostream& err) {
  if (options.format->name == "csv") {
    for (const std::string& line : machine_notes(c)) write_note(err, line);
  }
  options.format->write(out, c);
  out.flush();
  int status = 0;
  if (!out) {
    err << kProgram << "cannot write the comparison to standard output\n";
    status = 1;
  }
  if (std::string note, error;
      !options.plot_file.empty() &&
      !draw_forest_plot(options.plot_file, c, note, error)) {
    err << kProgram << error << "\n";
    status = 1;
  } else {
    write_note(err, note);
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

// The analysis of the runs read: the pairs' summary line, then the
// comparison, or 1 (130 after an interrupt) with too few pairs.
int analyse_runs(const std::vector<run_record>& records,
                 const ab_options& options, const std::string& dir,
                 double elapsed, std::ostream& out, std::ostream& err) {
  const paired_runs pairs = complete_pairs(records, options.runs);
  const std::size_t complete = pairs.old_runs.size();
  err << "ab: " << count_of(complete, "complete pair")
      << (elapsed > 0.0 ? " in " + duration_text(elapsed) : std::string())
      << "; the runs are in "
      << printable(dir, 200) << " (any two: parsum-sweep compare "
      << printable(dir, 200) << "/run-01-old.json " << printable(dir, 200)
      << "/run-02-new.json)\n";
  if (complete < kFewestPairs) {
    err << kProgram << "fewer than " << kFewestPairs
        << " complete pairs: nothing to analyse\n";
    return interrupted() ? 130 : 1;
  }
  sweep_comparison c = ab_compare(pairs.old_runs, pairs.new_runs,
                                  kernel_catalogue(), options.settings);
  const std::string& old_name =
      options.old_program.empty() ? dir + "/run-*-old.json" : options.old_program;
  const std::string& new_name =
      options.new_program.empty() ? dir + "/run-*-new.json" : options.new_program;
  const std::string runs = " (" + count_of(complete, "run") + ")";
  c.before_file = printable(old_name, 200) + runs;
  c.after_file = printable(new_name, 200) + runs;
  return write_comparison(c, options, out, err);
}

// The sweeps of the lock-step sessions read and judged round pair by round
// pair; 1 when any cannot be read (named on err).
using lockstep_files = std::array<std::string, 2>;  // OLD's, NEW's

int analyse_lockstep_files(const std::vector<lockstep_files>& sessions,
                           const ab_options& options, std::ostream& out,
                           std::ostream& err) {
  std::vector<sweep_file> files[2];
  bool read = true;
  for (const lockstep_files& paths : sessions) {
    for (int s = 0; s < 2; ++s) {
      std::string error;
      sweep_file f;
      if (!read_sweep_file(paths[s], f, error)) {
        err << kProgram << (s == 0 ? "OLD" : "NEW")
            << " left no JSON that can be read (" << printable(paths[s], 200)
            << ": " << printable(error, 200) << ")\n";
        read = false;
      }
      files[s].push_back(std::move(f));
    }
  }
  if (!read || sessions.empty()) return 1;
  sweep_comparison c = lockstep_compare(files[0], files[1], kernel_catalogue(),
                                        options.settings);
  const std::string pairs =
      sessions.size() == 1
          ? " (lock-step)"
          : " (lock-step, " + std::to_string(sessions.size()) +
                " process pairs)";
  c.before_file = printable(options.old_program.empty() ? sessions[0][0]
                                                        : options.old_program,
                            200) +
                  pairs;
  c.after_file = printable(options.new_program.empty() ? sessions[0][1]
                                                       : options.new_program,
                           200) +
                 pairs;
  return write_comparison(c, options, out, err);
}

// The files of lock-step session k (0-based) in `dir`: lockstep-old.json
// and lockstep-new.json for the first, lockstep-old-K.json after.
lockstep_files lockstep_stems(const std::string& dir, std::size_t k) {
  const std::string suffix = k == 0 ? "" : "-" + std::to_string(k + 1);
  lockstep_files stems;
  for (int s = 0; s < 2; ++s) {
    stems[s] = (std::filesystem::path(dir) /
                ((s == 0 ? "lockstep-old" : "lockstep-new") + suffix))
                   .string();
  }
  return stems;
}

// The lock-step sessions of `dir`, in order, as far as both files of each
// are there; empty when it holds none.
std::vector<lockstep_files> lockstep_paths_in(const std::string& dir) {
  std::vector<lockstep_files> sessions;
  std::error_code ec;
  for (std::size_t k = 0;; ++k) {
    lockstep_files paths = lockstep_stems(dir, k);
    for (std::string& p : paths) p += ".json";
    if (!std::filesystem::exists(paths[0], ec) ||
        !std::filesystem::exists(paths[1], ec)) {
      return sessions;
    }
    sessions.push_back(paths);
  }
}

// The runs a session kept: run-KK-old.json and run-KK-new.json, their
// pairs from the schedule of as many runs as the directory holds.
int analyse_kept(const ab_options& options, std::ostream& out,
                 std::ostream& err) {
  const std::string& dir = options.analyse_dir;
  if (const std::vector<lockstep_files> sessions = lockstep_paths_in(dir);
      !sessions.empty()) {
    return analyse_lockstep_files(sessions, options, out, err);
  }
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
    r.json_path = (std::filesystem::path(dir) /
                   (run_stem(k, r.slot.side) + ".json")).string();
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
  return analyse_runs(records, again, dir, 0.0, out, err);
}

// One session of runs, as ab_program goes through it: the checks that
// refuse before anything runs, the announcement, the children in the
// schedule's order, and the analysis of the pairs they leave.
class ab_session {
 public:
  ab_session(const ab_options& options, std::ostream& out, std::ostream& err)
      : options_(options),
        out_(out),
        err_(err),
        paths_{program_path(options.old_program),
               program_path(options.new_program)},
        schedule_(abba_schedule(options.runs)) {}

  // Everything that would fail only after a run, refused with one line
  // before any run or directory exists.
  [[nodiscard]] bool check(std::string& error) {
    if (!check_sweep_args(options_.sweep_args, plan_, error)) return false;
    for (int i = 0; i < 2; ++i) {
      if (!identify(i == 0 ? "OLD" : "NEW", paths_[i], ids_[i], error)) {
        return false;
      }
    }
    if (common_kernels(ids_[0], ids_[1]).empty()) {
      error = "OLD and NEW have no kernel in common, so no point of one can "
              "be set beside the other";
      return false;
    }
    // Checked before the runs, by the rule of every output path.
    if (std::string why; !options_.plot_file.empty() &&
                         !prepare_plot_files(plot_files_for(options_.plot_file),
                                             why)) {
      error = "--plot: " + printable(why, 400);
      return false;
    }
    // A named directory must hold no runs; the default one is always new.
    if (!options_.directory.empty()) {
      dir_ = options_.directory;
      return prepare_run_directory(dir_, error);
    }
    return make_new_directory(default_directory_stem(), dir_, error);
  }

  // Both speak this build's lock-step protocol, and --whole-runs did not
  // ask for whole runs.
  bool lockstep() const {
    return !options_.whole_runs && ids_[0].lockstep == kLockstepProtocol &&
           ids_[1].lockstep == kLockstepProtocol;
  }

  // What will run, and for about how long.
  void announce() {
    if (lockstep()) {
      announce_lockstep();
      return;
    }
    if (!options_.whole_runs) {
      err_ << "ab: " << (ids_[0].lockstep == kLockstepProtocol ? "NEW" : "OLD")
           << " does not speak lock-step protocol " << kLockstepProtocol
           << ": " << kWholeRunsWeaker << "\n";
    } else {
      err_ << "ab: " << kWholeRunsWeaker << "\n";
    }
    const std::size_t total = schedule_.size();
    const std::optional<double> per_run = budget_per_run(plan_);
    err_ << "ab: OLD " << printable(paths_[0], 200) << " ("
         << printable(ids_[0].version, 40) << "), NEW "
         << printable(paths_[1], 200) << " (" << printable(ids_[1].version, 40)
         << "); " << count_of(options_.runs, "run")
         << " of each, alternating A B B A ...; runs kept in "
         << printable(dir_, 200) << "\n";
    if (per_run) {
      err_ << "ab: estimated total "
           << duration_text(*per_run * static_cast<double>(total)) << " ("
           << total << " runs of " << duration_text(*per_run)
           << " each, from the sweep's budget and the rounds it runs whatever the "
              "budget; rounds on a busy machine can run past it)\n";
    } else {
      err_ << "ab: estimated total unknown until the first run (no time "
              "budget bounds the sweep under --precision 0); each run's line "
              "gives the time left\n";
    }
  }

  // The children in the schedule's order, until the last, a Ctrl-C, or a
  // side's second failure; in lock-step, the two workers.
  void run_children() {
    if (lockstep()) {
      run_lockstep_pairs();
      return;
    }
    catch_interrupts();
    start_ = now_seconds();
    for (std::size_t k = 0; k < schedule_.size() && !interrupted(); ++k) {
      if (!run_one(k)) break;
    }
  }

  int analyse() {
    if (lockstep()) return analyse_lockstep();
    return analyse_runs(records_, options_, dir_, now_seconds() - start_,
                        out_, err_);
  }

 private:
  // The sweep options each worker gets: fixed rounds (--precision 0), so
  // that both take the same turns, and each process pair its share of
  // kLockstepRounds unless the user's --repetitions, which comes after and
  // so wins, says otherwise.
  std::vector<std::string> lockstep_args() const {
    const std::uint32_t pairs = options_.process_pairs;
    std::vector<std::string> args{
        "--repetitions", std::to_string((kLockstepRounds + pairs - 1) / pairs)};
    args.insert(args.end(), options_.sweep_args.begin(),
                options_.sweep_args.end());
    args.push_back("--precision");
    args.push_back("0");
    return args;
  }

  void announce_lockstep() {
    sweep_plan plan;
    std::string ignored;
    const std::size_t rounds =
        check_sweep_args(lockstep_args(), plan, ignored) ? plan.repetitions
                                                         : kLockstepRounds;
    cells_turns_ = plan.threads.size() * plan.measured_sizes().size() *
                   (1 + (plan.warmup + rounds) * turns_per_round(plan) +
                    (plan.counters.on ? 1 : 0)) *
                   2;
    err_ << "ab: OLD " << printable(paths_[0], 200) << " ("
         << printable(ids_[0].version, 40) << "), NEW "
         << printable(paths_[1], 200) << " (" << printable(ids_[1].version, 40)
         << ") in lock-step: one process of each, their samples in turn A B B "
            "A ... on a shared page, "
         << rounds << " sample pairs per point"
         << (options_.process_pairs > 1
                 ? " in each of " + std::to_string(options_.process_pairs) +
                       " process pairs, one after the other"
                 : std::string())
         << ", the same placement for both; each its own array, as in a "
            "sweep; JSON kept in "
         << printable(dir_, 200) << "\n";
  }

  // The process pairs one after the other, each a session of its own, until
  // the last, a Ctrl-C, or one that did not end well.
  void run_lockstep_pairs() {
    start_ = now_seconds();
    for (std::size_t k = 0; k < options_.process_pairs && !interrupted(); ++k) {
      lockstep_request request;
      if (options_.process_pairs > 1) {
        err_ << "ab: process pair " << k + 1 << " of " << options_.process_pairs
             << "\n";
        request.label = "process pair " + std::to_string(k + 1) + " of " +
                        std::to_string(options_.process_pairs) + ": ";
        request.turns_after = cells_turns_ * (options_.process_pairs - 1 - k);
      }
      // Every other pair starts NEW first and gives it the first turn.
      const bool swapped = k % 2 == 1;
      const lockstep_files stems = lockstep_stems(dir_, k);
      for (int s = 0; s < 2; ++s) {
        const int program = swapped ? 1 - s : s;
        request.paths[s] = paths_[program];
        request.names[s] = program == 0 ? "OLD" : "NEW";
        request.json_paths[s] = stems[program] + ".json";
        request.err_paths[s] = stems[program] + ".err";
      }
      request.sweep_args = lockstep_args();
      request.turn_timeout_seconds = options_.turn_timeout_seconds;
      request.expected_turns = cells_turns_;
      lockstep_outcome outcome;
      if (std::string error; !run_lockstep(request, err_, outcome, error)) {
        err_ << kProgram << printable(error, 300) << "\n";
        break;
      }
      report_waits(request, outcome);
      turns_ += outcome.turns;
      diverged_ |= outcome.diverged;
      stopped_ |= outcome.stopped;
      sessions_.push_back({stems[0] + ".json", stems[1] + ".json"});
      if (outcome.diverged || outcome.stopped || !outcome.ended_well[0] ||
          !outcome.ended_well[1]) {
        break;
      }
    }
  }

  // Whether each side really slept while the other ran, OLD first.
  void report_waits(const lockstep_request& r, const lockstep_outcome& o) {
    const std::array<int, 2> order =
        r.names[0] == "OLD" ? std::array{0, 1} : std::array{1, 0};
    for (const int s : order) {
      char line[160];
      std::snprintf(line, sizeof line,
                    "ab: %s waited %.1f s for its turns; its threads used "
                    "%.3f s of CPU meanwhile (%.2f %% of one CPU)\n",
                    r.names[s].c_str(), o.wait_seconds[s],
                    o.wait_cpu_seconds[s],
                    o.wait_seconds[s] > 0.0
                        ? 100.0 * o.wait_cpu_seconds[s] / o.wait_seconds[s]
                        : 0.0);
      err_ << line;
    }
  }

  int analyse_lockstep() {
    err_ << "ab: lock-step " << turns_ << " turns in "
         << duration_text(now_seconds() - start_) << "; the JSON is in "
         << printable(dir_, 200) << " (again: parsum-sweep ab --analyse "
         << printable(dir_, 200) << ")\n";
    if (diverged_) {
      err_ << kProgram << "the two programs took different rounds, so no "
              "sample pair is analysed; their JSON is kept\n";
      return 1;
    }
    const int status =
        analyse_lockstep_files(sessions_, options_, out_, err_);
    if (interrupted() && (status == 0 || stopped_)) return 130;
    return status;
  }

  // Run k; false when the session stops after it.
  [[nodiscard]] bool run_one(std::size_t k) {
    run_record r;
    r.slot = schedule_[k];
    const int side = r.slot.side == ab_side::old_program ? 0 : 1;
    const std::filesystem::path stem =
        std::filesystem::path(dir_) / run_stem(k, r.slot.side);
    r.json_path = stem.string() + ".json";
    r.err_path = stem.string() + ".err";
    err_ << progress_line(k, r.slot) << "\n" << std::flush;
    std::vector<std::string> child{paths_[side]};
    child.insert(child.end(), options_.sweep_args.begin(),
                 options_.sweep_args.end());
    child.push_back("--format");
    child.push_back("json");
    const child_exit e = run_to_files(child, r.json_path, r.err_path);
    if (e.interrupted || interrupted()) {
      std::error_code ec;
      std::filesystem::remove(r.json_path, ec);
      err_ << "ab: interrupted during run " << k + 1 << "; its partial output "
           << "was removed, the runs before it are kept\n";
      return false;
    }
    r.ok = read_run(k, e, r);
    const bool stop = !r.ok && ++failures_[side] >= 2;
    if (stop) {
      err_ << kProgram << side_name(r.slot.side)
           << " failed twice: the session stops here, its runs are kept\n";
    }
    records_.push_back(std::move(r));
    return !stop;
  }

  // Whether run k ended well and left JSON this build reads into r.file;
  // the run is named on err when not.
  [[nodiscard]] bool read_run(std::size_t k, const child_exit& e,
                              run_record& r) {
    if (!e.started || !e.exited || e.status != 0) {
      const std::string last = last_line_of(r.err_path);
      err_ << kProgram << "run " << k + 1 << " (" << side_name(r.slot.side)
           << ", " << printable(r.json_path, 200) << ") failed with "
           << e.text() << (last.empty() ? "" : ": " + printable(last, 200))
           << "\n";
      return false;
    }
    if (std::string error; !read_sweep_file(r.json_path, r.file, error)) {
      err_ << kProgram << "run " << k + 1 << " (" << side_name(r.slot.side)
           << ") wrote JSON that cannot be read: " << printable(error, 200)
           << "\n";
      return false;
    }
    return true;
  }

  std::string progress_line(std::size_t k, const ab_slot& slot) const {
    const std::size_t total = schedule_.size();
    std::string line = "ab: run " + std::to_string(k + 1) + " of " +
                       std::to_string(total) + ": " + side_name(slot.side) +
                       " (pair " + std::to_string(slot.pair + 1) + ")";
    if (k > 0) {
      const double each = (now_seconds() - start_) / static_cast<double>(k);
      line += ", " + duration_text(each * static_cast<double>(total - k)) +
              " left";
    }
    return line;
  }

  const ab_options& options_;
  std::ostream& out_;
  std::ostream& err_;
  const std::string paths_[2];
  const std::vector<ab_slot> schedule_;
  sweep_plan plan_;
  program_identity ids_[2];
  std::string dir_;
  double start_ = 0.0;
  std::vector<run_record> records_;
  std::size_t failures_[2] = {0, 0};
  std::size_t cells_turns_ = 0;
  // What the lock-step sessions left: each one's files, and over all.
  std::vector<lockstep_files> sessions_;
  std::size_t turns_ = 0;
  bool diverged_ = false;
  bool stopped_ = false;
};

}  // namespace

bool make_new_directory(const std::string& stem, std::string& made,
                        std::string& error) {
  constexpr int kMostTries = 1000;
  for (int k = 1; k <= kMostTries; ++k) {
    const std::string name = k == 1 ? stem : stem + "-" + std::to_string(k);
    std::error_code ec;
    // create_directory is atomic: true only for the session that made it,
    // so two sessions started in the same second never share one.
    if (std::filesystem::create_directory(name, ec)) {
      made = name;
      return true;
    }
    if (ec) {
      error = "--dir: cannot create " + printable(name, 200) + " (" +
              ec.message() + ")";
      return false;
    }
  }
  error = "--dir: " + printable(stem, 200) + " and " +
          std::to_string(kMostTries - 1) +
          " numbered ones exist; name a new directory";
  return false;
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
  ab_session session(options, out, err);
  if (std::string error; !session.check(error)) {
    err << kProgram << printable(error, 1000) << "\n";
    return 2;
  }
  session.announce();
  session.run_children();
  return session.analyse();
}

}  // namespace parsum
