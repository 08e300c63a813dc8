#include "parsum/sweep/analysis/warnings.h"

#include <algorithm>
#include <iomanip>
#include <map>
#include <sstream>

#include "parsum/work/data_set.h"
#include "util/text.h"

namespace parsum {
namespace {

// Collects the points of one kind of warning into one line, grouped by
// kernel ("sum_par: 4 threads, 15 threads"; with several sizes "sum: 1
// thread 64 KiB (+/-9.3 %), ..."), and cut after a few points with how
// many are left: the CSV and the JSON name every one.
class warning_group {
 public:
  explicit warning_group(std::string head) : head_(std::move(head)) {}
  void add(const sweep_point& p, const std::string& detail = "") {
    ++points_;
    auto found = std::find_if(groups_.begin(), groups_.end(),
                              [&](const auto& g) { return g.first == p.kernel; });
    if (found == groups_.end()) {
      groups_.emplace_back(std::string(p.kernel), std::vector<std::string>{});
      found = groups_.end() - 1;
    }
    std::string where = std::to_string(p.threads);
    where += p.threads == 1 ? " thread" : " threads";
    if (sizes_ > 1) {
      where += ' ';
      where += binary_byte_text(bytes_of(p.elements));
    }
    if (!detail.empty()) where += " " + detail;
    found->second.push_back(where);
  }
  void set_sizes(std::size_t sizes) { sizes_ = sizes; }
  void emit_to(std::vector<std::string>& lines, std::size_t of_points) const {
    if (points_ == 0) return;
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
    cells += std::to_string(c.threads) + (c.threads == 1 ? " thread" : " threads");
    if (outcome.sizes.size() > 1) {
      cells += ' ';
      cells += binary_byte_text(bytes_of(c.elements));
    }
    cells += ' ';
    cells += in_parentheses(one_decimal(c.steal.share() * 100.0) + " %");
  }
  if (count == 0) return "";
  return "the host took more than " + one_decimal(kStealWarningShare * 100.0) +
         " % of the CPUs' time (steal) at " + std::to_string(count) +
         (count == 1 ? " cell: " : " cells: ") + cells +
         "; their times include waits for a CPU the host had taken";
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
  warning_group drift(
      "the machine drifted (the first and second half of the rounds "
      "disagree; compare those figures with care)");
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
        p.ceiling_share.low > 1.05) {
      above.add(p, in_parentheses(one_decimal(p.ceiling_share.low * 100) + " %"));
    }
    if (plan.precision_percent > 0.0 && !p.converged) {
      missed.add(p,
                 in_parentheses("+/-" + one_decimal(p.precision_percent) + " %"));
    }
    if (p.drifted) drift.add(p);
  }
  std::vector<std::string> lines;
  above.emit_to(lines, points);
  missed.emit_to(lines, points);
  drift.emit_to(lines, points);
  // One entry per count, summed over its sizes.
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
  if (!moved.empty()) {
    lines.push_back("OpenMP threads had left their CPUs and were put back: " +
                    moved);
  }
  if (std::string stolen = steal_warning(outcome); !stolen.empty()) {
    lines.push_back(std::move(stolen));
  }
  return lines;
}

}  // namespace parsum
