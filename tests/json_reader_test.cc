// Catches a test helper that accepts invalid JSON, so a broken writer would
// still pass the writer's tests (a raw control character in a string, a
// trailing comma, NaN, text after the document), or that misreads valid
// JSON (an escape decoded to the wrong bytes, a surrogate pair not joined,
// members out of order, -0 read as 0, a wrong offset in its error).

#include "json_reader.h"

#include <gtest/gtest.h>

#include <charconv>
#include <ostream>
#include <stdexcept>
#include <string>

namespace parsum::testing_json {
namespace {

// A second, independent view of the tree: members as key:value in order,
// strings as their decoded bytes between quotes, numbers in shortest form.
std::string canonical(const value& v) {
  if (v.is_null()) return "null";
  if (v.is_bool()) return v.as_bool() ? "true" : "false";
  // The quotes keep the string "null" apart from the literal null, as the word_null_as_string row
  // needs. Bytes are appended undecorated, so an embedded NUL or control character reaches the
  // comparison as it is.
  if (v.is_string()) return '"' + v.as_string() + '"';
  if (v.is_number()) {
    // The shortest form of a double takes at most 24 characters, as in -2.2250738585072014e-308,
    // so 32 leave room and the error code needs no check.
    char buffer[32];
    // With no format given, to_chars takes the shorter of fixed and scientific notation that still
    // reads back as the same value: 1E+2 becomes 100, while 5e-324 keeps its exponent. It also
    // keeps the sign of -0.
    const auto result = std::to_chars(buffer, buffer + 32, v.as_number());
    // to_chars writes no terminating NUL, so the end of the text comes from result.ptr.
    return std::string(buffer, result.ptr);
  }
  // The scalars have returned by now, so v is an array or an object. That order matters because
  // size() throws on a number.
  std::string out = v.is_array() ? "[" : "{";
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i > 0) out += ',';
    if (v.is_array()) {
      out += canonical(v[i]);
    } else {
      // The value is fetched by its key instead of by position, so keys() and the lookup by name
      // must agree for the text to come out right. Keys get no quotes: an empty key with value 0
      // prints as {:0}.
      out += v.keys()[i] + ':' + canonical(v[v.keys()[i]]);
    }
  }
  return out + (v.is_array() ? "]" : "}");
}

struct valid_case {
  std::string name;
  std::string text;
  // Compared with canonical()'s output, which is not JSON: keys are bare and escapes are already
  // decoded.
  std::string expected;
};

// gtest finds this by argument-dependent lookup and prints the case name in place of a dump of the
// struct's bytes.
void PrintTo(const valid_case& c, std::ostream* os) { *os << c.name; }

class JsonReaderValid : public testing::TestWithParam<valid_case> {};

TEST_P(JsonReaderValid, ReadsTheDocument) {
  const valid_case& c = GetParam();
  // An exception from parse fails the case as well, since gtest reports one that escapes a test
  // body.
  EXPECT_EQ(canonical(parse(c.text)), c.expected);
}

// Depth 2 gives [[]]. The text holds no spaces or scalars, so it is its own canonical form and
// serves as both input and expectation. The depth must not be negative, or the cast turns it into
// a huge count.
std::string nested_arrays(int depth) {
  const auto count = static_cast<std::size_t>(depth);
  return std::string(count, '[') + std::string(count, ']');
}

