// Catches the plot files of --plot going wrong: an image named .svg or .pdf
// (in any case) that holds PNG data, when the sweep draws it or when it is
// re-rendered from the saved script to another format; a plot onto an
// existing directory that is found out only after the measuring, in
// gnuplot's many lines; out.png and out.svg overwriting each other's
// data and script; and a size plot that left sizes 16x apart, with a cache
// size between each two, as points joined by no line.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "arguments.h"
#include "parsum/kernels/kernels.h"
#include "parsum/sweep/analysis/outcome.h"
#include "parsum/sweep/output/plot.h"
#include "parsum/sweep/program.h"
#include "test_directory.h"

namespace parsum {
namespace {

namespace fs = std::filesystem;

bool gnuplot_on_path() {
  return std::system("command -v gnuplot >/dev/null 2>&1") == 0;
}

std::string contents_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

enum class format { png, svg, pdf };

const char* format_name(format f) {
  switch (f) {
    case format::png:
      return "PNG";
    case format::svg:
      return "SVG";
    case format::pdf:
      return "PDF";
  }
  return "?";
}

// By the file's first bytes, never by its name.
bool holds(const fs::path& path, format f) {
  const std::string head = contents_of(path).substr(0, 8);
  switch (f) {
    case format::png:
      return head == "\x89PNG\r\n\x1a\n";
    case format::svg:
      return head.starts_with("<svg") || head.starts_with("<?xml");
    case format::pdf:
      return head.starts_with("%PDF-");
  }
  return false;
}

// Two kernels at one and two threads, at each of `sizes` elements, from
// scripted paired rounds: one size gives the threads plot, several the
// size plot.
struct fixture {
  sweep_outcome outcome;
  const sweep_outcome& report() const { return outcome; }
};

fixture make_fixture(const std::vector<std::uint64_t>& sizes) {
  sweep_plan plan;
  plan.kernels = {sequential_kernel(), *find_kernel("sum_par")};
  plan.threads = {1, 2};
  plan.sizes = sizes;
  machine on;
  on.context.cpu_model = "Test CPU";
  on.caches = {32u << 10, 256u << 10, 8u << 20, "L1d 32K"};
  sweep_samples samples;
  for (const std::uint32_t threads : plan.threads) {
    for (const std::uint64_t elements : sizes) {
      cell_samples c;
      c.threads = threads;
      c.elements = elements;
      const double seconds = static_cast<double>(elements) * 1e-10;
      c.reference = std::vector<double>(4, seconds / threads);
      c.static_reference = std::vector<double>(4, 1.2 * seconds / threads);
      c.baseline = std::vector<double>(4, 2 * seconds);
      c.rounds = 4;
      samples.cells.push_back(c);
    }
  }
  for (std::size_t cell = 0; cell < samples.cells.size(); ++cell) {
    for (std::size_t k = 0; k < plan.kernels.size(); ++k) {
      const cell_samples& c = samples.cells[cell];
      kernel_samples ks;
      ks.kernel = k;
      ks.cell = cell;
      ks.seconds.resize(4);
      for (std::size_t r = 0; r < ks.seconds.size(); ++r) {
        ks.seconds[r] =
            (1.5 + 0.01 * static_cast<double>(r)) * c.baseline[0] / c.threads;
      }
      samples.kernels.push_back(ks);
    }
  }
  return {analyse(samples, plan, on)};
}

fs::path fresh_directory() {
  return parsum::test::fresh_directory("parsum_plot_");
}

struct format_case {
  std::string label;     // the test's name
  bool several_sizes;    // the size plot, else the threads plot
  std::string image;     // as given to --plot
  format drawn;          // what `image` must hold
  std::string rerender;  // empty, or another image drawn from the saved script
  format redrawn;        // what `rerender` must hold
};

void PrintTo(const format_case& c, std::ostream* os) {
  *os << c.image << " as " << format_name(c.drawn);
  if (!c.rerender.empty()) {
    *os << ", then " << c.rerender << " as " << format_name(c.redrawn);
  }
}

// The default's sizes, 512 KiB to 1 GiB, got tics every factor of 16 from
// 512 KiB: 8 MiB and 128 MiB, and none at 1 GiB, the size parsum measures.
// A few sizes get a tic each; many, every factor of 16 and the largest.
TEST(PlotSizes, EverySizeOfAFewAndTheLargestOfManyHaveATic) {
  const fs::path dir = fresh_directory();
  struct tics_case {
    std::vector<std::uint64_t> sizes;
    std::vector<std::string> labelled;
  };
  const tics_case cases[] = {
      {{1u << 17, 1u << 22, 1u << 25, 1u << 28},
       {"'512 KiB' 524288", "'16 MiB' 16777216", "'1 GiB' 1073741824"}},
      {{1u << 10, 1u << 12, 1u << 14, 1u << 16, 1u << 18, 1u << 20, 1u << 22,
        1u << 28},
       {"'4 KiB' 4096", "'64 KiB' 65536", "'1 GiB' 1073741824"}},
  };
  for (const tics_case& c : cases) {
    const fixture f = make_fixture(c.sizes);
    const plot_files files = plot_files_for((dir / "s.png").string());
    std::string error;
    ASSERT_TRUE(write_plot_inputs(files, f.report(), error)) << error;
    const std::string script = contents_of(files.script);
    for (const std::string& tic : c.labelled) {
      EXPECT_NE(script.find(tic), std::string::npos) << tic << "\n" << script;
    }
  }
  fs::remove_all(dir);
}

class PlotFormat : public testing::TestWithParam<format_case> {
 protected:
  void SetUp() override { dir_ = fresh_directory(); }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_P(PlotFormat, TheImageHoldsTheFormatItsExtensionNames) {
  if (!gnuplot_on_path()) {
    GTEST_SKIP() << "gnuplot is not on PATH, so no plot can be drawn";
  }
  const format_case& c = GetParam();
  const fixture f = c.several_sizes
                        ? make_fixture({1u << 10, 1u << 12, 1u << 14})
                        : make_fixture({1u << 12});
  const plot_files files = plot_files_for((dir_ / c.image).string());
  std::string error;
  ASSERT_TRUE(write_plot_inputs(files, f.report(), error)) << error;
  const std::string title = plot_title(f.report());
  std::string note;
  ASSERT_TRUE(render_plot(files, title, note, error)) << error;
  ASSERT_EQ(note, "");
  EXPECT_TRUE(holds(files.image, c.drawn))
      << files.image << " is not " << format_name(c.drawn);
  if (c.rerender.empty()) return;
  // What `gnuplot -c x.gp x.dat y.svg TITLE` does: the same script and data
  // drawn to a name of the user's choosing.
  plot_files again = files;
  again.image = (dir_ / c.rerender).string();
  ASSERT_TRUE(render_plot(again, title, note, error)) << error;
  ASSERT_EQ(note, "");
  EXPECT_TRUE(holds(again.image, c.redrawn))
      << again.image << " is not " << format_name(c.redrawn);
  EXPECT_TRUE(holds(files.image, c.drawn)) << "the first image was redrawn";
}

INSTANTIATE_TEST_SUITE_P(
    Plots, PlotFormat,
    testing::Values(
        format_case{"ThreadsPng", false, "t.png", format::png, "", {}},
        format_case{"ThreadsSvg", false, "t.svg", format::svg, "", {}},
        format_case{"ThreadsPdf", false, "t.pdf", format::pdf, "", {}},
        format_case{"ThreadsUpperPng", false, "T.PNG", format::png, "", {}},
        format_case{"ThreadsUpperSvg", false, "T.SVG", format::svg, "", {}},
        format_case{"ThreadsMixedPdf", false, "t.Pdf", format::pdf, "", {}},
        format_case{
            "ThreadsSpacedSvg", false, "my plot.svg", format::svg, "", {}},
        format_case{"SizesPng", true, "s.png", format::png, "", {}},
        format_case{"SizesSvg", true, "s.svg", format::svg, "", {}},
        format_case{"SizesPdf", true, "s.pdf", format::pdf, "", {}},
        format_case{"SizesMixedSvg", true, "s.Svg", format::svg, "", {}},
        format_case{"SizesUpperPdf", true, "S.PDF", format::pdf, "", {}},
        format_case{
            "SizesSpacedPdf", true, "my sizes.pdf", format::pdf, "", {}},
        format_case{"ThreadsPngRedrawnAsSvg", false, "r.png", format::png,
                    "r again.svg", format::svg},
        format_case{"ThreadsSvgRedrawnAsUpperPdf", false, "r.svg", format::svg,
                    "R.PDF", format::pdf},
        format_case{"SizesPdfRedrawnAsPng", true, "r.pdf", format::pdf, "r.png",
                    format::png},
        format_case{"SizesPngRedrawnAsUpperSvg", true, "r.png", format::png,
                    "R again.SVG", format::svg}),
    [](const testing::TestParamInfo<format_case>& p) { return p.param.label; });

struct program_run {
  int status;
  std::string out;
  std::string err;
};

// A sweep small and short enough for a unit test.
program_run run_sweep(const std::string& plot) {
  arguments a({"--plot", plot, "--elements", "4096", "--threads", "1",
               "--kernels", "sum,sum_par", "--precision", "0", "--repetitions",
               "1", "--warmup", "0"});
  std::ostringstream out;
  std::ostringstream err;
  const int status =
      sweep_program(a.argc(), a.argv(), all_kernels(), out, err, false);
  return {status, out.str(), err.str()};
}

std::size_t line_count(const std::string& text) {
  std::size_t lines = 0;
  for (const char c : text) lines += c == '\n' ? 1 : 0;
  return lines;
}

struct unusable_case {
  std::string label;      // the test's name
  std::string image;      // as given to --plot, in the test's directory
  std::string directory;  // made a directory first (empty: none)
  bool as_link;           // `image` a symbolic link to that directory
  std::string message;  // in the one line on stderr; DIR: the test's
};

void PrintTo(const unusable_case& c, std::ostream* os) {
  *os << "--plot " << c.image << " with " << c.directory
      << (c.as_link ? " linked to" : " a directory");
}

class PlotUnusable : public testing::TestWithParam<unusable_case> {
 protected:
  void SetUp() override { dir_ = fresh_directory(); }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// stdout stays empty and stderr holds one line: nothing was measured, not
// even the machine described. The status is 2 whether the name or the path
// is refused: every refusal before measuring is the user's to mend.
TEST_P(PlotUnusable, IsRefusedInOneLineBeforeMeasuring) {
  const unusable_case& c = GetParam();
  if (!c.directory.empty()) fs::create_directories(dir_ / c.directory);
  if (c.as_link)
    fs::create_directory_symlink(dir_ / c.directory, dir_ / c.image);
  const program_run run = run_sweep((dir_ / c.image).string());
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(line_count(run.err), 1u) << run.err;
  std::string message = c.message;
  if (const std::size_t at = message.find("DIR"); at != std::string::npos) {
    message.replace(at, 3, dir_.string());
  }
  EXPECT_NE(run.err.find("parsum-sweep: --plot: " + message), std::string::npos)
      << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Plots, PlotUnusable,
    testing::Values(
        unusable_case{"ADirectoryNamedPng", "d.png", "d.png", false,
                      "DIR/d.png is a directory"},
        unusable_case{"ADirectoryNamedUpperSvg", "D.SVG", "D.SVG", false,
                      "DIR/D.SVG is a directory"},
        unusable_case{"ALinkToADirectory", "link.pdf", "target", true,
                      "DIR/link.pdf is a directory"},
        // Without an extension it is refused as a name already.
        unusable_case{"ADirectoryWithoutExtension", "plain", "plain", false,
                      "'DIR/plain' does not end in .png, .svg or .pdf"},
        unusable_case{"ADirectoryWhereTheScriptGoes", "out.png", "out.png.gp",
                      false, "cannot write DIR/out.png.gp"},
        unusable_case{"ADirectoryWhereTheDataGo", "out.png", "out.png.dat",
                      false, "cannot write DIR/out.png.dat"}),
    [](const testing::TestParamInfo<unusable_case>& p) {
      return p.param.label;
    });

class PlotSideFiles : public testing::Test {
 protected:
  void SetUp() override { dir_ = fresh_directory(); }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// Two images of one name and two extensions, from two different reports,
// need no gnuplot: only their data and scripts are compared.
TEST_F(PlotSideFiles, AreNamedAfterTheWholeImageNameAndKeptApart) {
  const fixture threads = make_fixture({1u << 12});
  const fixture sizes = make_fixture({1u << 10, 1u << 12, 1u << 14});
  const plot_files png = plot_files_for((dir_ / "out.png").string());
  const plot_files svg = plot_files_for((dir_ / "out.svg").string());
  EXPECT_EQ(png.data, (dir_ / "out.png.dat").string());
  EXPECT_EQ(png.script, (dir_ / "out.png.gp").string());
  EXPECT_EQ(svg.data, (dir_ / "out.svg.dat").string());
  EXPECT_EQ(svg.script, (dir_ / "out.svg.gp").string());
  std::string error;
  ASSERT_TRUE(write_plot_inputs(png, threads.report(), error)) << error;
  ASSERT_TRUE(write_plot_inputs(svg, sizes.report(), error)) << error;
  // The threads plot's data open with a kernel's block, the size plot's
  // with a kernel at a count.
  EXPECT_TRUE(contents_of(png.data).starts_with("# sum\n"))
      << contents_of(png.data);
  EXPECT_TRUE(contents_of(svg.data).starts_with("# sum at 1 thread\n"))
      << contents_of(svg.data);
  EXPECT_NE(contents_of(png.script).find("parsum-sweep plot:"),
            std::string::npos);
  EXPECT_NE(contents_of(svg.script).find("parsum-sweep size plot:"),
            std::string::npos);
}

// Without gnuplot the note is all the user has to find the side files by.
TEST_F(PlotSideFiles, TheNoteWithoutGnuplotNamesWhereTheyAre) {
  const char* saved = std::getenv("PATH");
  const std::string path = saved == nullptr ? "" : saved;
  setenv("PATH", (dir_ / "empty").c_str(), 1);
  const program_run png = run_sweep((dir_ / "out.png").string());
  const program_run svg = run_sweep((dir_ / "out.svg").string());
  setenv("PATH", path.c_str(), 1);
  for (const auto& [run, image] :
       {std::pair{png, dir_ / "out.png"}, std::pair{svg, dir_ / "out.svg"}}) {
    SCOPED_TRACE(image.string());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("note: gnuplot is not on PATH"), std::string::npos)
        << run.err;
    for (const char* side : {".dat", ".gp"}) {
      const std::string file = image.string() + side;
      EXPECT_NE(run.err.find(file), std::string::npos) << run.err;
      EXPECT_FALSE(contents_of(file).empty()) << file;
    }
    EXPECT_FALSE(fs::exists(image));
  }
}

// Each data block of a file, split at its blank lines into the runs of
// rows gnuplot joins, each row as its first column (bytes).
std::vector<std::vector<std::vector<double>>> data_blocks(const std::string& text) {
  std::vector<std::vector<std::vector<double>>> blocks(1);
  std::istringstream in(text);
  int blanks = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("#")) continue;
    if (line.empty()) {
      ++blanks;
      continue;
    }
    if (blanks >= 2) blocks.emplace_back();
    if (blanks >= 1 || blocks.back().empty()) blocks.back().emplace_back();
    blanks = 0;
    blocks.back().back().push_back(std::stod(line));
  }
  return blocks;
}

// Every two neighbouring sizes of a kernel's curve are joined: by the
// solid curve where no cache size lies between them, else by the dotted
// block beside it; none is left alone.
TEST(SizePlotData, JoinsEveryTwoNeighbouringSizes) {
  // 4 KiB to 16 MiB, 16x apart, with L1d x T, L2 x T and the L3 between.
  const std::vector<std::uint64_t> sizes = {1u << 10, 1u << 14, 1u << 18,
                                            1u << 22};
  const fixture f = make_fixture(sizes);
  const fs::path dir = parsum::test::fresh_directory("parsum_plot_");
  const plot_files files = plot_files_for((dir / "sizes.png").string());
  std::string error;
  ASSERT_TRUE(write_plot_inputs(files, f.report(), error)) << error;
  const auto blocks = data_blocks(contents_of(files.data));
  const std::size_t curves = 2 * 2;  // two panels of two kernels
  ASSERT_GE(blocks.size(), 2 * curves);
  std::size_t dotted = 0;
  for (std::size_t curve = 0; curve < curves; ++curve) {
    SCOPED_TRACE("curve " + std::to_string(curve));
    std::vector<std::pair<double, double>> joins;
    std::size_t points = 0;
    for (const auto& run : blocks[2 * curve]) {
      points += run.size();
      for (std::size_t i = 1; i < run.size(); ++i) {
        joins.emplace_back(run[i - 1], run[i]);
      }
    }
    for (const auto& run : blocks[2 * curve + 1]) {
      if (run.size() != 2) continue;  // the hidden point
      joins.emplace_back(run[0], run[1]);
      ++dotted;
    }
    EXPECT_EQ(points, sizes.size());
    for (std::size_t i = 1; i < sizes.size(); ++i) {
      const std::pair<double, double> pair{
          4.0 * static_cast<double>(sizes[i - 1]),
          4.0 * static_cast<double>(sizes[i])};
      EXPECT_EQ(std::count(joins.begin(), joins.end(), pair), 1)
          << pair.first << " to " << pair.second;
    }
  }
  // At one thread a cache size lies between every two of these sizes.
  EXPECT_GE(dotted, 2 * (sizes.size() - 1));
  EXPECT_NE(contents_of(files.script).find(" dt 3 notitle"), std::string::npos);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace parsum
