#include "compare/compare_text.h"

#include <algorithm>
#include <sstream>

#include "parsum/common/text.h"
#include "parsum/compare/compare_output.h"

namespace parsum {

std::string elements_text(std::uint64_t n) {
  if (n != 0 && (n & (n - 1)) == 0) {
    int k = 0;
    while ((std::uint64_t{1} << k) != n) ++k;
    return "2^" + std::to_string(k);
  }
  return std::to_string(n);
}

namespace {

std::string cell_name(std::uint32_t threads, std::uint64_t elements,
                      bool several_sizes) {
  std::string text =
      std::to_string(threads) + (threads == 1 ? " thread" : " threads");
  if (several_sizes) text += ", " + elements_text(elements) + " elements";
  return text;
}

std::string rate_text(double gb_per_s) {
  std::ostringstream out;
  out.precision(3);
  out << gb_per_s;
  return out.str();
}

}  // namespace

std::string point_name(const point_key& key, bool several_sizes) {
  return key.kernel + " at " +
         cell_name(key.threads, key.elements, several_sizes);
}

std::string reference_description(const reference_move& m, bool several_sizes) {
  std::string text =
      m.name + " at " + cell_name(m.threads, m.elements, several_sizes) +
      (m.moved ? " differed: " : " held: ") + rate_text(m.before_gb_per_s) +
      " vs " + rate_text(m.after_gb_per_s) + " GB/s";
  if (m.intervals_disjoint && !m.medians_apart) {
    text += " (disjoint intervals)";
  }
  return text;
}

std::vector<std::string> machine_changes(const sweep_comparison& c,
                                         const compared_point& p) {
  std::vector<std::string> lines;
  for (const std::size_t m : p.moved_references) {
    lines.push_back(reference_description(c.references[m], c.several_sizes));
  }
  return lines;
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
  } else if (p.machine_changed) {
    text += " (on time: machine changed, no reference of its design)";
  }
  return text;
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
    if (m.moved) {
      lines.push_back("machine changed: " +
                      reference_description(m, c.several_sizes));
    }
  }
  return lines;
}

}  // namespace parsum
