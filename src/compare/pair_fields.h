#ifndef PARSUM_COMPARE_PAIR_FIELDS_H_
#define PARSUM_COMPARE_PAIR_FIELDS_H_

// The columns of a compared pair, one table for the CSV rows and the JSON
// "pairs" objects, as the sweep's fields.h is for its points: a column is
// added in one place, and the unmatched points' CSV rows stay as wide as
// the others.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "parsum/compare/comparison.h"

namespace parsum {

// One value of a pair. A ratio is four CSV columns (NAME, NAME_low,
// NAME_high and the confidence column) and one JSON object; a list of
// lines is JSON's alone.
using pair_value = std::variant<std::string, std::uint64_t, double, bool,
                                ratio_interval, std::vector<std::string>>;

// Where a column appears. A key column names the point, also on the rows
// of points in one file only, whose other cells stay empty but the
// verdict's.
enum class pair_field_in { both, csv, json };
enum class pair_field_role { key, figure, verdict };

struct pair_field {
  std::string_view name;
  pair_value (*get)(const sweep_comparison& c, const compared_point& p);
  pair_field_in in = pair_field_in::both;
  pair_field_role role = pair_field_role::figure;
  std::string_view confidence_name = {};  // a ratio's fourth CSV column
};

// In CSV column order, which is also the JSON order.
std::span<const pair_field> pair_fields();

// The CSV columns a field takes: 4 for a ratio, 1 for a single value, 0
// for a JSON-only one.
std::size_t csv_width(const pair_field& f);

}  // namespace parsum

#endif  // PARSUM_COMPARE_PAIR_FIELDS_H_
