#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <sstream>
#include <vector>

#include "parsum/kernels/production.h"
#include "parsum/sweep/output/output.h"
#include "parsum/sweep/output/plot.h"
#include "parsum/work/data_set.h"
#include "sweep/output/common.h"
#include "sweep/output/gnuplot.h"

extern char** environ;

namespace parsum {
namespace {

// Okabe-Ito without its yellow (too pale on white), then Paul Tol's wine,
// indigo and olive for the production reductions; black is the
// references'. Each hue differs from every other in lightness or in hue
// family, so that no two curves are told apart by a shade alone. The two
// round-robin kernels, whose curves often lie on each other, get hues
// from opposite families (green, vermillion), not two blues.
constexpr const char* kColours[] = {"#E69F00", "#56B4E9", "#009E73",
                                    "#D55E00", "#0072B2", "#CC79A7",
                                    "#999999", "#882255", "#332288",
                                    "#999933"};
// Open circles (6) mark break-even sizes: no kernel has them.
constexpr int kMarkers[] = {1, 2, 3, 4, 5, 7, 8, 9, 10, 12};

}  // namespace

std::string curve_style(std::string_view kernel) {
  // A kernel's place in the catalogue, not in this run's list: one kernel
  // looks alike in every plot.
  const auto all = kernel_catalogue();
  const auto found =
      std::find_if(all.begin(), all.end(),
                   [kernel](const named_kernel& k) { return k.name == kernel; });
  const auto k = static_cast<std::size_t>(found - all.begin());
  constexpr std::size_t n = std::size(kColours);
  return "lc rgb '" + std::string(kColours[k % n]) + "' pt " +
         std::to_string(kMarkers[k % std::size(kMarkers)]);
}

// pdfcairo counts its size in inches, the others in pixels. The extension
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
       << " font ',10'\n"
       << "} else { if (image_extension eq '.pdf') {\n"
       << "  set terminal pdfcairo noenhanced size " << width / 100.0 << "in,"
       << height / 100.0 << "in font ',10'\n"
       << "} else {\n"
       << "  set terminal pngcairo noenhanced size " << width << ',' << height
       << " font ',10'\n"
       << "} }\n";
  return text.str();
}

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

std::string plot_title(const sweep_outcome& o) {
  std::uint32_t fewest = 0, most = 0;
  for (const sweep_point& p : o.points) {
    if (p.probe) continue;
    fewest = fewest == 0 ? p.rounds : std::min(fewest, p.rounds);
    most = std::max(most, p.rounds);
  }
  std::ostringstream title;
  title << o.context.cpu_model << " | ";
  if (o.sizes.size() > 1) {
    title << o.sizes.size() << " sizes, " << byte_text(o.sizes.front() * 4)
          << " to " << byte_text(o.sizes.back() * 4);
  } else {
    title << o.largest_size() << " elements ("
          << byte_text(bytes_of(o.largest_size())) << ")";
  }
  title << " | " << fewest;
  if (most != fewest) title << "-" << most;
  title << " rounds per point | pin " << pin_name(o.plan.pin);
  return title.str();
}

render_status render_plot(const plot_files& files, const std::string& title,
                          std::string& error) {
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
    if (spawned == ENOENT) return render_status::gnuplot_missing;
    error = std::string("cannot run gnuplot: ") + std::strerror(spawned);
    return render_status::failed;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      error = "cannot wait for gnuplot";
      return render_status::failed;
    }
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error = "gnuplot failed to render " + files.image;
    return render_status::failed;
  }
  return render_status::drawn;
}

}  // namespace parsum
