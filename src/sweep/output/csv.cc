/*
 * Exports a finished sweep as CSV, either as one table on a stream or as a set of files in a
 * directory. The stream writers take their columns from the field tables, and header and rows walk
 * the same table, so the cells line up. The directory writer bypasses those tables: it regroups
 * the points by kernel and size into measurement records and hands them to to_csv.
 */
#include <filesystem>
#include <fstream>

#include "parsum/common/files.h"
#include "parsum/report/measurement.h"
#include "parsum/sweep/output/fields.h"
#include "parsum/sweep/output/output.h"
#include "parsum/work/data_set.h"
#include "sweep/output/field_writers.h"

namespace parsum {

void write_csv(std::ostream& out, const sweep_outcome& outcome) {
  const std::vector<field<sweep_point>> fields = point_fields_for(outcome);
  write_csv_header(out, std::span<const field<sweep_point>>(fields));
  for (const sweep_point& p : outcome.points) {
    // The header is already out by now, so a sweep made only of probes gives a header with no
    // rows.
    if (!p.probe) write_csv_row(out, std::span<const field<sweep_point>>(fields), p);
  }
}

void write_cost_csv(std::ostream& out, const sweep_outcome& outcome) {
  write_csv_header(out, cost_fields());
  for (const cost_summary& c : outcome.costs) {
    write_csv_row(out, cost_fields(), c);
  }
}

// Returns false at the first file that close_written rejects, with the reason in error; files
// written before it stay on disk.
bool write_csv_files(const std::string& dir, const sweep_outcome& outcome,
                     std::string& error) {
  const bool several = outcome.sizes.size() > 1;
  for (const std::string_view kernel : outcome.kernels) {
    for (const std::uint64_t elements : outcome.sizes) {
      std::string name(kernel);
      // With sizes 1000 and 2000 a kernel named sum gives sum_1000.csv and sum_2000.csv; without
      // the suffix the second size would overwrite the first.
      if (several) name += '_' + std::to_string(elements);
      std::vector<measurement> records;
      for (const sweep_point* p : outcome.points_of(kernel)) {
        if (p->elements != elements) continue;
        records.push_back(
            {p->threads, p->summary.median, p->result, p->speedup.median});
      }
      const std::filesystem::path path =
          std::filesystem::path(dir) / (name + ".csv");
      std::ofstream out(path);
      to_csv(out, records);
      if (!close_written(out, path.string(), error)) return false;
    }
  }
  if (!outcome.costs.empty()) {
    const std::filesystem::path path =
        std::filesystem::path(dir) / "cost_model.csv";
    std::ofstream out(path);
    write_cost_csv(out, outcome);
    if (!close_written(out, path.string(), error)) return false;
  }
  return true;
}

}  // namespace parsum
