/*
 * Turns the outcome of a sweep into one JSON document, written by hand as text straight to a
 * stream. write_json sets the order of the sections and calls a writer for each; smaller helpers
 * return arrays, unit tables and cells as strings. The pieces share a rule about commas: a writer
 * whose text starts with a comma continues an object that already has a member, so it can't come
 * first. Tables of fields drive both the units and the rows they describe, which keeps the two in
 * step. The outcome is only read, and the sole state carried along is the stream's position.
 */
#include <string>
#include <vector>

#include "parsum/sweep/analysis/findings.h"
#include "parsum/sweep/output/fields.h"
#include "parsum/sweep/output/output.h"
#include "parsum/sweep_file/schema.h"
#include "parsum/work/data_set.h"
#include "sweep/output/field_writers.h"
#include "sweep/output/text.h"

namespace parsum {
namespace {

namespace key = sweep_key;

// `"name": `, for a member whose name the reader shares (schema.h).
std::string member(const char* name) { return json_string(name) + ": "; }

template <class T>
std::string json_array(const std::vector<T>& values) {
  // An empty vector gives "[]", and {1, 2, 4} gives "[1, 2, 4]".
  std::string text = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text += ", ";
    // Chosen at compile time by element type. std::to_string on a floating value has traditionally
    // printed six fixed decimals, which would flatten a time of 0.0000004 s to zero, so those
    // values go through json_number.
    if constexpr (std::is_floating_point_v<T>) {
      text += json_number(values[i]);
    } else {
      text += std::to_string(values[i]);
    }
  }
  return text + "]";
}

// Maps each field's name to its unit. Record is deduced from the span, so a caller holding a
// vector must make the span first, as write_json does.
template <class Record>
std::string json_units(std::span<const field<Record>> fields) {
  std::string text = "{";
  for (const field<Record>& f : fields) {
    if (f.unit.empty()) continue;
    // The text's length, not an index, tells whether a comma is due: fields without a unit are
    // skipped, so the first one written need not be the first in the table. Length 1 means only
    // the brace is there.
    if (text.size() > 1) text += ", ";
    text += json_string(f.name) + ": " + json_string(f.unit);
  }
  return text + "}";
}

// What the host took from the CPUs (steal.h): raw and as a share of the
// CPUs' time; zero on bare metal.
std::string steal_json(const steal_time& s) {
  // A fragment, not an object: it opens with a comma, so the caller must have written a member
  // just before it and closes the object itself.
  return ", \"steal_s\": " + json_number(s.steal_seconds) +
         ", \"cpu_s\": " + json_number(s.cpu_seconds) +
         ", " + member(key::kStealShare) + json_number(s.share());
}

// The whole run's steal, in the context: it tells two runs' machines
// apart. compare reads it (host_steal) apart from the other context
// fields, which differ only where the runs' machines do.
void write_run_steal(std::ostream& out, const sweep_outcome& o) {
  // The CPU list goes first inside the braces because steal_json's text begins with a comma.
  out << ",\n    " << member(key::kHostSteal) << "{" << member(key::kCpus)
      << json_array(o.steal_cpus)
      << steal_json(o.steal) << "}";
}

void write_context(std::ostream& out, const sweep_outcome& o) {
  const machine_context& c = o.context;
  out << context_json(c, "    ");
  out << ",\n    \"pin\": " << json_string(pin_name(o.plan.pin))
      << ",\n    \"cpus\": {";
  // A flag instead of an index decides on the comma, since the loop passes over cells.
  bool first = true;
  for (const sweep_cell& cell : o.cells) {
    // Thread counts become member names here, and a count swept at several sizes would repeat its
    // name. Only cells of the first cell's size are taken: with cells (1 thread, 1000), (2, 1000),
    // (1, 2000), (2, 2000) the names are "1" and "2", with the CPUs of the runs at 1000 elements.
    // A count without a cell at that first size would be absent.
    if (cell.elements != o.cells.front().elements) continue;  // one per count
    out << (first ? "" : ", ") << '"' << cell.threads
        << "\": " << json_array(cell.cpus);
    first = false;
  }
  out << "}";
  write_run_steal(out, o);
}

void write_settings(std::ostream& out, const sweep_outcome& o) {
  const sweep_plan& plan = o.plan;
  // The single element and byte figures are those of the largest size; the full list of sizes
  // follows from the plan.
  out << "\n    " << member(key::kElements) << o.largest_size()
      << ",\n    " << member(key::kBytes) << bytes_of(o.largest_size())
      << ",\n    " << member(key::kSizes) << json_array(plan.sizes)
      << ",\n    " << member(key::kThreads) << json_array(plan.threads)
      << ",\n    " << member(key::kKernels) << "[";
  for (std::size_t i = 0; i < plan.kernels.size(); ++i) {
    out << (i == 0 ? "" : ", ") << json_string(plan.kernels[i].name);
  }
  // "retakes" here is the plan's setting; the member of the same name in a cell is the number of
  // samples retaken there.
  out << "],\n    " << member(key::kMinRepetitions) << plan.repetitions
      << ",\n    " << member(key::kPrecisionPercent)
      << json_number(plan.precision_percent) << ",\n    "
      << member(key::kMaxSecondsPerCount) << json_number(plan.max_seconds)
      << ",\n    " << member(key::kWarmup) << plan.warmup
      << ",\n    \"retakes\": " << plan.retakes
      << ",\n    " << member(key::kPin) << json_string(pin_name(plan.pin));
}

// The samples seen disturbed (disturbance.h): how many by reason, how
// many were retaken, and each one, so that none is dropped unseen.
std::string disturbed_json(const sweep_cell& n) {
  // Indexed directly by the reason's numeric value, hence one slot more than there are reasons. A
  // reason's value must not exceed kDisturbanceReasons. A sample with value 0 would land in slot
  // 0, which the tally below does not print, though the sample itself is still listed.
  std::uint32_t by_reason[kDisturbanceReasons + 1] = {};
  std::uint32_t retaken = 0;
  std::string each;
  for (const disturbed_sample& d : n.disturbed) {
    ++by_reason[static_cast<std::size_t>(d.reason)];
    retaken += d.retaken ? 1 : 0;
    each += each.empty() ? "" : ", ";
    each += "{\"series\": " + json_string(d.series) +
            ", \"round\": " + std::to_string(d.round) +
            ", \"seconds\": " + json_number(d.seconds) +
            ", \"reason\": " + json_string(disturbance_name(d.reason)) +
            ", \"share\": " + json_number(d.share) +
            ", \"retaken\": " + (d.retaken ? "true" : "false") + "}";
  }
  std::string counts;
  // Starts at 1 and includes the last reason. Reasons with a count of zero are written too, so
  // each cell has the same members.
  for (std::size_t r = 1; r <= kDisturbanceReasons; ++r) {
    counts += counts.empty() ? "" : ", ";
    counts += json_string(disturbance_name(static_cast<disturbance>(r))) +
              ": " + std::to_string(by_reason[r]);
  }
  // Another fragment with a leading comma: cell_json places it after the steal figures.
  return ", \"counted_samples\": " + std::to_string(n.counted_samples) +
         ", \"disturbed\": {" + counts + "}, \"retakes\": " +
         std::to_string(retaken) + ", \"disturbed_samples\": [" + each + "]";
}

std::string cell_json(const sweep_cell& n) {
  // From a string, not a literal: GCC 12 at -O3 warns (-Wrestrict,
  // falsely) on "{" + std::string here.
  const std::string text = "{";
  // One cell as a single-line object. The median start time is scaled by 1e6 to match its name in
  // microseconds, so 0.000025 becomes 25, while the arrays at the end are written unscaled.
  return text + member(key::kThreads) + std::to_string(n.threads) + ", " +
         member(key::kElements) + std::to_string(n.elements) + ", " +
         member(key::kBytes) + std::to_string(bytes_of(n.elements)) + ", " +
         member(key::kCpus) + json_array(n.cpus) +
         ", \"rounds\": " + std::to_string(n.rounds) +
         ", \"elapsed_s\": " + json_number(n.elapsed_seconds) +
         ", \"oversubscribed\": " + (n.oversubscribed ? "true" : "false") +
         ", \"placement_repairs\": " + std::to_string(n.placement_repairs) +
         steal_json(n.steal) + disturbed_json(n) +
         ", \"ceiling_gb_per_s\": " + json_number(n.ceiling_gb_per_s) +
         ", \"static_gb_per_s\": " + json_number(n.static_gb_per_s) +
         ", \"thread_start_us\": " +
         json_number(n.thread_start_time.median * 1e6) +
         ", " + member(key::kReferenceSeconds) + json_array(n.reference) +
         ", " + member(key::kStaticReferenceSeconds) +
         json_array(n.static_reference) + ", " +
         member(key::kBaselineSeconds) + json_array(n.baseline) + ", " +
         member(key::kThreadStartSeconds) + json_array(n.thread_start) + ", " +
         member(key::kCallerStartSeconds) + json_array(n.caller_start) + ", " +
         member(key::kBarrierStartSeconds) + json_array(n.barrier_start) + "}";
}

void write_cost_model(std::ostream& out, const sweep_outcome& o) {
  out << ",\n  " << member(key::kCostModel)
      << "{\n    \"model\": " << json_string(kCostModel)
      << ",\n    \"units\": " << json_units(cost_fields()) << ",\n    "
      << member(key::kCaches) << "{" << member(key::kL1dBytes) << o.caches.l1d
      << ", " << member(key::kL2Bytes) << o.caches.l2 << ", "
      << member(key::kL3Bytes) << o.caches.l3 << ", "
      << member(key::kLlcTotalBytes) << "{";
  bool first = true;
  for (const sweep_cell& c : o.cells) {
    // The same choice as in write_context: the last-level cache total is listed by thread count,
    // so further sizes would only repeat names.
    if (c.elements != o.cells.front().elements) continue;  // one per count
    out << (first ? "" : ", ") << '"' << c.threads << "\": " << c.llc_bytes;
    first = false;
  }
  // The two braces close the per-count object and then the caches object around it.
  out << "}},\n    \"kernels\": [";
  for (std::size_t i = 0; i < o.costs.size(); ++i) {
    // Rows come from the same cost_fields() table as the units above, so a field added there
    // appears in both.
    out << (i == 0 ? "\n" : ",\n") << "      "
        << json_object(cost_fields(), o.costs[i]);
  }
  out << "\n    ]\n  }";
}

// What was counted and how: the scope, the events in the order of each
// point's event_counts_per_call, the events behind each metric, and every
// line about what could not be counted.
void write_counters(std::ostream& out, const sweep_outcome& o) {
  const counter_setup& c = o.counting;
  out << ",\n  " << member(key::kCounters) << "{\n    "
      << member(key::kCounting) << (c.counting ? "true" : "false")
      << ",\n    " << member(key::kScope) << json_string(scope_name(c.scope))
      << ",\n    \"workers\": " << json_string(worker_attach_name(c.workers))
      << ",\n    \"user_mode_only\": " << (c.user_only ? "true" : "false")
      << ",\n    " << member(key::kPmu) << json_string(c.pmu)
      << ",\n    \"multiplexed\": " << (c.multiplexed ? "true" : "false")
      << ",\n    \"line_bytes\": " << kLineBytes
      << ",\n    \"disturbed_above_overhead\": " << kDisturbedOverhead
      << ",\n    \"events\": [";
  for (std::size_t e = 0; e < c.events.size(); ++e) {
    out << (e == 0 ? "" : ", ") << json_string(c.events[e].name);
  }
  out << "],\n    \"transfers\": {\"family\": " << json_string(c.transfer_family)
      << ", \"events\": [";
  for (std::size_t i = 0; i < c.transfer_events.size(); ++i) {
    // transfer_events holds positions in c.events, not names, so each must be below
    // c.events.size(). With events a, b, c and positions 2, 0 this lists c, then a. Reordering the
    // events means renumbering these.
    out << (i == 0 ? "" : ", ")
        << json_string(c.events[c.transfer_events[i]].name);
  }
  out << "]},\n    \"metrics\": {";
  bool first = true;
  // The metric definitions are taken without regard to the outcome, so they describe the metrics
  // and do not show which ones this run obtained.
  for (const counter_metric& m : counter_metrics()) {
    out << (first ? "\n      " : ",\n      ") << json_string(m.name)
        << ": {\"numerator\": " << json_string(m.numerator)
        << ", \"denominator\": " << json_string(m.denominator)
        << ", \"meaning\": " << json_string(m.meaning)
        << ", \"time_dependent\": " << (m.time_dependent ? "true" : "false")
        << "}";
    first = false;
  }
  out << "\n    },\n    \"notes\": [";
  for (std::size_t i = 0; i < c.notes.size(); ++i) {
    out << (i == 0 ? "" : ", ") << json_string(c.notes[i]);
  }
  out << "]\n  }";
}

// Every finding with its figures: a figure without an interval (a counter's
// median, a size) has null ends, so no reader takes it for one.
void write_findings(std::ostream& out, const sweep_outcome& o) {
  out << ",\n  \"findings\": [";
  bool first = true;
  for (const finding& f : o.findings) {
    out << (first ? "\n    " : ",\n    ") << "{\"id\": " << json_string(f.id)
        << ", \"kind\": " << json_string(finding_kind_name(f.kind))
        << ",\n     \"sentence\": " << json_string(f.sentence)
        << ",\n     \"condition\": " << json_string(f.condition)
        << ",\n     \"figures\": [";
    for (std::size_t i = 0; i < f.figures.size(); ++i) {
      const finding_figure& g = f.figures[i];
      // The median and the rounds are written for each figure; low, high and confidence depend
      // together on has_interval.
      out << (i == 0 ? "\n      " : ",\n      ") << "{\"what\": "
          << json_string(g.what) << ", \"unit\": " << json_string(g.unit)
          << ", \"median\": " << json_number(g.value.median)
          << ", \"low\": "
          << (g.has_interval ? json_number(g.value.low) : "null")
          << ", \"high\": "
          << (g.has_interval ? json_number(g.value.high) : "null")
          << ", \"confidence\": "
          << (g.has_interval ? json_number(g.value.confidence) : "null")
          << ", \"rounds\": " << g.value.n << ", \"points\": [";
      for (std::size_t k = 0; k < g.points.size(); ++k) {
        out << (k == 0 ? "" : ", ") << json_string(g.points[k]);
      }
      out << "]}";
    }
    // With no figures the array closes on the same line, as "[]".
    out << (f.figures.empty() ? "]}" : "\n     ]}");
    first = false;
  }
  out << "\n  ]";
}

// The doubts about the run, as stderr's warning lines give them: what a
// reader of the findings needs beside them.
void write_run_warnings(std::ostream& out, const sweep_outcome& o) {
  out << ",\n  \"warnings\": [";
  for (std::size_t i = 0; i < o.warnings.size(); ++i) {
    out << (i == 0 ? "\n    " : ",\n    ") << json_string(o.warnings[i]);
  }
  // The member is written even without warnings, as an empty array.
  out << (o.warnings.empty() ? "]" : "\n  ]");
}

}  // namespace

