/*
 * Turns the text of size options into numbers: counts written N or 2^K, and comma-separated lists
 * that may also hold ranges A-B or A-B:F. parse_size_list hands each trimmed item to a
 * list_parser, which reads counts through parse_count and handles a range in three steps: ends,
 * step, walk. The first bad item stops the parse with a message in the caller's error string.
 * Values gather in a local list, so the caller's sizes change only once the whole text is
 * accepted.
 */
#include "parsum/sweep/cli/counts.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

#include "parsum/common/text.h"
#include "parsum/work/data_set.h"

namespace parsum {
namespace {

constexpr std::string_view kPrefix = "--elements: ";

// Refuses empty text, signs and spaces. from_chars reads a token that passes here to its end, so
// callers need only check for overflow.
bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
}

// Clearing the lowest set bit leaves 0 for a power of two: 8 & 7 is 0, 12 & 11 is 8. 1 counts as
// 2^0, and 0 needs its own test because it would pass the other.
bool is_power_of_two(std::uint64_t n) { return n != 0 && (n & (n - 1)) == 0; }

unsigned log2_of(std::uint64_t power) {
  unsigned k = 0;
  while (power > 1) {
    power >>= 1;
    ++k;
  }
  return k;
}

std::string quoted(std::string_view text) {
  std::string q = "'";
  q.append(text);
  q += '\'';
  return q;
}

}  // namespace

// `value` is meaningful only with `ok`: after a failure it may be untouched or hold a number above
// the limit. 0 is accepted here, so callers that need at least 1 must check for it.
count_status parse_count(std::string_view token, std::uint64_t& value) {
  if (token.size() > 2 && token[0] == '2' && token[1] == '^') {
    const std::string_view exponent = token.substr(2);
    if (!all_digits(exponent)) return count_status::malformed;
    unsigned k = 0;
    const auto [next, ec] =
        std::from_chars(exponent.data(), exponent.data() + exponent.size(), k);
    // Tested before the shift, since shifting a 64-bit 1 by 64 or more is undefined. 2^99 is
    // therefore too_large, not malformed.
    if (ec != std::errc() || k > kMaxElementsExponent)
      return count_status::too_large;
    value = std::uint64_t{1} << k;
    return count_status::ok;
  }
  if (!all_digits(token)) return count_status::malformed;
  const auto [next, ec] =
      std::from_chars(token.data(), token.data() + token.size(), value);
  if (ec != std::errc() || value > kMaxElements) return count_status::too_large;
  return count_status::ok;
}

namespace {

// A size as the user wrote its neighbour: 2^K when they used that form.
std::string in_users_form(std::uint64_t value, bool as_power) {
  if (as_power && is_power_of_two(value)) {
    return "2^" + std::to_string(log2_of(value));
  }
  return std::to_string(value);
}

// Reads one item per call and appends its values to `out`. It keeps a reference to the caller's
// error string, which must outlive it. Values pushed before a failure stay in `out`, so the caller
// has to discard that list.
class list_parser {
 public:
  explicit list_parser(std::string& error) : error_(error) {}

  bool item(std::string_view text, std::vector<std::uint64_t>& out) {
    const std::size_t dash = text.find('-');
    const std::size_t colon = text.find(':');
    if (dash == std::string_view::npos) {
      if (colon != std::string_view::npos) {
        return fail(quoted(text) + " has a step but no range; write A-B:F");
      }
      std::uint64_t n = 0;
      if (!count(text, text, n)) return false;
      out.push_back(n);
      return true;
    }
    range r;
    r.text = text;
    r.first_text = text.substr(0, dash);
    r.last_text = text.substr(dash + 1);
    if (colon != std::string_view::npos && colon > dash) {
      r.has_step = true;
      // In 2^10-2^20:4 the dash is at 4 and the colon at 9, so B is the 9 - 4 - 1 = 4 characters
      // 2^20.
      r.last_text = text.substr(dash + 1, colon - dash - 1);
      r.step_text = text.substr(colon + 1);
    } else if (colon != std::string_view::npos) {
      return fail(quoted(text) + " is not a range A-B:F");
    }
    // The order matters: expand relies on ends that are nonzero powers of two, and divides by the
    // step that step() has checked.
    return ends(r) && step(r) && expand(r, out);
  }

 private:
  // A-B:F as written, and its values once read.
  struct range {
    std::string_view text, first_text, last_text, step_text;
    // Kept apart from step_text so that A-B: with nothing after the colon is refused instead of
    // getting the default step.
    bool has_step = false;
    std::uint64_t first = 0, last = 0, step = 2;
  };

