#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "parsum/sweep/analysis/findings.h"
#include "parsum/sweep/analysis/interval_text.h"
#include "parsum/sweep/output/output.h"

namespace parsum {
namespace {

// `text` in lines of at most `width` columns (a longer word stands alone),
// the first after `first`, the others after as many spaces.
std::string wrapped(const std::string& text, const std::string& first,
                    std::size_t width) {
  const std::string indent(first.size(), ' ');
  std::string out, line = first;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    at = end + 1;
    if (line.size() > indent.size() && line.size() + 1 + word.size() > width) {
      out += line + "\n";
      line = indent;
    }
    if (line.size() > indent.size()) line += ' ';
    line += word;
  }
  return out + line + "\n";
}

// "Left undecided by this run: combining (--max-time 40 would decide it)
// and barrier.": which lessons held the null value without fitting in the
// equivalence margin, and the budget each needs, where it was estimated.
std::string undecided_text(const sweep_outcome& outcome) {
  std::vector<std::string> left;
  for (const finding& f : outcome.findings) {
    if (f.kind != finding_kind::undecided) continue;
    std::string item = f.id;
    std::replace(item.begin(), item.end(), '_', ' ');
    // The interval narrows as 1 / sqrt(rounds): decide_seconds is the
    // budget, as many times the run's as the rounds must grow. A run of
    // fixed rounds (--precision 0) grows by --repetitions, not --max-time.
    const sweep_plan& plan = outcome.plan;
    if (f.on_moved_cells) {
      item += " (on cells the host moved, which more rounds do not decide)";
    } else if (f.decide_seconds > 0.0 && plan.precision_percent <= 0.0) {
      const double grow = f.decide_seconds / plan.max_seconds;
      item += " (about --repetitions " +
              significant_text(std::ceil(grow * plan.repetitions), 2) +
              " would decide it)";
    } else if (f.decide_seconds > 0.0) {
      item += " (about --max-time " +
              significant_text(std::ceil(f.decide_seconds), 2) +
              " would decide it)";
    }
    left.push_back(item);
  }
  if (left.empty()) return "";
  std::string text = "Left undecided by this run: ";
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (i > 0) text += i + 1 == left.size() ? " and " : ", ";
    text += left[i];
  }
  return text + ".";
}

}  // namespace

void write_findings_text(std::ostream& out, const sweep_outcome& outcome) {
  out << "\nWhat this run shows (each claim holds over the whole interval "
         "of its figures;\nthe JSON's \"findings\" give them and the points "
         "behind each):\n";
  // The findings come sorted by kind: the claims first, then what was
  // measured but decides nothing yet, then what the run lacked.
  bool open = false, gap = false;
  for (const finding& f : outcome.findings) {
    const bool decides_nothing = f.kind == finding_kind::not_stated ||
                                 f.kind == finding_kind::undecided ||
                                 f.kind == finding_kind::too_few_rounds;
    if (decides_nothing && !open && !gap) {
      out << "Measured, but not decided by this run:\n";
      open = true;
    }
    if (f.kind == finding_kind::not_measured && !gap) {
      out << "Not shown by this run:\n";
      gap = true;
    }
    out << wrapped(f.sentence, "- ", 80);
  }
  if (const std::string left = undecided_text(outcome); !left.empty()) {
    out << wrapped(left, "", 80);
  }
}

}  // namespace parsum
