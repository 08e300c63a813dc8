/*
 * Templates that walk a field table once per header, row or object, for any record type that has
 * such a table. Each passes what it reads from a field to the non-template functions declared
 * here, which do the formatting. A header and its rows must be given the same fields in the same
 * order, as nothing checks that they match.
 */
#ifndef PARSUM_SWEEP_OUTPUT_FIELD_WRITERS_H_
#define PARSUM_SWEEP_OUTPUT_FIELD_WRITERS_H_

// CSV rows and JSON objects from a field table: the one place that turns a
// field_value into text for each format.

#include <ostream>
#include <span>
#include <string>

#include "parsum/sweep/output/fields.h"

namespace parsum {

void csv_header_cells(std::ostream& out, std::string_view name,
                      std::string_view low_name, std::string_view high_name,
                      field_shape shape, bool& first);
void csv_cells(std::ostream& out, const field_value& value, field_shape shape,
               bool& first);
std::string json_value(const field_value& value);

template <class Record>
void write_csv_header(std::ostream& out, std::span<const field<Record>> fields) {
  bool first = true;
  for (const field<Record>& f : fields) {
    // An interval without names of its own gets them from the field: speedup gives speedup_low and
    // speedup_high. Other shapes ignore both.
    const std::string low = f.low_name.empty() ? std::string(f.name) + "_low"
                                               : std::string(f.low_name);
    const std::string high = f.high_name.empty()
                                 ? std::string(f.name) + "_high"
                                 : std::string(f.high_name);
    csv_header_cells(out, f.name, low, high, f.shape, first);
  }
  out << '\n';
}

template <class Record>
void write_csv_row(std::ostream& out, std::span<const field<Record>> fields,
                   const Record& record) {
  // Starts afresh for each row, or the row would begin with a comma.
  bool first = true;
  for (const field<Record>& f : fields) {
    csv_cells(out, f.get(record), f.shape, first);
  }
  out << '\n';
}

template <class Record>
std::string json_object(std::span<const field<Record>> fields,
                        const Record& record) {
  std::string text = "{";
  for (const field<Record>& f : fields) {
    // The text holds just the opening brace until the first field is in, so a length above 1 means
    // a comma is due.
    if (text.size() > 1) text += ", ";
    text += '"';
    // The name goes in unescaped, so a table's names must hold no quotes, backslashes or control
    // characters.
    text += f.name;
    text += "\": ";
    text += json_value(f.get(record));
  }
  return text + "}";
}

}  // namespace parsum

#endif  // PARSUM_SWEEP_OUTPUT_FIELD_WRITERS_H_
