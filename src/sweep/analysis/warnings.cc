#include "parsum/sweep/analysis/warnings.h"

#include <algorithm>
#include <iomanip>
#include <map>
#include <sstream>

#include "parsum/common/text.h"
#include "parsum/work/data_set.h"

namespace parsum {
namespace {

// A share of the read ceiling whose whole interval lies above this is
// warned of: a kernel cannot read faster than the read reference, and 5 %
// leaves room for the two being timed a moment apart in each round.
constexpr double kAboveCeiling = 1.05;

// Collects the points of one kind of warning into one line, grouped by
// kernel ("sum_par: 4 threads, 15 threads"; with several sizes "sum: 1
// thread 64 KiB (+/-9.3 %), ..."), and cut after a few points with how
// many are left: the CSV and the JSON name every one. A kind that holds at
// most points is said once, of the run, with its worst point: a list of
// nearly every point tells the reader nothing.
class warning_group {
 public:
  explicit warning_group(std::string head) : head_(std::move(head)) {}
  // `badness` ranks the points for the run-wide line's worst one.
  void add(const sweep_point& p, const std::string& detail = "",
           double badness = 0.0) {
    ++points_;
    auto found = std::find_if(groups_.begin(), groups_.end(),
                              [&](const auto& g) { return g.first == p.kernel; });
    if (found == groups_.end()) {
      groups_.emplace_back(std::string(p.kernel), std::vector<std::string>{});
      found = groups_.end() - 1;
    }
    std::string where = threads_text(p.threads);
    if (sizes_ > 1) {
      where += ' ';
      where += byte_text(bytes_of(p.elements));
    }
    if (!detail.empty() && (worst_.empty() || badness > worst_badness_)) {
      worst_badness_ = badness;
      worst_ = std::string(p.kernel) + " at " + where + " " + detail;
    }
    if (!detail.empty()) where += " " + detail;
    found->second.push_back(where);
  }
  void set_sizes(std::size_t sizes) { sizes_ = sizes; }
  // The line for more than half of the points: `head` " at 59 of 60
  // points" (or "at all 60 points"), the worst point, then `advice`.
  void set_run_wide(std::string head, std::string advice) {
    run_head_ = std::move(head);
    advice_ = std::move(advice);
  }
  void emit_to(std::vector<std::string>& lines, std::size_t of_points) const {
    if (points_ == 0) return;
    if (!run_head_.empty() && of_points > 1 && points_ * 2 > of_points) {
      std::string line = run_head_ + " at ";
      line += points_ == of_points ? "all " + std::to_string(of_points)
                                   : std::to_string(points_) + " of " +
                                         std::to_string(of_points);
      line += " points";
      if (!worst_.empty()) line += ", the worst " + worst_;
      lines.push_back(line + advice_);
      return;
    }
    std::string line = head_ + " at " + std::to_string(points_) + " of " +
                       std::to_string(of_points) + " points: ";
    constexpr std::size_t kMaxShown = 8;
    std::size_t shown = 0;
    for (std::size_t g = 0; g < groups_.size() && shown < kMaxShown; ++g) {
      if (g > 0) line += "; ";
      line += groups_[g].first + ": ";
      for (std::size_t i = 0;
           i < groups_[g].second.size() && shown < kMaxShown; ++i) {
        if (i > 0) line += ", ";
        line += groups_[g].second[i];
        ++shown;
      }
    }
    if (shown < points_) {
      line += "; and " + std::to_string(points_ - shown) +
              " more (the CSV and the JSON give every point)";
    }
    lines.push_back(line);
  }

