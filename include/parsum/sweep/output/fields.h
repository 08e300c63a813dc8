#ifndef PARSUM_SWEEP_OUTPUT_FIELDS_H_
#define PARSUM_SWEEP_OUTPUT_FIELDS_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "parsum/machine/context.h"
#include "parsum/sweep/analysis/outcome.h"

namespace parsum {

// A median with its interval, in the unit of its field (x scale).
struct scaled_interval {
  median_interval value;
  double scale = 1.0;
};

// Names with their texts, in order: a JSON object of strings (the OpenMP
// settings of the context).
using named_texts = std::vector<std::pair<std::string, std::string>>;

// One figure of a record. monostate: not applicable here (empty in CSV,
// null in JSON). A series and named texts are JSON's alone: CSV keeps one
// row per record.
using field_value =
    std::variant<std::monostate, std::uint64_t, double, std::string, bool,
                 scaled_interval, std::vector<double>, named_texts>;

// How many CSV columns a field takes: one, three, or none.
enum class field_shape { single, interval, series };

// What a cell of the text table can be marked with; the table explains
// under itself each mark that occurs, and only those.
enum table_mark : unsigned {
  kShortIntervals = 1u << 0,  // "*" on the rounds: fewer than 6
  kCeilingLeftOut = 1u << 1,  // "n/a": in cache
  kBeyondShare = 1u << 2,     // ">999"
  kBelowSpeedup = 1u << 3,    // "<0.001"
  kNoise = 1u << 4,           // ">100" in +/-%
  kNotCounted = 1u << 5,      // "-" in the counters table
  kScaled = 1u << 6,          // "*": scaled for multiplexing
  kDisturbed = 1u << 7,       // "~"
  kSpinning = 1u << 8,        // "^"
  kLeftDecided = 1u << 9,     // "d" after +/-%: left with its lessons decided
};

// A cell of the text table: its text and the marks it carries.
struct table_cell {
  std::string text;
  unsigned marks = 0;
};

// One column of a record type: CSV, JSON, the text table, the page and
// benchmark-json all iterate the same table, so that a new figure reaches
// every writer by one row. An interval is three CSV columns (name, then
// low_name and high_name, by default name_low and name_high) and one JSON
// object {median, low, high, confidence}. A field with a heading is a
// column of the text table and of the page, in the table's order.
template <class Record>
struct field {
  std::string_view name;
  std::string_view unit;  // "" for names and flags
  field_value (*get)(const Record&);
  field_shape shape = field_shape::single;
  std::string_view low_name = {};
  std::string_view high_name = {};
  std::string_view heading = {};  // "": in the files only
  // The cell's text in the table; null: the value's own (cell_text).
  table_cell (*cell)(const Record&) = nullptr;
  bool sizes_only = false;  // a column only where the sweep has several sizes
};

// The text of a value in a table cell: "-" where not applicable, an
// interval as "median [low, high]", a series not at all.
std::string cell_text(const field_value& value);

// The cell of field `f` for `record`: its own text, or the value's.
template <class Record>
table_cell cell_of(const field<Record>& f, const Record& record) {
  if (f.cell != nullptr) return f.cell(record);
  return {cell_text(f.get(record))};
}

// Every figure of a point, in CSV column order.
std::span<const field<sweep_point>> point_fields();

// The figures of the event counts, which follow point_fields() in CSV and
// JSON when the sweep counted (--counters) and are not there otherwise.
std::span<const field<sweep_point>> counter_point_fields();
// point_fields(), and counter_point_fields() when `o` was counted.
std::vector<field<sweep_point>> point_fields_for(const sweep_outcome& o);

// Every figure of a cost summary, in CSV column order.
std::span<const field<cost_summary>> cost_fields();

// What the machine context says, in the order the JSON gives it: the
// sweep's JSON and parsum-mpi's both write it from this table.
std::span<const field<machine_context>> context_fields();
// context_fields() as the members of a JSON object, `"date": "..."`, each
// on a line of its own begun with `indent`, separated by commas.
std::string context_json(const machine_context& c, std::string_view indent);

}  // namespace parsum

#endif  // PARSUM_SWEEP_OUTPUT_FIELDS_H_
