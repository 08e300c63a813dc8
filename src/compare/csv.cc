#include "compare/compare_text.h"
#include "parsum/compare/compare_output.h"

namespace parsum {
namespace {

void ratio_cells(std::ostream& out, const ratio_interval& r) {
  out << ',' << r.estimate << ',' << r.low << ',' << r.high << ','
      << r.confidence;
}

void unmatched_rows(std::ostream& out, const std::vector<point_key>& keys,
                    const char* verdict) {
  for (const point_key& k : keys) {
    out << k.kernel << ',' << k.threads << ',' << k.elements
        << std::string(17, ',') << verdict << "\n";
  }
}

const char* share_of_code(design_reference r) {
  switch (r) {
    case design_reference::read_ceiling:
      return "ceiling";
    case design_reference::sequential_sum:
      return "sum";
    case design_reference::static_read:
      break;
  }
  return "static";
}

}  // namespace

void write_compare_csv(std::ostream& out, const sweep_comparison& c) {
  out << "kernel,threads,elements,old_median_s,new_median_s,"
         "time_ratio,time_ratio_low,time_ratio_high,time_confidence,"
         "share_of,share_ratio,share_ratio_low,share_ratio_high,"
         "share_confidence,speedup_ratio,speedup_ratio_low,"
         "speedup_ratio_high,speedup_confidence,machine_changed,verdict\n";
  out.precision(10);
  for (const compared_point& p : c.points) {
    out << p.kernel << ',' << p.threads << ',' << p.elements << ','
        << p.before_median_s << ',' << p.after_median_s;
    ratio_cells(out, p.time);
    out << ',' << share_of_code(p.share_of);
    ratio_cells(out, p.share);
    ratio_cells(out, p.speedup);
    out << ',' << (p.machine_changed ? 1 : 0) << ','
        << verdict_name(p.outcome) << "\n";
  }
  unmatched_rows(out, c.only_before, "only in old");
  unmatched_rows(out, c.only_after, "only in new");
}

}  // namespace parsum
