#ifndef PARSUM_SWEEP_OUTPUT_OUTPUT_H_
#define PARSUM_SWEEP_OUTPUT_OUTPUT_H_

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parsum/common/text.h"
#include "parsum/common/text_table.h"
#include "parsum/sweep/analysis/interval_text.h"
#include "parsum/sweep/analysis/outcome.h"
#include "parsum/sweep_file/schema.h"  // kSchemaVersion, for every writer

namespace parsum {

// What every output says about its figures.
inline constexpr std::string_view kStatistic =
    "median over paired rounds, with a 95 % distribution-free confidence "
    "interval (binomial order statistics)";

// Why the ceiling share is not given in cache, for every output that
// leaves it out.
inline constexpr std::string_view kCeilingInCache =
    "% ceiling is given for memory-sized arrays only: in the L1, L2 or L3 "
    "the read reference is no ceiling, since its team's fixed cost can make "
    "it slower than one thread";

// How the cost model is fitted, for the outputs that report it.
inline constexpr std::string_view kCostModel =
    "t(n) = t0 + bytes(n) / B per kernel and thread count; t0 is the "
    "intercept of a least-squares line (relative weights) over the in-cache "
    "sizes, B the slope through t0 over the memory sizes; the residual is "
    "the RMS relative error over all sizes";


// "0x" and lower-case hex digits, as parsum prints its results.
std::string format_hex(std::uint32_t value);

// What a writer is told about the stream it writes to.
struct output_settings {
  // The columns a line may take; the table splits and wraps to it.
  std::size_t width = kDefaultColumns;
};

// Lines a writer has to say beside its output (what it could not put in
// it): the program writes each as a note on stderr.
using writer_notes = std::vector<std::string>;

// What --format can put on stdout: one writer per format, each in a file
// of its own. --format and --help read this table, so a new format is one
// file and one row.
struct output_format {
  std::string_view name;
  writer_notes (*write)(std::ostream& out, const sweep_outcome& outcome,
                        const output_settings& settings);
};
std::span<const output_format> output_formats();
// The row named `name`, or null.
const output_format* find_output_format(std::string_view name);

// The table for a terminal `width` columns wide: blocks of columns that
// fit it, legends wrapped at it.
void write_table(std::ostream& out, const sweep_outcome& outcome,
                 std::size_t width = kDefaultColumns);
// What each column and mark of the table means, for --explain.
std::string table_guide();
void write_csv(std::ostream& out, const sweep_outcome& outcome);
void write_json(std::ostream& out, const sweep_outcome& outcome);
// write_json's bytes to `path` (--json FILE). Returns false with one line
// in `error` when it cannot be written.
[[nodiscard]] bool write_json_file(const std::string& path,
                                   const sweep_outcome& outcome,
                                   std::string& error);
// Google Benchmark's JSON shape, for the dashboards that read it.
void write_benchmark_json(std::ostream& out, const sweep_outcome& outcome);
// The page of the run (html.h has the version that reports its plots).
void write_html(std::ostream& out, const sweep_outcome& outcome);

// "What this run shows": the findings as the table ends with them.
void write_findings_text(std::ostream& out, const sweep_outcome& outcome);

// The cost model as CSV: a header and a row per kernel and count.
void write_cost_csv(std::ostream& out, const sweep_outcome& outcome);

// Writes DIR/<kernel>.csv for every kernel in the measurement record's
// format, time the median (with several sizes DIR/<kernel>_<elements>.csv
// per size, and DIR/cost_model.csv). Returns false with one line in `error`
// when a file cannot be written.
[[nodiscard]] bool write_csv_files(const std::string& dir, const sweep_outcome& outcome,
                     std::string& error);

}  // namespace parsum

#endif  // PARSUM_SWEEP_OUTPUT_OUTPUT_H_
