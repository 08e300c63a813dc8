#include <cmath>
#include <cstdio>
#include <iomanip>
#include <sstream>

#include "parsum/common/text.h"
#include "parsum/sweep/output/output.h"
#include "sweep/output/text.h"

namespace parsum {

int interval_digits(const median_interval& m, double scale, int digits) {
  // Enough decimals for two significant digits of a small median: a
  // thread-library kernel's speedup at 4 KiB is 0.00049, not 0.00.
  for (double limit = std::pow(10.0, 1 - digits);
       digits < 6 && std::abs(m.median * scale) < limit && m.median != 0.0;
       limit /= 10) {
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

const char* pin_name(pin_mode mode) {
  switch (mode) {
    case pin_mode::cores:
      return "cores";
    case pin_mode::spread:
      return "spread";
    case pin_mode::none:
      return "none";
  }
  return "none";
}

}  // namespace parsum