// Returns nothing about failed writes; for a file, write_json_file returns what close_written
// reports afterwards.
void write_json(std::ostream& out, const sweep_outcome& o) {
  out << "{\n  " << member(key::kSchemaVersion) << kSchemaVersion
      << ",\n  \"statistic\": " << json_string(kStatistic)
      << ",\n  \"gb\": \"10^9 bytes\""
      << ",\n  \"ceiling_note\": " << json_string(kCeilingInCache)
      << ",\n  " << member(key::kContext) << "{";
  write_context(out, o);
  out << "\n  },\n  " << member(key::kSettings) << "{";
  write_settings(out, o);
  // The columns depend on the outcome. The vector is a named local because the span below only
  // views it, and both the units and the point rows use that span.
  const std::vector<field<sweep_point>> fields = point_fields_for(o);
  const std::span<const field<sweep_point>> point_table(fields);
  out << "\n  },\n  \"units\": " << json_units(point_table)
      << ",\n  " << member(key::kCounts) << "[";
  bool first = true;
  for (const sweep_cell& c : o.cells) {
    out << (first ? "\n    " : ",\n    ") << cell_json(c);
    first = false;
  }
  out << "\n  ],\n  " << member(key::kPoints) << "[";
  // Reset because the loop over cells has used the flag; otherwise the first point would follow a
  // stray comma.
  first = true;
  for (const sweep_point& p : o.points) {
    // Probe points are left out, so a list of probe, A, B gives A without a comma and B with one.
    if (p.probe) continue;
    out << (first ? "\n    " : ",\n    ") << json_object(point_table, p);
    first = false;
  }
  out << "\n  ]";
  // Depends on what the plan asked for, not on whether counting worked: a run that asked in vain
  // still gets the section, with "counting" false and its notes. Both optional sections bring
  // their own leading comma, so leaving one out keeps the JSON valid.
  if (o.plan.counters.on) write_counters(out, o);
  if (!o.costs.empty()) write_cost_model(out, o);
  write_findings(out, o);
  write_run_warnings(out, o);
  out << "\n}\n";
}

}  // namespace parsum