 private:
  std::string head_;
  std::string run_head_;
  std::string advice_;
  std::string worst_;
  double worst_badness_ = 0.0;
  std::size_t sizes_ = 1;
  std::size_t points_ = 0;
  std::vector<std::pair<std::string, std::vector<std::string>>> groups_;
};

std::string one_decimal(double value) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(1) << value;
  return text.str();
}

// Appended, not "+"-ed: g++ 12 takes "(" + std::string for an overlapping
// copy (-Wrestrict, a false positive).
std::string in_parentheses(const std::string& text) {
  std::string out = "(";
  out += text;
  out += ')';
  return out;
}

// "2 threads (once), 4 threads (3 times)": one entry per count, summed
// over its sizes; empty when no team moved.
std::string placement_repairs_text(const sweep_outcome& outcome) {
  std::map<std::uint32_t, std::uint64_t> repairs;
  for (const sweep_cell& c : outcome.cells) {
    if (c.placement_repairs > 0) repairs[c.threads] += c.placement_repairs;
  }
  std::string moved;
  for (const auto& [threads, times] : repairs) {
    moved += moved.empty() ? "" : ", ";
    moved += std::to_string(threads) + " threads (" +
             (times == 1 ? std::string("once") : std::to_string(times) + " times") +
             ")";
  }
  return moved;
}

// "4 threads", with " 1 GiB" after it when the run has several sizes.
std::string cell_where(const sweep_outcome& outcome, const sweep_cell& c) {
  std::string where = threads_text(c.threads);
  if (outcome.sizes.size() > 1) {
    where += ' ';
    where += byte_text(bytes_of(c.elements));
  }
  return where;
}

// One line naming every cell whose CPUs lost more than kStealWarningShare
// of their time to the host, with its share; empty when none did (and on
// bare metal, which counts no steal).
std::string steal_warning(const sweep_outcome& outcome) {
  std::string cells;
  std::size_t count = 0;
  for (const sweep_cell& c : outcome.cells) {
    if (c.probe || !c.steal.known || c.steal.share() <= kStealWarningShare) {
      continue;
    }
    ++count;
    cells += cells.empty() ? "" : ", ";
    cells += cell_where(outcome, c);
    cells += ' ';
    cells += in_parentheses(one_decimal(c.steal.share() * 100.0) + " %");
  }
  if (count == 0) return "";
  return "the host took more than " + one_decimal(kStealWarningShare * 100.0) +
         " % of the CPUs' time (steal) at " + std::to_string(count) +
         (count == 1 ? " cell: " : " cells: ") + cells +
         "; their times include waits for a CPU the host had taken";
}

// In the caches a cell's rounds last milliseconds, shorter than the bursts
// in which the host takes a CPU, so a process's GB/s there is set by the
// bursts its rounds met: at 4 MiB five processes of one command read
// 44-78 GB/s on a guest losing 20-36 % to steal, while cycles per element
// (--counters) stayed within 13 % and nearly no line came from memory
// (docs/measurements.md). Said once, of the in-cache cells that lost time;
// empty when none did.
std::string in_cache_steal_warning(const sweep_outcome& outcome) {
  std::string cells;
  std::size_t count = 0;
  for (const sweep_cell& c : outcome.cells) {
    if (c.probe || c.sequential_regime == regime::memory || !c.steal.known ||
        c.steal.share() <= kStealWarningShare) {
      continue;
    }
    ++count;
    cells += cells.empty() ? "" : ", ";
    cells += threads_text(c.threads) + ' ' +
             byte_text(bytes_of(c.elements));
  }
  if (count == 0) return "";
  return "in the caches the host's bursts of steal decide a process's GB/s, "
         "so GB/s there can differ from one process to the next by more than "
         "its interval (" +
         std::to_string(count) + (count == 1 ? " cell: " : " cells: ") +
         cells +
         "); compare the paired shares and speedups, or cycles per element "
         "(--counters), across runs";
}

// The share of a run's counted samples seen disturbed above which the run
// is said to have had many: a few are the shared machine's usual lot, and
// the retakes replace them; past this the figures stand on a machine that
// was busy with something else for a noticeable part of the run.
constexpr double kManyDisturbedShare = 0.05;

// One line where more than kManyDisturbedShare of the counted samples
// were seen disturbed, by reason, with how many were retaken; empty
// otherwise.
std::string disturbed_warning(const sweep_outcome& outcome) {
  std::size_t samples = 0, disturbed = 0, retaken = 0;
  std::size_t by_reason[kDisturbanceReasons + 1] = {};
  for (const sweep_cell& c : outcome.cells) {
    if (c.probe) continue;
    samples += c.counted_samples;
    for (const disturbed_sample& d : c.disturbed) {
      ++disturbed;
      ++by_reason[static_cast<std::size_t>(d.reason)];
      if (d.retaken) ++retaken;
    }
  }
  if (samples == 0 ||
      static_cast<double>(disturbed) <=
          kManyDisturbedShare * static_cast<double>(samples)) {
    return "";
  }
  std::string reasons;
  for (std::size_t r = 1; r <= kDisturbanceReasons; ++r) {
    if (by_reason[r] == 0) continue;
    reasons += reasons.empty() ? "" : ", ";
    reasons += std::string(disturbance_name(static_cast<disturbance>(r))) +
               " " + std::to_string(by_reason[r]);
  }
  return std::to_string(disturbed) + " samples were seen disturbed for " +
         std::to_string(samples) + " counted (" + reasons + "): " +
         std::to_string(retaken) + " retaken, " +
         std::to_string(disturbed - retaken) +
         " kept for want of retakes; the JSON's disturbed_samples lists "
         "each";
}

// From memory, at two threads and more, a read on the same CPUs that takes
// two levels of time is the host moving the guest's CPUs between memory
// paths of their own and shared ones (split_levels). The kernels' shares
// differ between the levels (a static division waits for its slowest
// thread, a dynamic one does not), so a cell's figures mix two
// distributions, and more rounds do not narrow their interval to one of
// them: in three default sweeps on a guest whose CPU pairs read 30 or
// 48 GB/s together from one minute to the next, most 1 GiB cells at 4-15
// threads held two levels and missed a 5 % target with 20-50 rounds.
// Empty when no cell does.
std::string placement_levels_warning(const sweep_outcome& outcome) {
  std::string cells;
  std::size_t count = 0;
  for (const sweep_cell& c : outcome.cells) {
    if (!host_moved_cpus(c)) continue;
    const time_levels levels = split_levels(c.reference);
    ++count;
    cells += cells.empty() ? "" : ", ";
    cells += cell_where(outcome, c);
    cells += " (" + time_text(levels.fast_seconds) + " in " +
             std::to_string(levels.fast_rounds) + " rounds, " +
             time_text(levels.slow_seconds) + " in " +
             std::to_string(levels.slow_rounds) + ")";
  }
  if (count == 0) return "";
  return "the read reference took two levels of time on the same CPUs at " +
         std::to_string(count) + (count == 1 ? " cell: " : " cells: ") +
         cells +
         ": the memory bandwidth those CPUs got changed in steps during the "
         "run (on a shared host most often the host moving them between "
         "memory paths of their own and shared ones; else other work on "
         "this machine), so the figures there mix the two levels and more "
         "rounds do not narrow them; on such a host compare builds with "
         "parsum-sweep ab, whose pairs are samples taken moments apart "
         "(docs/measuring.md, The host's placement)";
}

// At one thread the sequential kernel and the static read run the same
// loop over the same array, moments apart in every round; the read adds
// only its team's fixed cost, which makes it the slower one. A sequential
// kernel slower than the read by its whole interval is therefore not its
// loop but the machine's rate moving between the two within the process:
// at 4 MiB, processes of one command read 38-78 GB/s with sum while their
// static read held 63-73 (docs/measurements.md). In the caches only, as
// the steal warning above, where a round lasts milliseconds. Empty when no
// point is.
constexpr double kSameLoopShortfall = 0.9;

std::string same_loop_warning(const sweep_outcome& outcome) {
  std::string points;
  std::size_t count = 0;
  for (const sweep_point& p : outcome.points) {
    if (p.probe || !p.sequential || p.threads != 1 ||
        p.data_regime == regime::memory || p.static_share.n == 0 ||
        p.static_share.high >= kSameLoopShortfall) {
      continue;
    }
    ++count;
    points += points.empty() ? "" : ", ";
    points += std::string(p.kernel) + " at " + byte_text(bytes_of(p.elements)) +
              " " + in_parentheses(one_decimal(p.static_share.median * 100.0) +
                                   " %");
  }
  if (count == 0) return "";
  return "at 1 thread the sequential kernel and the static read run the same "
         "loop on the same array in every round, yet the kernel read below " +
         one_decimal(kSameLoopShortfall * 100.0) +
         " % of the read by its whole interval (" + points +
         "): the machine's rate moved between the two in this process, so "
         "its GB/s there can differ from another process's by as much";
}

// Past 100 % the interval is wider than its median either side: the table
// says ">100", and so does a warning, not a five-digit figure.
std::string precision_text(double percent) {
  return percent > 100.0 ? std::string("+/->100 %")
                         : "+/-" + one_decimal(percent) + " %";
}

// What the machine did to the run, rather than what a point reached.
void add_machine_warnings(const sweep_outcome& outcome,
                          std::vector<std::string>& lines) {
  if (const std::string moved = placement_repairs_text(outcome);
      !moved.empty()) {
    lines.push_back("OpenMP threads had left their CPUs and were put back: " +
                    moved);
  }
  for (std::string line : {steal_warning(outcome),
                           in_cache_steal_warning(outcome),
                           same_loop_warning(outcome),
                           placement_levels_warning(outcome),
                           disturbed_warning(outcome)}) {
    if (!line.empty()) lines.push_back(std::move(line));
  }
}

}  // namespace

