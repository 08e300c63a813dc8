// Pins the CSV text byte for byte: the header's trailing ", " and the column
// order (speedup before result, unlike the record's field order) are easy to
// "tidy" away, and a consumer parsing the columns would then misread them.

#include <gtest/gtest.h>

#include <sstream>

#include "parsum/report/measurement.h"

namespace parsum {
namespace {

TEST(ToCsv, EmptySequenceWritesTheHeaderOnly) {
  std::ostringstream out;
  to_csv(out, {});
  EXPECT_EQ(out.str(), "T, time, speedups, result, \n");
}

TEST(ToCsv, WritesSpeedupBeforeResultWithoutTrailingComma) {
  std::ostringstream out;
  to_csv(out, {{4, 0.5, 7, 3.25}, {1, 1.25e-3, 0xf8000000u, 1.0}});
  EXPECT_EQ(out.str(),
            "T, time, speedups, result, \n"
            "4, 0.5, 3.25, 7\n"
            "1, 0.00125, 1, 4160749568\n");
}

TEST(ToCsv, UsesTheStreamsCurrentFormatting) {
  std::ostringstream out;
  out << std::hex;
  to_csv(out, {{16, 0.5, 255, 2.0}});
  EXPECT_EQ(out.str(), "T, time, speedups, result, \n10, 0.5, 2, ff\n");
}

}  // namespace
}  // namespace parsum
