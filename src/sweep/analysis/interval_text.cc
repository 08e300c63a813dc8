/*
 * Turns a median and its interval into text whose number of decimals follows the size of the
 * median, so that small values do not round to zero. interval_in_words picks the decimals with
 * significant_decimals and hands them to interval_text, where interval_digits may still raise
 * them. All three numbers of a finite interval share one number of decimals.
 */
#include "parsum/sweep/analysis/interval_text.h"

#include <algorithm>
#include <cmath>

#include "parsum/common/text.h"

namespace parsum {

int significant_decimals(double value, int significant) {
  const double magnitude = std::abs(value);
  // Zero, NaN and infinity have no usable logarithm, so they stop here.
  if (!(magnitude > 0) || !std::isfinite(magnitude)) return 0;
  // For 0.00049 and two digits the floor is -4, giving 5 decimals; for 123 it is 2, giving -1,
  // clamped to 0.
  const int decimals =
      significant - 1 - static_cast<int>(std::floor(std::log10(magnitude)));
  return std::clamp(decimals, 0, 7);
}

std::string significant_text(double value, int significant) {
  if (!std::isfinite(value)) return "-";
  return fixed(value, significant_decimals(value, significant));
}

int interval_digits(const median_interval& m, double scale, int digits) {
  // Enough decimals for two significant digits of a small median: a
  // thread-library kernel's speedup at 4 KiB is 0.00049, not 0.00.
  for (double limit = std::pow(10.0, 1 - digits);
       digits < 6 && std::abs(m.median * scale) < limit && m.median != 0.0;
       limit /= 10) {
    // 0.00049 starting at 2 digits is below 0.1, 0.01 and 0.001, so it ends at 5.
    ++digits;
  }
  return digits;
}

std::string interval_text(const median_interval& m, double scale,
                          int digits) {
  digits = interval_digits(m, scale, digits);
  return fixed(m.median * scale, digits) + " [" + fixed(m.low * scale, digits) +
         ", " + fixed(m.high * scale, digits) + "]";
}

std::string with_interval(const median_interval& m, double scale, int digits) {
  return interval_text(m, scale, digits) +
         (at_full_confidence(m.confidence) ? "" : "*");
}

std::string interval_in_words(const median_interval& m, double scale,
                              int significant) {
  if (!std::isfinite(m.median) || !std::isfinite(m.low) ||
      !std::isfinite(m.high)) {
    return significant_text(m.median * scale, significant) + " [" +
           significant_text(m.low * scale, significant) + ", " +
           significant_text(m.high * scale, significant) + "]";
  }
  // A median of 0 has no magnitude, so the wider end sets the decimals.
  const double lead =
      m.median != 0.0 ? m.median
                      : std::max(std::abs(m.low), std::abs(m.high));
  return interval_text(m, scale,
                       significant_decimals(lead * scale, significant));
}

}  // namespace parsum
