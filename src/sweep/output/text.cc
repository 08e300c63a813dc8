#include <cmath>
#include <cstdio>
#include <iomanip>
#include <sstream>

#include "parsum/sweep/output/output.h"
#include "sweep/output/common.h"
#include "util/text.h"

namespace parsum {

std::string json_number(double value) {
  if (!std::isfinite(value)) return "null";
  std::ostringstream text;
  text << std::setprecision(10) << value;
  return text.str();
}

std::string fixed(double value, int digits) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(digits) << value;
  return text.str();
}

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
  return interval_text(m, scale, digits) + (m.confidence < 0.95 ? "*" : "");
}

std::string time_text(double seconds) {
  std::ostringstream text;
  text << std::fixed;
  if (!std::isfinite(seconds)) {
    text << "-";
  } else if (seconds >= 1) {
    text << std::setprecision(3) << seconds << " s";
  } else if (seconds >= 1e-3) {
    text << std::setprecision(2) << seconds * 1e3 << " ms";
  } else {
    text << std::setprecision(2) << seconds * 1e6 << " us";
  }
  return text.str();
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

std::string byte_text(std::uint64_t bytes) { return binary_byte_text(bytes); }

std::string format_hex(std::uint32_t value) {
  std::ostringstream text;
  text << "0x" << std::hex << value;
  return text.str();
}

std::string json_string(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (c == '\n') {
      quoted += "\\n";
    } else if (c == '\t') {
      quoted += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      quoted += escape;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

}  // namespace parsum
