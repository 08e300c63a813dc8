#include "parsum/compare/shift_interval.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace parsum {
namespace {

// P(U <= u) for u = 0 .. last. The counts of U are the coefficients of the
// Gaussian binomial [m+n over m] in q, built as the product over i of
// (1 - q^(n+i)) / (1 - q^i); every partial product is itself a Gaussian
// binomial, so its coefficients are counts again and no cancellation
// builds up. A coefficient depends only on lower ones, so cutting the
// series at `last` changes none of those kept.
std::vector<double> exact_lower_tail(std::size_t m, std::size_t n,
                                     std::size_t last) {
  if (m > n) std::swap(m, n);
  std::vector<double> count(last + 1, 0.0);
  count[0] = 1.0;
  double total = 1.0;
  for (std::size_t i = 1; i <= m; ++i) {
    for (std::size_t d = last; d >= n + i; --d) {
      count[d] -= count[d - (n + i)];
    }
    for (std::size_t d = i; d <= last; ++d) count[d] += count[d - i];
    total = total * static_cast<double>(n + i) / static_cast<double>(i);
  }
  double running = 0.0;
  for (double& c : count) {
    running += c;
    c = std::min(running / total, 1.0);
  }
  return count;
}

double normal_cdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

// The x with normal_cdf(x) = p, for 0 < p < 1/2, by bisection: called
// once per interval, so speed does not matter and exactness does.
double normal_quantile_below_half(double p) {
  double low = -40.0, high = 0.0;
  for (int i = 0; i < 200; ++i) {
    const double mid = (low + high) / 2.0;
    (normal_cdf(mid) < p ? low : high) = mid;
  }
  return (low + high) / 2.0;
}

struct critical_rank {
  std::size_t k = 1;  // the interval is D(k), D(mn + 1 - k)
  double confidence = 0.0;
};

critical_rank critical_rank_for(std::size_t m, std::size_t n, double level) {
  const double alpha_half = (1.0 - level) / 2.0;
  const std::size_t pairs = m * n;
  critical_rank result;
  const double work = static_cast<double>(std::min(m, n)) *
                      static_cast<double>(m) * static_cast<double>(n);
  if (work <= kExactWork) {
    const std::vector<double> tail = exact_lower_tail(m, n, pairs / 2);
    // The tail only grows with u: the last u still within alpha/2 gives k.
    std::size_t u = 0;
    while (u + 1 < tail.size() && tail[u + 1] <= alpha_half) ++u;
    // When even the full range falls short (3 rounds against 3), it is
    // still given, with the lower coverage it has.
    result.k = tail[0] <= alpha_half ? u + 1 : 1;
    result.confidence = 1.0 - 2.0 * tail[result.k - 1];
    return result;
  }
  const double mean = static_cast<double>(pairs) / 2.0;
  const double sd = std::sqrt(static_cast<double>(pairs) *
                              static_cast<double>(m + n + 1) / 12.0);
  const double z = normal_quantile_below_half(alpha_half);
  const double u = std::floor(mean + z * sd - 0.5);
  result.k = u < 0.0 ? 1 : static_cast<std::size_t>(u) + 1;
  const double below = static_cast<double>(result.k - 1);
  result.confidence = 1.0 - 2.0 * normal_cdf((below + 0.5 - mean) / sd);
  return result;
}

// Doubles in an order-preserving unsigned form, so that bisection over
// the integers between two finite doubles visits only finite doubles.
std::uint64_t ordered_key(double x) {
  const auto bits = std::bit_cast<std::uint64_t>(x);
  return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

double from_ordered_key(std::uint64_t key) {
  return std::bit_cast<double>((key >> 63) != 0 ? key & ~(std::uint64_t{1} << 63)
                                                : ~key);
}

// The pairwise differences after[j] - before[i] of two sorted samples,
// counted and ranked without being listed. Each count uses the very
// subtraction that defines a difference, and a rounded subtraction is
// monotone in both operands, so the counts are exact and the k-th value
// found is one of the differences, bit for bit.
class pairwise_differences {
 public:
  pairwise_differences(const std::vector<double>& before,
                       const std::vector<double>& after)
      : before_(before), after_(after) {}

  std::size_t count_at_most(double d) const {
    std::size_t count = 0;
    std::size_t j = 0;  // after[0 .. j) - before[i] <= d; grows with i
    for (const double b : before_) {
      while (j < after_.size() && after_[j] - b <= d) ++j;
      count += j;
    }
    return count;
  }

  // The k-th smallest, 1-based, k in 1 .. m*n.
  double kth(std::size_t k) const {
    std::uint64_t low = ordered_key(after_.front() - before_.back());
    std::uint64_t high = ordered_key(after_.back() - before_.front());
    while (low < high) {
      const std::uint64_t mid = low + (high - low) / 2;
      if (count_at_most(from_ordered_key(mid)) >= k) {
        high = mid;
      } else {
        low = mid + 1;
      }
    }
    return from_ordered_key(low);
  }

 private:
  const std::vector<double>& before_;
  const std::vector<double>& after_;
};

std::vector<double> sorted_logs(std::span<const double> values) {
  std::vector<double> logs;
  logs.reserve(values.size());
  for (const double v : values) logs.push_back(std::log(v));
  std::sort(logs.begin(), logs.end());
  return logs;
}

}  // namespace

double mann_whitney_lower_tail(std::size_t m, std::size_t n, std::size_t u) {
  if (u >= m * n) return 1.0;
  return exact_lower_tail(m, n, u)[u];
}

ratio_interval ratio_with_interval(std::span<const double> before,
                                   std::span<const double> after,
                                   double level) {
  ratio_interval result;
  result.n_before = before.size();
  result.n_after = after.size();
  if (before.empty() || after.empty()) return result;
  const std::vector<double> a = sorted_logs(before);
  const std::vector<double> b = sorted_logs(after);
  const pairwise_differences differences(a, b);
  const std::size_t pairs = a.size() * b.size();
  const double middle =
      pairs % 2 == 1 ? differences.kth(pairs / 2 + 1)
                     : (differences.kth(pairs / 2) +
                        differences.kth(pairs / 2 + 1)) / 2.0;
  const critical_rank rank = critical_rank_for(a.size(), b.size(), level);
  result.estimate = std::exp(middle);
  result.low = std::exp(differences.kth(rank.k));
  result.high = std::exp(differences.kth(pairs + 1 - rank.k));
  result.confidence = rank.confidence;
  return result;
}

}  // namespace parsum
