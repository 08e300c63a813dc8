/*
 * Turns sweep data into text for a person: warnings about finished results, and a progress line
 * cut to a given width. result_warnings sorts the points and counts into one warning_group per
 * kind of trouble, and each group then adds at most one line to the list. progress_line works out
 * an upper bound on the time left and passes its text through fit_to_width. Nothing is kept
 * between calls.
 */
#include "parsum/sweep/messages.h"

#include <cmath>
#include <iomanip>
#include <sstream>

namespace parsum {
namespace {

// Collects the points of one kind of warning into one line.
class warning_group {
 public:
  explicit warning_group(std::string head) : head_(std::move(head)) {}
  void add(const std::string& item) { items_.push_back(item); }
  void emit_to(std::vector<std::string>& lines, const std::string& tail) const {
    // A group without items adds no line, so a sweep with nothing to report gives an empty list.
    if (items_.empty()) return;
    std::string line = head_ + ": ";
    for (std::size_t i = 0; i < items_.size(); ++i) {
      line += (i == 0 ? "" : ", ") + items_[i];
    }
    lines.push_back(line + tail);
  }

 private:
  std::string head_;
  std::vector<std::string> items_;
};

std::string at(const sweep_point& p) {
  return std::string(p.kernel) + " at " + std::to_string(p.threads);
}

std::string one_decimal(double value) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(1) << value;
  return text.str();
}

}  // namespace

std::vector<std::string> result_warnings(const sweep_results& results,
                                         const sweep_plan& plan) {
  warning_group above("above the read ceiling by its whole interval");
  warning_group missed("missed the " + one_decimal(plan.precision_percent) +
                       " % precision target within " +
                       one_decimal(plan.max_seconds) + " s per count");
  warning_group drift(
      "the machine drifted (the first and second half of the rounds "
      "disagree)");
  warning_group moved("OpenMP threads had left their CPUs and were put back");

  for (const sweep_point& p : results.points) {
    // The low end of the interval has to pass 1.05, not just the median: [1.02, 1.10] stays quiet,
    // while [1.06, 1.10] is listed as 106.0 %.
    if (p.ratio.n > 0 && p.ratio.low > 1.05) {
      above.add(at(p) + " (" + one_decimal(p.ratio.low * 100) + " %)");
    }
    // A target of 0 or less turns this warning off, whatever converged holds.
    if (plan.precision_percent > 0.0 && !p.converged) {
      missed.add(at(p) + " (+/-" + one_decimal(p.precision_percent) + " %)");
    }
    if (p.drifted) drift.add(at(p));
  }
  for (const sweep_count& c : results.counts) {
    if (c.placement_repairs > 0) {
      moved.add("at " + std::to_string(c.threads) + " threads, " +
                std::to_string(c.placement_repairs) + " times");
    }
  }
  std::vector<std::string> lines;
  above.emit_to(lines,
                " threads: the reference or the placement is at fault there");
  missed.emit_to(lines, " threads; raise --max-time or --precision");
  drift.emit_to(lines, " threads: compare those figures with care");
  moved.emit_to(lines, "");
  return lines;
}

// Counts each code point as one column. With width 10 and 13 letters, the 11th letter triggers the
// cut, room is 7, and the result is 7 letters plus "...". With width 2, room is 0 and only two
// dots remain, so the result still fits.
std::string fit_to_width(const std::string& text, std::size_t width) {
  std::size_t columns = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A byte that does not continue a UTF-8 sequence starts a column.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (++columns > width) {
      // Cut back to make room for "...", at a code-point boundary.
      std::size_t keep = 0, kept_columns = 0;
      const std::size_t room = width >= 3 ? width - 3 : 0;
      while (keep < text.size() && kept_columns < room) {
        ++keep;
        while (keep < text.size() &&
               (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) {
          ++keep;
        }
        ++kept_columns;
      }
      return text.substr(0, keep) + std::string("...").substr(0, width - room);
    }
  }
  return text;
}

// With a budget of 60 s, 45 s used and index 1 of 4 counts, the bound is 15 + 60 * 2 = 135 s. A
// count that overran its budget adds 0 instead of lowering the share of the later ones.
// count_index has to stay below counts.
std::string progress_line(const sweep_position& where, std::size_t width) {
  // An upper bound: this count's budget left, and the whole budget of every
  // count still to come.
  const double left =
      std::max(0.0, where.count_budget - where.count_elapsed) +
      where.count_budget * static_cast<double>(where.counts - 1 -
                                               where.count_index);
  std::ostringstream line;
  line << "[" << where.count_index + 1 << "/" << where.counts << "] "
       << where.threads << " threads, ";
  if (where.warmup) {
    line << "warm-up " << where.round;
  } else {
    line << "round " << where.round;
    if (where.round < where.min_rounds) line << "/" << where.min_rounds;
    line << ", " << where.active_kernels << " kernels left";
  }
  line << ": " << where.name << ", at most "
       << static_cast<long>(std::ceil(left)) << " s left";
  return fit_to_width(line.str(), width);
}

}  // namespace parsum
