#include "parsum/compare/comparison.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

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

bool holds_several_sizes(const sweep_file& f) {
  return std::any_of(f.points.begin(), f.points.end(), [&](const auto& p) {
    return p.elements != f.points.front().elements;
  });
}

}  // namespace

design_reference design_reference_of(const std::string& kernel,
                                     std::uint32_t threads,
                                     std::span<const named_kernel> known) {
  for (const named_kernel& k : known) {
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
                                std::span<const named_kernel> known,
                                const compare_settings& settings) {
  sweep_comparison out;
  out.settings = settings;
  out.several_sizes = holds_several_sizes(before) || holds_several_sizes(after) ||
                      (!before.points.empty() && !after.points.empty() &&
                       before.points.front().elements !=
                           after.points.front().elements);
  add_context_differences(before, after, out);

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
        out.references.push_back(reference_of(ref, bc, ac, settings));
      }
      moves = cell_moves.emplace(b.count, std::move(indices)).first;
    }

    compared_point p;
    p.kernel = b.kernel;
    p.threads = b.threads;
    p.elements = b.elements;
    p.before_median_s = median_with_interval(b.seconds).median;
    p.after_median_s = median_with_interval(a.seconds).median;
    p.time = ratio_with_interval(b.seconds, a.seconds);
    p.share_of = design_reference_of(b.kernel, b.threads, known);
    const auto design =
        p.share_of == design_reference::read_ceiling ? &sweep_file_count::reference
        : p.share_of == design_reference::sequential_sum
            ? &sweep_file_count::baseline
            : &sweep_file_count::static_reference;
    p.share = ratio_with_interval(per_round_ratios(bc.*design, b.seconds),
                                  per_round_ratios(ac.*design, a.seconds));
    p.speedup = ratio_with_interval(per_round_ratios(bc.baseline, b.seconds),
                                    per_round_ratios(ac.baseline, a.seconds));
    for (const std::size_t m : moves->second) {
      if (!out.references[m].moved) continue;
      p.machine_changed = true;
      p.moved_references.push_back(m);
    }
    // Where the machine moved, the raw time says more about the machine
    // than about the code; the share of a reference timed in the same
    // rounds moves with the machine and cancels it. A sequential kernel's
    // reference at several threads is the sequential sum of the same
    // rounds, that is itself: its share is 1 by construction and tells
    // nothing, so it is judged on its time.
    p.judged_on_share =
        p.machine_changed && p.share_of != design_reference::sequential_sum;
    const ratio_interval& judged = p.judged_on_share ? p.share : p.time;
    p.outcome = judge(judged, settings.threshold_percent, !p.judged_on_share);
    p.too_few_rounds = !at_full_confidence(judged.confidence);
    // A share also moves when only its reference does (one disturbed run of
    // the reference): a verdict that the kernel's own time points against
    // is no verdict.
    if (p.judged_on_share &&
        ((p.outcome == verdict::slower && p.time.estimate < 1.0) ||
         (p.outcome == verdict::faster && p.time.estimate > 1.0))) {
      p.outcome = verdict::no_change;
      p.time_contradicts_share = true;
    }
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
