#ifndef PARSUM_COMMON_PLOT_FILES_H_
#define PARSUM_COMMON_PLOT_FILES_H_

// A plot as every tool leaves it: an image drawn by gnuplot from a data
// file and a script beside it, which stay so that it can be drawn again
// (gnuplot -c SCRIPT DATA IMAGE TITLE). What the plot shows is the tool's;
// the files, their check and the rendering are here.

#include <string>

namespace parsum {

struct plot_files {
  std::string image, data, script;
};

// The gnuplot terminal for an image name's extension (.png, .svg, .pdf, in
// any case), or an empty string for any other.
std::string plot_terminal_for(const std::string& image);

// FILE.png -> FILE.png.dat and FILE.png.gp beside it, named after the
// whole image name so that out.png and out.svg keep their own; all
// absolute: gnuplot reads a file name starting with '<' as a command to
// run, and an absolute path always starts with '/'.
plot_files plot_files_for(const std::string& image);

// Checked before the work, not after it and in gnuplot's many lines: the
// image is no directory, its directory exists (its last directory made if
// missing, as prepare_directory does) and takes the data and the script. Returns false with one line in `error`.
[[nodiscard]] bool prepare_plot_files(const plot_files& files, std::string& error);

// gnuplot commands that pick the terminal from the extension of ARG2, the
// image, at `width` x `height` pixels.
std::string terminal_commands(int width, int height);

// Runs gnuplot on the files, without a shell. gnuplot not on PATH is no
// error: the inputs stay beside the image to render later, and `note` (one
// line, empty once drawn) says so and how. Returns false with one line in
// `error` when gnuplot cannot be run or fails.
[[nodiscard]] bool render_plot(const plot_files& files, const std::string& title,
                 std::string& note, std::string& error);

}  // namespace parsum

#endif  // PARSUM_COMMON_PLOT_FILES_H_
