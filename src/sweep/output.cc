#include "parsum/sweep/output.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>

extern char** environ;

namespace parsum {
namespace {

// JSON has no inf or nan: a time too short to measure gives null.
std::string json_number(double value) {
  if (!std::isfinite(value)) return "null";
  std::ostringstream text;
  text << std::setprecision(10) << value;
  return text.str();
}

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

std::string json_interval(const median_interval& m, double scale) {
  return "{\"median\": " + json_number(m.median * scale) +
         ", \"low\": " + json_number(m.low * scale) +
         ", \"high\": " + json_number(m.high * scale) +
         ", \"confidence\": " + json_number(m.confidence) + "}";
}

std::vector<std::string_view> kernel_names(const sweep_results& results) {
  std::vector<std::string_view> names;
  for (const sweep_point& p : results.points) {
    if (names.empty() || names.back() != p.kernel) names.push_back(p.kernel);
  }
  return names;
}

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

std::string fixed(double value, int digits) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(digits) << value;
  return text.str();
}

// "92.1 [90.3, 93.8]"
std::string with_interval(const median_interval& m, double scale, int digits) {
  return fixed(m.median * scale, digits) + " [" + fixed(m.low * scale, digits) +
         ", " + fixed(m.high * scale, digits) + "]";
}

// The GB/s a time interval spans: a shorter time is a higher rate.
median_interval rate_interval(const std::vector<double>& seconds,
                              std::uint64_t elements) {
  const median_interval t = median_with_interval(seconds);
  const double bytes = static_cast<double>(elements) * 4.0;
  median_interval rate = t;
  rate.median = bytes / t.median / 1e9;
  rate.low = bytes / t.high / 1e9;
  rate.high = bytes / t.low / 1e9;
  return rate;
}

// "4 KiB", "1 GiB", "1000 B": the size of a prefix as its bytes.
std::string byte_text(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  std::size_t unit = 0;
  double value = static_cast<double>(bytes);
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  std::ostringstream text;
  text << std::setprecision(value < 10 && unit > 0 ? 2 : 4) << value << ' '
       << kUnits[unit];
  return text.str();
}

// Seconds in the unit that keeps three significant digits readable.
std::string time_text(double seconds) {
  std::ostringstream text;
  text << std::fixed;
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

}  // namespace

std::string format_hex(std::uint32_t value) {
  std::ostringstream text;
  text << "0x" << std::hex << value;
  return text.str();
}

std::string json_string(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (c == '\n') {
      quoted += "\\n";
    } else if (c == '\t') {
      quoted += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      quoted += escape;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

void write_table(std::ostream& out, const sweep_report& report) {
  const sweep_results& results = report.results;
  const bool sizes = report.plan.sizes.size() > 1;
  out << "Figures are medians over paired rounds; [low, high] is their 95 % "
         "confidence\ninterval (distribution-free, from binomial order "
         "statistics). Per round, % ceiling\nis the read reference's time "
         "over the kernel's, % static the static-division\nread's, and "
         "speedup the sequential sum's. GB/s is bytes read over the median\n"
         "time per call, GB = 10^9 bytes.\n\n";
  auto head = [&](std::string_view first) {
    out << std::left << std::setw(20) << first << std::right << std::setw(4)
        << "T";
    if (sizes) out << std::setw(11) << "size" << std::setw(7) << "regime";
    out << std::setw(7) << "rounds" << std::setw(11) << "median"
        << std::setw(8) << "GB/s";
  };
  head("kernel");
  out << std::setw(20) << "% ceiling" << std::setw(20) << "% static"
      << std::setw(20) << "speedup" << std::setw(6) << "+/-%"
      << "\n";
  auto cells = [&](std::uint32_t threads, std::uint64_t elements,
                   const std::string& regime, std::uint32_t rounds,
                   double median, double rate) {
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
    if (!previous.empty() && previous != p.kernel) out << "\n";
    previous = p.kernel;
    out << std::left << std::setw(20) << p.kernel;
    cells(p.threads, p.elements, p.regime, p.rounds, p.summary.median,
          p.gb_per_s);
    out << std::setw(20) << with_interval(p.ratio, 100.0, 1) << std::setw(20)
        << with_interval(p.static_ratio, 100.0, 1) << std::setw(20)
        << with_interval(p.speedup, 1.0, 2) << std::setw(6)
        << fixed(p.precision_percent, 1) << "\n";
  }
  out << "\n";
  head("read reference");
  out << std::setw(9) << "static" << "  cpus\n";
  for (const sweep_count& c : results.counts) {
    out << std::left << std::setw(20) << "";
    cells(c.threads, c.elements, "", c.rounds, c.reference_summary.median,
          c.ceiling_gb_per_s);
    out << std::setw(9) << fixed(c.static_gb_per_s, 1) << "  "
        << (c.cpus.empty() ? "unpinned" : cpu_list_text(c.cpus)) << "\n";
  }
}

void write_csv(std::ostream& out, const sweep_report& report) {
  out << "kernel,threads,elements,bytes,regime,calls_per_sample,rounds,min_s,"
         "median_s,max_s,gb_per_s,ceiling_gb_per_s,percent_of_ceiling,"
         "percent_of_ceiling_low,percent_of_ceiling_high,percent_of_static,"
         "percent_of_static_low,percent_of_static_high,speedup,speedup_low,"
         "speedup_high,confidence,precision_percent,converged,drifted,"
         "result\n";
  for (const sweep_point& p : report.results.points) {
    out << p.kernel << ',' << p.threads << ',' << p.elements << ','
        << p.elements * 4 << ',' << p.regime << ',' << p.calls << ','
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
  for (std::size_t i = 0; i < results.points.size(); ++i) {
    const sweep_point& p = results.points[i];
    out << (i == 0 ? "\n" : ",\n") << "    {\"kernel\": " << json_string(p.kernel)
        << ", \"threads\": " << p.threads << ", \"elements\": " << p.elements
        << ", \"bytes\": " << p.elements * 4
        << ", \"regime\": " << json_string(p.regime)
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
  }
  out << "\n  ]\n}\n";
}

std::vector<measurement> measurements_of(const sweep_results& results,
                                         std::string_view kernel) {
  std::vector<measurement> records;
  for (const sweep_point& p : results.points) {
    if (p.kernel == kernel) {
      records.push_back(
          {p.threads, p.summary.median, p.result, p.speedup.median});
    }
  }
  return records;
}

std::string write_csv_files(const std::string& dir,
                            const sweep_results& results) {
  for (const std::string_view kernel : kernel_names(results)) {
    const std::filesystem::path path =
        std::filesystem::path(dir) / (std::string(kernel) + ".csv");
    std::ofstream out(path);
    to_csv(out, measurements_of(results, kernel));
    out.close();
    if (!out) return "cannot write " + path.string();
  }
  return "";
}

std::string plot_terminal_for(const std::string& image) {
  const std::string extension = std::filesystem::path(image).extension();
  if (extension == ".png") return "pngcairo";
  if (extension == ".svg") return "svg";
  if (extension == ".pdf") return "pdfcairo";
  return "";
}

plot_files plot_files_for(const std::string& image) {
  const std::filesystem::path absolute = std::filesystem::absolute(image);
  std::filesystem::path stem = absolute;
  const std::string terminal = plot_terminal_for(image);
  if (!terminal.empty()) stem.replace_extension();
  return {absolute.string(), stem.string() + ".dat", stem.string() + ".gp",
          terminal};
}

std::string plot_title(const sweep_report& report) {
  std::uint32_t fewest = 0, most = 0;
  for (const sweep_point& p : report.results.points) {
    fewest = fewest == 0 ? p.rounds : std::min(fewest, p.rounds);
    most = std::max(most, p.rounds);
  }
  std::ostringstream title;
  title << report.context.cpu_model << " | " << report.results.elements
        << " elements (" << std::setprecision(3)
        << static_cast<double>(report.results.elements) * 4 / 1e9
        << " GB) | " << fewest;
  if (most != fewest) title << "-" << most;
  title << " rounds per point | pin " << pin_name(report.plan.pin);
  return title.str();
}

std::string write_plot_inputs(const plot_files& files,
                              const sweep_report& report) {
  const sweep_results& results = report.results;
  const std::vector<std::string_view> names = kernel_names(results);
  // One gnuplot data block per kernel (separated by two blank lines), so
  // `index k` selects kernel k; then the ceiling and the memory bound.
  std::ofstream data(files.data);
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
      if (std::isfinite(p.speedup.high)) {
        top_speedup = std::max(top_speedup, p.speedup.high);
      }
      top_threads = std::max(top_threads, p.threads);
    }
    data << "\n\n";
  }
  // The memory-bound limit: no kernel can outgrow the sequential sum by
  // more than the ceiling grows from one thread to T.
  const double ceiling_at_one =
      results.counts.empty() ? 0.0 : results.counts.front().ceiling_gb_per_s;
  data << "# read reference\n# threads gb_per_s low high memory_bound "
          "static_gb_per_s low high\n";
  for (const sweep_count& c : results.counts) {
    const median_interval rate = rate_interval(c.reference, c.elements);
    const median_interval fixed_division =
        rate_interval(c.static_reference, c.elements);
    const double bound = c.ceiling_gb_per_s / ceiling_at_one;
    data << c.threads << ' ' << rate.median << ' ' << rate.low << ' '
         << rate.high << ' ' << bound << ' ' << fixed_division.median << ' '
         << fixed_division.low << ' ' << fixed_division.high << '\n';
    if (std::isfinite(bound)) top_speedup = std::max(top_speedup, bound);
  }
  data.close();
  if (!data) return "cannot write " + files.data;

  std::string xtics;
  for (const sweep_count& c : results.counts) {
    xtics += (xtics.empty() ? "" : ", ") + std::to_string(c.threads);
  }

  // Okabe-Ito, without its yellow (too pale on white); black is the
  // reference's.
  static constexpr const char* kColours[] = {"#E69F00", "#56B4E9", "#009E73",
                                             "#0072B2", "#D55E00", "#CC79A7",
                                             "#999999"};
  constexpr std::size_t kColourCount = std::size(kColours);
  std::ofstream script(files.script);
  script << "# Renders a parsum-sweep plot: gnuplot -c THIS_FILE DATA IMAGE "
            "TITLE\n"
         << "set terminal " << files.terminal
         << " noenhanced size 1200,640 font ',10'\n"
            "set output ARG2\n"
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
  auto kernel_curves = [&](int column) {
    for (std::size_t k = 0; k < names.size(); ++k) {
      script << "ARG1 index " << k << " using 1:" << column << ':'
             << column + 1 << ':' << column + 2
             << " with yerrorlines lc rgb '" << kColours[k % kColourCount]
             << "' pt " << 1 + k / kColourCount * 6 + k % kColourCount
             << " title '" << names[k] << "', ";
    }
  };
  kernel_curves(2);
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
  missing = false;
  std::vector<std::string> args = {"gnuplot", "-c",       files.script,
                                   files.data, files.image, title};
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned =
      posix_spawnp(&pid, "gnuplot", nullptr, nullptr, argv.data(), environ);
  if (spawned != 0) {
    missing = spawned == ENOENT;
    return std::string("cannot run gnuplot: ") + std::strerror(spawned);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return "cannot wait for gnuplot";
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "gnuplot failed to render " + files.image;
  }
  return "";
}

}  // namespace parsum
