/*
 * Writes a comparison as one JSON object: settings and context first, then the reference moves,
 * the pairs, the unmatched points and a summary of counts. Small helpers each return one value as
 * a string, and json_list lays them out as arrays. The members of a pair come from pair_fields(),
 * the table the CSV columns come from too, while the other objects spell out their keys here.
 */
#include <string>
#include <variant>

#include "compare/compare_text.h"
#include "compare/pair_fields.h"
#include "parsum/common/text.h"
#include "parsum/compare/compare_output.h"
#include "parsum/sweep/output/output.h"

namespace parsum {
namespace {

// The comparison's own shape, versioned apart from the sweep's. 2: a
// verdict is "undecided" wherever none could be given (the flags beside it
// say why: `across_threshold`, `process_pairs_disagree`, `too_few_rounds`,
// ...), and the summary counts those apart from "no change".
constexpr int kComparisonSchemaVersion = 2;

// Carries the round counts of both sides as well, which the four CSV cells of a ratio leave out.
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

// One overload per alternative of pair_value, so a type added to that variant fails to compile
// here until it has a JSON form.
struct json_value {
  std::string operator()(const std::string& v) const { return json_string(v); }
  std::string operator()(std::uint64_t v) const { return std::to_string(v); }
  std::string operator()(double v) const { return json_number(v); }
  std::string operator()(bool v) const { return v ? "true" : "false"; }
  std::string operator()(const ratio_interval& r) const { return ratio_json(r); }
  std::string operator()(const std::vector<std::string>& lines) const {
    std::string list = "[";
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // The comma goes before each item but the first, so an empty list gives "[]".
      list += (i == 0 ? "" : ", ") + json_string(lines[i]);
    }
    return list + "]";
  }
};

// Builds the object on one line, in table order; json_list puts each pair on a line of its own.
std::string pair_json(const sweep_comparison& c, const compared_point& p) {
  std::string object = "{";
  for (const pair_field& f : pair_fields()) {
    // share_of stands in the table twice, once for each format; without this skip the object would
    // hold that key twice.
    if (f.in == pair_field_in::csv) continue;
    // The length tells whether a member was already written: it is 1 while there is just the
    // opening brace. A field index would not do, since skipped fields count in it too.
    if (object.size() > 1) object += ", ";
    object += '"';
    object += f.name;
    object += "\": ";
    object += std::visit(json_value{}, f.get(c, p));
  }
  return object + "}";
}

// Takes any callable that turns an item into finished JSON text; the text goes out as it is, so
// to_json must do its own quoting. The indents suit an array that is a direct member of the
// top-level object.
template <class T, class F>
void json_list(std::ostream& out, const std::vector<T>& items, F to_json) {
  out << "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    out << (i == 0 ? "\n    " : ",\n    ") << to_json(items[i]);
  }
  // An empty list closes on the same line as "[]"; otherwise the bracket gets its own line, level
  // with the member's key.
  out << (items.empty() ? "]" : "\n  ]");
}

}  // namespace

void write_compare_json(std::ostream& out, const sweep_comparison& c) {
  // Every member after the first starts with its own comma and newline, so one can be added or
  // moved without touching its neighbours. The structs' before and after become "old" and "new" in
  // the output.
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
  // Needs the comparison itself, as the description depends on whether it covers several sizes.
  json_list(out, c.references, [&c](const reference_move& m) {
    return "{\"reference\": " + json_string(m.name) +
           ", \"threads\": " + std::to_string(m.threads) +
           ", \"elements\": " + std::to_string(m.elements) +
           ", \"old_seconds\": " + median_json(m.before) +
           ", \"new_seconds\": " + median_json(m.after) +
           ", \"old_gb_per_s\": " + json_number(m.before_gb_per_s) +
           ", \"new_gb_per_s\": " + json_number(m.after_gb_per_s) +
           ", \"moved\": " + (m.moved ? "true" : "false") +
           ", \"description\": " +
           json_string(reference_description(m, c.several_sizes)) + "}";
  });
  out << ",\n  \"steal_changes\": ";
  json_list(out, c.steal_changes, [](const std::string& line) {
    return json_string(line);
  });
  out << ",\n  \"pairs\": ";
  json_list(out, c.points,
            [&c](const compared_point& p) { return pair_json(c, p); });
  out << ",\n  \"only_in_old\": ";
  json_list(out, c.only_before, key_json);
  out << ",\n  \"only_in_new\": ";
  json_list(out, c.only_after, key_json);
  out << ",\n  \"summary\": {\"pairs\": " << c.points.size()
      << ", \"slower\": " << c.count(verdict::slower)
      << ", \"faster\": " << c.count(verdict::faster)
      << ", \"no_change\": " << c.count(verdict::no_change)
      << ", \"undecided\": " << c.undecided_count()
      << ", \"machine_changed\": " << c.machine_changed_count()
      << ", \"unmatched\": " << c.only_before.size() + c.only_after.size()
      << "}\n}\n";
}

}  // namespace parsum
