// Google Benchmark's JSON output shape (--benchmark_format=json), which CI
// dashboards and benchmark-tracking actions read: a "context" object and a
// "benchmarks" array. Each point is a family instance named
// kernel/threads:T/elements:N with one "iteration" row per counted round
// (its repetitions) and "aggregate" rows for the median and the ends of its
// 95 % interval. The sweep times wall-clock only: cpu_time repeats
// real_time, as Google Benchmark's UseRealTime() rows do.

#include <string>

#include "parsum/machine/context.h"
#include "parsum/sweep/analysis/findings.h"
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
};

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
  if (r.seconds > 0) {
    out << ", \"bytes_per_second\": " << json_number(r.bytes / r.seconds);
  }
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
      r.run_type = "aggregate";
      for (const auto& [aggregate, seconds] :
           {std::pair<const char*, double>{"median", t.median},
            {"ci95_low", t.low},
            {"ci95_high", t.high}}) {
        r.aggregate = aggregate;
        r.name = r.run_name + "_" + aggregate;
        r.seconds = seconds;
        write_row(out, r, first);
        first = false;
      }
    }
  }
  out << (first ? "]\n}\n" : "\n  ]\n}\n");
}

}  // namespace parsum
