#ifndef PARSUM_COMMON_TEXT_TABLE_H_
#define PARSUM_COMMON_TEXT_TABLE_H_

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace parsum {

// The width a table printed to the terminal gets when nothing says more:
// a terminal's own default, and what a pipe or a file is given.
inline constexpr std::size_t kDefaultColumns = 80;

// A table of text cells that fits a width. Every column is as wide as its
// widest cell, so that no figure, however wide its interval, pushes the
// columns after it out of line; columns are two blanks apart. A row that
// would be wider than the width is never wrapped: the columns that do not
// fit move to a further block below, which repeats the first `key_columns`
// columns (the kernel, the thread count) so that each of its rows still
// says what it is about. An empty row is a blank line in every block.
class text_table {
 public:
  explicit text_table(std::size_t key_columns = 1) : keys_(key_columns) {}

  void row(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
  void gap() { rows_.emplace_back(); }
  // Columns are right-aligned, the first left-aligned, unless set here.
  void align_left(std::size_t column);

  // Every block, blocks a blank line apart; no line ends in a blank.
  void print(std::ostream& out, std::size_t width = kDefaultColumns) const;

 private:
  std::vector<std::size_t> column_widths() const;
  std::vector<std::vector<std::size_t>> blocks(
      const std::vector<std::size_t>& widths, std::size_t width) const;
  void print_block(std::ostream& out, const std::vector<std::size_t>& columns,
                   const std::vector<std::size_t>& widths) const;

  std::size_t keys_;
  std::vector<bool> left_;
  std::vector<std::vector<std::string>> rows_;
};

// `text` broken between words into lines of at most `width` characters
// (a word longer than that stands alone on its line), every line after the
// first begun with `indent`; each line ends in a newline. A newline in
// `text` starts a new line.
std::string wrapped_text(std::string_view text, std::size_t width,
                    std::string_view indent = "");

// `label` padded to `label_width` (or one blank past a longer label), then
// `text` wrapped so that no line passes `width`, its lines after the first
// indented to stand under its first: a term and its explanation.
std::string hanging_text(std::string_view label, std::size_t label_width,
                         std::string_view text, std::size_t width);

}  // namespace parsum

#endif  // PARSUM_COMMON_TEXT_TABLE_H_
