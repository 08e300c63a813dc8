#ifndef PARSUM_SWEEP_OUTPUT_TABLE_CELLS_H_
#define PARSUM_SWEEP_OUTPUT_TABLE_CELLS_H_

// The text table's cells of a point, for the field table's rows: each
// figure as a reader scans it, with the marks that say where its digits
// would mislead.

#include <string>
#include <string_view>

#include "parsum/sweep/analysis/outcome.h"
#include "parsum/sweep/output/fields.h"

namespace parsum {

// Three significant digits and a unit: "90.4 ms".
std::string median_text(double seconds);

table_cell rounds_cell(const sweep_point& p);
table_cell size_cell(const sweep_point& p);
table_cell median_cell(const sweep_point& p);
table_cell gb_cell(const sweep_point& p);
table_cell ceiling_cell(const sweep_point& p);
table_cell static_cell(const sweep_point& p);
table_cell design_cell(const sweep_point& p);
table_cell speedup_cell(const sweep_point& p);
table_cell precision_cell(const sweep_point& p);

// A counted metric with `digits` decimals and its marks.
table_cell metric_cell(const sweep_point& p, std::string_view metric,
                       int digits);
table_cell overhead_cell(const sweep_point& p);

}  // namespace parsum

#endif  // PARSUM_SWEEP_OUTPUT_TABLE_CELLS_H_
