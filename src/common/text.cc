/*
 * Cuts text into pieces and turns counts, sizes, times and raw text into short strings for people
 * or for JSON. The functions keep no state between calls, and only the label of a cell builds on
 * others here, joining a thread count and a size. Trimming and splitting return views into the
 * caller's text, which must outlive them; the other results own their characters.
 */
#include "parsum/common/text.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <sstream>

namespace parsum {
namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// Empty parts are kept: "a,,b" gives three parts, and an empty text gives one empty part.
std::vector<std::string_view> split(std::string_view text, char by) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t at = text.find(by, start);
    // At the last part `at` is npos, so the length is larger than what is left and substr stops at
    // the end.
    parts.push_back(text.substr(start, at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

std::string read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  // A file that cannot be opened reads the same as an empty one.
  if (!in) return {};
  return std::string((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
}

std::string byte_text(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  std::size_t unit = 0;
  double value = static_cast<double>(bytes);
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  std::ostringstream text;
  // Significant digits, not decimals: 1536 gives "1.5 KiB". Four of them keep a value such as 1023
  // out of exponent notation.
  text << std::setprecision(value < 10 && unit > 0 ? 2 : 4) << value << ' '
       << kUnits[unit];
  return text.str();
}

std::string threads_text(std::uint32_t threads) {
  return std::to_string(threads) + (threads == 1 ? " thread" : " threads");
}

std::string cell_label(std::uint32_t threads, std::uint64_t elements,
                       bool with_size) {
  std::string text = threads_text(threads);
  // Elements are four bytes each, so 1048576 of them show as "4 MiB".
  if (with_size) text += ", " + byte_text(elements * sizeof(std::uint32_t));
  return text;
}

std::string printable(std::string_view text, std::size_t longest) {
  std::string out;
  for (const char c : text.substr(0, longest)) {
    const auto byte = static_cast<unsigned char>(c);
    // One '?' per control byte; bytes from 0x80 up pass, which keeps UTF-8 text. The dots come on
    // top of `longest`.
    out += byte < 0x20 || byte == 0x7f ? '?' : c;
  }
  if (text.size() > longest) out += "...";
  return out;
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

std::string json_number(double value) {
  // JSON has no way to write NaN or an infinity as a number.
  if (!std::isfinite(value)) return "null";
  std::ostringstream text;
  text << std::setprecision(10) << value;
  return text.str();
}

std::string fixed(double value, int digits) {
  std::ostringstream text;
  // The std:: matters: a bare `fixed` here would name this function.
  text << std::fixed << std::setprecision(digits) << value;
  return text.str();
}

std::string time_text(double seconds) {
  std::ostringstream text;
  text << std::fixed;
  if (!std::isfinite(seconds)) {
    text << "-";
  } else if (seconds >= 1) {
    // The unit is chosen before rounding: 0.0125 gives "12.50 ms", and 0.999999 gives "1000.00
    // ms", not a second.
    text << std::setprecision(3) << seconds << " s";
  } else if (seconds >= 1e-3) {
    text << std::setprecision(2) << seconds * 1e3 << " ms";
  } else {
    text << std::setprecision(2) << seconds * 1e6 << " us";
  }
  return text.str();
}

}  // namespace parsum
