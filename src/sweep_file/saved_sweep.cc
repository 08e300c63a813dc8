#include "parsum/sweep_file/saved_sweep.h"

#include <algorithm>
#include <sstream>

#include "parsum/kernels/production.h"
#include "parsum/machine/context.h"
#include "parsum/sweep/measure/samples.h"
#include "parsum/sweep/plan.h"

namespace parsum {
namespace {

pin_mode pin_of(const std::string& name) {
  if (name == "spread") return pin_mode::spread;
  if (name == "none") return pin_mode::none;
  return pin_mode::cores;
}

// The kernel named `name` as this build knows it (its traits decide how
// its rounds are paired); one this build lacks keeps the plain traits of a
// parallel kernel with blocks, and its name lives in `foreign`.
named_kernel kernel_named(const std::string& name,
                          std::list<std::string>& foreign) {
  if (const named_kernel* k = find_kernel(name)) return *k;
  foreign.push_back(name);
  named_kernel k;
  k.name = foreign.back();
  return k;
}

sweep_plan plan_of(const sweep_file& file, std::list<std::string>& foreign) {
  const sweep_file_settings& d = file.settings;
  sweep_plan plan;
  for (const std::string& name : d.kernels) {
    plan.kernels.push_back(kernel_named(name, foreign));
  }
  plan.threads = d.threads;
  plan.sizes = d.sizes;
  plan.pin = pin_of(d.pin);
  plan.counters.on = file.counted;
  // A cell at a size the settings do not list is the fixed-cost probe.
  for (const sweep_file_count& c : file.counts) {
    if (std::find(d.sizes.begin(), d.sizes.end(), c.elements) ==
        d.sizes.end()) {
      plan.probe_size = c.elements;
    }
  }
  return plan;
}

// One last-level domain holding every CPU: the file keeps no topology,
// and each cell's L3 in use is put back from the file after the analysis.
machine machine_of(const sweep_file& file) {
  machine on;
  on.context.cpu_model = file.machine.cpu_model;
  on.context.date_utc = file.machine.date_utc;
  on.context.logical_cpus = file.machine.logical_cpus;
  on.caches = file.caches;
  for (unsigned cpu = 0; cpu < std::max(file.machine.logical_cpus, 1u); ++cpu) {
    cpu_info info;
    info.cpu = static_cast<int>(cpu);
    info.core = info.cpu;
    info.l3_bytes = file.caches.l3;
    on.topology.push_back(info);
  }
  return on;
}

bool samples_of(const sweep_file& file, const sweep_plan& plan,
                sweep_samples& samples, std::string& error) {
  for (std::size_t i = 0; i < file.counts.size(); ++i) {
    const sweep_file_count& c = file.counts[i];
    cell_samples cell;
    cell.threads = c.threads;
    cell.elements = c.elements;
    cell.probe = c.elements == plan.probe_size;
    cell.reference = c.reference;
    cell.static_reference = c.static_reference;
    cell.baseline = c.baseline;
    cell.thread_start = c.thread_start;
    cell.caller_start = c.caller_start;
    cell.barrier_start = c.barrier_start;
    cell.cpus = c.cpus;
    cell.rounds = static_cast<std::uint32_t>(c.reference.size());
    samples.cells.push_back(std::move(cell));
  }
  for (std::size_t i = 0; i < file.points.size(); ++i) {
    const sweep_file_point& p = file.points[i];
    const auto k = std::find_if(
        plan.kernels.begin(), plan.kernels.end(),
        [&p](const named_kernel& n) { return n.name == p.kernel; });
    if (k == plan.kernels.end()) {
      error = "points[" + std::to_string(i) + "] is of " + p.kernel +
              ", which settings.kernels does not list";
      return false;
    }
    kernel_samples s;
    s.kernel = static_cast<std::size_t>(k - plan.kernels.begin());
    s.cell = p.count;
    s.seconds = p.seconds;
    s.skeleton = p.skeleton;
    s.left_decided = p.left_decided;
    samples.kernels.push_back(std::move(s));
  }
  return true;
}

std::string machine_line(const sweep_file& file) {
  const machine_context& m = file.machine;
  std::ostringstream line;
  line << (m.cpu_model.empty() ? "an unnamed CPU" : m.cpu_model);
  if (m.logical_cpus > 0) line << ", " << m.logical_cpus << " CPUs";
  if (file.counted && !file.pmu.empty()) line << ", PMU " << file.pmu;
  if (!m.date_utc.empty()) line << ", " << m.date_utc.substr(0, 10);
  return line.str();
}

// The outcome of `s`, whose file is read.
bool analyse_saved(saved_sweep& s, std::string& error) {
  const sweep_plan plan = plan_of(s.file, s.foreign_names);
  sweep_samples samples;
  if (!samples_of(s.file, plan, samples, error)) return false;
  s.outcome = analyse(samples, plan, machine_of(s.file));
  // The probe's points are not in the file, so its direct fixed costs come
  // as the run wrote them.
  for (cost_summary& c : s.outcome.costs) {
    for (const sweep_file_direct_cost& d : s.file.direct_costs) {
      if (d.kernel != c.kernel || d.threads != c.threads) continue;
      c.has_direct = true;
      c.direct.median = d.median;
      c.direct.low = d.low;
      c.direct.high = d.high;
      c.direct.confidence = d.confidence;
      c.fixed_cost_agrees = d.agrees;
    }
  }
  for (sweep_cell& c : s.outcome.cells) {
    for (const auto& [threads, bytes] : s.file.llc_total_bytes) {
      if (threads == c.threads) c.llc_bytes = bytes;
    }
  }
  s.machine = machine_line(s.file);
  return true;
}

}  // namespace

bool load_saved_sweep(const std::string& path, saved_sweep& out,
                      std::string& error) {
  saved_sweep s;
  s.path = path;
  const sweep_file_reading whole{.parts = sweep_file_parts::whole};
  if (!read_sweep_file(path, whole, s.file, error) ||
      !analyse_saved(s, error)) {
    return false;
  }
  out = std::move(s);
  return true;
}

bool saved_sweep_from_text(std::string_view text, const std::string& name,
                           const sweep_file_limits& limits, saved_sweep& out,
                           std::string& error) {
  saved_sweep s;
  s.path = name;
  const sweep_file_reading whole{.parts = sweep_file_parts::whole,
                                 .limits = limits};
  if (!parse_sweep_file(text, whole, s.file, error) ||
      !analyse_saved(s, error)) {
    return false;
  }
  out = std::move(s);
  return true;
}

}  // namespace parsum
