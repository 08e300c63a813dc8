#include "parsum/compare/comparison.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "parsum/common/text.h"
#include "parsum/machine/steal.h"

namespace parsum {
namespace {

using key_tuple = std::tuple<std::string, std::uint32_t, std::uint64_t>;

key_tuple key_of(const sweep_file_point& p) {
  return {p.kernel, p.threads, p.elements};
}

struct reference_series {
  const char* name;
  const std::vector<double> sweep_file_count::*series;
};

constexpr reference_series kReferences[] = {
    {"the read ceiling", &sweep_file_count::reference},
    {"the static-division read", &sweep_file_count::static_reference},
};

reference_move reference_of(const reference_series& ref,
                            const sweep_file_count& before,
                            const sweep_file_count& after,
                            const compare_settings& settings) {
  reference_move move;
  move.name = ref.name;
  move.threads = before.threads;
  move.elements = before.elements;
  move.before = median_with_interval(before.*ref.series);
  move.after = median_with_interval(after.*ref.series);
  const double bytes = 4.0 * static_cast<double>(before.elements);
  move.before_gb_per_s = bytes / move.before.median / 1e9;
  move.after_gb_per_s = bytes / move.after.median / 1e9;
  const double apart = std::max(move.before.median, move.after.median) /
                       std::min(move.before.median, move.after.median);
  move.medians_apart = apart > 1.0 + settings.reference_moved_percent / 100.0;
  move.intervals_disjoint = disjoint(move.before, move.after);
  move.moved = move.medians_apart || move.intervals_disjoint;
  return move;
}

verdict judge(const ratio_interval& r, double threshold, bool higher_is_slower) {
  const double up = 1.0 + threshold / 100.0;
  if (!at_full_confidence(r.confidence)) return verdict::no_change;
  if (r.low > up) return higher_is_slower ? verdict::slower : verdict::faster;
  if (r.high < 1.0 / up) {
    return higher_is_slower ? verdict::faster : verdict::slower;
  }
  return verdict::no_change;
}

}  // namespace

std::string steal_change(bool before_known, double before_share,
                         bool after_known, double after_share,
                         const std::vector<int>& cpus) {
  if (!before_known || !after_known) return "";
  if (std::max(before_share, after_share) <= kStealWarningShare ||
      std::abs(before_share - after_share) <= kStealWarningShare) {
    return "";
  }
  const std::string after = steal_text(after_share, {});
  return "the host took " + steal_text(before_share, cpus) + " in OLD, " +
         after.substr(0, after.find(" of ")) + " in NEW";
}

namespace {

void add_context_differences(const sweep_file& before, const sweep_file& after,
                             sweep_comparison& out) {
  const auto find = [](const sweep_file& f, const std::string& field) {
    return std::find_if(f.context.begin(), f.context.end(),
                        [&](const auto& kv) { return kv.first == field; });
  };
  constexpr const char* kAbsent = "(absent)";
  for (const auto& [field, value] : before.context) {
    const auto other = find(after, field);
    if (other == after.context.end()) {
      out.context.push_back({field, value, kAbsent});
    } else if (other->second != value) {
      out.context.push_back({field, value, other->second});
    }
  }
  for (const auto& [field, value] : after.context) {
    if (find(before, field) == before.context.end()) {
      out.context.push_back({field, kAbsent, value});
    }
  }
}

// Where the machine changed, the raw time says more about the machine
// than about the code; the share of a reference timed in the same rounds
// moves with the machine and cancels it, but only where that reference is
// a bound on the kernel and held steadier than the kernel: in memory, with
// its own interval narrower than the threshold in both files. In cache a
// noisy reference (a team's fixed cost, a CPU the host took) moves the
// share by itself. A sequential kernel's reference at several threads is
// the sequential sum of the same rounds, that is itself: its share is 1 by
// construction and tells nothing. Everything else is judged on its time,
// and gets no verdict where time and share point different ways beyond
// the threshold, nor, where the machine changed, where the share does not
// confirm the time.
// Whether the share may stand for the time where the machine changed;
// sets judged_on_share, or share_refused with why not.
void choose_basis(compared_point& p, const sweep_file_point& before,
                  const sweep_file_point& after,
                  const std::vector<double>& before_reference,
                  const std::vector<double>& after_reference,
                  const compare_settings& settings) {
  const double up = 1.0 + settings.threshold_percent / 100.0;
  const auto steady = [up](const std::vector<double>& series) {
    const median_interval m = median_with_interval(series);
    return at_full_confidence(m.confidence) && m.low > 0.0 &&
           m.high / m.low < up;
  };
  if (p.machine_changed && p.share_of != design_reference::sequential_sum) {
    if (!before.in_memory || !after.in_memory) {
      p.share_refused = "in cache, where the reference is no bound";
    } else if (!steady(before_reference) || !steady(after_reference)) {
      p.share_refused = std::string(design_reference_name(p.share_of)) +
                        "'s own interval is not narrower than the threshold";
    } else {
      p.judged_on_share = true;
    }
  }
}

// A verdict on time, where the share does not stand for it.
void judge_on_time(compared_point& p, const compare_settings& settings);

void judge_point(compared_point& p, const sweep_file_point& before,
                 const sweep_file_point& after,
                 const std::vector<double>& before_reference,
                 const std::vector<double>& after_reference,
                 const compare_settings& settings) {
  choose_basis(p, before, after, before_reference, after_reference, settings);
  const ratio_interval& judged = p.judged_on_share ? p.share : p.time;
  p.outcome = judge(judged, settings.threshold_percent, !p.judged_on_share);
  p.too_few_rounds = !at_full_confidence(judged.confidence);
  if (p.judged_on_share) {
    // A share also moves when only its reference does (one disturbed run
    // of the reference): a verdict the kernel's own time points against is
    // no verdict.
    if ((p.outcome == verdict::slower && p.time.estimate < 1.0) ||
        (p.outcome == verdict::faster && p.time.estimate > 1.0)) {
      p.outcome = verdict::no_change;
      p.time_contradicts_share = true;
    }
  } else {
    judge_on_time(p, settings);
  }
  // "No change" from an interval that reaches past the threshold would
  // tell the reader the change is within it, which the interval does not
  // say.
  p.across_threshold = p.outcome == verdict::no_change &&
                       !p.time_contradicts_share &&
                       !p.time_only_across_processes &&
                       reaches_past_threshold(judged, settings.threshold_percent);
}

void judge_on_time(compared_point& p, const compare_settings& settings) {
  if (p.share_of == design_reference::sequential_sum) {
    // Its share is 1 by construction: where the machine changed, time
    // across two processes is all there is, and two processes of one
    // binary differ by more than the threshold at 4-15 threads on a
    // shared guest. ab, which pairs samples of one moment, can judge it.
    if (p.machine_changed && p.outcome != verdict::no_change) {
      p.outcome = verdict::no_change;
      p.time_only_across_processes = true;
    }
    return;
  }
  // Share above 1 is faster, time above 1 slower: both beyond the
  // threshold the same way is agreement, opposite ways is noise. Where the
  // machine changed, two processes' times differ by the machine's change
  // as much as by the code's (two runs of one binary in cache differ by
  // 20 % with tight intervals), so a time verdict stands only where the
  // share, which cancels what hit both runs of a round, says the same.
  const verdict on_share = judge(p.share, settings.threshold_percent, false);
  const verdict on_time = judge(p.time, settings.threshold_percent, true);
  const bool opposite = on_share != verdict::no_change &&
                        on_time != verdict::no_change && on_share != on_time;
  const bool unconfirmed = p.machine_changed && on_time != on_share;
  if (opposite || unconfirmed) {
    p.outcome = verdict::no_change;
    p.time_contradicts_share = on_time != verdict::no_change;
    return;
  }
  // A share refused as a basis (in cache, or its reference as wide as the
  // threshold) confirms nothing: the time across the two processes is all
  // that is left, and a same-binary null does not hold on it.
  if (p.machine_changed && p.outcome != verdict::no_change) {
    p.outcome = verdict::no_change;
    p.time_only_across_processes = true;
  }
}

bool holds_several_sizes(const sweep_file& f) {
  return std::any_of(f.points.begin(), f.points.end(), [&](const auto& p) {
    return p.elements != f.points.front().elements;
  });
}

}  // namespace

design_reference design_reference_of(const std::string& kernel,
                                     std::uint32_t threads,
                                     std::span<const named_kernel> known) {
  if (const named_kernel* k = find_kernel(kernel, known)) {
    if (k->division == work_division::runtime) {
      return design_reference::read_ceiling;
    }
    if (k->sequential && threads > 1) return design_reference::sequential_sum;
  }
  return design_reference::static_read;
}

const char* design_reference_name(design_reference r) {
  switch (r) {
    case design_reference::read_ceiling:
      return "the read ceiling";
    case design_reference::sequential_sum:
      return "the sequential sum";
    case design_reference::static_read:
      break;
  }
  return "the static-division read";
}

const std::vector<double> sweep_file_count::*design_series(design_reference r) {
  switch (r) {
    case design_reference::read_ceiling:
      return &sweep_file_count::reference;
    case design_reference::sequential_sum:
      return &sweep_file_count::baseline;
    case design_reference::static_read:
      break;
  }
  return &sweep_file_count::static_reference;
}


verdict judge_ratio(const ratio_interval& r, double threshold_percent,
                    bool higher_is_slower) {
  return judge(r, threshold_percent, higher_is_slower);
}

bool reaches_past_threshold(const ratio_interval& r, double threshold_percent) {
  const double up = 1.0 + threshold_percent / 100.0;
  return at_full_confidence(r.confidence) && judge(r, threshold_percent, true) ==
                                                 verdict::no_change &&
         (r.high > up || r.low < 1.0 / up);
}

bool undecided(const compared_point& p) {
  return p.outcome == verdict::no_change &&
         (p.process_pairs_disagree || p.across_threshold || p.too_few_rounds ||
          p.time_contradicts_share || p.time_only_across_processes);
}

std::string verdict_word(const compared_point& p) {
  return undecided(p) ? "undecided" : verdict_name(p.outcome);
}

const char* verdict_name(verdict v) {
  switch (v) {
    case verdict::faster:
      return "faster";
    case verdict::slower:
      return "slower";
    case verdict::no_change:
      break;
  }
  return "no change";
}

std::size_t sweep_comparison::count(verdict v) const {
  return static_cast<std::size_t>(std::count_if(
      points.begin(), points.end(), [v](const compared_point& p) {
        return p.outcome == v && !undecided(p);
      }));
}

std::size_t sweep_comparison::undecided_count() const {
  return static_cast<std::size_t>(
      std::count_if(points.begin(), points.end(),
                    [](const compared_point& p) { return undecided(p); }));
}

std::size_t sweep_comparison::machine_changed_count() const {
  return static_cast<std::size_t>(
      std::count_if(points.begin(), points.end(),
                    [](const compared_point& p) { return p.machine_changed; }));
}

namespace {

// A pair's figures from both files: the time ratio, the share of its
// design's reference and the speedup, each per round within its file.
compared_point pair_of(const sweep_file_point& b, const sweep_file_count& bc,
                       const sweep_file_point& a, const sweep_file_count& ac,
                       std::span<const named_kernel> known) {
  compared_point p;
  p.kernel = b.kernel;
  p.threads = b.threads;
  p.elements = b.elements;
  p.before_median_s = median_with_interval(b.seconds).median;
  p.after_median_s = median_with_interval(a.seconds).median;
  p.time = ratio_with_interval(b.seconds, a.seconds);
  p.share_of = design_reference_of(b.kernel, b.threads, known);
  const auto design = design_series(p.share_of);
  p.share = ratio_with_interval(per_round_ratios(bc.*design, b.seconds),
                                per_round_ratios(ac.*design, a.seconds));
  p.speedup = ratio_with_interval(per_round_ratios(bc.baseline, b.seconds),
                                  per_round_ratios(ac.baseline, a.seconds));
  return p;
}

// Matches the files' points and compares each shared one, judging the
// references of each shared cell once for all its points.
class point_matcher {
 public:
  point_matcher(const sweep_file& before, const sweep_file& after,
                std::span<const named_kernel> known,
                const compare_settings& settings, sweep_comparison& out)
      : before_(before),
        after_(after),
        known_(known),
        settings_(settings),
        out_(out),
        matched_after_(after.points.size(), false) {
    for (std::size_t i = 0; i < after.points.size(); ++i) {
      after_points_.emplace(key_of(after.points[i]), i);
    }
  }