// Raw literals leave the escapes to the parser, ordinary ones have the compiler make the bytes.
// The boundary row takes the first and last code points of the UTF-8 lengths: 7F, 80, 7FF, 800,
// FFFF and 10000. A pair joins as 0x10000 + (high - 0xD800) * 0x400 + (low - 0xDC00), so D83D DE00
// gives 0x1F600, or F0 9F 98 80. The escaped NUL needs an explicit length of 5, because a plain
// literal would end at the NUL. Row names become test names, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonReaderValid,
    testing::Values(
        valid_case{"zero", "0", "0"}, valid_case{"negative_zero", "-0", "-0"},
        valid_case{"integer", "1234567890123", "1234567890123"},
        valid_case{"fraction", "-12.5", "-12.5"},
        valid_case{"exponent", "1E+2", "100"},
        valid_case{"negative_exponent", "25e-1", "2.5"},
        valid_case{"fraction_and_exponent", "0.5e1", "5"},
        valid_case{"subnormal", "5e-324", "5e-324"},
        valid_case{"largest", "1.7976931348623157e308",
                   "1.7976931348623157e+308"},
        valid_case{"literals", "[true,false,null]", "[true,false,null]"},
        valid_case{"word_null_as_string", "\"null\"", "\"null\""},
        valid_case{"whitespace", " \t\r\n[ 1 ,\n2 ]\r\n", "[1,2]"},
        valid_case{"short_escapes", R"("\"\\\/\b\f\n\r\t")",
                   "\"\"\\/\b\f\n\r\t\""},
        valid_case{"unicode_escapes", R"("\u0041\u00e9\u00C9\u20AC")",
                   "\"A\xC3\xA9\xC3\x89\xE2\x82\xAC\""},
        valid_case{"utf8_length_boundaries",
                   R"("\u007F\u0080\u07FF\u0800\uFFFF\uD800\uDC00")",
                   "\"\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"
                   "\xF0\x90\x80\x80\""},
        valid_case{"surrogate_pair", R"("\uD83D\uDE00")",
                   "\"\xF0\x9F\x98\x80\""},
        valid_case{"highest_code_point", R"("\udbff\udfff")",
                   "\"\xF4\x8F\xBF\xBF\""},
        valid_case{"escaped_nul", R"("a\u0000b")", std::string("\"a\0b\"", 5)},
        valid_case{"raw_utf8", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"",
                   "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
        valid_case{"raw_delete", "\"\x7F\"", "\"\x7F\""},
        valid_case{"empty_containers", R"([{}, [ ], ""])", "[{},[],\"\"]"},
        valid_case{"members_in_document_order", R"({"b": 1, "a": {"c": [2]}})",
                   "{b:1,a:{c:[2]}}"},
        valid_case{"empty_and_escaped_keys", R"({"": 0, "\u0041": 1})",
                   "{:0,A:1}"},
        valid_case{"deepest_nesting", nested_arrays(kMaxDepth),
                   nested_arrays(kMaxDepth)}),
    [](const testing::TestParamInfo<valid_case>& p) { return p.param.name; });

struct invalid_case {
  std::string name;
  std::string text;
  // Counted in bytes from 0.
  std::size_t offset;
  // A fragment that the message must contain, so the rest of its wording is free to change.
  std::string reason;
};

void PrintTo(const invalid_case& c, std::ostream* os) { *os << c.name; }

class JsonReaderInvalid : public testing::TestWithParam<invalid_case> {};

// Only parse_error is caught here; an exception of another type escapes the body and fails the
// case.
TEST_P(JsonReaderInvalid, RejectsWithOffsetAndReason) {
  const invalid_case& c = GetParam();
  try {
    const value v = parse(c.text);
    // Shows what the bad text was taken for, which tells a skipped check from a misread one.
    ADD_FAILURE() << "accepted as " << canonical(v);
  } catch (const parse_error& e) {
    EXPECT_EQ(e.offset(), c.offset) << e.what();
    const std::string what = e.what();
    EXPECT_NE(what.find(c.reason), std::string::npos) << what;
    // The message must state the same offset as the accessor, since the message is what a reader
    // of a failed test sees.
    EXPECT_NE(what.find("offset " + std::to_string(c.offset)),
              std::string::npos)
        << what;
  }
}