std::vector<std::string> result_warnings(const sweep_outcome& outcome) {
  const sweep_plan& plan = outcome.plan;
  warning_group above(
      "above the read ceiling by the whole interval, so the reference or "
      "the placement failed there,");
  warning_group missed("missed the " + one_decimal(plan.precision_percent) +
                       " % precision target within " +
                       one_decimal(plan.max_seconds) +
                       " s per thread count (raise --max-time or "
                       "--precision)");
  missed.set_run_wide("missed the " + one_decimal(plan.precision_percent) +
                           " % precision target in " +
                           one_decimal(plan.max_seconds) +
                           " s per thread count",
                       "; raise --max-time or --precision");
  warning_group drift(
      "the machine drifted (the first and second half of the rounds "
      "disagree; compare those figures with care)");
  drift.set_run_wide(
      "the machine drifted (the first and second half of the rounds "
      "disagree)",
      ": compare the figures with care");
  for (warning_group* group : {&above, &missed, &drift}) {
    group->set_sizes(outcome.sizes.size());
  }

  std::size_t points = 0;
  for (const sweep_point& p : outcome.points) {
    if (p.probe) continue;  // timed for the cost model only
    ++points;
    // Only from memory is the reference a ceiling: in cache its team's
    // fixed cost can make it slower than one thread.
    if (p.ceiling_applies && p.ceiling_share.n > 0 &&
        p.ceiling_share.low > kAboveCeiling) {
      above.add(p, in_parentheses(one_decimal(p.ceiling_share.low * 100) + " %"));
    }
    // One that left once its lessons were decided took the rounds it
    // needed: more time would not go to it.
    if (plan.precision_percent > 0.0 && !p.converged && !p.left_decided) {
      missed.add(p, in_parentheses(precision_text(p.precision_percent)),
                 p.precision_percent);
    }
    if (p.drifted) drift.add(p);
  }
  std::vector<std::string> lines;
  above.emit_to(lines, points);
  missed.emit_to(lines, points);
  drift.emit_to(lines, points);
  add_machine_warnings(outcome, lines);
  return lines;
}

