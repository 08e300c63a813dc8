// Catches a figure written differently by the table, the page and the
// findings' sentences: ends of one interval at other decimals than its
// median, a small median rounded to 0.00, an exponent in a sentence, a
// median of 0 that loses its interval's digits, and a short interval
// written without its "*".

#include "parsum/sweep/analysis/interval_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace parsum {
namespace {

median_interval interval(double median, double low, double high,
                         double confidence = 0.96) {
  median_interval m;
  m.median = median;
  m.low = low;
  m.high = high;
  m.n = 9;
  m.confidence = confidence;
  return m;
}

TEST(IntervalText, SentencesAndTablesShareOneWayOfWritingAFigure) {
  const struct {
    const char* name;
    median_interval m;
    double scale;
    const char* words;  // interval_in_words, three significant digits
    const char* table;  // with_interval at two decimals
  } cases[] = {
      {"ratio_below_one", interval(0.748, 0.697, 0.822), 1, "0.748 [0.697, 0.822]",
       "0.75 [0.70, 0.82]"},
      {"wide_difference", interval(18.44, 10.56, 243.5), 1, "18.4 [10.6, 243.5]",
       "18.44 [10.56, 243.50]"},
      {"scaled_to_percent", interval(0.9213, 0.903, 0.938), 100,
       "92.1 [90.3, 93.8]", "92.13 [90.30, 93.80]"},
      // Two significant digits of a small median, never 0.00.
      {"small_speedup", interval(0.00049, 0.00047, 0.00052), 1,
       "0.000490 [0.000470, 0.000520]", "0.00049 [0.00047, 0.00052]"},
      // The median alone would give no decimals; the ends set them.
      {"zero_median", interval(0.0, -0.25, 0.5), 1, "0.000 [-0.250, 0.500]",
       "0.00 [-0.25, 0.50]"},
      {"large", interval(12345.6, 12000, 13000), 1, "12346 [12000, 13000]",
       "12345.60 [12000.00, 13000.00]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(interval_in_words(c.m, c.scale), c.words);
    EXPECT_EQ(with_interval(c.m, c.scale, 2), c.table);
  }
}

TEST(IntervalText, AShortIntervalCarriesItsMarkInTheTableOnly) {
  const median_interval short_one = interval(1.5, 1.0, 2.0, 0.9375);
  EXPECT_EQ(with_interval(short_one, 1, 1), "1.5 [1.0, 2.0]*");
  EXPECT_EQ(interval_text(short_one, 1, 1), "1.5 [1.0, 2.0]");
  EXPECT_EQ(interval_in_words(short_one), "1.50 [1.00, 2.00]");
}

TEST(IntervalText, SignificantDigitsNeverTurnIntoAnExponent) {
  EXPECT_EQ(significant_text(2.3, 2), "2.3");
  EXPECT_EQ(significant_text(0.0041, 2), "0.0041");
  EXPECT_EQ(significant_text(1234.0, 3), "1234");
  EXPECT_EQ(significant_text(1.5e-9, 3), "0.0000000");
  EXPECT_EQ(significant_text(NAN), "-");
  EXPECT_EQ(significant_text(INFINITY), "-");
  EXPECT_EQ(significant_text(0.0), "0");
}

}  // namespace
}  // namespace parsum
