#include "parsum/sweep/analysis/lesson_rounds.h"

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "parsum/sweep/analysis/findings.h"
#include "parsum/sweep/analysis/statistics.h"

namespace parsum {
namespace {

constexpr lesson kLessons[] = {
    lesson::memory_bound, lesson::false_sharing, lesson::round_robin,
    lesson::thread_start, lesson::barrier,       lesson::combining,
    lesson::production,   lesson::cache_levels,
};

std::optional<std::size_t> index_of(std::span<const named_kernel> kernels,
                                    const named_kernel* k) {
  if (k == nullptr) return std::nullopt;
  for (std::size_t i = 0; i < kernels.size(); ++i) {
    if (kernels[i].name == k->name) return i;
  }
  return std::nullopt;
}

struct kernel_pair {
  std::size_t a = 0;  // the studied kernel
  std::size_t b = 0;  // the one it is set against
};

// The pairs kernel k takes part in; none when a lesson needs k's own
// figures (it studies k and sets it against no kernel).
std::optional<std::vector<kernel_pair>> pairs_of(
    std::span<const named_kernel> kernels, std::size_t k) {
  std::vector<kernel_pair> pairs;
  for (const lesson l : kLessons) {
    if (kernels[k].studied_in.contains(l)) {
      const named_kernel* reference = reference_kernel_of(l);
      if (reference == nullptr) return std::nullopt;
      if (const auto r = index_of(kernels, reference)) {
        pairs.push_back({k, *r});
      }
    }
    if (kernels[k].reference_in.contains(l)) {
      for (std::size_t j = 0; j < kernels.size(); ++j) {
        if (j != k && kernels[j].studied_in.contains(l)) {
          pairs.push_back({j, k});
        }
      }
    }
  }
  if (pairs.empty()) return std::nullopt;
  return pairs;
}

// The sequential kernel's rounds are the cell's baseline series; its own
// series is filled in only when the cell ends.
const std::vector<double>& series(std::span<const named_kernel> kernels,
                                  std::size_t k,
                                  std::span<const kernel_samples> cell_kernels,
                                  const cell_samples& cell) {
  return kernels[k].sequential ? cell.baseline : cell_kernels[k].seconds;
}

}  // namespace

lessons_rule lessons_decided(std::span<const named_kernel> kernels) {
  std::vector<std::optional<std::vector<kernel_pair>>> pairs;
  for (std::size_t k = 0; k < kernels.size(); ++k) {
    pairs.push_back(pairs_of(kernels, k));
  }
  return [kernels, pairs = std::move(pairs)](
             std::size_t k, std::span<const kernel_samples> cell_kernels,
             const cell_samples& cell) {
    if (k >= pairs.size() || !pairs[k] || cell_kernels.size() < kernels.size()) {
      return false;
    }
    for (const kernel_pair& p : *pairs[k]) {
      // Judged as a ratio either way: within the margin, a difference of
      // times is a ratio near 1 (the barrier's margin is kEquivalenceMargin
      // of sum_loc_cpp's own time), and the barrier's side is stated where
      // the time ratio clears the ratio's margin, as any ratio's.
      const median_interval ratio = median_with_interval(
          per_round_ratios(series(kernels, p.a, cell_kernels, cell),
                           series(kernels, p.b, cell_kernels, cell)));
      const finding_kind kind = interval_kind(ratio, difference_form::ratio,
                                              false, kEquivalenceMargin);
      const bool decided = kind == finding_kind::indistinguishable ||
                           kind == finding_kind::shown;
      if (!decided) return false;
    }
    return true;
  };
}

}  // namespace parsum
