/*
 * Presents a finished sweep_report as a text table, as CSV, as JSON, and as a gnuplot data file
 * and script that render_plot hands to gnuplot. For a plot the calls go plot_files_for,
 * write_plot_inputs, render_plot, since the first fixes the paths the other two share. The
 * functions that write files or run gnuplot return an error text, which is empty on success. An
 * element counts as 4 bytes throughout. Probe points serve the cost model, so the main table and
 * the CSV and JSON point lists leave them out.
 */
#include "parsum/sweep/output.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>

// POSIX leaves the declaration of environ to the program; render_plot passes it on so that gnuplot
// runs in the same environment.
extern char** environ;

namespace parsum {
namespace {

// JSON has no inf or nan: a time too short to measure gives null.
std::string json_number(double value) {
  if (!std::isfinite(value)) return "null";
  std::ostringstream text;
  // Ten significant digits, not ten decimals: 1/3 becomes 0.3333333333, and 1e-7 becomes 1e-07,
  // which is still a valid JSON number.
  text << std::setprecision(10) << value;
  return text.str();
}

// Floating-point values go through json_number, so a nan becomes null and the list keeps its
// length and its order of rounds. std::to_string would print six decimals and turn a time of 2e-7
// s into 0.000000, so it is used for integers only. An empty vector gives "[]".
template <class T>
std::string json_array(const std::vector<T>& values) {
  std::string text = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text += ", ";
    if constexpr (std::is_floating_point_v<T>) {
      text += json_number(values[i]);
    } else {
      text += std::to_string(values[i]);
    }
  }
  return text + "]";
}

// The scale applies to the three figures alone, for example 100 to turn a ratio into percent or
// 1e6 to turn seconds into microseconds. The confidence is a share and stays as it is.
std::string json_interval(const median_interval& m, double scale) {
  return "{\"median\": " + json_number(m.median * scale) +
         ", \"low\": " + json_number(m.low * scale) +
         ", \"high\": " + json_number(m.high * scale) +
         ", \"confidence\": " + json_number(m.confidence) + "}";
}

// Compares each point with the last name only, so the points of one kernel must stand together; a
// kernel that came back later would be listed twice and shift the curve numbers in the plots. The
// result holds views, so the characters behind the kernel names must outlive it.
std::vector<std::string_view> kernel_names(const sweep_results& results) {
  std::vector<std::string_view> names;
  for (const sweep_point& p : results.points) {
    if (names.empty() || names.back() != p.kernel) names.push_back(p.kernel);
  }
  return names;
}

// The JSON settings and the plot title share these names. A value outside the enumerators leaves
// the switch and reads as "none".
const char* pin_name(pin_mode mode) {
  switch (mode) {
    case pin_mode::cores:
      return "cores";
    case pin_mode::spread:
      return "spread";
    case pin_mode::none:
      return "none";
  }
  return "none";
}

// The digits are decimals here, where json_number counts significant digits: fixed(92.149, 1)
// gives "92.1".
std::string fixed(double value, int digits) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(digits) << value;
  return text.str();
}

// "92.1 [90.3, 93.8]", with a "*" when the interval falls short of 95 %
// (fewer than six rounds: it is then the range of the rounds).
std::string with_interval(const median_interval& m, double scale, int digits) {
  return fixed(m.median * scale, digits) + " [" + fixed(m.low * scale, digits) +
         ", " + fixed(m.high * scale, digits) + "]" +
         (m.confidence < 0.95 ? "*" : "");
}

// The GB/s a time interval spans: a shorter time is a higher rate.
median_interval rate_interval(const std::vector<double>& seconds,
                              std::uint64_t elements) {
  // The interval ends change places on the way from time to rate. For 250,000,000 elements, which
  // are 1e9 bytes, a time of 0.1 s [0.08, 0.125] becomes 10 GB/s [8, 12.5].
  const median_interval t = median_with_interval(seconds);
  const double bytes = static_cast<double>(elements) * 4.0;
  // The copy carries the confidence over, which the change of unit does not touch; the three
  // figures are then replaced.
  median_interval rate = t;
  rate.median = bytes / t.median / 1e9;
  rate.low = bytes / t.high / 1e9;
  rate.high = bytes / t.low / 1e9;
  return rate;
}


// Seconds in the unit that keeps three significant digits readable.
std::string time_text(double seconds) {
  std::ostringstream text;
  text << std::fixed;
  // Tested first because a nan fails both comparisons below and would come out as microseconds,
  // while an infinite time would pass as seconds. For finite input, 0.0125 s gives "12.50 ms".
  if (!std::isfinite(seconds)) {
    text << "-";
  } else if (seconds >= 1) {
    text << std::setprecision(3) << seconds << " s";
  } else if (seconds >= 1e-3) {
    text << std::setprecision(2) << seconds * 1e3 << " ms";
  } else {
    text << std::setprecision(2) << seconds * 1e6 << " us";
  }
  return text.str();
}

// The sizes measured, ascending, without the empty-array probe.
std::vector<std::uint64_t> measured_sizes(const sweep_results& results) {
  // Several counts can share a size, so each size is added once. The final sort lets callers take
  // front() as the smallest and back() as the largest size.
  std::vector<std::uint64_t> sizes;
  for (const sweep_count& c : results.counts) {
    if (!c.probe &&
        std::find(sizes.begin(), sizes.end(), c.elements) == sizes.end()) {
      sizes.push_back(c.elements);
    }
  }
  std::sort(sizes.begin(), sizes.end());
  return sizes;
}

// The kind "at" is written as "from", because the size that goes with it is the start of the range
// where the kernel wins.
const char* break_even_kind(const break_even& b) {
  switch (b.what) {
    case break_even::kind::never:
      return "never";
    case break_even::kind::always:
      return "always";
    case break_even::kind::at:
      return "from";
  }
  return "never";
}

}  // namespace

// Divides by 1024 until the value drops below it: 1536 bytes become "1.5 KiB" and 100000 bytes
// become "97.66 KiB". The second loop condition stops at the last unit, so larger amounts stay in
// TiB instead of reading past the array.
std::string byte_text(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  std::size_t unit = 0;
  double value = static_cast<double>(bytes);
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  std::ostringstream text;
  // Without std::fixed the precision counts significant digits and trailing zeros are dropped, so
  // 1048576 bytes print as "1 MiB".
  text << std::setprecision(value < 10 && unit > 0 ? 2 : 4) << value << ' '
       << kUnits[unit];
  return text.str();
}