  void run() {
    for (const sweep_file_point& b : before_.points) {
      const auto found = after_points_.find(key_of(b));
      if (found == after_points_.end()) {
        out_.only_before.push_back({b.kernel, b.threads, b.elements});
        continue;
      }
      matched_after_[found->second] = true;
      compare(b, after_.points[found->second]);
    }
    for (std::size_t i = 0; i < after_.points.size(); ++i) {
      if (matched_after_[i]) continue;
      const sweep_file_point& a = after_.points[i];
      out_.only_after.push_back({a.kernel, a.threads, a.elements});
    }
  }

 private:
  void compare(const sweep_file_point& b, const sweep_file_point& a) {
    const sweep_file_count& bc = before_.counts[b.count];
    const sweep_file_count& ac = after_.counts[a.count];
    compared_point p = pair_of(b, bc, a, ac, known_);
    for (const std::size_t m : references_of(b.count, bc, ac)) {
      if (!out_.references[m].moved) continue;
      p.machine_changed = true;
      p.moved_references.push_back(m);
    }
    if (std::string stolen =
            steal_change(bc.steal_known, bc.steal_share, ac.steal_known,
                         ac.steal_share, bc.cpus);
        !stolen.empty()) {
      p.machine_changed = true;
      p.steal_changes.push_back(stolen);
    }
    const auto design = design_series(p.share_of);
    judge_point(p, b, a, bc.*design, ac.*design, settings_);
    out_.points.push_back(std::move(p));
  }

