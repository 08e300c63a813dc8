#include "parsum/common/plot_files.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <vector>

#include "parsum/common/files.h"

extern char** environ;

namespace parsum {

std::string plot_terminal_for(const std::string& image) {
  std::string extension = std::filesystem::path(image).extension();
  for (char& c : extension) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (extension == ".png") return "pngcairo";
  if (extension == ".svg") return "svg";
  if (extension == ".pdf") return "pdfcairo";
  return "";
}

plot_files plot_files_for(const std::string& image) {
  const std::string absolute = std::filesystem::absolute(image).string();
  return {absolute, absolute + ".dat", absolute + ".gp"};
}

bool prepare_plot_files(const plot_files& files, std::string& error) {
  if (std::error_code ec; std::filesystem::is_directory(files.image, ec)) {
    error = files.image + " is a directory";
    return false;
  }
  return prepare_directory(std::filesystem::path(files.image).parent_path(),
                           error) &&
         check_writable(files.data, error) &&
         check_writable(files.script, error);
}

// One font size for every plot and all its text: 12, so that a plot of
// up to 1200 pixels shown in a page column of 1100 or more keeps its
// smallest text at 11 px. pdfcairo counts its size in inches, the others
// in pixels. The extension
// is lowered by hand, gnuplot having no function for it, so that .SVG is
// an SVG just as plot_terminal_for says; gnuplot's substrings count from
// 1, so the last four characters, dot included, start at strlen - 3.
std::string terminal_commands(int width, int height) {
  std::ostringstream text;
  text << "upper_letters = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ'\n"
       << "lower_letter(c) = strstrt(upper_letters, c) > 0 ? "
          "'abcdefghijklmnopqrstuvwxyz'[strstrt(upper_letters, c):"
          "strstrt(upper_letters, c)] : c\n"
       << "lowered(s) = strlen(s) == 0 ? '' : "
          "lower_letter(s[1:1]).lowered(s[2:])\n"
       << "image_extension = strlen(ARG2) > 4 ? "
          "lowered(ARG2[strlen(ARG2)-3:]) : ''\n"
       << "if (image_extension eq '.svg') {\n"
       << "  set terminal svg noenhanced size " << width << ',' << height
       << " font ',12'\n"
       << "} else { if (image_extension eq '.pdf') {\n"
       << "  set terminal pdfcairo noenhanced size " << width / 100.0 << "in,"
       << height / 100.0 << "in font ',12'\n"
       << "} else {\n"
       << "  set terminal pngcairo noenhanced size " << width << ',' << height
       << " font ',12'\n"
       << "} }\n";
  return text.str();
}

bool render_plot(const plot_files& files, const std::string& title,
                 std::string& note, std::string& error) {
  note.clear();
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
    if (spawned == ENOENT) {
      note = "gnuplot is not on PATH, so " + files.image +
             " was not drawn; its data and script are beside it, in " +
             files.data + " and " + files.script +
             " (install gnuplot-nox, then run gnuplot -c SCRIPT DATA IMAGE "
             "TITLE)";
      return true;
    }
    error = std::string("cannot run gnuplot: ") + std::strerror(spawned);
    return false;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      error = "cannot wait for gnuplot";
      return false;
    }
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error = "gnuplot failed to render " + files.image;
    return false;
  }
  return true;
}

}  // namespace parsum
