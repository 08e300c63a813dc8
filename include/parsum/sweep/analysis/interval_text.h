#ifndef PARSUM_SWEEP_ANALYSIS_INTERVAL_TEXT_H_
#define PARSUM_SWEEP_ANALYSIS_INTERVAL_TEXT_H_

#include <string>

#include "parsum/sweep/analysis/statistics.h"

namespace parsum {

// The one way a figure and its interval are written, by the table, the
// page and the findings' sentences alike: the median and both ends with
// the same decimals, so that "0.748 [0.697, 0.822]" reads the same
// wherever it stands.

// The decimals (0 to 7) that give `value` `significant` significant
// digits: 2 for 3.14, 4 for 0.00412, 0 for 1234.
int significant_decimals(double value, int significant);

// `value` to `significant` significant digits, never an exponent: "2.30",
// "0.0041", "1234"; "-" when not finite.
std::string significant_text(double value, int significant = 3);

// The decimals interval_text prints `m` with: `digits`, or more for a
// median too small for two significant digits at `digits` decimals.
int interval_digits(const median_interval& m, double scale, int digits);

// "92.1 [90.3, 93.8]" at `digits` decimals (or more, interval_digits),
// every figure times `scale`; for a table that marks a short interval once
// per row.
std::string interval_text(const median_interval& m, double scale, int digits);

// interval_text with a "*" when the interval falls short of 95 % (fewer
// than kFullConfidenceRounds rounds: it is then the range of the rounds).
std::string with_interval(const median_interval& m, double scale, int digits);

// interval_text with the decimals for `significant` significant digits of
// the median (of the larger end where the median is 0), as a sentence
// states a figure: "3.00 [2.97, 3.03]", "18.4 [10.6, 243.5]".
std::string interval_in_words(const median_interval& m, double scale = 1.0,
                              int significant = 3);

}  // namespace parsum

#endif  // PARSUM_SWEEP_ANALYSIS_INTERVAL_TEXT_H_
