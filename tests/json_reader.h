#ifndef PARSUM_TESTS_JSON_READER_H_
#define PARSUM_TESTS_JSON_READER_H_

// A strict JSON reader (RFC 8259) for the tests. It accepts only what the
// grammar allows, so output a lenient reader would forgive (a raw control
// character in a string, a trailing comma, NaN, text after the document)
// fails the writer's tests here rather than in whatever tool reads it next.
// It also rejects, on purpose: unpaired surrogate escapes (no UTF-8 form),
// duplicate keys (lookup by key would be ambiguous), numbers a double cannot
// hold, and nesting deeper than kMaxDepth. Raw non-ASCII bytes pass as is.

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace parsum::testing_json {

inline constexpr int kMaxDepth = 256;

class parse_error : public std::runtime_error {
 public:
  explicit parse_error(std::size_t offset, const std::string& reason)
      : std::runtime_error("JSON at offset " + std::to_string(offset) + ": " +
                           reason),
        offset_(offset) {}
  // Byte offset into the document where the reader gave up.
  std::size_t offset() const { return offset_; }

 private:
  std::size_t offset_;
};

enum class json_type { null, boolean, number, string, array, object };

// One parsed JSON value. Accessors throw std::runtime_error when asked for
// the wrong type and std::out_of_range for a missing key or index, so a test
// that reads the wrong thing fails loudly instead of reading a default.
// References returned by operator[] and at() live as long as this value.
class value {
 public:
  value() = default;  // null

  json_type type() const { return type_; }
  bool is_null() const { return type_ == json_type::null; }
  bool is_bool() const { return type_ == json_type::boolean; }
  bool is_number() const { return type_ == json_type::number; }
  bool is_string() const { return type_ == json_type::string; }
  bool is_array() const { return type_ == json_type::array; }
  bool is_object() const { return type_ == json_type::object; }

  bool as_bool() const { return require(json_type::boolean).boolean_; }
  double as_number() const { return require(json_type::number).number_; }
  const std::string& as_string() const {
    return require(json_type::string).string_;
  }

  // Elements of an array or members of an object.
  std::size_t size() const {
    return (is_array() ? *this : require(json_type::object)).items_.size();
  }

  const value& at(std::size_t index) const {
    if (require(json_type::array).items_.size() > index) return items_[index];
    throw std::out_of_range("JSON array has no index " + std::to_string(index));
  }
  const value& operator[](std::size_t index) const { return at(index); }

  bool has(std::string_view key) const { return find(key) != nullptr; }
  const value& at(std::string_view key) const {
    if (const value* found = find(key)) return *found;
    throw std::out_of_range("JSON object has no key " + std::string(key));
  }
  const value& operator[](std::string_view key) const { return at(key); }

  // An object's keys in document order; key i names member i.
  const std::vector<std::string>& keys() const {
    return require(json_type::object).keys_;
  }

 private:
  class parser;  // a nested class may build values through private members
  friend value parse(std::string_view text);

  explicit value(json_type type, std::string string = {})
      : type_(type), string_(std::move(string)) {}

  const value& require(json_type wanted) const {
    static constexpr const char* kNames[] = {
        "null", "a boolean", "a number", "a string", "an array", "an object"};
    if (type_ == wanted) return *this;
    throw std::runtime_error(std::string("JSON value is ") +
                             kNames[static_cast<int>(type_)] + ", not " +
                             kNames[static_cast<int>(wanted)]);
  }

  const value* find(std::string_view key) const {
    const auto& keys = require(json_type::object).keys_;
    const auto it = std::find(keys.begin(), keys.end(), key);
    if (it == keys.end()) return nullptr;
    return &items_[static_cast<std::size_t>(it - keys.begin())];
  }

  json_type type_ = json_type::null;
  bool boolean_ = false;
  double number_ = 0;
  std::string string_;
  std::vector<value> items_;       // array elements or object member values
  std::vector<std::string> keys_;  // object only, parallel to items_
};

class value::parser {
 public:
  explicit parser(std::string_view text) : text_(text) {}

  value document() {
    skip_whitespace();
    value result = parse_value(0);
    skip_whitespace();
    if (pos_ != text_.size()) fail("unexpected text after the document");
    return result;
  }

 private:
  [[noreturn]] void fail(const std::string& reason,
                         std::size_t at = std::string_view::npos) const {
    throw parse_error(at == std::string_view::npos ? pos_ : at, reason);
  }

  unsigned char peek() const {
    return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : 0;
  }
  bool consume(char c) {
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  static bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

  // Only the four characters RFC 8259 names; \f and \v are not whitespace.
  void skip_whitespace() {
    pos_ = std::min(text_.find_first_not_of(" \t\n\r", pos_), text_.size());
  }

  value parse_value(int depth) {
    const unsigned char c = peek();
    if (c == '{' || c == '[') return parse_container(depth + 1, c == '{');
    if (c == '-' || is_digit(c)) return parse_number();
    if (c == '"') return value(json_type::string, parse_string());
    for (const std::string_view word : {"true", "false", "null"}) {
      if (text_.substr(pos_, word.size()) != word) continue;
      pos_ += word.size();
      value v(word == "null" ? json_type::null : json_type::boolean);
      v.boolean_ = word == "true";
      return v;
    }
    fail("expected a value");
  }

  value parse_container(int depth, bool is_object) {
    if (depth > kMaxDepth) fail("nesting deeper than kMaxDepth");
    const char close = is_object ? '}' : ']';
    value v(is_object ? json_type::object : json_type::array);
    ++pos_;
    skip_whitespace();
    if (consume(close)) return v;
    for (;;) {
      skip_whitespace();
      if (peek() == close) fail("trailing comma");
      if (is_object) {
        const std::size_t key_at = pos_;
        if (peek() != '"') fail("expected a string key");
        std::string key = parse_string();
        if (v.find(key) != nullptr) fail("duplicate key " + key, key_at);
        skip_whitespace();
        if (!consume(':')) fail("expected ':' after a key");
        skip_whitespace();
        v.keys_.push_back(std::move(key));
      }
      v.items_.push_back(parse_value(depth));
      skip_whitespace();
      if (consume(close)) return v;
      if (!consume(',')) fail(std::string("expected ',' or ") + close);
    }
  }

  value parse_number() {
    const std::size_t start = pos_;
    consume('-');
    if (consume('0')) {
      if (is_digit(peek())) fail("leading zero in number");
    } else if (!skip_digits()) {
      fail("expected a digit");
    }
    if (consume('.') && !skip_digits()) fail("expected a digit after '.'");
    if (consume('e') || consume('E')) {
      if (!consume('+')) consume('-');
      if (!skip_digits()) fail("expected a digit in the exponent");
    }
    value v(json_type::number);
    const char* end = text_.data() + pos_;
    const auto [ptr, ec] = std::from_chars(&text_[start], end, v.number_);
    if (ec != std::errc() || ptr != end) fail("number out of range", start);
    return v;
  }
  bool skip_digits() {
    const std::size_t start = pos_;
    while (is_digit(peek())) ++pos_;
    return pos_ > start;
  }

  std::string parse_string() {
    ++pos_;
    std::string out;
    while (!consume('"')) {
      const unsigned char c = peek();
      if (pos_ >= text_.size()) fail("unterminated string");
      if (c < 0x20) fail("raw control character in string");
      if (c == '\\') {
        parse_escape(out);
      } else {
        out += text_[pos_++];
      }
    }
    return out;
  }

  void parse_escape(std::string& out) {
    static constexpr std::string_view kNames = "\"\\/bfnrt";
    static constexpr std::string_view kBytes = "\"\\/\b\f\n\r\t";
    const std::size_t start = pos_++;
    if (const auto i = kNames.find(static_cast<char>(peek()));
        i != kNames.npos) {
      out += kBytes[i];
      ++pos_;
      return;
    }
    if (!consume('u')) fail("unknown escape", start);
    std::uint32_t code = hex4();
    if (code >= 0xDC00 && code <= 0xDFFF) fail("lone low surrogate", start);
    if (code >= 0xD800 && code <= 0xDBFF) {
      const std::uint32_t low = consume('\\') && consume('u') ? hex4() : 0;
      if (low < 0xDC00 || low > 0xDFFF) fail("lone high surrogate", start);
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, code);
  }

  // from_chars takes no sign or prefix for an unsigned base-16 value.
  std::uint32_t hex4() {
    std::uint32_t code = 0;
    const char* first = text_.data() + pos_;
    if (text_.size() - pos_ < 4 ||
        std::from_chars(first, first + 4, code, 16).ptr != first + 4) {
      fail("expected 4 hex digits after \\u");
    }
    pos_ += 4;
    return code;
  }

  static void append_utf8(std::string& out, std::uint32_t code) {
    const int tail = (code >= 0x80) + (code >= 0x800) + (code >= 0x10000);
    static constexpr std::uint32_t kLead[] = {0x00, 0xC0, 0xE0, 0xF0};
    out += static_cast<char>(kLead[tail] | code >> (6 * tail));
    for (int shift = 6 * (tail - 1); shift >= 0; shift -= 6) {
      out += static_cast<char>(0x80 | (code >> shift & 0x3F));
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Parses one whole document; throws parse_error naming the offset and reason.
inline value parse(std::string_view text) {
  return value::parser(text).document();
}

}  // namespace parsum::testing_json

#endif  // PARSUM_TESTS_JSON_READER_H_
