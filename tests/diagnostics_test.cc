// Catches a warning or note that a terminal of 80 columns shows as one
// line of 200 (stderr on a terminal wraps at its width), and one that a
// script reading a pipe line by line finds split in two (a pipe keeps one
// line each).

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "parsum/common/diagnostics.h"

namespace parsum {
namespace {

class DiagnosticsWidth : public testing::Test {
 protected:
  void TearDown() override { set_diagnostics_width(0); }
};

TEST_F(DiagnosticsWidth, OneLineEachUnlessATerminalWidthIsSet) {
  const std::string line(150, 'x');
  const std::string words = "the quick brown fox jumps over the lazy dog "
                            "and keeps on running past the edge of a narrow "
                            "terminal window";
  std::ostringstream piped;
  write_warning(piped, words);
  write_note(piped, line);
  EXPECT_EQ(piped.str(), "warning: " + words + "\nnote: " + line + "\n");

  set_diagnostics_width(40);
  std::ostringstream shown;
  write_warning(shown, words);
  std::istringstream lines(shown.str());
  int count = 0;
  for (std::string l; std::getline(lines, l); ++count) {
    EXPECT_LE(l.size(), 40u) << l;
    if (count > 0) {
      EXPECT_EQ(l.rfind("  ", 0), 0u) << "later lines indented: " << l;
    }
  }
  EXPECT_GT(count, 1);
  EXPECT_EQ(shown.str().rfind("warning: the quick", 0), 0u);
  std::ostringstream empty;
  write_note(empty, "");
  EXPECT_EQ(empty.str(), "");
}

// An error line of 216 characters on an 80-column terminal, and a progress
// line that a wrapping stream would hold back until its (never sent)
// newline: lines wrap, a line redrawn in place goes out at each flush as it
// is, and what is left at the end is not lost.
TEST(WrappedLines, WrapsLinesAndLetsAProgressLineThroughAtEachFlush) {
  std::ostringstream err;
  {
    const wrapped_lines fitted(err, 30);
    err << "parsum-sweep: --kernels: unknown kernel 'sum_parr' (did you "
           "mean 'sum_par'?)\n";
    err << "\r\033[Kround 3/5" << std::flush;
    EXPECT_EQ(err.str().substr(err.str().rfind('\r')), "\r\033[Kround 3/5")
        << "the progress line waits for no newline";
    err << "\r\033[K" << std::flush << "short\n" << "no newline";
  }
  std::istringstream lines(err.str());
  std::string l;
  std::getline(lines, l);
  EXPECT_EQ(l, "parsum-sweep: --kernels:");
  std::getline(lines, l);
  EXPECT_EQ(l.rfind("  unknown kernel", 0), 0u) << l;
  EXPECT_TRUE(err.str().ends_with("\r\033[Kshort\nno newline"))
      << err.str();
  std::ostringstream plain;
  {
    const wrapped_lines untouched(plain, 0);
    plain << std::string(100, 'y') << "\n";
  }
  EXPECT_EQ(plain.str(), std::string(100, 'y') + "\n");
}

}  // namespace
}  // namespace parsum
