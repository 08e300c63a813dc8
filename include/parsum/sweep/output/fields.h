#ifndef PARSUM_SWEEP_OUTPUT_FIELDS_H_
#define PARSUM_SWEEP_OUTPUT_FIELDS_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "parsum/sweep/analysis/outcome.h"

namespace parsum {

// A median with its interval, in the unit of its field (x scale).
struct scaled_interval {
  median_interval value;
  double scale = 1.0;
};

// One figure of a record. monostate: not applicable here (empty in CSV,
// null in JSON). A series is JSON's alone: CSV keeps one row per record.
using field_value =
    std::variant<std::monostate, std::uint64_t, double, std::string, bool,
                 scaled_interval, std::vector<double>>;

// One column of a record type: CSV and JSON both iterate the same table,
// so the two cannot list different figures. An interval is three CSV
// columns (name, then low_name and high_name, by default name_low and
// name_high) and one JSON object {median, low, high, confidence}.
// How many CSV columns a field takes: one, three, or none.
enum class field_shape { single, interval, series };

template <class Record>
struct field {
  std::string_view name;
  std::string_view unit;  // "" for names and flags
  field_value (*get)(const Record&);
  field_shape shape = field_shape::single;
  std::string_view low_name = {};
  std::string_view high_name = {};
};

// Every figure of a point, in CSV column order.
std::span<const field<sweep_point>> point_fields();

// The figures of the event counts, which follow point_fields() in CSV and
// JSON when the sweep counted (--counters) and are not there otherwise.
std::span<const field<sweep_point>> counter_point_fields();
// point_fields(), and counter_point_fields() when `o` was counted.
std::vector<field<sweep_point>> point_fields_for(const sweep_outcome& o);

// Every figure of a cost summary, in CSV column order.
std::span<const field<cost_summary>> cost_fields();

}  // namespace parsum

#endif  // PARSUM_SWEEP_OUTPUT_FIELDS_H_
