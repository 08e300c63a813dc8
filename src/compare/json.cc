#include <string>

#include "compare/compare_text.h"
#include "parsum/compare/compare_output.h"
#include "parsum/sweep/output/output.h"
#include "sweep/output/common.h"

namespace parsum {
namespace {

// The comparison's own shape, versioned apart from the sweep's.
constexpr int kComparisonSchemaVersion = 1;

std::string ratio_json(const ratio_interval& r) {
  return "{\"estimate\": " + json_number(r.estimate) +
         ", \"low\": " + json_number(r.low) +
         ", \"high\": " + json_number(r.high) +
         ", \"confidence\": " + json_number(r.confidence) +
         ", \"rounds_old\": " + std::to_string(r.n_before) +
         ", \"rounds_new\": " + std::to_string(r.n_after) + "}";
}

std::string median_json(const median_interval& m) {
  return "{\"median\": " + json_number(m.median) +
         ", \"low\": " + json_number(m.low) +
         ", \"high\": " + json_number(m.high) +
         ", \"confidence\": " + json_number(m.confidence) + "}";
}

std::string key_json(const point_key& k) {
  return "{\"kernel\": " + json_string(k.kernel) +
         ", \"threads\": " + std::to_string(k.threads) +
         ", \"elements\": " + std::to_string(k.elements) + "}";
}

template <class T, class F>
void json_list(std::ostream& out, const std::vector<T>& items, F to_json) {
  out << "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    out << (i == 0 ? "\n    " : ",\n    ") << to_json(items[i]);
  }
  out << (items.empty() ? "]" : "\n  ]");
}

}  // namespace

void write_compare_json(std::ostream& out, const sweep_comparison& c) {
  out << "{\n  \"comparison_schema_version\": " << kComparisonSchemaVersion
      << ",\n  \"old\": " << json_string(c.before_file)
      << ",\n  \"new\": " << json_string(c.after_file)
      << ",\n  \"method\": " << json_string(std::string(method_text(c)))
      << ",\n  \"threshold_percent\": "
      << json_number(c.settings.threshold_percent)
      << ",\n  \"reference_moved_percent\": "
      << json_number(c.settings.reference_moved_percent)
      << ",\n  \"gb\": \"10^9 bytes\""
      << ",\n  \"context_differences\": ";
  json_list(out, c.context, [](const context_difference& d) {
    return "{\"field\": " + json_string(d.field) +
           ", \"old\": " + json_string(d.before) +
           ", \"new\": " + json_string(d.after) + "}";
  });
  out << ",\n  \"references\": ";
  json_list(out, c.references, [](const reference_move& m) {
    return "{\"reference\": " + json_string(m.name) +
           ", \"threads\": " + std::to_string(m.threads) +
           ", \"elements\": " + std::to_string(m.elements) +
           ", \"old_seconds\": " + median_json(m.before) +
           ", \"new_seconds\": " + median_json(m.after) +
           ", \"old_gb_per_s\": " + json_number(m.before_gb_per_s) +
           ", \"new_gb_per_s\": " + json_number(m.after_gb_per_s) +
           ", \"moved\": " + (m.moved ? "true" : "false") +
           ", \"description\": " + json_string(m.description) + "}";
  });
  out << ",\n  \"steal_changes\": ";
  json_list(out, c.steal_changes, [](const std::string& line) {
    return json_string(line);
  });
  out << ",\n  \"pairs\": ";
  json_list(out, c.points, [](const compared_point& p) {
    std::string changes = "[";
    for (std::size_t i = 0; i < p.machine_changes.size(); ++i) {
      changes += (i == 0 ? "" : ", ") + json_string(p.machine_changes[i]);
    }
    changes += "]";
    return "{\"kernel\": " + json_string(p.kernel) +
           ", \"threads\": " + std::to_string(p.threads) +
           ", \"elements\": " + std::to_string(p.elements) +
           ", \"old_median_s\": " + json_number(p.before_median_s) +
           ", \"new_median_s\": " + json_number(p.after_median_s) +
           ", \"time_ratio\": " + ratio_json(p.time) +
           ", \"share_of\": " + json_string(design_reference_name(p.share_of)) +
           ", \"share_ratio\": " + ratio_json(p.share) +
           ", \"speedup_ratio\": " + ratio_json(p.speedup) +
           ", \"machine_changed\": " + (p.machine_changed ? "true" : "false") +
           ", \"machine_changes\": " + changes +
           ", \"judged_on\": " +
           json_string(p.judged_on_share ? "share_ratio" : "time_ratio") +
           ", \"time_contradicts_share\": " +
           (p.time_contradicts_share ? "true" : "false") +
           ", \"share_refused\": " + json_string(p.share_refused) +
           ", \"too_few_rounds\": " + (p.too_few_rounds ? "true" : "false") +
           ", \"verdict\": " + json_string(verdict_name(p.outcome)) + "}";
  });
  out << ",\n  \"only_in_old\": ";
  json_list(out, c.only_before, key_json);
  out << ",\n  \"only_in_new\": ";
  json_list(out, c.only_after, key_json);
  out << ",\n  \"summary\": {\"pairs\": " << c.points.size()
      << ", \"slower\": " << c.count(verdict::slower)
      << ", \"faster\": " << c.count(verdict::faster)
      << ", \"no_change\": " << c.count(verdict::no_change)
      << ", \"machine_changed\": " << c.machine_changed_count()
      << ", \"unmatched\": " << c.only_before.size() + c.only_after.size()
      << "}\n}\n";
}

}  // namespace parsum
