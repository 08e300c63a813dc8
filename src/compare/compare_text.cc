/*
 * Puts ratios, verdicts and the method line into words. A verdict is built up in a fixed order:
 * the word, a remark on too few rounds, at most one reason about the machine, then the threshold
 * remark.
 */
#include "compare/compare_text.h"

#include "parsum/common/text.h"
#include "parsum/compare/compare_output.h"

namespace parsum {

std::string ratio_text(const ratio_interval& r) {
  if (r.confidence == 0.0 && r.n_before * r.n_after <= 1) {
    return fixed(r.estimate, 3) + " [no interval]";
  }
  // A trailing star marks an interval below full confidence.
  return fixed(r.estimate, 3) + " [" + fixed(r.low, 3) + ", " +
         fixed(r.high, 3) + "]" + (at_full_confidence(r.confidence) ? "" : "*");
}

std::string verdict_text(const compared_point& p) {
  // Not "no change": the pooled pairs said a change, one pair did not.
  if (p.process_pairs_disagree) {
    return "undecided (the process pairs disagree: no verdict)";
  }
  std::string text = verdict_word(p);
  if (p.too_few_rounds) text += " (too few rounds)";
  // The first match wins, and the order matters: a pair judged on share can also have
  // time_contradicts_share set, and must then show the disagreement.
  if (p.time_contradicts_share) {
    text += " (machine changed; share and time disagree)";
  } else if (p.time_only_across_processes) {
    text += " (machine changed, time across processes only: no verdict; "
            "parsum-sweep ab)";
  } else if (p.judged_on_share) {
    text += " (on share: machine changed)";
  } else if (p.machine_changed && !p.share_refused.empty()) {
    text += " (on time: machine changed, share " + p.share_refused + ")";
  } else if (p.machine_changed) {
    text += " (on time: machine changed, no reference of its design)";
  }
  // Beside the machine's reason, not instead of it: both hold.
  if (p.across_threshold) {
    constexpr const char* kAcross =
        "its interval lies across the threshold: a change within it and one "
        "beyond it are both inside)";
    // Reopens a closing parenthesis to keep one remark: "(on share: machine changed)" becomes "(on
    // share: machine changed; its interval ...)". kAcross brings its own closing one.
    if (text.ends_with(')')) {
      text.back() = ';';
      text += ' ';
    } else {
      text += " (";
    }
    text += kAcross;
  }
  return text;
}

std::string_view method_text(const sweep_comparison& c) {
  // The view may point into c.method, so it must not outlive c.
  return c.method.empty() ? kCompareMethod : std::string_view(c.method);
}

}  // namespace parsum
