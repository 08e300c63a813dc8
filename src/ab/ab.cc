/*
 * Compares two programs, OLD and NEW, from sweeps that were run in alternation. It takes the ratio
 * NEW over OLD within each pair of runs and judges a point by the interval over those ratios, so
 * ab_compare needs both lists in the same pair order. The lockstep path cuts each session into
 * runs of a single round, feeds them through the same ab_compare, and then keeps a verdict only if
 * every session's own result backs it. Separate helpers lay out the run order, read what a program
 * prints about its version, and word a duration.
 */
#include <charconv>
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <tuple>

#include "parsum/ab/ab.h"
#include "parsum/machine/steal.h"
#include "parsum/sweep/analysis/statistics.h"
#include "parsum/sweep/program.h"
#include "parsum/sweep/turn_page.h"

namespace parsum {
namespace {

using key_tuple = std::tuple<std::string, std::uint32_t, std::uint64_t>;

// The median over one process's rounds of numerator[r] / kernel[r].
double median_share(const std::vector<double>& numerator,
                    const std::vector<double>& kernel) {
  // Dividing round by round before taking the median keeps numerator and kernel from the same
  // moment together. A series shorter than the other ends the loop early, so an absent reference
  // contributes no ratios.
  std::vector<double> ratios;
  for (std::size_t r = 0; r < kernel.size() && r < numerator.size(); ++r) {
    ratios.push_back(numerator[r] / kernel[r]);
  }
  return median_with_interval(std::move(ratios)).median;
}

// One process's figures of one point.
struct run_figures {
  // share is the chosen reference's time over the kernel's, and speedup the sequential baseline's
  // over the kernel's: both grow as the kernel gets faster, while median_s shrinks.
  double median_s = 0.0, share = 0.0, speedup = 0.0;
};

// Gives nullopt when this run lacks the point, which lets the caller drop the whole pair. `at`
// must be the index built from this same `f`, since its values are positions in f.points.
std::optional<run_figures> figures_in(const sweep_file& f,
                                      const std::map<key_tuple, std::size_t>& at,
                                      const key_tuple& key,
                                      design_reference share_of) {
  const auto found = at.find(key);
  if (found == at.end()) return std::nullopt;
  const sweep_file_point& p = f.points[found->second];
  const sweep_file_count& c = f.counts[p.count];
  run_figures r;
  r.median_s = median_with_interval(p.seconds).median;
  r.share = median_share(c.*design_series(share_of), p.seconds);
  r.speedup = median_share(c.baseline, p.seconds);
  return r;
}

// Maps each point's key to its position in f.points, so that judge_on_pairs need not search every
// run for every point. Positions rather than pointers are stored; they hold as long as the run's
// points are not reordered.
std::map<key_tuple, std::size_t> index_of(const sweep_file& f) {
  std::map<key_tuple, std::size_t> at;
  for (std::size_t i = 0; i < f.points.size(); ++i) {
    const sweep_file_point& p = f.points[i];
    at.emplace(key_tuple{p.kernel, p.threads, p.elements}, i);
  }
  return at;
}

// The median of the runs' steal shares on one side, or nullopt when none
// of its runs recorded steal.
std::optional<double> median_steal(const std::vector<sweep_file>& runs) {
  std::vector<double> shares;
  for (const sweep_file& f : runs) {
    // A run without a recorded steal is left out instead of counting as zero, which would pull the
    // median down.
    if (f.steal_known) shares.push_back(f.steal_share);
  }
  if (shares.empty()) return std::nullopt;
  return median_with_interval(std::move(shares)).median;
}

// A point's figures over the pairs, pair i being old_runs[i] and
// new_runs[i] (found through old_at[i] and new_at[i]), and its verdict on
// time alone: the alternation cancels what the machine does between
// processes, so no reference is needed as a basis.
void judge_on_pairs(compared_point& p, const std::vector<sweep_file>& old_runs,
                    const std::vector<sweep_file>& new_runs,
                    const std::vector<std::map<key_tuple, std::size_t>>& old_at,
                    const std::vector<std::map<key_tuple, std::size_t>>& new_at,
                    double threshold_percent) {
  const key_tuple key{p.kernel, p.threads, p.elements};
  std::vector<double> time, share, speedup, old_medians, new_medians;
  for (std::size_t i = 0; i < old_runs.size(); ++i) {
    const auto a = figures_in(old_runs[i], old_at[i], key, p.share_of);
    const auto b = figures_in(new_runs[i], new_at[i], key, p.share_of);
    // A pair counts only when both sides have the point. Skipping it whole keeps the vectors below
    // the same length and each ratio within one pair.
    if (!a || !b) continue;
    // NEW over OLD: 1.2 s against 1.0 s gives 1.2, a slowdown. For share and speedup a ratio above
    // 1 means the opposite, that NEW gained.
    time.push_back(b->median_s / a->median_s);
    share.push_back(b->share / a->share);
    speedup.push_back(b->speedup / a->speedup);
    old_medians.push_back(a->median_s);
    new_medians.push_back(b->median_s);
  }
  // These are medians of the runs' medians, for display. Their quotient need not equal
  // p.time.estimate, which is the median of the ratios taken pair by pair.
  p.before_median_s = median_with_interval(old_medians).median;
  p.after_median_s = median_with_interval(new_medians).median;
  p.time = pair_interval(time);
  p.share = pair_interval(share);
  p.speedup = pair_interval(speedup);
  // The point arrives filled in by compare_sweeps from the first pair alone. Whatever that
  // comparison concluded from references, steal or share must be cleared, or it would stand beside
  // a verdict it had no part in.
  p.machine_changed = false;
  p.moved_references.clear();
  p.steal_changes.clear();
  p.judged_on_share = false;
  p.time_contradicts_share = false;
  p.share_refused.clear();
  p.outcome = judge_ratio(p.time, threshold_percent, true);
  p.too_few_rounds = !at_full_confidence(p.time.confidence);
  p.across_threshold = reaches_past_threshold(p.time, threshold_percent);
}

}  // namespace

// Swaps which side goes first from one pair to the next, so a steady drift does not always favour
// the same side. For two pairs the order is old 0, new 0, new 1, old 1; the second member of a
// slot is its pair number.
std::vector<ab_slot> abba_schedule(std::size_t runs) {
  std::vector<ab_slot> slots;
  slots.reserve(2 * runs);
  for (std::size_t p = 0; p < runs; ++p) {
    const bool old_first = p % 2 == 0;
    slots.push_back({old_first ? ab_side::old_program : ab_side::new_program, p});
    slots.push_back({old_first ? ab_side::new_program : ab_side::old_program, p});
  }
  return slots;
}

// Puts the median's interval over the pairs into the form judge_ratio takes. Both sample counts
// are the number of pairs, because each ratio uses up one run of each side.
ratio_interval pair_interval(const std::vector<double>& pair_ratios) {
  const median_interval m = median_with_interval(pair_ratios);
  ratio_interval r;
  r.n_before = r.n_after = m.n;
  r.estimate = m.median;
  r.low = m.low;
  r.high = m.high;
  r.confidence = m.confidence;
  return r;
}

sweep_comparison ab_compare(const std::vector<sweep_file>& old_runs,
                            const std::vector<sweep_file>& new_runs,
                            std::span<const named_kernel> known,
                            const ab_settings& settings) {
  compare_settings cs;
  cs.threshold_percent = settings.threshold_percent;
  // Pairing goes by index, so lists of different lengths cannot be paired. The result then has no
  // points but still carries the threshold and the method.
  if (old_runs.empty() || new_runs.size() != old_runs.size()) {
    sweep_comparison empty;
    empty.settings = cs;
    empty.method = std::string(kAbMethod);
    return empty;
  }
  // The first pair gives the points, the unmatched ones and the context
  // differences; its figures are replaced by the pairs'.
  sweep_comparison out = compare_sweeps(old_runs[0], new_runs[0], known, cs);
  out.method = std::string(kAbMethod);
  out.references.clear();
  out.references_note =
      "References: no basis of a verdict here: the runs alternate, so what "
      "the machine does between processes hits OLD and NEW alike.";
  out.steal_changes.clear();
  // Entry i of each list indexes run i, the layout judge_on_pairs relies on.
  std::vector<std::map<key_tuple, std::size_t>> old_at, new_at;
  for (std::size_t i = 0; i < old_runs.size(); ++i) {
    old_at.push_back(index_of(old_runs[i]));
    new_at.push_back(index_of(new_runs[i]));
  }
  for (compared_point& p : out.points) {
    judge_on_pairs(p, old_runs, new_runs, old_at, new_at,
                   settings.threshold_percent);
  }
  const std::optional<double> old_steal = median_steal(old_runs);
  const std::optional<double> new_steal = median_steal(new_runs);
  // The has_value flags tell steal_change whether a side's steal is known; the 0.0 only fills the
  // argument when it is not.
  if (std::string stolen =
          steal_change(old_steal.has_value(), old_steal.value_or(0.0),
                       new_steal.has_value(), new_steal.value_or(0.0),
                       old_runs[0].steal_cpus);
      !stolen.empty()) {
    out.steal_changes.push_back(stolen + " (the median run of each)");
  }
  return out;
}

// Cuts out round r as a sweep of its own, so that ab_compare can treat each round as a run. The
// run's steal is copied to every round, so a session with more rounds weighs more in the pooled
// median steal.
sweep_file round_of(const sweep_file& f, std::size_t r) {
  const auto element = [r](const std::vector<double>& series) {
    return r < series.size() ? std::vector<double>{series[r]}
                             : std::vector<double>{};
  };
  sweep_file one;
  one.schema_version = f.schema_version;
  one.context = f.context;
  one.steal_share = f.steal_share;
  one.steal_known = f.steal_known;
  one.steal_cpus = f.steal_cpus;
  // Every cell is kept, even one whose series have no round r, because the points' `count` members
  // are indices into this vector.
  one.counts = f.counts;
  for (sweep_file_count& c : one.counts) {
    c.reference = element(c.reference);
    c.static_reference = element(c.static_reference);
    c.baseline = element(c.baseline);
  }
  for (const sweep_file_point& p : f.points) {
    // Points may have different numbers of rounds. One with 6 rounds appears in rounds 0 to 5 and
    // is missing from round 6 on, where figures_in finds nothing and the pair is skipped.
    if (r >= p.seconds.size()) continue;
    sweep_file_point q = p;
    q.seconds = element(p.seconds);
    one.points.push_back(std::move(q));
  }
  return one;
}

namespace {

// Every round both sides of one session have, each as a run of one round.
void add_rounds(const sweep_file& old_run, const sweep_file& new_run,
                std::vector<sweep_file>& old_rounds,
                std::vector<sweep_file>& new_rounds) {
  const auto most_rounds = [](const sweep_file& f) {
    std::size_t most = 0;
    for (const sweep_file_point& p : f.points) {
      most = std::max(most, p.seconds.size());
    }
    return most;
  };
  // If the longest point has 12 rounds in the old run and 10 in the new, ten pairs result; the
  // last two old rounds have no partner.
  const std::size_t rounds = std::min(most_rounds(old_run), most_rounds(new_run));
  for (std::size_t r = 0; r < rounds; ++r) {
    old_rounds.push_back(round_of(old_run, r));
    new_rounds.push_back(round_of(new_run, r));
  }
}

// Whether `estimate` lies beyond the threshold on the side of `v`.
bool beyond(double estimate, verdict v, double threshold_percent) {
  // The limits are reciprocal, so both directions need the same factor: at 5 percent, slower means
  // above 1.05 and the other side below 1 / 1.05, about 0.952. Callers must not pass no_change,
  // which would be taken for the faster side.
  const double limit = 1.0 + threshold_percent / 100.0;
  return v == verdict::slower ? estimate > limit : estimate < 1.0 / limit;
}

// Withholds each verdict that some session's own median does not share.
void require_every_pair(sweep_comparison& pooled,
                        std::span<const sweep_comparison> sessions,
                        double threshold_percent) {
  // Pooling many rounds can make one session's quirk look certain. At 5 percent, a pooled slowdown
  // whose sessions estimate 1.08 and 1.03 is withdrawn, since 1.03 is within the threshold. Only
  // the sessions' estimates are asked, not their intervals. With no sessions every verdict stands.
  for (compared_point& p : pooled.points) {
    if (p.outcome == verdict::no_change) continue;
    for (const sweep_comparison& s : sessions) {
      const auto own = std::find_if(
          s.points.begin(), s.points.end(), [&p](const compared_point& q) {
            return q.kernel == p.kernel && q.threads == p.threads &&
                   q.elements == p.elements;
          });
      // A session that lacks the point, or has no pair for it, cannot confirm the verdict and so
      // counts as disagreeing.
      if (own != s.points.end() && own->time.n_before > 0 &&
          beyond(own->time.estimate, p.outcome, threshold_percent)) {
        continue;
      }
      p.process_pairs_disagree = true;
      p.outcome = verdict::no_change;
      break;
    }
  }
}

}  // namespace

sweep_comparison lockstep_compare(const sweep_file& old_run,
                                  const sweep_file& new_run,
                                  std::span<const named_kernel> known,
                                  const ab_settings& settings) {
  return lockstep_compare(std::span<const sweep_file>(&old_run, 1),
                          std::span<const sweep_file>(&new_run, 1), known,
                          settings);
}

sweep_comparison lockstep_compare(std::span<const sweep_file> old_runs,
                                  std::span<const sweep_file> new_runs,
                                  std::span<const named_kernel> known,
                                  const ab_settings& settings) {
  // Runs beyond the shorter list have no partner and are ignored.
  const std::size_t pairs = std::min(old_runs.size(), new_runs.size());
  std::vector<sweep_file> old_rounds, new_rounds;
  std::vector<sweep_comparison> sessions;
  for (std::size_t k = 0; k < pairs; ++k) {
    std::vector<sweep_file> old_own, new_own;
    add_rounds(old_runs[k], new_runs[k], old_own, new_own);
    // A single session would only be checked against itself. This must come before the moves
    // below, which leave the session's own rounds emptied.
    if (pairs > 1 && !old_own.empty()) {
      sessions.push_back(ab_compare(old_own, new_own, known, settings));
    }
    std::move(old_own.begin(), old_own.end(), std::back_inserter(old_rounds));
    std::move(new_own.begin(), new_own.end(), std::back_inserter(new_rounds));
  }
  sweep_comparison c = ab_compare(old_rounds, new_rounds, known, settings);
  require_every_pair(c, sessions, settings.threshold_percent);
  c.method = std::string(kLockstepMethod);
  c.references_note =
      "References: no basis of a verdict here: the two sides of each pair "
      "ran one after the other, so what the machine does hits both alike; "
      "the share of each side's own reference is given beside the time.";
  return c;
}

std::optional<program_identity> parse_version_text(std::string_view text) {
  constexpr std::string_view kName = "parsum-sweep ";
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    // find gives npos on a last line without a newline; the minimum turns that into the rest of
    // the text. The second minimum keeps the removal within the text, as no newline is left to
    // skip there.
    const std::size_t end = std::min(text.find('\n'), text.size());
    lines.push_back(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  // The first line must be the program's name followed by something, otherwise the text is not
  // taken as this program's. Later lines that match no known prefix are passed over.
  if (lines.empty() || !lines[0].starts_with(kName) ||
      lines[0].size() == kName.size()) {
    return std::nullopt;
  }
  program_identity id;
  id.version = std::string(lines[0].substr(kName.size()));
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (line.starts_with(kLockstepLine)) {
      const std::string_view n = line.substr(kLockstepLine.size());
      int v = 0;
      const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), v);
      // The number must fill the rest of the line: "2x", an empty rest, a negative or an
      // overflowing value leaves the field as it was.
      if (ec == std::errc() && end == n.data() + n.size() && v >= 0) {
        id.lockstep = v;
      }
    } else if (line.starts_with(kSchemaLine)) {
      const std::string_view n = line.substr(kSchemaLine.size());
      int v = 0;
      const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), v);
      if (ec == std::errc() && end == n.data() + n.size() && v >= 0) {
        id.schema = v;
      }
    } else if (line.starts_with(kKernelsLine)) {
      std::string_view list = line.substr(kKernelsLine.size());
      while (!list.empty()) {
        const std::size_t comma = std::min(list.find(','), list.size());
        // Empty entries are dropped, so "a,,b" gives a and b.
        if (comma > 0) id.kernels.emplace_back(list.substr(0, comma));
        list.remove_prefix(std::min(comma + 1, list.size()));
      }
    }
  }
  return id;
}

// Keeps the order of `a`, so swapping the arguments can change the order of the result but not
// which kernels are in it.
std::vector<std::string> common_kernels(const program_identity& a,
                                        const program_identity& b) {
  std::vector<std::string> both;
  for (const std::string& k : a.kernels) {
    if (std::find(b.kernels.begin(), b.kernels.end(), k) != b.kernels.end()) {
      both.push_back(k);
    }
  }
  return both;
}

std::string duration_text(double seconds) {
  char text[48];
  if (seconds < 0.5) return "under 1 s";  // never "about 0 s"
  if (seconds < 90.0) {
    std::snprintf(text, sizeof text, "about %.0f s", seconds);
  } else {
    // Minutes begin at 90 seconds, where 1.5 rounds to "about 2 min", so "about 1 min" is never
    // printed.
    std::snprintf(text, sizeof text, "about %.0f min", seconds / 60.0);
  }
  return text;
}

}  // namespace parsum
