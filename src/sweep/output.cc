#include "parsum/sweep/output.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <set>
#include <sstream>

extern char** environ;

namespace parsum {
namespace {

// JSON has no inf or nan: a time too short to measure gives null.
std::string json_number(double value) {
  if (!std::isfinite(value)) return "null";
  std::ostringstream text;
  text << value;
  return text.str();
}

std::vector<std::string_view> kernel_names(const sweep_results& results) {
  std::vector<std::string_view> names;
  for (const sweep_point& p : results.points) {
    if (names.empty() || names.back() != p.kernel) names.push_back(p.kernel);
  }
  return names;
}

std::string json_string(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

std::string format_hex(std::uint32_t value) {
  std::ostringstream text;
  text << "0x" << std::hex << value;
  return text.str();
}

void write_table(std::ostream& out, const sweep_results& results) {
  const auto flags = out.flags();
  out << "GB/s counts 10^9 bytes per second, from the fastest run; speedup is "
         "the\nsequential sum's median time over this median; the ceiling is "
         "the read\nreference at the same thread count.\n\n";
  auto row = [&out](std::string_view name, std::uint32_t threads,
                    const timing_summary& seconds, double gb_per_s,
                    const std::string& speedup, double percent) {
    out << std::left << std::setw(20) << name << std::right << std::setw(8)
        << threads << std::fixed << std::setprecision(5) << std::setw(11)
        << seconds.min << std::setw(11) << seconds.median << std::setw(11)
        << seconds.max << std::setprecision(1) << std::setw(9) << gb_per_s
        << std::setw(9) << speedup << std::setprecision(0) << std::setw(9)
        << percent << "%\n";
  };
  out << std::left << std::setw(20) << "kernel" << std::right << std::setw(8)
      << "threads" << std::setw(11) << "min s" << std::setw(11) << "median s"
      << std::setw(11) << "max s" << std::setw(9) << "GB/s" << std::setw(9)
      << "speedup" << std::setw(10) << "% ceiling"
      << "\n";
  std::string_view previous;
  for (const sweep_point& p : results.points) {
    if (!previous.empty() && previous != p.kernel) out << "\n";
    previous = p.kernel;
    std::ostringstream speedup;
    speedup << std::fixed << std::setprecision(2) << p.speedup;
    row(p.kernel, p.threads, p.seconds, p.gb_per_s, speedup.str(),
        p.percent_of_ceiling);
  }
  out << "\n";
  const double bytes = static_cast<double>(results.elements) * 4.0;
  for (std::size_t t = 0; t < results.ceiling.size(); ++t) {
    row("read reference", results.threads[t], results.ceiling[t],
        bytes / results.ceiling[t].min / 1e9, "-", 100.0);
  }
  out.flags(flags);
}

void write_csv(std::ostream& out, const sweep_results& results) {
  out << "kernel,threads,min_s,median_s,max_s,gb_per_s,speedup,"
         "ceiling_gb_per_s,percent_of_ceiling,result\n";
  for (const sweep_point& p : results.points) {
    out << p.kernel << ',' << p.threads << ',' << p.seconds.min << ','
        << p.seconds.median << ',' << p.seconds.max << ',' << p.gb_per_s << ','
        << p.speedup << ',' << p.ceiling_gb_per_s << ',' << p.percent_of_ceiling
        << ',' << format_hex(p.result) << '\n';
  }
}

void write_json(std::ostream& out, const sweep_results& results) {
  out << "{\n  \"elements\": " << results.elements
      << ",\n  \"bytes\": " << results.elements * 4
      << ",\n  \"gb\": \"10^9 bytes\",\n  \"points\": [";
  for (std::size_t i = 0; i < results.points.size(); ++i) {
    const sweep_point& p = results.points[i];
    out << (i == 0 ? "\n" : ",\n")
        << "    {\"kernel\": " << json_string(p.kernel)
        << ", \"threads\": " << p.threads
        << ", \"min_s\": " << json_number(p.seconds.min)
        << ", \"median_s\": " << json_number(p.seconds.median)
        << ", \"max_s\": " << json_number(p.seconds.max)
        << ", \"gb_per_s\": " << json_number(p.gb_per_s)
        << ", \"speedup\": " << json_number(p.speedup)
        << ", \"ceiling_gb_per_s\": " << json_number(p.ceiling_gb_per_s)
        << ", \"percent_of_ceiling\": " << json_number(p.percent_of_ceiling)
        << ", \"result\": " << json_string(format_hex(p.result)) << "}";
  }
  out << "\n  ]\n}\n";
}

std::vector<measurement> measurements_of(const sweep_results& results,
                                         std::string_view kernel) {
  std::vector<measurement> records;
  for (const sweep_point& p : results.points) {
    if (p.kernel == kernel) {
      records.push_back({p.threads, p.seconds.median, p.result, p.speedup});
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

plot_files plot_files_for(const std::string& png) {
  const std::filesystem::path absolute = std::filesystem::absolute(png);
  std::filesystem::path stem = absolute;
  if (stem.extension() == ".png") stem.replace_extension();
  return {absolute.string(), stem.string() + ".dat", stem.string() + ".gp"};
}

std::string write_plot_inputs(const plot_files& files,
                              const sweep_results& results) {
  // One gnuplot data block per kernel (separated by two blank lines), so
  // `index k` selects kernel k; the ceiling comes last.
  std::ofstream data(files.data);
  const std::vector<std::string_view> names = kernel_names(results);
  for (const std::string_view kernel : names) {
    data << "# " << kernel << "\n# threads speedup gb_per_s\n";
    for (const sweep_point& p : results.points) {
      if (p.kernel == kernel) {
        data << p.threads << ' ' << p.speedup << ' ' << p.gb_per_s << '\n';
      }
    }
    data << "\n\n";
  }
  data << "# read reference\n# threads ceiling_gb_per_s\n";
  for (const sweep_point& p : results.points) {
    if (p.kernel != names.front()) break;
    data << p.threads << ' ' << p.ceiling_gb_per_s << '\n';
  }
  data.close();
  if (!data) return "cannot write " + files.data;

  std::ofstream script(files.script);
  script << "# Renders a parsum-sweep plot: gnuplot -c THIS_FILE DATA PNG\n"
            "set terminal pngcairo noenhanced size 1200,620 font ',10'\n"
            "set output ARG2\n"
            "set multiplot layout 1,2\n"
            "set key below maxrows 3\n"
            "set grid\n"
            "set xlabel 'threads'\n"
            "set title 'Speedup over the sequential sum'\n"
            "set ylabel 'speedup'\n"
            "plot ";
  // One curve per kernel from column 2 (speedup) or 3 (GB/s) of its block.
  auto kernel_curves = [&](int column) {
    for (std::size_t k = 0; k < names.size(); ++k) {
      script << "ARG1 index " << k << " using 1:" << column
             << " with linespoints title '" << names[k] << "', ";
    }
  };
  kernel_curves(2);
  script << "x with lines dashtype 2 lc 'gray' title 'ideal'\n"
            "set title 'Read bandwidth (GB = 10^9 bytes)'\n"
            "set ylabel 'GB/s'\n"
            "plot ";
  kernel_curves(3);
  script << "ARG1 index " << names.size()
         << " using 1:2 with lines dashtype 2 lw 2 lc 'black' "
            "title 'ceiling (read reference)'\n"
            "unset multiplot\n";
  script.close();
  if (!script) return "cannot write " + files.script;
  return "";
}

std::string render_plot(const plot_files& files, bool& missing) {
  missing = false;
  std::vector<std::string> args = {"gnuplot", "-c", files.script, files.data,
                                   files.png};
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
    return "gnuplot failed to render " + files.png;
  }
  return "";
}

}  // namespace parsum
