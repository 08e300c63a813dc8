#ifndef PARSUM_COMMON_OPTION_TABLE_H_
#define PARSUM_COMMON_OPTION_TABLE_H_

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace parsum {

// A command's options as one table. Each row names an option, says what
// value it takes, explains it and applies it; the parser and the --help
// listing both read the rows, so no option can be accepted without being
// listed, or listed under another name than the one accepted.

enum class option_value { none, required, optional };

struct command_option {
  const char* long_name;        // without "--"
  char short_name = '\0';       // '\0': long form only
  const char* value_name = "";  // in the listing: "--threads LIST"
  option_value value = option_value::required;
  // One paragraph, wrapped by the listing; '\n' starts a new line.
  std::string help;
  // Called in command-line order as each option is read, with its value
  // ("" when it takes none, or an optional one is not given). Returns false
  // with one line in `error`, which ends the parse.
  std::function<bool(std::string_view value, std::string& error)> apply;
  // Reading stops after this option (--help, --version): what follows it
  // is not checked.
  bool ends_parse = false;
  // Set on an option this command reads only to hand it on to another
  // program (ab's sweep options), and called in place of `apply` with the
  // option's words as they were typed: {"-t", "4"}, {"--threads=4"}, and
  // {"--NAME"} for one without a value, so the other program reads them
  // as the user wrote them.
  std::function<bool(std::span<const std::string> words, std::string& error)>
      pass_on = nullptr;
};

// Reads argv[1 .. argc) against `options`, calling each row's `apply`.
// Arguments that are not options go to `operands` as they are met, so a
// handler sees the operands before it (and everything after "--" is one).
// A long option may be any prefix of one name only. Returns false with one
// line in `error` (an unknown option, with the nearest name when one is
// close; a prefix of several; a missing or unwanted value; a handler's
// error). Not reentrant: getopt_long keeps its state in globals.
[[nodiscard]] bool scan_options(int argc, char* const argv[],
                                std::span<const command_option> options,
                                std::vector<std::string>& operands,
                                std::string& error);

// The start of every refusal of an option no row names, for a command that
// words that case its own way (ab: an option meant for the sweep).
inline constexpr std::string_view kUnknownOption = "unknown option '";

// The rows as --help lists them: "  -k, --kernels LIST  text..." with the
// text wrapped in a column of its own.
std::string option_listing(std::span<const command_option> options);

// The entry of `names` nearest to `typed` by Levenshtein distance, ignoring
// case, or an empty view when even the nearest is further than a third of
// its own length (at least 2) from it. Ties go to the earlier entry. A
// typed text of three or more characters held by exactly one name is taken
// as short for it ("tbb").
std::string_view nearest_name(std::string_view typed,
                              std::span<const std::string_view> names);

}  // namespace parsum

#endif  // PARSUM_COMMON_OPTION_TABLE_H_
