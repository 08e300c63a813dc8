#include "parsum/plot/plot_command.h"

#include <filesystem>
#include <string_view>

#include "parsum/common/diagnostics.h"
#include "parsum/plot/counters_plot.h"
#include "parsum/sweep/output/plot.h"

namespace parsum {
namespace {

constexpr const char* kProgram = "parsum-sweep plot: ";

std::string usage() {
  return "usage: parsum-sweep plot SWEEP.json --plot FILE "
         "[--counters-plot FILE]\n"
         "Draws, from a sweep saved with --format json, every plot the sweep "
         "would have drawn\nwith --plot FILE (.png, .svg or .pdf), and, when "
         "the sweep counted (--counters),\nthe counters picture: transfers "
         "and L1D misses per line against threads for\nsum_par, sum_par_rr "
         "and sum_par_rr_no_cache, and IPC per kernel, disturbed\nfigures "
         "as open circles. It goes to --counters-plot FILE, by default "
         "FILE-counters.EXT\nbeside the first.\n";
}

struct plot_args {
  std::string sweep_file;
  saved_plot_paths paths;
  bool help = false;
  std::string error;
};

// "--name VALUE" or "--name=VALUE" at argv[i]; advances i past the value.
bool option_value(std::string_view name, int argc, char* argv[], int& i,
                  std::string& value, std::string& error) {
  const std::string_view arg = argv[i];
  const std::string joined = std::string(name) + "=";
  if (arg.starts_with(joined)) {
    value = std::string(arg.substr(joined.size()));
  } else if (arg == name && i + 1 < argc) {
    value = argv[++i];
  } else if (arg == name) {
    error = std::string(name) + " needs a file name";
    return true;
  } else {
    return false;
  }
  if (value.empty()) error = std::string(name) + " needs a file name";
  return true;
}

plot_args parse_plot_args(int argc, char* argv[]) {
  plot_args a;
  for (int i = 1; i < argc && a.error.empty(); ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      a.help = true;
      return a;
    }
    if (option_value("--plot", argc, argv, i, a.paths.image, a.error) ||
        option_value("--counters-plot", argc, argv, i,
                     a.paths.counters_image, a.error)) {
      continue;
    }
    if (arg.starts_with("-")) {
      a.error = "unknown option '" + std::string(arg) + "'";
    } else if (!a.sweep_file.empty()) {
      a.error = "one sweep file at a time: '" + a.sweep_file + "' and '" +
                std::string(arg) + "'";
    } else {
      a.sweep_file = arg;
    }
  }
  if (!a.error.empty()) return a;
  if (a.sweep_file.empty()) {
    a.error = "no sweep file (a sweep's JSON, parsum-sweep --format json)";
  } else if (a.paths.image.empty()) {
    a.error = "--plot FILE is needed: where the plot goes";
  }
  for (const std::string* image : {&a.paths.image, &a.paths.counters_image}) {
    if (a.error.empty() && !image->empty() &&
        plot_terminal_for(*image).empty()) {
      a.error = "'" + *image + "' ends in none of .png, .svg and .pdf";
    }
  }
  if (a.paths.counters_image.empty()) {
    a.paths.counters_image = counters_image_for(a.paths.image);
  }
  return a;
}

// Writes one picture's inputs with `write` and renders them; false with
// `error` on a failure, a note when gnuplot is missing.
template <class Write>
bool draw_one(const std::string& image, const std::string& title, Write write,
              std::vector<std::string>& notes, std::string& error) {
  const plot_files files = plot_files_for(image);
  if (!prepare_plot_files(files, error) || !write(files, error)) return false;
  std::string note;
  if (!render_plot(files, title, note, error)) return false;
  if (!note.empty()) notes.push_back(note);
  return true;
}

}  // namespace

std::string counters_image_for(const std::string& image) {
  const std::filesystem::path p(image);
  return (p.parent_path() /
          (p.stem().string() + "-counters" + p.extension().string()))
      .string();
}

bool draw_saved_plots(const saved_sweep& saved, const saved_plot_paths& paths,
                      std::vector<std::string>& notes, std::string& error) {
  const bool drawn = draw_one(
      paths.image, plot_title(saved.outcome),
      [&saved](const plot_files& files, std::string& why) {
        return write_plot_inputs(files, saved.outcome, why);
      },
      notes, error);
  if (!drawn) return false;
  if (!saved.file.counted) return true;
  if (!has_counter_figures(saved)) {
    notes.push_back("the sweep counted, but no point has a transfers, L1D "
                    "or IPC figure: no counters picture");
    return true;
  }
  return draw_one(
      paths.counters_image, counters_plot_title(saved),
      [&saved](const plot_files& files, std::string& why) {
        return write_counters_plot_inputs(files, saved, why);
      },
      notes, error);
}

int plot_program(int argc, char* argv[], std::ostream& out,
                 std::ostream& err) {
  const plot_args args = parse_plot_args(argc, argv);
  if (args.help) {
    out << usage();
    return 0;
  }
  if (!args.error.empty()) {
    err << kProgram << args.error << " (see --help)\n";
    return 2;
  }
  saved_sweep saved;
  if (std::string error; !load_saved_sweep(args.sweep_file, saved, error)) {
    err << kProgram << args.sweep_file << ": " << error << "\n";
    return 2;
  }
  std::vector<std::string> notes;
  std::string error;
  const bool drawn = draw_saved_plots(saved, args.paths, notes, error);
  for (const std::string& note : notes) write_note(err, note);
  if (!drawn) {
    err << kProgram << error << "\n";
    return 1;
  }
  return 0;
}

}  // namespace parsum
