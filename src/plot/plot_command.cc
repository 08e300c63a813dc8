/*
 * Turns a saved sweep into pictures. plot_program parses the arguments into a plot_args, tries the
 * image path, loads the sweep and gives it to draw_saved_plots, which takes each picture through
 * draw_one: prepare the files, write the inputs, render. Errors and notes travel back as strings
 * for plot_program to print. Bad arguments and an unreadable sweep return 2, a failed drawing 1,
 * and notes leave the status alone.
 */
#include "parsum/plot/plot_command.h"

#include <filesystem>
#include <string_view>

#include "parsum/common/diagnostics.h"
#include "parsum/common/option_table.h"
#include "parsum/common/text.h"
#include "parsum/plot/counters_plot.h"
#include "parsum/sweep/output/plot.h"

namespace parsum {
namespace {

constexpr const char* kProgram = "parsum-sweep plot: ";

struct plot_args {
  std::string sweep_file;
  saved_plot_paths paths;
  bool help = false;
  std::string error;
};

// The options of plot, each applying itself to `a`; --help lists them.
std::vector<command_option> plot_option_rows(plot_args& a) {
  // Makes a callback that stores an option's text in `target`. It holds `target` by reference, so
  // the plot_args must outlive the rows. An empty text is refused because check_plot_args reads an
  // empty path as an option that was not given.
  const auto file_into = [](const char* option, std::string& target) {
    return [option, &target](std::string_view text, std::string& error) {
      if (text.empty()) {
        error = std::string(option) + ": the file name is empty";
        return false;
      }
      target = text;
      return true;
    };
  };
  return {
      {.long_name = "plot",
       .value_name = "FILE",
       .help = "where the sweep's own plot goes (.png, .svg or .pdf): the "
               "one the sweep would have drawn with --plot FILE",
       .apply = file_into("--plot", a.paths.image)},
      {.long_name = "counters-plot",
       .value_name = "FILE",
       .help = "where the counters picture goes, when the sweep counted "
               "(default FILE-counters.EXT beside the first)",
       .apply = file_into("--counters-plot", a.paths.counters_image)},
      {.long_name = "help",
       .short_name = 'h',
       .value = option_value::none,
       .help = "show this help",
       .apply =
           [&a](std::string_view, std::string&) {
             a.help = true;
             return true;
           },
       .ends_parse = true},
  };
}

std::string usage() {
  // Rows cannot be built without a plot_args to refer to; this one serves only to list them.
  plot_args unused;
  return "usage: parsum-sweep plot SWEEP.json --plot FILE "
         "[--counters-plot FILE]\n"
         "Draws, from a sweep saved with --format json, every plot the\n"
         "sweep would have drawn with --plot FILE (.png, .svg or .pdf),\n"
         "and, when the sweep counted (--counters), the counters picture:\n"
         "transfers and L1D misses per line against threads for sum_par,\n"
         "sum_par_rr and sum_par_rr_no_cache, and IPC per kernel, disturbed\n"
         "figures as open circles. It goes to --counters-plot FILE, by\n"
         "default FILE-counters.EXT beside the first.\n\n" +
         option_listing(plot_option_rows(unused)) +
         "A long option may be shortened to any prefix no other one begins "
         "with.\n";
}

// What the sweep file and the images say together, once read.
void check_plot_args(const std::vector<std::string>& operands, plot_args& a) {
  // Each check returns at once, so `a.error` keeps the first problem found. The count comes before
  // operands[0] is read, which needs at least one operand.
  if (operands.size() > 1) {
    a.error = "one sweep file at a time: '" + operands[0] + "' and '" +
              operands[1] + "'";
    return;
  }
  if (operands.empty()) {
    a.error = "no sweep file (a sweep's JSON, parsum-sweep --format json)";
    return;
  }
  a.sweep_file = operands[0];
  if (a.paths.image.empty()) {
    a.error = "--plot FILE is needed: where the plot goes";
    return;
  }
  // An empty name is passed over: after the check above it can only be counters_image, which gets
  // its default below.
  for (const std::string* image : {&a.paths.image, &a.paths.counters_image}) {
    if (!image->empty() && plot_terminal_for(*image).empty()) {
      a.error = "'" + *image + "' ends in none of .png, .svg and .pdf";
      return;
    }
  }
  if (a.paths.counters_image.empty()) {
    a.paths.counters_image = counters_image_for(a.paths.image);
  }
}

plot_args parse_plot_args(int argc, char* argv[]) {
  plot_args a;
  std::vector<std::string> operands;
  // With --help the operand checks are skipped, so asking for help does not also demand a sweep
  // file and --plot.
  if (!scan_options(argc, argv, plot_option_rows(a), operands, a.error) ||
      a.help) {
    return a;
  }
  check_plot_args(operands, a);
  return a;
}

// Writes one picture's inputs with `write` and renders them; false with
// `error` on a failure, a note when gnuplot is missing.
// A path refused is said as the sweep says it, after its option's name.
template <class Write>
bool draw_one(const char* option, const std::string& image,
              const std::string& title, Write write,
              std::vector<std::string>& notes, std::string& error) {
  const plot_files files = plot_files_for(image);
  // Only a refused path gets the option's name in front; errors from `write` and render_plot are
  // passed on as they are.
  if (!prepare_plot_files(files, error)) {
    error = std::string(option) + ": " + error;
    return false;
  }
  if (!write(files, error)) return false;
  // Rendering can succeed and still have something to say, so the note is kept apart from `error`
  // and does not fail the picture.
  std::string note;
  if (!render_plot(files, title, note, error)) return false;
  if (!note.empty()) notes.push_back(note);
  return true;
}

}  // namespace

// Puts the suffix between stem and extension: `plots/run.svg` gives `plots/run-counters.svg`. Only
// the last extension is split off, so `a.b.png` gives `a.b-counters.png`.
std::string counters_image_for(const std::string& image) {
  const std::filesystem::path p(image);
  return (p.parent_path() /
          (p.stem().string() + "-counters" + p.extension().string()))
      .string();
}

// Draws the sweep's own plot first and stops if that fails. An uncounted sweep, or a counted one
// without a finite figure, is a success with one picture. paths.counters_image is used as it
// stands, without a default, so a caller that does not come through check_plot_args has to fill it
// when the sweep counted.
bool draw_saved_plots(const saved_sweep& saved, const saved_plot_paths& paths,
                      std::vector<std::string>& notes, std::string& error) {
  const bool drawn = draw_one(
      "--plot", paths.image, plot_title(saved.outcome),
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
      "--counters-plot", paths.counters_image, counters_plot_title(saved),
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
    // An argument can hold a newline: the message stays one line.
    err << kProgram << printable(args.error, 1000) << " (see --help)\n";
    return 2;
  }
  // The picture's path is refused before the file is read, as the sweep
  // refuses its outputs before measuring: a usage error, 2.
  if (std::string error;
      !prepare_plot_files(plot_files_for(args.paths.image), error)) {
    err << kProgram << "--plot: " << error << "\n";
    return 2;
  }
  // Only the --plot path has been tried so far: whether a counters picture is due is known once
  // the sweep is loaded, so a refused path for that one surfaces from draw_saved_plots, with
  // status 1.
  saved_sweep saved;
  if (std::string error; !load_saved_sweep(args.sweep_file, saved, error)) {
    err << kProgram << printable(args.sweep_file, 200) << ": "
        << printable(error, 400) << "\n";
    return 2;
  }
  std::vector<std::string> notes;
  std::string error;
  const bool drawn = draw_saved_plots(saved, args.paths, notes, error);
  // Printed before `drawn` is tested, since the first picture may have left a note before the
  // second one failed.
  for (const std::string& note : notes) write_note(err, note);
  if (!drawn) {
    err << kProgram << error << "\n";
    return 1;
  }
  return 0;
}

}  // namespace parsum