  // The indices into out_.references of the cell of OLD's count `count`.
  const std::vector<std::size_t>& references_of(std::size_t count,
                                                const sweep_file_count& bc,
                                                const sweep_file_count& ac) {
    auto moves = cell_moves_.find(count);
    if (moves == cell_moves_.end()) {
      std::vector<std::size_t> indices;
      for (const reference_series& ref : kReferences) {
        indices.push_back(out_.references.size());
        out_.references.push_back(reference_of(ref, bc, ac, settings_));
      }
      moves = cell_moves_.emplace(count, std::move(indices)).first;
      if (std::string stolen =
              steal_change(bc.steal_known, bc.steal_share, ac.steal_known,
                           ac.steal_share, bc.cpus);
          !stolen.empty()) {
        out_.steal_changes.push_back(
            stolen + " at " + cell_label(bc.threads, bc.elements, out_.several_sizes));
      }
    }
    return moves->second;
  }

  const sweep_file& before_;
  const sweep_file& after_;
  std::span<const named_kernel> known_;
  const compare_settings& settings_;
  sweep_comparison& out_;
  std::map<key_tuple, std::size_t> after_points_;
  std::map<std::size_t, std::vector<std::size_t>> cell_moves_;
  std::vector<bool> matched_after_;
};

}  // namespace

sweep_comparison compare_sweeps(const sweep_file& before,
                                const sweep_file& after,
                                std::span<const named_kernel> known,
                                const compare_settings& settings) {
  sweep_comparison out;
  out.settings = settings;
  out.several_sizes = holds_several_sizes(before) || holds_several_sizes(after) ||
                      (!before.points.empty() && !after.points.empty() &&
                       before.points.front().elements !=
                           after.points.front().elements);
  add_context_differences(before, after, out);
  if (std::string stolen =
          steal_change(before.steal_known, before.steal_share,
                       after.steal_known, after.steal_share, before.steal_cpus);
      !stolen.empty()) {
    out.steal_changes.push_back(stolen + " over the whole run");
  }
  point_matcher(before, after, known, settings, out).run();
  return out;
}

}  // namespace parsum
