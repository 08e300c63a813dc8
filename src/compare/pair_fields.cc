/*
 * Holds the table of a compared pair's fields, from which the CSV and JSON writers take names,
 * order and values. Each entry pairs a name with a function that reads the value from the
 * comparison or the pair, and says which format shows it and what role it plays for unmatched
 * points.
 */
#include "compare/pair_fields.h"

#include "parsum/compare/compare_output.h"

namespace parsum {
namespace {

// CSV keeps short codes for the reference, JSON its name.
const char* share_of_code(design_reference r) {
  // With no default label, a compiler can warn when a new enumerator has no case; static_read
  // leaves the switch for the return at the end.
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

using c_ref = const sweep_comparison&;
using p_ref = const compared_point&;
constexpr auto csv = pair_field_in::csv;
constexpr auto json = pair_field_in::json;
constexpr auto both = pair_field_in::both;
constexpr auto key = pair_field_role::key;
constexpr auto figure = pair_field_role::figure;

// Entries that stop early take the struct's defaults: both formats, role figure, no confidence
// name. The getters capture nothing, which lets them convert to the plain function pointers the
// struct holds. Moving an entry moves its CSV column, so the order matters to whoever reads
// columns by position.
constexpr pair_field kFields[] = {
    {"kernel", [](c_ref, p_ref p) -> pair_value { return p.kernel; }, both,
     key},
    {"threads",
     [](c_ref, p_ref p) -> pair_value { return std::uint64_t{p.threads}; },
     both, key},
    {"elements", [](c_ref, p_ref p) -> pair_value { return p.elements; }, both,
     key},
    {"old_median_s",
     [](c_ref, p_ref p) -> pair_value { return p.before_median_s; }},
    {"new_median_s",
     [](c_ref, p_ref p) -> pair_value { return p.after_median_s; }},
    {"time_ratio", [](c_ref, p_ref p) -> pair_value { return p.time; }, both,
     figure, "time_confidence"},
    {"share_of",
     [](c_ref, p_ref p) -> pair_value {
       return std::string(share_of_code(p.share_of));
     },
     csv},
    {"share_of",
     [](c_ref, p_ref p) -> pair_value {
       return std::string(design_reference_name(p.share_of));
     },
     json},
    {"share_ratio", [](c_ref, p_ref p) -> pair_value { return p.share; }, both,
     figure, "share_confidence"},
    {"speedup_ratio", [](c_ref, p_ref p) -> pair_value { return p.speedup; },
     both, figure, "speedup_confidence"},
    {"machine_changed",
     [](c_ref, p_ref p) -> pair_value { return p.machine_changed; }},
    {"machine_changes",
     [](c_ref c, p_ref p) -> pair_value { return machine_changes(c, p); },
     json},
    {"judged_on",
     [](c_ref, p_ref p) -> pair_value {
       // These strings are the names of two other entries, so a reader can use the value as a key
       // into the same object; rename them together.
       return std::string(p.judged_on_share ? "share_ratio" : "time_ratio");
     },
     json},
    {"time_contradicts_share",
     [](c_ref, p_ref p) -> pair_value { return p.time_contradicts_share; },
     json},
    {"share_refused",
     [](c_ref, p_ref p) -> pair_value { return p.share_refused; }, json},
    {"too_few_rounds",
     [](c_ref, p_ref p) -> pair_value { return p.too_few_rounds; }, json},
    {"time_only_across_processes",
     [](c_ref, p_ref p) -> pair_value { return p.time_only_across_processes; },
     json},
    {"process_pairs_disagree",
     [](c_ref, p_ref p) -> pair_value { return p.process_pairs_disagree; },
     json},
    {"across_threshold",
     [](c_ref, p_ref p) -> pair_value { return p.across_threshold; }, json},
    {"verdict",
     [](c_ref, p_ref p) -> pair_value { return verdict_word(p); },
     both, pair_field_role::verdict},
};

}  // namespace

// The table has static storage, so the span stays valid for the whole run.
std::span<const pair_field> pair_fields() { return kFields; }

// The confidence name is what marks a ratio: time_ratio gives 4, kernel 1 and the JSON-only
// machine_changes 0. A ratio entry shown in CSV without that name would count as 1 while its value
// still prints four cells, shifting the rest of the row.
std::size_t csv_width(const pair_field& f) {
  if (f.in == pair_field_in::json) return 0;
  return f.confidence_name.empty() ? 1 : 4;
}

}  // namespace parsum
