/*
 * Defines what is reported about a sweep point, a cost summary and the machine, as tables of named
 * fields whose get function reads one value from a record. Writers iterate over these tables
 * instead of naming struct members, so a figure added here reaches them without further code. A
 * getter returns std::monostate for a figure that does not apply or was not measured, which keeps
 * it distinct from a real zero. The counter table is kept apart and joined to the point table only
 * when the plan has counters on.
 */
#include "parsum/sweep/output/fields.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "parsum/sweep/output/output.h"
#include "parsum/sweep_file/schema.h"
#include "parsum/work/data_set.h"
#include "sweep/output/field_writers.h"
#include "sweep/output/table_cells.h"
#include "sweep/output/text.h"

namespace parsum {
namespace {

using point = sweep_point;
namespace key = sweep_key;

// Gives an integer the unsigned 64-bit alternative of field_value and makes field_value the return
// type of the short lambdas that call it.
field_value count(std::uint64_t n) { return n; }

// The order of entries is the order of the CSV columns. The array's size has to follow the number
// of entries: too many do not compile, while too few leave empty fields at the end, with no name
// or getter.
const std::array<field<point>, 29> kPointFields{{
    {.name = key::kKernel, .unit = "",
     .get = [](const point& p) -> field_value { return std::string(p.kernel); },
     .heading = "kernel"},
    {.name = key::kThreads, .unit = "",
     .get = [](const point& p) { return count(p.threads); }, .heading = "T"},
    {.name = key::kElements, .unit = "",
     .get = [](const point& p) { return count(p.elements); }, .heading = "size",
     .cell = size_cell, .sizes_only = true},
    {"bytes", "B", [](const point& p) { return count(bytes_of(p.elements)); }},
    {.name = key::kRegime, .unit = "",
     .get = [](const point& p) -> field_value {
       return std::string(regime_name(p.data_regime));
     },
     .heading = "regime", .sizes_only = true},
    {"calls_per_sample", "", [](const point& p) { return count(p.calls); }},
    {.name = "rounds", .unit = "",
     .get = [](const point& p) { return count(p.rounds); }, .heading = "rounds",
     .cell = rounds_cell},
    {key::kSeconds, "s", [](const point& p) -> field_value { return p.seconds; },
     field_shape::series},
    {"min_s", "s", [](const point& p) -> field_value { return p.summary.min; }},
    {.name = "median_s", .unit = "s",
     .get = [](const point& p) -> field_value { return p.summary.median; },
     .heading = "median", .cell = median_cell},
    {"max_s", "s", [](const point& p) -> field_value { return p.summary.max; }},
    {.name = "gb_per_s", .unit = "GB/s",
     .get = [](const point& p) -> field_value { return p.gb_per_s; },
     .heading = "GB/s", .cell = gb_cell},
    {"ceiling_gb_per_s", "GB/s",
     [](const point& p) -> field_value { return p.ceiling_gb_per_s; }},
    {.name = "percent_of_ceiling", .unit = "%",
     .get = [](const point& p) -> field_value {
       // Without a ceiling that applies the share means nothing, so the value is absent: three
       // empty CSV cells, or null in JSON.
       if (!p.ceiling_applies) return std::monostate{};
       // Shares are stored as fractions and become percent only through the scale, so a median of
       // 0.85 is reported as 85.
       return scaled_interval{p.ceiling_share, 100.0};
     },
     .shape = field_shape::interval, .heading = "% ceiling", .cell = ceiling_cell},
    {.name = "percent_of_static", .unit = "%",
     .get = [](const point& p) -> field_value {
       // Unlike the ceiling and design shares, this one has no flag to test and is reported for
       // every point.
       return scaled_interval{p.static_share, 100.0};
     },
     .shape = field_shape::interval, .heading = "% static", .cell = static_cell},
    {.name = "percent_of_design_limit", .unit = "%",
     .get = [](const point& p) -> field_value {
       // Follows its own flag, independent of the ceiling's, so a point can have one share and
       // lack the other.
       if (!p.design_applies) return std::monostate{};
       return scaled_interval{p.design_share, 100.0};
     },
     .shape = field_shape::interval, .heading = "% design", .cell = design_cell},
    // The start reference beside the read references: T threads started
    // and joined (the barrier skeleton for a kernel that meets at one).
    {"start_us", "us",
     [](const point& p) -> field_value { return p.start_seconds * 1e6; }},
    // The raw seconds of the kernel's design skeleton, round by round
    // beside `seconds`; empty for a kernel without one.
    {key::kSkeletonSeconds, "s",
     [](const point& p) -> field_value { return p.skeleton; },
     field_shape::series},
    {.name = "speedup", .unit = "x",
     .get = [](const point& p) -> field_value {
       // A ratio needs no conversion; the scale of 1 is there because intervals are carried with
       // one.
       return scaled_interval{p.speedup, 1.0};
     },
     .shape = field_shape::interval, .heading = "speedup", .cell = speedup_cell},
    {"confidence", "",
     [](const point& p) -> field_value {
       // One figure has to cover both intervals, so the weaker is given: 0.95 for the ceiling
       // share and 0.90 for the speedup report 0.90. The ceiling share takes part even where it
       // does not apply.
       return std::min(p.ceiling_share.confidence, p.speedup.confidence);
     }},
    {.name = "precision_percent", .unit = "%",
     .get = [](const point& p) -> field_value { return p.precision_percent; },
     .heading = "+/-%", .cell = precision_cell},
    {"converged", "", [](const point& p) -> field_value { return p.converged; }},
    {"drifted", "", [](const point& p) -> field_value { return p.drifted; }},
    {"result", "",
     [](const point& p) -> field_value { return format_hex(p.result); }},
    // The same shares from the low quantiles of each side's times, beside
    // the medians that lead; their interval's `median` is the estimate.
    {.name = "percent_of_ceiling_q20", .unit = "%",
     .get = [](const point& p) -> field_value {
       // Uses the same flag as the median-based share, so the two columns are filled or empty
       // together.
       if (!p.ceiling_applies) return std::monostate{};
       return scaled_interval{p.ceiling_share_q20, 100.0};
     },
     .shape = field_shape::interval},
    {.name = "percent_of_static_q20", .unit = "%",
     .get = [](const point& p) -> field_value {
       return scaled_interval{p.static_share_q20, 100.0};
     },
     .shape = field_shape::interval},
    {.name = "speedup_q20", .unit = "x",
     .get = [](const point& p) -> field_value {
       return scaled_interval{p.speedup_q20, 1.0};
     },
     .shape = field_shape::interval},
    {"precision_percent_q20", "%",
     [](const point& p) -> field_value { return p.precision_percent_q20; }},
    {key::kLeftDecided, "",
     [](const point& p) -> field_value { return p.left_decided; }},
}};

// Common gate for counter figures: a point with no counted rounds, or a figure marked invalid, is
// reported as absent and never as the number left in its value.
field_value figure_value(const point& p, const counter_figure& f) {
  if (p.counters.rounds == 0 || !f.valid) return std::monostate{};
  return f.value;
}

// A counter metric's field is named as the counters unit names it, which
// the reader looks it up by: the name is spelled once.
template <std::size_t Metric>
std::string_view metric_name() {
  // Metric is a position in counter_metrics(). Reordering that list moves the names and values
  // here with it, but not the headings and digits written in kCounterFields, so the two have to be
  // changed together.
  return counter_metrics()[Metric].name;
}

// The position only serves to find the name; the figure itself is then looked up in the point's
// counters by that name.
template <std::size_t Metric>
field_value metric_value(const point& p) {
  const counter_metric& m = counter_metrics()[Metric];
  return figure_value(p, metric_figure(p.counters, m.name));
}

// The table cell for the same metric, with the number of decimals fixed at compile time so that
// each instance is a plain function the table can hold.
template <std::size_t Metric, int Digits>
table_cell metric_text(const point& p) {
  return metric_cell(p, counter_metrics()[Metric].name, Digits);
}

// Takes a pointer because a std::string_view cannot itself be a template argument, whereas the
// address of a namespace-scope constant can.
template <const std::string_view* Event>
field_value per_call_value(const point& p) {
  return figure_value(p, per_call_figure(p.counters, *Event));
}

// These constants are named so that per_call_value can take their addresses. Their text is the
// lookup key for per_call_figure, so it has to match the event names used in the counters.
constexpr std::string_view kCycles = "cycles";
constexpr std::string_view kInstructions = "instructions";
constexpr std::string_view kBranchMisses = "branch-misses";
constexpr std::string_view kL1dMisses = "L1-dcache-load-misses";
constexpr std::string_view kLlcMisses = "LLC-load-misses";
constexpr std::string_view kTaskClock = "task-clock";
constexpr std::string_view kTransfers = kTransfersName;

// True if at least one valid figure was scaled, per call or derived. Invalid figures are passed
// over, since their scaled flag describes nothing that is reported.
bool any_scaled(const counter_figures& f) {
  for (const counter_figure& x : f.per_call) {
    if (x.valid && x.scaled) return true;
  }
  for (const counter_figure& x : f.metrics) {
    if (x.valid && x.scaled) return true;
  }
  return false;
}

// Columns that point_fields_for appends after the point table. The template index, heading and
// digits of a metric entry belong together: index 1 is the entry headed IPC and prints two
// decimals.
const std::array<field<point>, 21> kCounterFields{{
    {"counted_rounds", "", [](const point& p) { return count(p.counters.rounds); }},
    {.name = metric_name<0>(), .unit = "", .get = metric_value<0>,
     .heading = "instr/elem", .cell = metric_text<0, 3>},
    {.name = metric_name<1>(), .unit = "", .get = metric_value<1>, .heading = "IPC",
     .cell = metric_text<1, 2>},
    {.name = metric_name<2>(), .unit = "", .get = metric_value<2>,
     .heading = "cycles/elem", .cell = metric_text<2, 3>},
    {.name = metric_name<3>(), .unit = "", .get = metric_value<3>,
     .heading = "L1D miss/line", .cell = metric_text<3, 3>},
    {.name = metric_name<4>(), .unit = "", .get = metric_value<4>,
     .heading = "transfers/line", .cell = metric_text<4, 4>},
    {.name = metric_name<5>(), .unit = "", .get = metric_value<5>,
     .heading = "cs/call", .cell = metric_text<5, 2>},
    {.name = metric_name<6>(), .unit = "", .get = metric_value<6>,
     .heading = "migr/call", .cell = metric_text<6, 2>},
    {.name = metric_name<7>(), .unit = "", .get = metric_value<7>,
     .heading = "faults/call", .cell = metric_text<7, 2>},
    {"cycles_per_call", "", per_call_value<&kCycles>},
    {"instructions_per_call", "", per_call_value<&kInstructions>},
    {"branch_misses_per_call", "", per_call_value<&kBranchMisses>},
    {"l1d_misses_per_call", "", per_call_value<&kL1dMisses>},
    {"llc_misses_per_call", "", per_call_value<&kLlcMisses>},
    {"task_clock_ns_per_call", "ns", per_call_value<&kTaskClock>},
    {"transfers_per_call", "", per_call_value<&kTransfers>},
    // Any figure of the point scaled for multiplexing.
    {"counters_scaled", "",
     [](const point& p) -> field_value {
       // With nothing counted, false would wrongly say that the figures are unscaled, so the
       // answer is absent.
       if (p.counters.rounds == 0) return std::monostate{};
       return any_scaled(p.counters);
     }},
    // Every event's count per call, in the order of the counters block's
    // events; null where unreadable.
    {"event_counts_per_call", "",
     [](const point& p) -> field_value {
       std::vector<double> counts;
       // Each event is pushed, valid or not, because a reader matches counts to events by position
       // and a gap would shift all later ones.
       for (const counter_figure& f : p.counters.per_call) counts.push_back(f.value);
       return counts;
     },
     field_shape::series},
    {.name = key::kCountingOverhead, .unit = "x",
     .get = [](const point& p) -> field_value {
       // An n of 0 means that there is no overhead estimate to report.
       if (p.counting_overhead.n == 0) return std::monostate{};
       return scaled_interval{p.counting_overhead, 1.0};
     },
     .shape = field_shape::interval, .heading = "overhead",
     .cell = overhead_cell},
    // The counted rounds ran more than kDisturbedOverhead slower than the
    // timed ones: the time-dependent figures (ipc, cycles_per_element,
    // context_switches_per_call, migrations_per_call, cycles_per_call,
    // task_clock_ns_per_call) describe the counted run, not the kernel.
    {key::kCountersDisturbed, "",
     [](const point& p) -> field_value {
       // The verdict compares counted rounds with timed ones, so it needs both the counts and an
       // overhead estimate; lacking either, it is absent rather than false.
       if (p.counters.rounds == 0 || p.counting_overhead.n == 0) {
         return std::monostate{};
       }
       return p.counting_disturbed;
     }},
    // Instructions and cycles include threads spinning while they wait.
    {key::kCountsIncludeSpinning, "",
     [](const point& p) -> field_value {
       if (p.counters.rounds == 0) return std::monostate{};
       return p.counts_include_spinning;
     }},
}};

using cost = cost_summary;

// Converts seconds to microseconds, 0.0000025 s to 2.5, and gives an absent value when the fit has
// no such figure.
field_value micros_if(bool has, double seconds) {
  if (!has) return std::monostate{};
  return seconds * 1e6;
}

// A size exists only if break-even applies to the kernel and was reached. Both size fields ask
// this, so they are present or absent together.
bool has_break_even(const cost& c) {
  return c.break_even_applies && c.measured.what != break_even::kind::never;
}

// One row per cost summary. The fixed cost comes as three plain fields, while the direct and start
// costs are intervals that expand to three columns in CSV.
const std::array<field<cost>, 16> kCostFields{{
    {key::kKernel, "", [](const cost& c) -> field_value { return std::string(c.kernel); }},
    {key::kThreads, "", [](const cost& c) { return count(c.threads); }},
    {"fixed_cost_us", "us",
     [](const cost& c) { return micros_if(c.fit.has_fixed_cost, c.fit.fixed_seconds); }},
    {"fixed_cost_low_us", "us",
     [](const cost& c) { return micros_if(c.fit.has_fixed_cost, c.fit.fixed_low); }},
    {"fixed_cost_high_us", "us",
     [](const cost& c) { return micros_if(c.fit.has_fixed_cost, c.fit.fixed_high); }},
    {"direct_fixed_cost_us", "us",
     [](const cost& c) -> field_value {
       if (!c.has_direct) return std::monostate{};
       // The interval is held in seconds and scaled to microseconds on output. The two names after
       // the shape replace the default ones, which would be direct_fixed_cost_us_low and
       // direct_fixed_cost_us_high.
       return scaled_interval{c.direct, 1e6};
     },
     field_shape::interval, "direct_low_us", "direct_high_us"},
    {"fixed_cost_agrees", "",
     [](const cost& c) -> field_value { return c.fixed_cost_agrees; }},
    {"start_us", "us",
     [](const cost& c) -> field_value {
       // Takes the default column names, start_us_low and start_us_high.
       if (!c.has_start) return std::monostate{};
       return scaled_interval{c.start, 1e6};
     },
     field_shape::interval},
    {"memory_gb_per_s", "GB/s",
     [](const cost& c) -> field_value {
       if (!c.fit.has_bandwidth) return std::monostate{};
       return c.fit.gb_per_s;
     }},
    {"residual_percent", "%",
     [](const cost& c) -> field_value { return c.fit.residual_percent; }},
    {"break_even", "",
     [](const cost& c) -> field_value {
       // The outcome is still named when break-even was never reached; only the two size fields
       // after it then go absent.
       if (!c.break_even_applies) return std::monostate{};
       return std::string(break_even_name(c.measured.what));
     }},
    {"break_even_elements", "",
     [](const cost& c) -> field_value {
       if (!has_break_even(c)) return std::monostate{};
       return count(c.measured.elements);
     }},
    {"break_even_bytes", "B",
     [](const cost& c) -> field_value {
       if (!has_break_even(c)) return std::monostate{};
       // Derived from the element count of the field before it, so the two sizes cannot disagree.
       return count(bytes_of(c.measured.elements));
     }},
    // unknown: a fit lacks its bandwidth (no memory-sized array), so the
    // lines' crossing cannot be told from their not crossing.
    {"model_crossing", "",
     [](const cost& c) -> field_value {
       // The order of the tests matters: an unknown crossing also has to be caught before the
       // missing value is read as never. A crossing at exactly 0 bytes means that the kernel is
       // ahead from the start, hence always; another value gives at, with the size in the next
       // field.
       if (!c.break_even_applies) return std::monostate{};
       if (!c.crossing_known) return std::string("unknown");
       if (!c.model_crossing_bytes) return std::string("never");
       return std::string(*c.model_crossing_bytes == 0.0 ? "always" : "at");
     }},
    // Whole elements: the first size at which the model's kernel is ahead.
    {"model_crossing_elements", "",
     [](const cost& c) -> field_value {
       if (!c.model_crossing_bytes) return std::monostate{};
       // Rounds up, as a part of an element cannot be summed: 4001 bytes over 4-byte elements is
       // 1000.25, which gives 1001. A crossing at 0 bytes gives 0.
       return count(static_cast<std::uint64_t>(
           std::ceil(*c.model_crossing_bytes / sizeof(std::uint32_t))));
     }},
    {"model_crossing_extrapolated", "",
     [](const cost& c) -> field_value {
       // Absent without a crossing, since false would suggest one that lies within the measured
       // range.
       if (!c.model_crossing_bytes) return std::monostate{};
       return c.crossing_extrapolated;
     }},
}};

using context = machine_context;

// Does for strings what count does for integers, so the context getters can stay one-line lambdas.
field_value text(const std::string& s) { return s; }

// The machine's description in the order context_json writes it. The affinity mask and the OpenMP
// settings are marked as series, a shape that takes no CSV cell, so they show up in JSON only.
const std::array<field<context>, 16> kContextFields{{
    {key::kDate, "", [](const context& c) { return text(c.date_utc); }},
    {key::kVersion, "", [](const context& c) { return text(c.version); }},
    {key::kCpu, "", [](const context& c) { return text(c.cpu_model); }},
    {key::kLogicalCpus, "", [](const context& c) { return count(c.logical_cpus); }},
    {key::kAffinityMask, "",
     [](const context& c) -> field_value {
       // The list is widened to double because that is the one numeric list a field_value holds;
       // CPU numbers convert exactly.
       return std::vector<double>(c.affinity_mask.begin(), c.affinity_mask.end());
     },
     field_shape::series},
    {key::kCaches, "", [](const context& c) { return text(c.caches); }},
    {key::kMemoryTotalBytes, "B",
     [](const context& c) { return count(c.memory_total_bytes); }},
    {key::kMemoryAvailableBytes, "B",
     [](const context& c) { return count(c.memory_available_bytes); }},
    {key::kTransparentHugepages, "",
     [](const context& c) { return text(c.transparent_hugepages); }},
    {key::kKernelRelease, "", [](const context& c) { return text(c.kernel_release); }},
    {key::kCompiler, "", [](const context& c) { return text(c.compiler); }},
    {key::kBuildType, "", [](const context& c) { return text(c.build_type); }},
    {key::kBuildFlags, "", [](const context& c) { return text(c.build_flags); }},
    {key::kArch, "", [](const context& c) { return text(c.arch); }},
    {key::kVectorExtension, "",
     [](const context& c) { return text(c.vector_extension); }},
    {key::kOpenmp, "",
     [](const context& c) -> field_value { return named_texts(c.openmp); },
     field_shape::series},
}};

}  // namespace

// The span views a constant array that lives as long as the program, so callers may keep it.
std::span<const field<machine_context>> context_fields() {
  return kContextFields;
}

// Writes the members only: the text starts with a newline and has no braces and no final newline,
// so the caller opens and closes the object. The indent goes before each key.
std::string context_json(const machine_context& c, std::string_view indent) {
  std::string text;
  for (const field<machine_context>& f : kContextFields) {
    text += (text.empty() ? "\n" : ",\n") + std::string(indent) +
            json_string(f.name) + ": " + json_value(f.get(c));
  }
  return text;
}

// Text of a value for people to read, where CSV and JSON keep more detail: flags read yes or no,
// and numbers are shortened.
std::string cell_text(const field_value& value) {
  if (const auto* n = std::get_if<std::uint64_t>(&value)) return std::to_string(*n);
  if (const auto* x = std::get_if<double>(&value)) {
    // One decimal from 1 upward and three below it, so 12.34 shows as 12.3 and 0.0456 as 0.046.
    // The absolute value gives negative numbers the same treatment.
    return fixed(*x, std::abs(*x) >= 1.0 ? 1 : 3);
  }
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* flag = std::get_if<bool>(&value)) return *flag ? "yes" : "no";
  if (const auto* i = std::get_if<scaled_interval>(&value)) {
    return interval_text(i->value, i->scale, 2);
  }
  // Reached by an absent value and also by the list alternatives, which have no single-cell form.
  return "-";
}

std::span<const field<sweep_point>> point_fields() {
  return kPointFields;
}

std::span<const field<cost_summary>> cost_fields() { return kCostFields; }

std::span<const field<sweep_point>> counter_point_fields() {
  return kCounterFields;
}

// Returns a copy, as the joined list exists in neither table. Counter fields go last, so the point
// columns keep their places whether counters are on or off. The plan decides, not the points,
// which gives every row of a sweep the same columns even if a point has no counts.
std::vector<field<sweep_point>> point_fields_for(const sweep_outcome& o) {
  std::vector<field<sweep_point>> fields(point_fields().begin(),
                                         point_fields().end());
  if (o.plan.counters.on) {
    fields.insert(fields.end(), kCounterFields.begin(), kCounterFields.end());
  }
  return fields;
}

}  // namespace parsum
