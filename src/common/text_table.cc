/*
 * Lays rows of cells out as aligned columns within a given width, and wraps running text. Printing
 * first measures the columns over all rows, then groups them into blocks that fit, and writes each
 * block as a table of its own that starts with the key columns again. Widths are measured once for
 * the whole table, so a key column looks the same in each block. Sizes are counted in bytes
 * throughout.
 */
#include "parsum/common/text_table.h"

#include <algorithm>

namespace parsum {

void text_table::align_left(std::size_t column) {
  // Grown only as far as needed; print_block takes a column past the end as right-aligned.
  if (left_.size() <= column) left_.resize(column + 1, false);
  left_[column] = true;
}

std::vector<std::size_t> text_table::column_widths() const {
  std::vector<std::size_t> widths;
  for (const auto& r : rows_) {
    // Rows may differ in length; the longest one sets the number of columns.
    if (widths.size() < r.size()) widths.resize(r.size(), 0);
    for (std::size_t i = 0; i < r.size(); ++i) {
      widths[i] = std::max(widths[i], r[i].size());
    }
  }
  return widths;
}

// Greedy, left to right: a block takes the key columns and then every
// further column while the line still fits; a column too wide even beside
// the keys alone still gets a block of its own rather than being lost.
std::vector<std::vector<std::size_t>> text_table::blocks(
    const std::vector<std::size_t>& widths, std::size_t width) const {
  // A table may have fewer columns than keys; the cap keeps the indices within `widths`.
  const std::size_t keys = std::min(keys_, widths.size());
  std::size_t key_width = 0;
  for (std::size_t i = 0; i < keys; ++i) key_width += widths[i] + (i ? 2 : 0);
  std::vector<std::vector<std::size_t>> result;
  std::vector<std::size_t> block;
  std::size_t used = 0;
  for (std::size_t i = keys; i < widths.size(); ++i) {
    // With a key of width 6, three columns of 5 and a width of 20, the line grows to 13 and then
    // 20; the third column would make 27, so it opens a second block behind the key.
    if (!block.empty() && used + 2 + widths[i] > width && block.size() > keys) {
      result.push_back(block);
      block.clear();
    }
    if (block.empty()) {
      for (std::size_t k = 0; k < keys; ++k) block.push_back(k);
      used = key_width;
    }
    block.push_back(i);
    // The gap of two is left out only for the first column of a block without keys.
    used += (block.size() > 1 ? 2 : 0) + widths[i];
  }
  // Reached when there are no columns beyond the keys, which then form the only block.
  if (block.empty()) {
    for (std::size_t k = 0; k < keys; ++k) block.push_back(k);
  }
  result.push_back(block);
  return result;
}

void text_table::print_block(std::ostream& out,
                             const std::vector<std::size_t>& columns,
                             const std::vector<std::size_t>& widths) const {
  for (const auto& r : rows_) {
    std::string line;
    for (std::size_t n = 0; n < columns.size(); ++n) {
      const std::size_t i = columns[n];
      const std::string cell = i < r.size() ? r[i] : std::string();
      // Cannot go below zero, since the width is the largest cell of this column over the same
      // rows.
      const std::string pad(widths[i] - cell.size(), ' ');
      if (n > 0) line += "  ";
      // `i` is the column's index in the whole table, not its place in the block, so alignment
      // carries over into later blocks.
      const bool left = i == 0 || (i < left_.size() && left_[i]);
      line += left ? cell + pad : pad + cell;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out << line << '\n';
  }
}

void text_table::print(std::ostream& out, std::size_t width) const {
  const std::vector<std::size_t> widths = column_widths();
  // Rows without any cells would otherwise come out as blank lines.
  if (widths.empty()) return;
  bool first = true;
  for (const std::vector<std::size_t>& columns : blocks(widths, width)) {
    if (!first) out << '\n';
    first = false;
    print_block(out, columns, widths);
  }
}

// The first line starts without the indent, later ones with it, and the indent counts towards
// `width`. With width 7 and an indent of two, "aaa bbb ccc" becomes "aaa bbb" and "  ccc". The
// result ends in a newline.
std::string wrapped_text(std::string_view text, std::size_t width,
                    std::string_view indent) {
  std::string result, line;
  bool line_has_word = false;
  const auto end_line = [&] {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    result += line + '\n';
    line = std::string(indent);
    line_has_word = false;
  };
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t stop = text.find_first_of(" \n", at);
    const std::string_view word =
        text.substr(at, stop == std::string_view::npos ? text.npos : stop - at);
    if (!word.empty()) {
      // A line without a word is never ended here, so a word longer than `width` gets a line of
      // its own, unbroken.
      if (line_has_word && line.size() + 1 + word.size() > width) end_line();
      if (line_has_word) line += ' ';
      line += word;
      line_has_word = true;
    }
    if (stop == std::string_view::npos) break;
    // Ends the line even when it holds no word, which keeps blank lines between paragraphs.
    if (text[stop] == '\n') end_line();
    at = stop + 1;
  }
  // A text that ends in a newline gets no extra line, while an empty text still gives one.
  if (line_has_word || result.empty()) end_line();
  return result;
}

std::string hanging_text(std::string_view label, std::size_t label_width,
                         std::string_view text, std::size_t width) {
  std::string first(label);
  // A label that fills its column pushes the text right, so that one blank still parts them.
  first.resize(std::max(label_width, first.size() + 1), ' ');
  // Room for twenty characters at least, however narrow the width.
  const std::size_t room =
      width > first.size() + 20 ? width - first.size() : 20;
  const std::string lines = wrapped_text(text, room);
  std::string result;
  std::size_t at = 0;
  while (at < lines.size()) {
    // Always found, because wrapped_text ends its last line with a newline too.
    const std::size_t end = lines.find('\n', at);
    result += (at == 0 ? first : std::string(first.size(), ' ')) +
              lines.substr(at, end - at + 1);
    at = end + 1;
  }
  return result;
}

}  // namespace parsum