// Prints without padding: 255 gives "0xff" and 0 gives "0x0".
std::string format_hex(std::uint32_t value) {
  std::ostringstream text;
  text << "0x" << std::hex << value;
  return text.str();
}

// Escapes the quote, the backslash and the control characters. Bytes from 0x80 up are copied
// unchanged, so UTF-8 text stays UTF-8.
std::string json_string(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    // Where char is signed, a byte such as 0xC3 would be negative and pass the test for control
    // characters below; the unsigned copy prevents that.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (c == '\n') {
      quoted += "\\n";
    } else if (c == '\t') {
      quoted += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      // The escape is six characters plus the terminator, so it takes 7 of the 8 bytes.
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      quoted += escape;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

namespace {

std::string micros(double seconds) { return fixed(seconds * 1e6, 1); }

// A blank, then the text: keeps wide figures from running into each other.
// Appended, not "+"-ed: g++ 12 takes " " + std::string for an overlapping
// copy (-Wrestrict, a false positive).
std::string spaced(const std::string& text) {
  std::string out = " ";
  out += text;
  return out;
}

// The cost model after the sweep: what each kernel pays per call and per
// byte, and from which size it pays for itself.
void write_cost_table(std::ostream& out,
                      const std::vector<cost_summary>& costs) {
  out << "\nCost per call t(n) = t0 + bytes / B. t0: the fixed cost, fitted "
         "over the in-cache\nsizes [interval from the fits through the "
         "interval ends]; direct: the time\nper call on 1024 elements. B: "
         "the bandwidth fitted over the memory sizes.\nBreak-even: the "
         "smallest size from which the kernel beats the sequential sum\nwith "
         "its whole speedup interval; model: where the two fitted lines "
         "cross.\n\n"
      << std::left << std::setw(20) << "kernel" << std::right << std::setw(4)
      << "T" << std::setw(26) << "t0 us [interval]" << std::setw(11)
      << "direct us" << std::setw(7) << "agree" << std::setw(9) << "B GB/s"
      << std::setw(9) << "resid %" << std::setw(22) << "break-even"
      << std::setw(12) << "model" << "\n";
  for (const cost_summary& c : costs) {
    // The cells start out with the text for a missing result and are overwritten only where the
    // cost summary has the figure. A fitted cost of 0.0000025 s is shown as 2.5, in microseconds.
    std::string fixed_cost = "-";
    if (c.fit.has_fixed_cost) {
      fixed_cost = micros(c.fit.fixed_seconds) + " [" +
                   micros(c.fit.fixed_low) + ", " + micros(c.fit.fixed_high) +
                   "]";
    }
    std::string even = "never";
    // Both remaining kinds carry a size. For 1024 elements the cell reads "1024 (4 KiB)" for the
    // kind "at" and "always, 1024 (4 KiB)" for the kind "always".
    if (c.measured.what != break_even::kind::never) {
      even = (c.measured.what == break_even::kind::always ? "always, " : "") +
             std::to_string(c.measured.elements) + " (" +
             byte_text(c.measured.elements * 4) + ")";
    }
    std::string model = "never";
    if (c.model_crossing_bytes) {
      // The cast drops the fraction: 4096.7 bytes become 4096 and print as 1024 elements, and a
      // crossing below one byte becomes 0 and reads "always". The conversion is defined only for a
      // crossing that is not negative.
      const auto bytes = static_cast<std::uint64_t>(*c.model_crossing_bytes);
      model = bytes == 0 ? "always"
                         : std::to_string(bytes / 4) + " (" + byte_text(bytes) +
                               ")";
    }
    // The agree column shows "-" unless both the direct time and the fitted cost exist, so a "no"
    // there means that two figures were compared and differ.
    out << std::left << std::setw(20) << c.kernel << std::right
        << std::setw(4) << c.threads << std::setw(26) << spaced(fixed_cost)
        << std::setw(11) << (c.has_direct ? micros(c.direct.median) : "-")
        << std::setw(7)
        << (c.has_direct && c.fit.has_fixed_cost
                ? (c.fixed_cost_agrees ? "yes" : "no")
                : "-")
        << std::setw(9) << (c.fit.has_bandwidth ? fixed(c.fit.gb_per_s, 1) : "-")
        << std::setw(9) << fixed(c.fit.residual_percent, 1) << std::setw(22)
        << spaced(even) << std::setw(22) << spaced(model) << "\n";
  }
}

}  // namespace

void write_table(std::ostream& out, const sweep_report& report) {
  const sweep_results& results = report.results;
  // The size and regime columns appear only when the plan has more than one size. head and cells
  // test this same flag, which keeps the titles above their figures.
  const bool sizes = report.plan.sizes.size() > 1;
  out << "Figures are medians over paired rounds; [low, high] is their 95 % "
         "confidence\ninterval (distribution-free, from binomial order "
         "statistics). Per round, % ceiling\nis the read reference's time "
         "over the kernel's, % static the static-division\nread's, and "
         "speedup the sequential sum's. GB/s is bytes read over the median\n"
         "time per call, GB = 10^9 bytes.\n\n";
  // head and cells repeat the same column widths, 4, then 11 and 7 with sizes, then 7, 11 and 8,
  // and both the kernel table and the reference table use them. A width changed in one has to
  // change in the other.
  auto head = [&](std::string_view first) {
    out << std::left << std::setw(20) << first << std::right << std::setw(4)
        << "T";
    if (sizes) out << std::setw(11) << "size" << std::setw(7) << "regime";
    out << std::setw(7) << "rounds" << std::setw(11) << "median"
        << std::setw(8) << "GB/s";
  };
  head("kernel");
  out << std::setw(22) << "% ceiling" << std::setw(22) << "% static"
      << std::setw(20) << "speedup" << std::setw(7) << "+/-%"
      << "\n";
  auto cells = [&](std::uint32_t threads, std::uint64_t elements,
                   const std::string& regime, std::uint32_t rounds,
                   double median, double rate) {
    // std::left and std::right stay in force on the stream, so the left alignment the caller chose
    // for the name is undone here. setw holds for the next item only and is therefore repeated for
    // each cell.
    out << std::right << std::setw(4) << threads;
    if (sizes) {
      out << std::setw(11) << byte_text(elements * 4) << std::setw(7)
          << regime;
    }
    out << std::setw(7) << rounds << std::setw(11) << time_text(median)
        << std::setw(8) << fixed(rate, 1);
  };
  std::string_view previous;
  for (const sweep_point& p : results.points) {
    if (p.probe) continue;  // timed for the cost model only
    // Puts a blank line between kernels but none before the first. previous is updated only for
    // points that are printed, so a kernel with nothing but probe points leaves no gap.
    if (!previous.empty() && previous != p.kernel) out << "\n";
    previous = p.kernel;
    out << std::left << std::setw(20) << p.kernel;
    cells(p.threads, p.elements, regime_name(p.where), p.rounds, p.summary.median,
          p.gb_per_s);
    out << std::setw(22) << spaced(with_interval(p.ratio, 100.0, 1))
        << std::setw(22) << spaced(with_interval(p.static_ratio, 100.0, 1))
        << std::setw(20) << spaced(with_interval(p.speedup, 1.0, 2))
        << std::setw(7) << spaced(fixed(p.precision_percent, 1)) << "\n";
  }
  // Probe points are not printed in the table, so they must not bring up the footnote either.
  const bool short_intervals =
      std::any_of(results.points.begin(), results.points.end(),
                  [](const sweep_point& p) {
                    return !p.probe && (p.ratio.confidence < 0.95 ||
                                        p.speedup.confidence < 0.95);
                  });
  if (short_intervals) {
    out << "\n* fewer than 6 rounds: the interval is the range of the rounds, "
           "at a confidence\n  below 95 % (the JSON gives it).\n";
  }
  out << "\n";
  head("read reference");
  out << std::setw(9) << "static" << "  cpus\n";
  for (const sweep_count& c : results.counts) {
    if (c.probe) continue;
    out << std::left << std::setw(20) << "";
    // The empty regime still fills its seven columns when sizes are shown, so the figures after it
    // stay in place.
    cells(c.threads, c.elements, "", c.rounds, c.reference_summary.median,
          c.ceiling_gb_per_s);
    // An empty CPU list is shown as "unpinned" instead of leaving the cell blank.
    out << std::setw(9) << fixed(c.static_gb_per_s, 1) << "  "
        << (c.cpus.empty() ? "unpinned" : cpu_list_text(c.cpus)) << "\n";
  }
  if (!report.costs.empty()) write_cost_table(out, report.costs);
}

void write_csv(std::ostream& out, const sweep_report& report) {
  // The 26 column names and the values in the row below are matched by position alone, so a new
  // column has to go into both at the same place. Numbers take the precision already set on the
  // stream, not the ten digits of the JSON.
  out << "kernel,threads,elements,bytes,regime,calls_per_sample,rounds,min_s,"
         "median_s,max_s,gb_per_s,ceiling_gb_per_s,percent_of_ceiling,"
         "percent_of_ceiling_low,percent_of_ceiling_high,percent_of_static,"
         "percent_of_static_low,percent_of_static_high,speedup,speedup_low,"
         "speedup_high,confidence,precision_percent,converged,drifted,"
         "result\n";
  for (const sweep_point& p : report.results.points) {
    if (p.probe) continue;
    // One confidence column serves two intervals, so it takes the lower value: 0.97 for the ratio
    // and 0.89 for the speedup give 0.89. The two ratios are written in percent, the speedup as a
    // plain factor.
    out << p.kernel << ',' << p.threads << ',' << p.elements << ','
        << p.elements * 4 << ',' << regime_name(p.where) << ',' << p.calls << ','
        << p.rounds << ',' << p.summary.min << ',' << p.summary.median << ','
        << p.summary.max << ',' << p.gb_per_s << ',' << p.ceiling_gb_per_s
        << ',' << p.ratio.median * 100 << ',' << p.ratio.low * 100 << ','
        << p.ratio.high * 100 << ',' << p.static_ratio.median * 100 << ','
        << p.static_ratio.low * 100 << ',' << p.static_ratio.high * 100 << ','
        << p.speedup.median << ',' << p.speedup.low << ',' << p.speedup.high
        << ',' << std::min(p.ratio.confidence, p.speedup.confidence) << ','
        << p.precision_percent << ',' << (p.converged ? 1 : 0) << ','
        << (p.drifted ? 1 : 0) << ',' << format_hex(p.result) << '\n';
  }
}

// Writes the document piece by piece straight to the stream, so each loop and each optional part
// has to place its own commas and brackets. Names and context text go through json_string and
// measured figures through json_number, which keeps a bare quote or nan out of the output.
void write_json(std::ostream& out, const sweep_report& report) {
  const sweep_results& results = report.results;
  const machine_context& c = report.context;
  const sweep_plan& plan = report.plan;
  out << "{\n  \"statistic\": " << json_string(kStatistic)
      << ",\n  \"gb\": \"10^9 bytes\",\n  \"context\": {"
      << "\n    \"date\": " << json_string(c.date_utc)
      << ",\n    \"version\": " << json_string(c.version)
      << ",\n    \"cpu\": " << json_string(c.cpu_model)
      << ",\n    \"logical_cpus\": " << c.logical_cpus
      << ",\n    \"affinity_mask\": " << json_array(c.affinity_mask)
      << ",\n    \"caches\": " << json_string(c.caches)
      << ",\n    \"memory_total_bytes\": " << c.memory_total_bytes
      << ",\n    \"memory_available_bytes\": " << c.memory_available_bytes
      << ",\n    \"transparent_hugepages\": "
      << json_string(c.transparent_hugepages)
      << ",\n    \"kernel_release\": " << json_string(c.kernel_release)
      << ",\n    \"compiler\": " << json_string(c.compiler)
      << ",\n    \"build_type\": " << json_string(c.build_type)
      << ",\n    \"build_flags\": " << json_string(c.build_flags)
      << ",\n    \"openmp\": {";
  // The keys are data as much as the values are, so both are escaped. An empty list leaves "{}".
  for (std::size_t i = 0; i < c.openmp.size(); ++i) {
    out << (i == 0 ? "" : ", ") << json_string(c.openmp[i].first) << ": "
        << json_string(c.openmp[i].second);
  }
  out << "},\n    \"pin\": " << json_string(pin_name(plan.pin))
      << ",\n    \"cpus\": {";
  for (std::size_t i = 0; i < results.counts.size(); ++i) {
    out << (i == 0 ? "" : ", ") << '"' << results.counts[i].threads
        << "\": " << json_array(results.counts[i].cpus);
  }
  out << "}\n  },\n  \"settings\": {"
      << "\n    \"elements\": " << results.elements
      << ",\n    \"bytes\": " << results.elements * 4
      << ",\n    \"threads\": " << json_array(plan.threads)
      << ",\n    \"kernels\": [";
  for (std::size_t i = 0; i < plan.kernels.size(); ++i) {
    out << (i == 0 ? "" : ", ") << json_string(plan.kernels[i].name);
  }
  out << "],\n    \"min_repetitions\": " << plan.repetitions
      << ",\n    \"precision_percent\": " << json_number(plan.precision_percent)
      << ",\n    \"max_seconds_per_count\": " << json_number(plan.max_seconds)
      << ",\n    \"warmup\": " << plan.warmup
      << ",\n    \"pin\": " << json_string(pin_name(plan.pin))
      << "\n  },\n  \"counts\": [";
  // This list holds probe counts too, while the points further down leave them out. The seconds of
  // each round are written in full, so a reader can work out the medians again.
  for (std::size_t i = 0; i < results.counts.size(); ++i) {
    const sweep_count& n = results.counts[i];
    out << (i == 0 ? "\n" : ",\n") << "    {\"threads\": " << n.threads
        << ", \"elements\": " << n.elements << ", \"bytes\": " << n.elements * 4
        << ", \"cpus\": " << json_array(n.cpus) << ", \"rounds\": " << n.rounds
        << ", \"elapsed_s\": " << json_number(n.elapsed_seconds)
        << ", \"oversubscribed\": " << (n.oversubscribed ? "true" : "false")
        << ", \"placement_repairs\": " << n.placement_repairs
        << ", \"ceiling_gb_per_s\": " << json_number(n.ceiling_gb_per_s)
        << ", \"static_gb_per_s\": " << json_number(n.static_gb_per_s)
        << ", \"reference_seconds\": " << json_array(n.reference)
        << ", \"static_reference_seconds\": "
        << json_array(n.static_reference)
        << ", \"baseline_seconds\": " << json_array(n.baseline) << "}";
  }
  out << "\n  ],\n  \"points\": [";
  // A flag is needed because probe points are skipped: if the first point were a probe, a test on
  // the index would put a comma before the first entry written.
  bool first = true;
  for (const sweep_point& p : results.points) {
    if (p.probe) continue;
    out << (first ? "\n" : ",\n") << "    {\"kernel\": " << json_string(p.kernel)
        << ", \"threads\": " << p.threads << ", \"elements\": " << p.elements
        << ", \"bytes\": " << p.elements * 4
        << ", \"regime\": " << json_string(regime_name(p.where))
        << ", \"calls_per_sample\": " << p.calls
        << ", \"rounds\": " << p.rounds << ", \"seconds\": " << json_array(p.seconds)
        << ", \"min_s\": " << json_number(p.summary.min)
        << ", \"median_s\": " << json_number(p.summary.median)
        << ", \"max_s\": " << json_number(p.summary.max)
        << ", \"gb_per_s\": " << json_number(p.gb_per_s)
        << ", \"ceiling_gb_per_s\": " << json_number(p.ceiling_gb_per_s)
        << ", \"percent_of_ceiling\": " << json_interval(p.ratio, 100.0)
        << ", \"percent_of_static\": " << json_interval(p.static_ratio, 100.0)
        << ", \"speedup\": " << json_interval(p.speedup, 1.0)
        << ", \"precision_percent\": " << json_number(p.precision_percent)
        << ", \"converged\": " << (p.converged ? "true" : "false")
        << ", \"drifted\": " << (p.drifted ? "true" : "false")
        << ", \"result\": " << json_string(format_hex(p.result)) << "}";
    first = false;
  }
  out << "\n  ]";
  // The key exists only when there are cost summaries. The points list above was closed without a
  // comma, so this part brings its own.
  if (!report.costs.empty()) {
    out << ",\n  \"cost_model\": {\n    \"model\": " << json_string(kCostModel)
        << ",\n    \"caches\": {\"l1d_bytes\": " << report.caches.l1d
        << ", \"l2_bytes\": " << report.caches.l2
        << ", \"l3_bytes\": " << report.caches.l3 << ", \"llc_total_bytes\": {";
    bool first_llc = true;
    // JSON allows only strings as object keys, so the thread counts are written in quotes.
    for (const auto& [threads, bytes] : report.llc_by_threads) {
      out << (first_llc ? "" : ", ") << '"' << threads << "\": " << bytes;
      first_llc = false;
    }
    out << "}},\n    \"kernels\": [";
    for (std::size_t i = 0; i < report.costs.size(); ++i) {
      const cost_summary& k = report.costs[i];
      // A figure that could not be fitted is written as null, so it cannot be mistaken for a cost
      // of 0. fixed_cost_agrees is written as true or false even then, so it has meaning only next
      // to a fitted and a direct cost.
      out << (i == 0 ? "\n" : ",\n") << "      {\"kernel\": "
          << json_string(k.kernel) << ", \"threads\": " << k.threads
          << ", \"fixed_cost_us\": "
          << (k.fit.has_fixed_cost ? json_number(k.fit.fixed_seconds * 1e6)
                                   : "null")
          << ", \"fixed_cost_low_us\": "
          << (k.fit.has_fixed_cost ? json_number(k.fit.fixed_low * 1e6)
                                   : "null")
          << ", \"fixed_cost_high_us\": "
          << (k.fit.has_fixed_cost ? json_number(k.fit.fixed_high * 1e6)
                                   : "null")
          << ", \"direct_fixed_cost_us\": "
          << (k.has_direct ? json_interval(k.direct, 1e6) : "null")
          << ", \"fixed_cost_agrees\": "
          << (k.fixed_cost_agrees ? "true" : "false")
          << ", \"memory_gb_per_s\": "
          << (k.fit.has_bandwidth ? json_number(k.fit.gb_per_s) : "null")
          << ", \"residual_percent\": " << json_number(k.fit.residual_percent)
          << ", \"break_even\": " << json_string(break_even_kind(k.measured))
          << ", \"break_even_elements\": "
          << (k.measured.what == break_even::kind::never
                  ? "null"
                  : std::to_string(k.measured.elements))
          << ", \"model_crossing_elements\": "
          << (k.model_crossing_bytes ? json_number(*k.model_crossing_bytes / 4)
                                     : "null")
          << "}";
    }
    out << "\n    ]\n  }";
  }
  out << "\n}\n";
}

// Figures that are missing become empty fields, so each row keeps the 15 fields of the header and
// the later columns do not move.
void write_cost_csv(std::ostream& out,
                    const std::vector<cost_summary>& costs) {
  out << "kernel,threads,fixed_cost_us,fixed_cost_low_us,fixed_cost_high_us,"
         "direct_fixed_cost_us,direct_low_us,direct_high_us,"
         "fixed_cost_agrees,memory_gb_per_s,residual_percent,break_even,"
         "break_even_elements,break_even_bytes,model_crossing_elements\n";
  for (const cost_summary& c : costs) {
    out << c.kernel << ',' << c.threads << ',';
    if (c.fit.has_fixed_cost) {
      out << c.fit.fixed_seconds * 1e6 << ',' << c.fit.fixed_low * 1e6 << ','
          << c.fit.fixed_high * 1e6;
    } else {
      // Three empty fields have two commas between them; the commas before and after the group are
      // written outside the branches.
      out << ",,";
    }
    out << ',';
    if (c.has_direct) {
      out << c.direct.median * 1e6 << ',' << c.direct.low * 1e6 << ','
          << c.direct.high * 1e6;
    } else {
      out << ",,";
    }
    out << ',' << (c.fixed_cost_agrees ? 1 : 0) << ',';
    if (c.fit.has_bandwidth) out << c.fit.gb_per_s;
    out << ',' << c.fit.residual_percent << ','
        << break_even_kind(c.measured) << ',';
    if (c.measured.what != break_even::kind::never) {
      out << c.measured.elements << ',' << c.measured.elements * 4;
    } else {
      // Two fields are left empty here, the size in elements and in bytes, so one comma stands
      // between them.
      out << ',';
    }
    out << ',';
    // The crossing is kept in bytes and written in elements: 4096 bytes give 1024.
    if (c.model_crossing_bytes) out << *c.model_crossing_bytes / 4;
    out << '\n';
  }
}

// Keeps the order of the points and returns an empty list when nothing matches. The probe flag is
// not looked at; write_csv_files passes sizes from measured_sizes, which skips the probe counts.
std::vector<measurement> measurements_of(const sweep_results& results,
                                         std::string_view kernel,
                                         std::uint64_t elements) {
  std::vector<measurement> records;
  for (const sweep_point& p : results.points) {
    if (p.kernel == kernel && p.elements == elements) {
      records.push_back(
          {p.threads, p.summary.median, p.result, p.speedup.median});
    }
  }
  return records;
}

// Writes one file per kernel and size, then the cost model if there is one. It stops at the first
// file that fails and leaves those already written in place. The directory has to exist, since
// std::ofstream creates files but not directories.
std::string write_csv_files(const std::string& dir,
                            const sweep_report& report) {
  const sweep_results& results = report.results;
  const std::vector<std::uint64_t> sizes = measured_sizes(results);
  for (const std::string_view kernel : kernel_names(results)) {
    for (const std::uint64_t elements : sizes) {
      std::string name(kernel);
      // With several sizes the element count becomes part of the name, as in "sum_1024.csv" for a
      // kernel named sum; without it each size would overwrite the one before.
      if (sizes.size() > 1) {
        name += '_';
        name += std::to_string(elements);
      }
      const std::filesystem::path path =
          std::filesystem::path(dir) / (name + ".csv");
      std::ofstream out(path);
      to_csv(out, measurements_of(results, kernel, elements));
      // Buffered output may reach the disk only on close, so a full disk can show up as late as
      // this. A failed open or write also leaves the stream in a failed state, so the one test
      // after close covers all three steps.
      out.close();
      if (!out) return "cannot write " + path.string();
    }
  }
  if (!report.costs.empty()) {
    const std::filesystem::path path =
        std::filesystem::path(dir) / "cost_model.csv";
    std::ofstream out(path);
    write_cost_csv(out, report.costs);
    out.close();
    if (!out) return "cannot write " + path.string();
  }
  return "";
}

// The comparison ignores case, so "plot.PNG" gives "pngcairo". Another extension, or none, gives
// an empty string, which plot_files_for takes as a sign to leave the name whole.
std::string plot_terminal_for(const std::string& image) {
  std::string extension = std::filesystem::path(image).extension();
  for (char& c : extension) {
    // std::tolower is undefined for negative values other than EOF, so the char is made unsigned
    // first.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (extension == ".png") return "pngcairo";
  if (extension == ".svg") return "svg";
  if (extension == ".pdf") return "pdfcairo";
  return "";
}

// The data file and the script are placed next to the image: "fig.svg" gives "fig.dat" and
// "fig.gp". An extension that is not a known image type is kept, so "fig.v2" gives "fig.v2.dat".
// The paths are made absolute, so they stay valid if the working directory changes later.
plot_files plot_files_for(const std::string& image) {
  const std::filesystem::path absolute = std::filesystem::absolute(image);
  std::filesystem::path stem = absolute;
  const std::string terminal = plot_terminal_for(image);
  if (!terminal.empty()) stem.replace_extension();
  return {absolute.string(), stem.string() + ".dat", stem.string() + ".gp",
          terminal};
}

std::string plot_title(const sweep_report& report) {
  // A fewest of 0 means that no point has been seen yet. Rounds of 8, 12 and 10 end as 8 and 12
  // and print as "8-12"; equal values print once.
  std::uint32_t fewest = 0, most = 0;
  for (const sweep_point& p : report.results.points) {
    if (p.probe) continue;
    fewest = fewest == 0 ? p.rounds : std::min(fewest, p.rounds);
    most = std::max(most, p.rounds);
  }
  std::ostringstream title;
  const std::vector<std::uint64_t> sizes = measured_sizes(report.results);
  title << report.context.cpu_model << " | ";
  if (sizes.size() > 1) {
    title << sizes.size() << " sizes, " << byte_text(sizes.front() * 4)
          << " to " << byte_text(sizes.back() * 4);
  } else {
    // A single size is given in decimal gigabytes with three significant digits, so 250,000,000
    // elements read "1 GB"; the range of several sizes above uses the binary units of byte_text.
    title << report.results.elements << " elements (" << std::setprecision(3)
          << static_cast<double>(report.results.elements) * 4 / 1e9 << " GB)";
  }
  title << " | " << fewest;
  if (most != fewest) title << "-" << most;
  title << " rounds per point | pin " << pin_name(report.plan.pin);
  return title.str();
}

namespace {

// Okabe-Ito without its yellow (too pale on white), then three of Paul
// Tol's colour-blind-safe colours for the production reductions; black is
// the references'.
constexpr const char* kColours[] = {"#E69F00", "#56B4E9", "#009E73",
                                    "#0072B2", "#D55E00", "#CC79A7",
                                    "#999999", "#882255", "#332288",
                                    "#44AA99"};
constexpr std::size_t kColourCount = std::size(kColours);

// The colours repeat after ten curves, and the point type then moves on by 6 so that two curves of
// one colour still differ. Curve 2 has colour 2 and point type 3; curve 12 has colour 2 again but
// point type 1 + 6 + 2 = 9. The integer division has to come before the multiplication for this.
std::string curve_style(std::size_t k) {
  return "lc rgb '" + std::string(kColours[k % kColourCount]) + "' pt " +
         std::to_string(1 + k / kColourCount * 6 + k % kColourCount);
}

// gnuplot commands that pick the terminal from the extension of ARG2, so
// that the script re-renders to any of the three formats; pdfcairo counts
// its size in inches, the others in pixels.
std::string terminal_commands(int width, int height) {
  std::ostringstream text;
  // noenhanced keeps an underscore in a name or title as it is, where gnuplot would otherwise set
  // a subscript. Dividing by 100.0 instead of 100 keeps the fraction for pdfcairo: 1200 by 640
  // becomes 12in by 6.4in.
  text << "image_extension = strlen(ARG2) > 4 ? ARG2[strlen(ARG2)-3:] : ''\n"
       << "if (image_extension eq 'svg') {\n"
       << "  set terminal svg noenhanced size " << width << ',' << height
       << " font ',10'\n"
       << "} else { if (image_extension eq 'pdf') {\n"
       << "  set terminal pdfcairo noenhanced size " << width / 100.0 << "in,"
       << height / 100.0 << "in font ',10'\n"
       << "} else {\n"
       << "  set terminal pngcairo noenhanced size " << width << ',' << height
       << " font ',10'\n"
       << "} }\n";
  return text.str();
}

// Up to four thread counts: the smallest, the largest, and evenly between.
std::vector<std::uint32_t> panel_counts(const sweep_plan& plan) {
  const std::vector<std::uint32_t>& all = plan.threads;
  // The list is taken as it stands, so the first and last entries are the smallest and largest
  // count only if the plan holds them in ascending order.
  if (all.size() <= 4) return all;
  std::vector<std::uint32_t> chosen;
  for (std::size_t i = 0; i < 4; ++i) {
    // For eight counts the indexes are 0, 7 / 3 = 2, 14 / 3 = 4 and 7. Multiplying before dividing
    // makes the last index exact, and with five or more counts the step is above 1, so no count is
    // chosen twice.
    chosen.push_back(all[i * (all.size() - 1) / 3]);
  }
  return chosen;
}

// GB/s against size: a panel per chosen thread count, a curve per kernel,
// the cache sizes as vertical lines and each kernel's break-even size
// marked on its curve.
std::string write_size_plot(const plot_files& files,
                            const sweep_report& report) {
  const sweep_results& results = report.results;
  const std::vector<std::string_view> names = kernel_names(results);
  const std::vector<std::uint32_t> panels = panel_counts(report.plan);
  // write_plot_inputs comes here only with more than one measured size, so front() and back()
  // exist below.
  const std::vector<std::uint64_t> sizes = measured_sizes(results);

  // Block (panel * kernels + k) holds kernel k at that panel's count; then
  // one block per panel of break-even marks.
  std::ofstream data(files.data);
  // The script finds the blocks by number, so these loops must run in the same order as the ones
  // that write the plot commands. With 3 panels and 5 kernels, kernel 2 of panel 1 is block 7, and
  // the break-even marks of panel 1 are block 15 + 1 = 16.
  for (const std::uint32_t threads : panels) {
    for (const std::string_view kernel : names) {
      data << "# " << kernel << " at " << threads
           << " threads\n# bytes gb_per_s low high\n";
      for (const sweep_point& p : results.points) {
        if (p.kernel != kernel || p.threads != threads || p.probe) {
          continue;
        }
        // The rate is worked out from the raw times because the plot needs its interval as well as
        // the median.
        const median_interval rate = rate_interval(p.seconds, p.elements);
        data << p.elements * 4 << ' ' << rate.median << ' ' << rate.low << ' '
             << rate.high << '\n';
      }
      // Two blank lines end a block for gnuplot's index; a single one would only break the curve.
      data << "\n\n";
    }
  }
  for (const std::uint32_t threads : panels) {
    data << "# break-even sizes at " << threads
         << " threads\n# bytes gb_per_s kernel_index\n";
    // A kernel that never breaks even has no mark. For the others the size comes from the cost
    // summary, and the height is looked up from the point measured at that size, so the circle
    // lies on the curve.
    for (const cost_summary& c : report.costs) {
      if (c.threads != threads || c.measured.what == break_even::kind::never) {
        continue;
      }
      // The kernel number goes into the third column as information for a reader of the data file;
      // the script plots the first two columns only.
      const auto k = static_cast<std::size_t>(
          std::find(names.begin(), names.end(), c.kernel) - names.begin());
      for (const sweep_point& p : results.points) {
        if (p.kernel == c.kernel && p.threads == threads &&
            p.elements == c.measured.elements) {
          data << p.elements * 4 << ' ' << p.gb_per_s << ' ' << k << '\n';
        }
      }
    }
    // Below the panel (y < 0), so never drawn: a block without a point
    // would not count as one, and the blocks after it would shift.
    data << sizes.front() * 4 << " -1 0\n\n\n";
  }
  data.close();
  if (!data) return "cannot write " + files.data;

  std::string xtics;
  // Places a tick at every sixteenfold size: from 4 KiB the labels are 4 KiB, 64 KiB, 1 MiB and so
  // on. The smallest size must not be 0, since the product would stay 0 and the loop would not
  // end; measured_sizes leaves the empty-array probe out.
  for (std::uint64_t bytes = sizes.front() * 4; bytes <= sizes.back() * 4;
       bytes *= 16) {
    xtics += (xtics.empty() ? "" : ", ") + std::string("'") +
             byte_text(bytes) + "' " + std::to_string(bytes);
  }
  // One panel fills a single cell, two stand side by side, and three or four share a grid of two
  // by two. The image size further down follows the same values, from 800 by 600 up to 1300 by
  // 1000.
  const std::size_t rows = panels.size() > 2 ? 2 : 1;
  const std::size_t columns = panels.size() > 1 ? 2 : 1;
  std::ofstream script(files.script);
  // The script reads its data file, image and title from ARG1 to ARG3, in the order render_plot
  // passes them. The x range is widened by a factor of 1.5 at both ends, which on a logarithmic
  // axis gives equal margins.
  script << "# Renders a parsum-sweep size plot: gnuplot -c THIS_FILE DATA "
            "IMAGE TITLE\n"
         << terminal_commands(columns == 2 ? 1300 : 800, rows == 2 ? 1000 : 600)
         << "set output ARG2\n"
         << "set multiplot layout " << rows << ',' << columns
         << " title ARG3\n"
            "set key below maxcols 4 samplen 2 font ',9'\n"
            "set grid\n"
            "set logscale x 2\n"
         << "set xrange [" << static_cast<double>(sizes.front() * 4) / 1.5
         << ':' << static_cast<double>(sizes.back() * 4) * 1.5 << "]\n"
         << "set xtics (" << xtics << ")\n"
         << "set xlabel 'array size'\n"
            "set ylabel 'GB/s (10^9 bytes, from the median time, 95 % CI)'\n"
            "set yrange [0:*]\n";
  for (std::size_t panel = 0; panel < panels.size(); ++panel) {
    const std::uint32_t threads = panels[panel];
    // Arrows and labels last from one panel of a multiplot to the next, so those of the previous
    // thread count have to be cleared first.
    script << "unset arrow\nunset label\n";
    // Where the regimes change at this count: each thread's share fits
    // in its L1d or L2, or all of it in the L3 the CPUs in use share.
    const auto llc = report.llc_by_threads.find(threads);
    // With an L1d of 32 KiB and 8 threads, the first line stands at 256 KiB. A thread count that
    // is not in llc_by_threads gives 0, which the loop below skips. "L3 in use" has to stay at
    // index 2, where that loop looks for it.
    const std::pair<const char*, double> lines[] = {
        {"L1d x T", static_cast<double>(report.caches.l1d) * threads},
        {"L2 x T", static_cast<double>(report.caches.l2) * threads},
        {"L3 in use",
         llc == report.llc_by_threads.end() ? 0.0
                                            : static_cast<double>(llc->second)},
        {"L3 (one domain)", static_cast<double>(report.caches.l3)},
    };
    // label refers to the pointer stored in the array, so comparing it with lines[2].first asks
    // whether this is that very entry, not whether the texts are equal. Any other line at the same
    // size is dropped, so two labels do not print over each other.
    for (const auto& [label, bytes] : lines) {
      // One L3 domain in use: its line is the one above.
      if (bytes <= 0 || (bytes == lines[2].second && label != lines[2].first)) {
        continue;
      }
      script << "set arrow from " << bytes << ", graph 0 to " << bytes
             << ", graph 1 nohead dashtype 3 lc 'gray40'\n"
             << "set label '" << label << "' at " << bytes
             << ", graph 0.97 rotate by 90 right offset -0.6,0 "
                "font ',8' textcolor 'gray30'\n";
    }
    script << "set title '" << threads << " thread"
           << (threads == 1 ? "" : "s")
           << "; open circles: break-even size, from where the kernel beats "
              "sum'\nplot ";
    // Each curve ends with a comma and a blank because another clause always follows: the
    // break-even circles close the plot command.
    for (std::size_t k = 0; k < names.size(); ++k) {
      script << "ARG1 index " << panel * names.size() + k
             << " using 1:2:3:4 with yerrorlines " << curve_style(k)
             << " title '" << names[k] << "', ";
    }
    // The break-even blocks come after all the kernel blocks, so their numbers start at panels
    // times kernels.
    script << "ARG1 index " << panels.size() * names.size() + panel
           << " using 1:2 with points pt 6 ps 2.5 lc 'black' notitle\n";
  }
  script << "unset multiplot\n";
  script.close();
  if (!script) return "cannot write " + files.script;
  return "";
}

}  // namespace

std::string write_plot_inputs(const plot_files& files,
                              const sweep_report& report) {
  // Several sizes are drawn as rate against size, a single one as speedup and rate against
  // threads. Both ways fill the same two files, so render_plot need not know which was chosen.
  if (measured_sizes(report.results).size() > 1) {
    return write_size_plot(files, report);
  }
  const sweep_results& results = report.results;
  const std::vector<std::string_view> names = kernel_names(results);
  // One gnuplot data block per kernel (separated by two blank lines), so
  // `index k` selects kernel k; then the ceiling and the memory bound.
  std::ofstream data(files.data);
  // Both maxima start at 1, so the axis ranges below are usable even when no point raises them.
  double top_speedup = 1.0;
  std::uint32_t top_threads = 1;
  for (const std::string_view kernel : names) {
    data << "# " << kernel
         << "\n# threads speedup low high gb_per_s low high\n";
    for (const sweep_point& p : results.points) {
      if (p.kernel != kernel) continue;
      const median_interval rate = rate_interval(p.seconds, p.elements);
      data << p.threads << ' ' << p.speedup.median << ' ' << p.speedup.low
           << ' ' << p.speedup.high << ' ' << rate.median << ' ' << rate.low
           << ' ' << rate.high << '\n';
      // An infinite speedup, from a time too short to measure, would make the upper end of the y
      // axis unusable, so it is left out of the maximum.
      if (std::isfinite(p.speedup.high)) {
        top_speedup = std::max(top_speedup, p.speedup.high);
      }
      top_threads = std::max(top_threads, p.threads);
    }
    data << "\n\n";
  }
  // The memory-bound limit: the read reference's own speedup over the
  // sequential sum, taken per round like the kernels' speedups, so that a
  // kernel at the ceiling sits on it.
  data << "# read reference\n# threads gb_per_s low high memory_bound "
          "static_gb_per_s low high\n";
  for (const sweep_count& c : results.counts) {
    const median_interval rate = rate_interval(c.reference, c.elements);
    const median_interval fixed_division =
        rate_interval(c.static_reference, c.elements);
    std::vector<double> reference_speedups;
    // Pairs the two lists by round and stops at the end of the shorter one. A sequential sum of
    // 0.8 s and a reference of 0.1 s in the same round give a speedup of 8.
    for (std::size_t r = 0; r < c.reference.size() && r < c.baseline.size();
         ++r) {
      reference_speedups.push_back(c.baseline[r] / c.reference[r]);
    }
    const double bound = median_with_interval(reference_speedups).median;
    data << c.threads << ' ' << rate.median << ' ' << rate.low << ' '
         << rate.high << ' ' << bound << ' ' << fixed_division.median << ' '
         << fixed_division.low << ' ' << fixed_division.high << '\n';
    // The memory bound can lie above all the kernels, so it takes part in the maximum too;
    // otherwise its line could leave the panel.
    if (std::isfinite(bound)) top_speedup = std::max(top_speedup, bound);
  }
  data.close();
  if (!data) return "cannot write " + files.data;

  std::string xtics;
  for (const sweep_count& c : results.counts) {
    xtics += (xtics.empty() ? "" : ", ") + std::to_string(c.threads);
  }

  std::ofstream script(files.script);
  // The x range runs from 0.8, which is 1 / 1.25, to 1.25 times the highest thread count, so both
  // margins are equal on the logarithmic axis. The y axis of the speedup panel ends 10 % above the
  // highest finite value.
  script << "# Renders a parsum-sweep plot: gnuplot -c THIS_FILE DATA IMAGE "
            "TITLE\n"
         << terminal_commands(1200, 640) << "set output ARG2\n"
            "set multiplot layout 1,2 title ARG3\n"
            "set key below maxcols 3 samplen 2\n"
            "set grid\n"
            "set xlabel 'threads'\n"
            "set logscale x 2\n"
         << "set xrange [0.8:" << top_threads * 1.25 << "]\n"
         << "set xtics (" << xtics << ")\n"
         << "set yrange [0:" << top_speedup * 1.1 << "]\n"
         << "set title 'Speedup over the sequential sum (median of paired "
            "rounds, 95 % CI)'\n"
            "set ylabel 'speedup'\n"
            "plot ";
  // Takes the column of a median and uses the next two as the ends of its interval, so the data
  // rows must keep the order median, low, high.
  auto kernel_curves = [&](int column) {
    for (std::size_t k = 0; k < names.size(); ++k) {
      script << "ARG1 index " << k << " using 1:" << column << ':'
             << column + 1 << ':' << column + 2
             << " with yerrorlines " << curve_style(k) << " title '"
             << names[k] << "', ";
    }
  };
  // Column 2 is the speedup and column 5 the rate, so the two calls draw the same blocks in both
  // panels with matching styles.
  kernel_curves(2);
  // The reference block follows the kernel blocks, so its number is the count of kernels. Its
  // columns differ from theirs: 2 to 4 hold the ceiling, 5 the memory bound and 6 to 8 the static
  // division.
  script << "ARG1 index " << names.size()
         << " using 1:5 with lines dashtype 3 lw 2 lc 'black' "
            "title 'memory bound', "
            "x with lines dashtype 2 lc 'gray' title 'ideal'\n"
            "set title 'Read bandwidth, GB = 10^9 bytes (median time, 95 % "
            "CI)'\n"
            "set ylabel 'GB/s'\n"
            "set yrange [0:*]\n"
            "plot ";
  kernel_curves(5);
  script << "ARG1 index " << names.size()
         << " using 1:2:3:4 with yerrorlines dashtype 2 lw 2 lc 'black' "
            "title 'ceiling (read reference)', "
         << "ARG1 index " << names.size()
         << " using 1:6:7:8 with yerrorlines dashtype 4 lw 2 lc 'black' pt 6 "
            "title 'static-division read'\n"
            "unset multiplot\n";
  script.close();
  if (!script) return "cannot write " + files.script;
  return "";
}

std::string render_plot(const plot_files& files, const std::string& title,
                        bool& missing) {
  // Reset on entry so that a value left from an earlier call cannot be taken for the outcome of
  // this one; it becomes true only when the program to start is not found.
  missing = false;
  // After "-c" and the script, gnuplot numbers the arguments from ARG1, so data, image and title
  // must keep this order. No shell is involved, and blanks or quotes in a path or title arrive
  // unchanged.
  std::vector<std::string> args = {"gnuplot", "-c",       files.script,
                                   files.data, files.image, title};
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  // argv points into the strings of args, so args must not be changed or destroyed before the
  // spawn call has returned.
  for (std::string& a : args) argv.push_back(a.data());
  // The list of arguments has to end with a null pointer, which is the extra place reserved above.
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned =
      posix_spawnp(&pid, "gnuplot", nullptr, nullptr, argv.data(), environ);
  // posix_spawnp returns the error number itself instead of setting errno, so the result is what
  // goes to strerror. ENOENT is singled out so that a caller can tell an absent gnuplot from one
  // that failed.
  if (spawned != 0) {
    missing = spawned == ENOENT;
    return std::string("cannot run gnuplot: ") + std::strerror(spawned);
  }
  int status = 0;
  // A signal can interrupt the wait while gnuplot is still running, so EINTR means wait again;
  // other errors end the call.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return "cannot wait for gnuplot";
  }
  // The exit code has a meaning only after a normal exit, so WIFEXITED is tested first. A gnuplot
  // ended by a signal counts as a failure as well.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "gnuplot failed to render " + files.image;
  }
  return "";
}

}  // namespace parsum
