#include "compare/compare_text.h"

#include <algorithm>

#include "parsum/compare/compare_output.h"
#include "sweep/output/common.h"

namespace parsum {

std::string elements_text(std::uint64_t n) {
  if (n != 0 && (n & (n - 1)) == 0) {
    int k = 0;
    while ((std::uint64_t{1} << k) != n) ++k;
    return "2^" + std::to_string(k);
  }
  return std::to_string(n);
}

std::string ratio_text(const ratio_interval& r) {
  if (r.confidence == 0.0 && r.n_before * r.n_after <= 1) {
    return fixed(r.estimate, 3) + " [no interval]";
  }
  return fixed(r.estimate, 3) + " [" + fixed(r.low, 3) + ", " +
         fixed(r.high, 3) + "]" + (r.confidence < 0.95 - 1e-9 ? "*" : "");
}

std::string verdict_text(const compared_point& p) {
  std::string text = verdict_name(p.outcome);
  if (p.too_few_rounds) text += " (too few rounds)";
  if (p.time_contradicts_share) {
    text += " (machine changed; share and time disagree)";
  } else if (p.judged_on_share) {
    text += " (on share: machine changed)";
  } else if (p.machine_changed && !p.share_refused.empty()) {
    text += " (on time: machine changed, share " + p.share_refused + ")";
  } else if (p.machine_changed) {
    text += " (on time: machine changed, no reference of its design)";
  }
  return text;
}

std::string_view method_text(const sweep_comparison& c) {
  return c.method.empty() ? kCompareMethod : std::string_view(c.method);
}

const compare_format* find_compare_format(std::string_view name) {
  for (const compare_format& f : compare_formats()) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

std::span<const compare_format> compare_formats() {
  static constexpr compare_format kFormats[] = {
      {"table", write_compare_table},
      {"csv", write_compare_csv},
      {"json", write_compare_json},
  };
  return kFormats;
}

std::vector<std::string> machine_notes(const sweep_comparison& c) {
  std::vector<std::string> lines;
  for (const context_difference& d : c.context) {
    lines.push_back("the files differ in " + d.field + ": " +
                    printable(d.before, 120) + " vs " +
                    printable(d.after, 120));
  }
  for (const reference_move& m : c.references) {
    if (m.moved) lines.push_back("machine changed: " + m.description);
  }
  for (const std::string& line : c.steal_changes) {
    lines.push_back("machine changed: " + line);
  }
  return lines;
}

}  // namespace parsum