  // A and B: counts, and powers of two.
  bool ends(range& r) {
    if (!count(r.first_text, r.text, r.first) ||
        !count(r.last_text, r.text, r.last)) {
      return false;
    }
    for (const auto& [value, token] : {std::pair{r.first, r.first_text},
                                       std::pair{r.last, r.last_text}}) {
      if (!is_power_of_two(value)) {
        return fail(quoted(token) + " in " + quoted(r.text) +
                    " is not a power of two, as the ends of a range must be");
      }
    }
    return true;
  }

  // F: at least 2, 2 when not given.
  bool step(range& r) {
    if (!r.has_step) return true;
    if (!all_digits(r.step_text)) {
      return fail("the step " + quoted(r.step_text) + " in " + quoted(r.text) +
                  " is not a whole number");
    }
    const auto [next, ec] = std::from_chars(
        r.step_text.data(), r.step_text.data() + r.step_text.size(), r.step);
    // A step beyond 64 bits leaves A alone below any B > A, as does the
    // largest step that fits.
    if (ec != std::errc()) r.step = std::numeric_limits<std::uint64_t>::max();
    if (r.step < 2) {
      return fail("the step " + std::string(r.step_text) + " in " +
                  quoted(r.text) + " must be at least 2");
    }
    return true;
  }

  // A, A*F, ... up to B, which the walk must land on.
  bool expand(const range& r, std::vector<std::uint64_t>& out) {
    if (r.first > r.last) {
      std::string swapped(r.last_text);
      swapped.append("-").append(r.first_text);
      if (r.has_step) swapped.append(":").append(r.step_text);
      return fail(quoted(r.text) + " is reversed; write " + swapped);
    }
    std::uint64_t x = r.first;
    out.push_back(x);
    // Dividing B rather than multiplying x first keeps the product at or below B, so it cannot
    // overflow. 2^10-2^13:4 pushes 1024 and 4096, then stops because 4096 is above 8192 / 4 =
    // 2048.
    while (x < r.last && x <= r.last / r.step) {
      x *= r.step;
      out.push_back(x);
    }
    if (x == r.last) return true;
    if (!is_power_of_two(r.step)) {
      return fail(quoted(r.text) + " does not land on " +
                  std::string(r.last_text) +
                  ": from a power of two only a step that is one (2, 4, 8, "
                  "...) reaches another");
    }
    // x is the last size reached and x * F the next one, past B, so either would do as the end:
    // 2^12 or 2^14 for 2^10-2^13:4. The second is offered only if it stays within the limit.
    const bool as_power = r.last_text.find('^') != std::string_view::npos;
    std::string text_out = quoted(r.text) + " does not land on " +
                           std::string(r.last_text) + "; end it at " +
                           in_users_form(x, as_power);
    if (x <= kMaxElements / r.step) {
      text_out += " or " + in_users_form(x * r.step, as_power);
    }
    return fail(text_out);
  }

  // A count `token` of the item `item`, at least 1.
  bool count(std::string_view token, std::string_view item,
             std::uint64_t& value) {
    // A plain count is passed as its own item and quoted once; the end of a range is quoted
    // together with its range. If that end is empty, as in -8, the message quotes the whole item
    // instead.
    const std::string where =
        token == item ? quoted(token) : quoted(token) + " in " + quoted(item);
    switch (parse_count(token, value)) {
      case count_status::malformed:
        return fail((token.empty() ? quoted(item) : where) +
                    " is not a whole number or 2^K (e.g. 1000000 or 2^20)");
      case count_status::too_large:
        return fail(where + " is too large: at most 2^" +
                    std::to_string(kMaxElementsExponent) +
                    " elements, whose bytes still fit in 64 bits");
      case count_status::ok:
        break;
    }
    if (value == 0) return fail(where + " is not a size; the smallest is 1");
    return true;
  }

  bool fail(const std::string& message) {
    error_.assign(kPrefix).append(message);
    return false;
  }

  std::string& error_;
};

}  // namespace

bool parse_size_list(std::string_view text, std::vector<std::uint64_t>& sizes,
                     std::string& error) {
  list_parser parser(error);
  if (trimmed(text).empty()) {
    error.assign(kPrefix).append("no sizes given");
    return false;
  }
  const std::string_view whole = text;
  std::vector<std::uint64_t> out;
  for (;;) {
    const std::size_t comma = text.find(',');
    // For the last item `comma` is npos and substr takes the rest. A trailing comma leaves empty
    // text, which is refused as an empty item.
    const std::string_view item = trimmed(text.substr(0, comma));
    if (item.empty()) {
      error.assign(kPrefix).append("an empty item in " + quoted(whole));
      return false;
    }
    if (!parser.item(item, out)) return false;
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  // unique drops only neighbours, so the sort comes first: 2^10,1000,1024 becomes 1000, 1024.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  sizes = std::move(out);
  return true;
}

}  // namespace parsum
