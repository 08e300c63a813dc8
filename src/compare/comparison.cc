#include "parsum/compare/comparison.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <tuple>

#include "compare/compare_text.h"
#include "parsum/kernels/production.h"
#include "parsum/machine/steal.h"

namespace parsum {
namespace {

using key_tuple = std::tuple<std::string, std::uint32_t, std::uint64_t>;

key_tuple key_of(const sweep_file_point& p) {
  return {p.kernel, p.threads, p.elements};
}

std::string cell_name(std::uint32_t threads, std::uint64_t elements,
                      bool several_sizes) {
  std::string text = std::to_string(threads) +
                     (threads == 1 ? " thread" : " threads");
  if (several_sizes) text += ", " + elements_text(elements) + " elements";
  return text;
}

std::string rate_text(double gb_per_s) {
  std::ostringstream out;
  out.precision(3);
  out << gb_per_s;
  return out.str();
}

std::vector<double> per_round(const std::vector<double>& numerator,
                              const std::vector<double>& kernel) {
  std::vector<double> ratios;
  ratios.reserve(kernel.size());
  for (std::size_t r = 0; r < kernel.size() && r < numerator.size(); ++r) {
    ratios.push_back(numerator[r] / kernel[r]);
  }
  return ratios;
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
                            const compare_settings& settings,
                            bool several_sizes) {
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
  const bool far = apart > 1.0 + settings.reference_moved_percent / 100.0;
  const bool separate = disjoint(move.before, move.after);
  move.moved = far || separate;
  move.description = move.name + " at " +
                     cell_name(move.threads, move.elements, several_sizes) +
                     (move.moved ? " differed: " : " held: ") +
                     rate_text(move.before_gb_per_s) + " vs " +
                     rate_text(move.after_gb_per_s) + " GB/s";
  if (separate && !far) move.description += " (disjoint intervals)";
  return move;
}

// Short of 95 % by less than rounding, an interval still counts.
constexpr double kVerdictConfidence = 0.95 - 1e-9;

verdict judge(const ratio_interval& r, double threshold, bool higher_is_slower) {
  const double up = 1.0 + threshold / 100.0;
  if (r.confidence < kVerdictConfidence) return verdict::no_change;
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
// the threshold.
void judge_point(compared_point& p, const sweep_file_point& before,
                 const sweep_file_point& after,
                 const std::vector<double>& before_reference,
                 const std::vector<double>& after_reference,
                 const compare_settings& settings) {
  const double up = 1.0 + settings.threshold_percent / 100.0;
  const auto steady = [up](const std::vector<double>& series) {
    const median_interval m = median_with_interval(series);
    return m.confidence >= kVerdictConfidence && m.low > 0.0 &&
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
  const ratio_interval& judged = p.judged_on_share ? p.share : p.time;
  p.outcome = judge(judged, settings.threshold_percent, !p.judged_on_share);
  p.too_few_rounds = judged.confidence < kVerdictConfidence;
  if (p.judged_on_share) {
    // A share also moves when only its reference does (one disturbed run
    // of the reference): a verdict the kernel's own time points against is
    // no verdict.
    if ((p.outcome == verdict::slower && p.time.estimate < 1.0) ||
        (p.outcome == verdict::faster && p.time.estimate > 1.0)) {
      p.outcome = verdict::no_change;
      p.time_contradicts_share = true;
    }
    return;
  }
  if (p.share_of == design_reference::sequential_sum) return;
  // Share above 1 is faster, time above 1 slower: both beyond the
  // threshold the same way is agreement, opposite ways is noise.
  const verdict on_share = judge(p.share, settings.threshold_percent, false);
  const verdict on_time = judge(p.time, settings.threshold_percent, true);
  if (on_share != verdict::no_change && on_time != verdict::no_change &&
      on_share != on_time) {
    p.outcome = verdict::no_change;
    p.time_contradicts_share = true;
  }
}

bool holds_several_sizes(const sweep_file& f) {
  return std::any_of(f.points.begin(), f.points.end(), [&](const auto& p) {
    return p.elements != f.points.front().elements;
  });
}

}  // namespace

design_reference design_reference_of(const std::string& kernel,
                                     std::uint32_t threads) {
  for (const named_kernel& k : kernel_catalogue()) {
    if (k.name != kernel) continue;
    if (k.division == work_division::runtime) {
      return design_reference::read_ceiling;
    }
    if (k.sequential && threads > 1) return design_reference::sequential_sum;
    break;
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

std::string point_name(const point_key& key, bool several_sizes) {
  return key.kernel + " at " +
         cell_name(key.threads, key.elements, several_sizes);
}

verdict judge_ratio(const ratio_interval& r, double threshold_percent,
                    bool higher_is_slower) {
  return judge(r, threshold_percent, higher_is_slower);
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
      points.begin(), points.end(),
      [v](const compared_point& p) { return p.outcome == v; }));
}

std::size_t sweep_comparison::machine_changed_count() const {
  return static_cast<std::size_t>(
      std::count_if(points.begin(), points.end(),
                    [](const compared_point& p) { return p.machine_changed; }));
}

sweep_comparison compare_sweeps(const sweep_file& before,
                                const sweep_file& after,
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

  std::map<key_tuple, std::size_t> after_points;
  for (std::size_t i = 0; i < after.points.size(); ++i) {
    after_points.emplace(key_of(after.points[i]), i);
  }
  // The references of each shared cell, judged once for all its points:
  // keyed by OLD's count index.
  std::map<std::size_t, std::vector<std::size_t>> cell_moves;
  std::vector<bool> matched_after(after.points.size(), false);

  for (const sweep_file_point& b : before.points) {
    const auto found = after_points.find(key_of(b));
    if (found == after_points.end()) {
      out.only_before.push_back({b.kernel, b.threads, b.elements});
      continue;
    }
    matched_after[found->second] = true;
    const sweep_file_point& a = after.points[found->second];
    const sweep_file_count& bc = before.counts[b.count];
    const sweep_file_count& ac = after.counts[a.count];
    auto moves = cell_moves.find(b.count);
    if (moves == cell_moves.end()) {
      std::vector<std::size_t> indices;
      for (const reference_series& ref : kReferences) {
        indices.push_back(out.references.size());
        out.references.push_back(
            reference_of(ref, bc, ac, settings, out.several_sizes));
      }
      moves = cell_moves.emplace(b.count, std::move(indices)).first;
      if (std::string stolen =
              steal_change(bc.steal_known, bc.steal_share, ac.steal_known,
                           ac.steal_share, bc.cpus);
          !stolen.empty()) {
        out.steal_changes.push_back(
            stolen + " at " +
            cell_name(bc.threads, bc.elements, out.several_sizes));
      }
    }

    compared_point p;
    p.kernel = b.kernel;
    p.threads = b.threads;
    p.elements = b.elements;
    p.before_median_s = median_with_interval(b.seconds).median;
    p.after_median_s = median_with_interval(a.seconds).median;
    p.time = ratio_with_interval(b.seconds, a.seconds);
    p.share_of = design_reference_of(b.kernel, b.threads);
    const auto design =
        p.share_of == design_reference::read_ceiling ? &sweep_file_count::reference
        : p.share_of == design_reference::sequential_sum
            ? &sweep_file_count::baseline
            : &sweep_file_count::static_reference;
    p.share = ratio_with_interval(per_round(bc.*design, b.seconds),
                                  per_round(ac.*design, a.seconds));
    p.speedup = ratio_with_interval(per_round(bc.baseline, b.seconds),
                                    per_round(ac.baseline, a.seconds));
    for (const std::size_t m : moves->second) {
      if (!out.references[m].moved) continue;
      p.machine_changed = true;
      p.machine_changes.push_back(out.references[m].description);
    }
    if (std::string stolen = steal_change(bc.steal_known, bc.steal_share,
                                          ac.steal_known, ac.steal_share,
                                          bc.cpus);
        !stolen.empty()) {
      p.machine_changed = true;
      p.machine_changes.push_back(
          stolen + " at " +
          cell_name(bc.threads, bc.elements, out.several_sizes));
    }
    judge_point(p, b, a, bc.*design, ac.*design, settings);
    out.points.push_back(std::move(p));
  }
  for (std::size_t i = 0; i < after.points.size(); ++i) {
    if (matched_after[i]) continue;
    const sweep_file_point& a = after.points[i];
    out.only_after.push_back({a.kernel, a.threads, a.elements});
  }
  return out;
}

}  // namespace parsum
