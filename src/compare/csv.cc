/*
 * Writes a comparison as CSV text: the header, a row per compared pair, then a row per point that
 * has no partner. Header and rows walk pair_fields() in the same order and skip fields of
 * csv_width 0, which keeps each cell under its heading.
 */
#include <string>
#include <variant>

#include "compare/pair_fields.h"
#include "parsum/compare/compare_output.h"

namespace parsum {
namespace {

void write_header(std::ostream& out) {
  const char* separator = "";
  for (const pair_field& f : pair_fields()) {
    if (csv_width(f) == 0) continue;
    out << separator << f.name;
    if (!f.confidence_name.empty()) {
      out << ',' << f.name << "_low," << f.name << "_high,"
          << f.confidence_name;
    }
    separator = ",";
  }
  out << "\n";
}

// Numbers as the stream writes them (precision 10), flags as 1 and 0.
struct csv_cells {
  std::ostream& out;
  void operator()(const std::string& v) const { out << v; }
  void operator()(std::uint64_t v) const { out << v; }
  void operator()(double v) const { out << v; }
  void operator()(bool v) const { out << (v ? 1 : 0); }
  void operator()(const ratio_interval& r) const {
    out << r.estimate << ',' << r.low << ',' << r.high << ',' << r.confidence;
  }
  // std::visit needs an overload for every alternative of pair_value; a list field is JSON-only,
  // so its width of 0 skips it before this is reached.
  void operator()(const std::vector<std::string>&) const {}
};

void write_row(std::ostream& out, const sweep_comparison& c,
               const compared_point& p) {
  const char* separator = "";
  for (const pair_field& f : pair_fields()) {
    if (csv_width(f) == 0) continue;
    out << separator;
    std::visit(csv_cells{out}, f.get(c, p));
    separator = ",";
  }
  out << "\n";
}

// A point in one file only: its key, empty figures, `verdict`.
void write_unmatched(std::ostream& out, const sweep_comparison& c,
                     const point_key& k, const char* verdict) {
  // Only the key fields are read from this otherwise default pair.
  compared_point key;
  key.kernel = k.kernel;
  key.threads = k.threads;
  key.elements = k.elements;
  const char* separator = "";
  for (const pair_field& f : pair_fields()) {
    const std::size_t width = csv_width(f);
    if (width == 0) continue;
    out << separator;
    if (f.role == pair_field_role::key) {
      std::visit(csv_cells{out}, f.get(c, key));
    } else if (f.role == pair_field_role::verdict) {
      out << verdict;
    } else {
      // The separators between fields supply the remaining comma: a ratio of width 4 adds three
      // commas for four empty cells, a single value adds none.
      out << std::string(width - 1, ',');
    }
    separator = ",";
  }
  out << "\n";
}

}  // namespace

void write_compare_csv(std::ostream& out, const sweep_comparison& c) {
  write_header(out);
  // The setting stays on the caller's stream after the return.
  out.precision(10);
  for (const compared_point& p : c.points) write_row(out, c, p);
  for (const point_key& k : c.only_before) {
    write_unmatched(out, c, k, "only in old");
  }
  for (const point_key& k : c.only_after) {
    write_unmatched(out, c, k, "only in new");
  }
}

}  // namespace parsum