std::string runtime_limit_warning(const sweep_plan& plan,
                                  std::uint32_t runtime_thread_limit) {
  // TBB sizes its pool from the affinity mask: asked for more threads than
  // it holds, its kernels ran with fewer than their count says.
  std::string limited;
  for (const named_kernel& k : plan.kernels) {
    if (k.division != work_division::runtime) continue;
    limited += (limited.empty() ? "" : ", ") + std::string(k.name);
  }
  std::string over;
  for (const std::uint32_t t : plan.threads) {
    if (runtime_thread_limit != 0 && t > runtime_thread_limit) {
      over += (over.empty() ? "" : ", ") + std::to_string(t);
    }
  }
  if (limited.empty() || over.empty()) return "";
  return limited + " ran on at most " + std::to_string(runtime_thread_limit) +
         " threads at --threads " + over +
         " (TBB's limit, the CPUs of the affinity mask): "
         "their figures there are of fewer threads";
}

std::string placement_warning(std::string_view problem) {
  if (problem.empty()) return "";
  return "the threads could not be placed, so they ran unpinned: " +
         std::string(problem);
}

std::string budget_note(const sweep_outcome& o) {
  // Half again the budget: a count's last round may run past it by design.
  constexpr double kOverrun = 1.5;
  if (o.plan.precision_percent <= 0.0 || o.plan.max_seconds <= 0.0) return "";
  // A count's budget is --max-time and what the counts before it left
  // (run_sweep), so the overrun is judged against that.
  double carried = 0.0;
  double worst = 0.0;  // the largest share of its budget a count took
  double longest = 0.0;
  double budget_then = 0.0;
  std::uint32_t at = 0;
  for (const std::uint32_t t : o.plan.threads) {
    double spent = 0.0;
    for (const sweep_cell& c : o.cells) {
      if (c.threads == t) spent += c.elapsed_seconds;
    }
    const double budget = o.plan.max_seconds + carried;
    if (spent / budget > worst) {
      worst = spent / budget;
      longest = spent;
      budget_then = budget;
      at = t;
    }
    carried = std::max(0.0, budget - spent);
  }
  if (worst <= kOverrun) return "";
  return "a thread count took up to " + one_decimal(longest) + " s (at " +
         threads_text(at) + ") against its budget of " +
         one_decimal(budget_then) +
         " s (--max-time and what the counts before it left): its "
         "calibration, warm-up and " +
         std::to_string(o.plan.repetitions) +
         " minimum rounds (--repetitions) run whatever the budget, which "
         "bounds only the rounds after them";
}

}  // namespace parsum
