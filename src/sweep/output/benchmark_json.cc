// Google Benchmark's JSON output shape (--benchmark_format=json), which CI
// dashboards and benchmark-tracking actions read: a "context" object and a
// "benchmarks" array. Each point is a family instance named
// kernel/threads:T/elements:N with one "iteration" row per counted round
// (its repetitions) and "aggregate" rows, as Google Benchmark writes them
// with --benchmark_repetitions: the mean, the median and the (sample)
// standard deviation of the rounds, then the ends of the median's 95 %
// interval. The median row carries the point's figures from the field
// table as user counters, so a new figure reaches this format untouched.
// The sweep times wall-clock only: cpu_time repeats real_time, as Google
// Benchmark's UseRealTime() rows do.

#include <cmath>
#include <numeric>
#include <string>
#include <variant>
#include <vector>

#include "parsum/machine/context.h"
#include "parsum/sweep/analysis/findings.h"
#include "parsum/sweep/output/fields.h"
#include "parsum/sweep/output/output.h"
#include "parsum/work/data_set.h"
#include "sweep/output/text.h"

namespace parsum {
namespace {

void write_context(std::ostream& out, const sweep_outcome& o) {
  const machine_context& c = o.context;
  out << "  \"context\": {\n    \"date\": " << json_string(c.date_utc)
      << ",\n    \"host_name\": " << json_string(host_name())
      << ",\n    \"executable\": \"parsum-sweep\""
      << ",\n    \"num_cpus\": " << c.logical_cpus
      << ",\n    \"mhz_per_cpu\": 0"
      << ",\n    \"cpu_scaling_enabled\": false"
      << ",\n    \"caches\": [";
  const std::pair<const char*, std::uint64_t> levels[] = {
      {"Data", o.caches.l1d}, {"Unified", o.caches.l2}, {"Unified", o.caches.l3}};
  bool first = true;
  for (int level = 0; level < 3; ++level) {
    if (levels[level].second == 0) continue;
    out << (first ? "\n      " : ",\n      ") << "{\"type\": \""
        << levels[level].first << "\", \"level\": " << level + 1
        << ", \"size\": " << levels[level].second << ", \"num_sharing\": 0}";
    first = false;
  }
  out << (first ? "]" : "\n    ]")
      << ",\n    \"load_avg\": []"
      << ",\n    \"library_build_type\": "
      << json_string(c.build_type == "Debug" ? "debug" : "release")
      << ",\n    \"cpu\": " << json_string(c.cpu_model)
      << ",\n    \"parsum_version\": " << json_string(c.version)
      << ",\n    \"pin\": " << json_string(pin_name(o.plan.pin))
      << ",\n    \"statistic\": " << json_string(kStatistic)
      << ",\n    \"cpu_time\": \"wall-clock, as real_time: the sweep does not "
         "time CPU use\"\n  },\n";
}

struct row {
  std::string name, run_name, run_type, aggregate;
  std::size_t family = 0, instance = 0;
  std::uint32_t repetitions = 0, repetition_index = 0, threads = 0;
  std::uint32_t iterations = 0;
  double seconds = 0.0;
  double bytes = 0.0;
  bool rate = true;  // bytes_per_second: not for a spread
  const sweep_point* counters = nullptr;  // the point's figures, or none
};

// Every number of the point's field table that is not one of the row's own
// keys (threads), as Google Benchmark writes user counters: an interval by
// its median, a flag and a name not at all.
void write_counters(std::ostream& out, const sweep_point& p) {
  for (const field<sweep_point>& f : point_fields()) {
    if (f.name == "threads") continue;
    const field_value v = f.get(p);
    std::string number;
    if (const auto* n = std::get_if<std::uint64_t>(&v)) number = std::to_string(*n);
    if (const auto* x = std::get_if<double>(&v)) number = json_number(*x);
    if (const auto* i = std::get_if<scaled_interval>(&v)) {
      number = json_number(i->value.median * i->scale);
    }
    if (!number.empty()) out << ", " << json_string(f.name) << ": " << number;
  }
}

// The mean and the sample standard deviation (n - 1) of the rounds, as
// Google Benchmark computes its aggregates; 0 for one round.
std::pair<double, double> mean_and_stddev(const std::vector<double>& x) {
  if (x.empty()) return {0.0, 0.0};
  const double n = static_cast<double>(x.size());
  const double mean = std::accumulate(x.begin(), x.end(), 0.0) / n;
  if (x.size() < 2) return {mean, 0.0};
  double squares = 0.0;
  for (const double v : x) squares += (v - mean) * (v - mean);
  return {mean, std::sqrt(squares / (n - 1.0))};
}

void write_row(std::ostream& out, const row& r, bool first) {
  const std::string ns = json_number(r.seconds * 1e9);
  out << (first ? "\n    " : ",\n    ") << "{\"name\": " << json_string(r.name)
      << ", \"family_index\": " << r.family
      << ", \"per_family_instance_index\": " << r.instance
      << ", \"run_name\": " << json_string(r.run_name)
      << ", \"run_type\": " << json_string(r.run_type)
      << ", \"repetitions\": " << r.repetitions;
  if (r.run_type == "iteration") {
    out << ", \"repetition_index\": " << r.repetition_index;
  } else {
    out << ", \"aggregate_name\": " << json_string(r.aggregate)
        << ", \"aggregate_unit\": \"time\"";
  }
  out << ", \"threads\": " << r.threads << ", \"iterations\": " << r.iterations
      << ", \"real_time\": " << ns << ", \"cpu_time\": " << ns
      << ", \"time_unit\": \"ns\"";
  if (r.rate && r.seconds > 0) {
    out << ", \"bytes_per_second\": " << json_number(r.bytes / r.seconds);
  }
  if (r.counters != nullptr) write_counters(out, *r.counters);
  out << "}";
}

}  // namespace

void write_benchmark_json(std::ostream& out, const sweep_outcome& o) {
  out << "{\n";
  write_context(out, o);
  out << "  \"benchmarks\": [";
  bool first = true;
  for (std::size_t k = 0; k < o.kernels.size(); ++k) {
    std::size_t instance = 0;
    for (const sweep_point* p : o.points_of(o.kernels[k])) {
      row r;
      r.run_name = point_name(p->kernel, p->threads, p->elements);
      r.family = k;
      r.instance = instance++;
      r.repetitions = p->rounds;
      r.threads = p->threads;
      r.iterations = p->calls;
      r.bytes = static_cast<double>(bytes_of(p->elements));
      r.run_type = "iteration";
      r.name = r.run_name;
      for (std::size_t i = 0; i < p->seconds.size(); ++i) {
        r.repetition_index = static_cast<std::uint32_t>(i);
        r.seconds = p->seconds[i];
        write_row(out, r, first);
        first = false;
      }
      const median_interval t = median_with_interval(p->seconds);
      const auto [mean, stddev] = mean_and_stddev(p->seconds);
      r.run_type = "aggregate";
      const struct {
        const char* name;
        double seconds;
        bool rate;
        const sweep_point* counters;
      } aggregates[] = {{"mean", mean, true, nullptr},
                        {"median", t.median, true, p},
                        {"stddev", stddev, false, nullptr},
                        {"ci95_low", t.low, true, nullptr},
                        {"ci95_high", t.high, true, nullptr}};
      for (const auto& a : aggregates) {
        r.aggregate = a.name;
        r.name = r.run_name + "_" + a.name;
        r.seconds = a.seconds;
        r.rate = a.rate;
        r.counters = a.counters;
        write_row(out, r, first);
        first = false;
      }
      r.rate = true;
      r.counters = nullptr;
    }
  }
  out << (first ? "]\n}\n" : "\n  ]\n}\n");
}

}  // namespace parsum