// The offset marks where the rule breaks, not always where the construct starts. [1,2,] gives 5,
// the closing bracket after the comma; a duplicate key gives the opening quote of the second key;
// a bad hex digit gives the first of the four digits; a lone surrogate gives its backslash. Input
// that ends early gives its length. 0x1F fails at 1 because 0 is already a whole number. In
// too_deep the brackets at 0 to kMaxDepth - 1 are allowed, so the first one refused sits at
// kMaxDepth.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonReaderInvalid,
    testing::Values(
        invalid_case{"empty", "", 0, "expected a value"},
        invalid_case{"only_whitespace", " \n", 2, "expected a value"},
        invalid_case{"raw_control_character", "\"a\x01z\"", 2,
                     "raw control character"},
        invalid_case{"raw_newline", "[\"a\nb\"]", 3, "raw control character"},
        invalid_case{"raw_nul", std::string("\"\0\"", 3), 1,
                     "raw control character"},
        invalid_case{"trailing_comma_in_array", "[1,2,]", 5, "trailing comma"},
        invalid_case{"trailing_comma_in_object", R"({"a":1,})", 7,
                     "trailing comma"},
        invalid_case{"lone_comma", "[,]", 1, "expected a value"},
        invalid_case{"nan", "NaN", 0, "expected a value"},
        invalid_case{"nan_in_array", "[1,NaN]", 3, "expected a value"},
        invalid_case{"infinity", "Infinity", 0, "expected a value"},
        invalid_case{"negative_infinity", "-Infinity", 1, "expected a digit"},
        invalid_case{"trailing_text", "{} x", 3, "unexpected text"},
        invalid_case{"two_documents", "1 2", 2, "unexpected text"},
        invalid_case{"trailing_comment", "[1]//", 3, "unexpected text"},
        invalid_case{"single_quoted_string", "['a']", 1, "expected a value"},
        invalid_case{"single_quoted_key", "{'a':1}", 1,
                     "expected a string key"},
        invalid_case{"unquoted_key", "{a:1}", 1, "expected a string key"},
        invalid_case{"non_string_key", "{1:1}", 1, "expected a string key"},
        invalid_case{"unknown_escape", R"("ab\x41")", 3, "unknown escape"},
        invalid_case{"escaped_apostrophe", R"("\'")", 1, "unknown escape"},
        invalid_case{"short_unicode_escape", R"("\u12")", 3, "hex digits"},
        invalid_case{"bad_hex_digit", R"("\u12G4")", 3, "hex digits"},
        invalid_case{"signed_hex", R"("\u+123")", 3, "hex digits"},
        invalid_case{"lone_high_surrogate", R"("\uD83D")", 1,
                     "lone high surrogate"},
        invalid_case{"high_surrogate_then_text", R"("\uD83Dx")", 1,
                     "lone high surrogate"},
        invalid_case{"two_high_surrogates", R"("\uD83D\uD83D")", 1,
                     "lone high surrogate"},
        invalid_case{"lone_low_surrogate", R"(["\uDE00"])", 2,
                     "lone low surrogate"},
        invalid_case{"leading_zero", "01", 1, "leading zero"},
        invalid_case{"negative_leading_zero", "-01", 2, "leading zero"},
        invalid_case{"bare_fraction", ".5", 0, "expected a value"},
        invalid_case{"missing_fraction", "1.", 2, "after '.'"},
        invalid_case{"plus_sign", "+1", 0, "expected a value"},
        invalid_case{"missing_exponent", "1e", 2, "exponent"},
        invalid_case{"exponent_sign_only", "1e+", 3, "exponent"},
        invalid_case{"minus_only", "-", 1, "expected a digit"},
        invalid_case{"hex_number", "0x1F", 1, "unexpected text"},
        invalid_case{"overflow", "[1e400]", 1, "number out of range"},
        invalid_case{"unterminated_string", "\"abc", 4, "unterminated"},
        invalid_case{"unterminated_array", "[1", 2, "expected ','"},
        invalid_case{"missing_colon", R"({"a" 1})", 5, "expected ':'"},
        invalid_case{"missing_comma", "[1 2]", 3, "expected ','"},
        invalid_case{"duplicate_key", R"({"a":1,"a":2})", 7, "duplicate key"},
        invalid_case{"truncated_literal", "[tru]", 1, "expected a value"},
        invalid_case{"capitalised_literal", "True", 0, "expected a value"},
        invalid_case{"byte_order_mark", "\xEF\xBB\xBF[]", 0,
                     "expected a value"},
        invalid_case{"form_feed_as_whitespace", "\f1", 0, "expected a value"},
        invalid_case{"too_deep", nested_arrays(kMaxDepth + 1), kMaxDepth,
                     "nesting deeper"}),
    [](const testing::TestParamInfo<invalid_case>& p) { return p.param.name; });

// The two failures have unrelated types: out_of_range is a logic_error, so a missing entry cannot
// pass for a wrong type, which throws runtime_error.
TEST(JsonReaderAccessors, ReadMembersAndRefuseWrongTypesOrMissingEntries) {
  const value doc =
      parse(R"({"n": 2.5, "s": "x", "t": true, "z": null, "a": [1, 2, 3]})");
  // Fatal, because the lookups by key below would throw on anything but an object.
  ASSERT_TRUE(doc.is_object());
  EXPECT_EQ(doc.size(), 5u);
  // A member whose value is null still counts as present; the next line shows that keys are
  // case-sensitive.
  EXPECT_TRUE(doc.has("z"));
  EXPECT_FALSE(doc.has("Z"));
  EXPECT_EQ(doc["n"].as_number(), 2.5);
  EXPECT_EQ(doc.at("s").as_string(), "x");
  EXPECT_TRUE(doc["t"].as_bool());
  EXPECT_TRUE(doc["z"].is_null());
  EXPECT_EQ(doc["a"].size(), 3u);
  EXPECT_EQ(doc["a"][2].as_number(), 3);
  EXPECT_EQ(doc["a"].at(0).as_number(), 1);

  EXPECT_THROW(doc["missing"], std::out_of_range);
  // Index 3 equals the size, the first position past the end.
  EXPECT_THROW(doc["a"][3], std::out_of_range);
  EXPECT_THROW(doc["s"].as_number(), std::runtime_error);
  EXPECT_THROW(doc["n"].as_string(), std::runtime_error);
  // A reader that turned null into false would hide a writer's missing value.
  EXPECT_THROW(doc["z"].as_bool(), std::runtime_error);
  EXPECT_THROW(doc["a"]["k"], std::runtime_error);
  // Asking an array for a key throws instead of answering false, so a test that looks in the wrong
  // kind of value fails loudly.
  EXPECT_THROW(doc["a"].has("k"), std::runtime_error);
  EXPECT_THROW(doc[0], std::runtime_error);
  EXPECT_THROW(doc["n"].size(), std::runtime_error);
}

}  // namespace
}  // namespace parsum::testing_json
