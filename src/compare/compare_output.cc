/*
 * Words the parts of a finished comparison that its writers and the program share, and maps each
 * format name to its writer. Moved references go through one description, whether listed for a
 * single pair or for the whole comparison, so both read alike.
 */
#include "parsum/compare/compare_output.h"

#include <sstream>

#include "compare/compare_text.h"
#include "parsum/common/text.h"

namespace parsum {
namespace {

// Precision 3 in the default notation means significant digits, not decimals: 12.345 prints as
// 12.3, and 1234 as 1.23e+03.
std::string rate_text(double gb_per_s) {
  std::ostringstream out;
  out.precision(3);
  out << gb_per_s;
  return out.str();
}

}  // namespace

std::string point_name(const point_key& key, bool several_sizes) {
  return key.kernel + " at " +
         cell_label(key.threads, key.elements, several_sizes);
}

std::string reference_description(const reference_move& m, bool several_sizes) {
  std::string text =
      m.name + " at " + cell_label(m.threads, m.elements, several_sizes) +
      (m.moved ? " differed: " : " held: ") + rate_text(m.before_gb_per_s) +
      " vs " + rate_text(m.after_gb_per_s) + " GB/s";
  // Added only when the two rates are too close to explain "differed" by themselves, such as 20 vs
  // 19 GB/s.
  if (m.intervals_disjoint && !m.medians_apart) {
    text += " (disjoint intervals)";
  }
  return text;
}

std::vector<std::string> machine_changes(const sweep_comparison& c,
                                         const compared_point& p) {
  std::vector<std::string> lines;
  // These are indices into c.references, so p must belong to this same c.
  for (const std::size_t m : p.moved_references) {
    lines.push_back(reference_description(c.references[m], c.several_sizes));
  }
  lines.insert(lines.end(), p.steal_changes.begin(), p.steal_changes.end());
  return lines;
}

const compare_format* find_compare_format(std::string_view name) {
  for (const compare_format& f : compare_formats()) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

std::span<const compare_format> compare_formats() {
  // Static storage keeps the returned span, and the pointers find_compare_format() takes into it,
  // valid after the call.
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
  for (const std::string& line : c.steal_changes) {
    lines.push_back("machine changed: " + line);
  }
  return lines;
}

}  // namespace parsum
