#include "parsum/common/diagnostics.h"

#include <streambuf>
#include <string>
#include <string_view>

#include "parsum/common/text_table.h"

namespace parsum {
namespace {

std::size_t g_width = 0;

void write_marked(std::ostream& err, std::string_view mark,
                  std::string_view line) {
  if (line.empty()) return;
  if (g_width == 0) {
    err << mark << line << "\n";
    return;
  }
  err << wrapped_text(std::string(mark) + std::string(line), g_width, "  ");
}

}  // namespace

// Holds a line until its newline, then writes it wrapped to the buffer it
// stands in for; at a flush, a line redrawn in place ('\r' first) goes out
// as it is, and any other part of a line waits for the rest of it.
class wrapped_lines::buffer : public std::streambuf {
 public:
  buffer(std::streambuf* to, std::size_t columns) : to_(to), columns_(columns) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return sync() == 0 ? 0 : c;
    const char ch = traits_type::to_char_type(c);
    line_ += ch;
    if (ch == '\n') write_line();
    return c;
  }
 public:
  // What is left when the program ends goes out as it is.
  void finish() {
    to_->sputn(line_.data(), static_cast<std::streamsize>(line_.size()));
    line_.clear();
    to_->pubsync();
  }

 protected:
  int sync() override {
    if (!line_.empty() && line_.front() == '\r') {
      to_->sputn(line_.data(), static_cast<std::streamsize>(line_.size()));
      line_.clear();
    }
    return to_->pubsync();
  }

 private:
  void write_line() {
    const std::string_view text(line_.data(), line_.size() - 1);
    const std::string out =
        text.find('\r') != std::string_view::npos || text.size() <= columns_
            ? line_
            : wrapped_text(text, columns_, "  ");
    to_->sputn(out.data(), static_cast<std::streamsize>(out.size()));
    line_.clear();
  }

  std::streambuf* to_;
  std::size_t columns_;
  std::string line_;
};

wrapped_lines::wrapped_lines(std::ostream& stream, std::size_t columns)
    : stream_(stream), original_(stream.rdbuf()) {
  if (columns == 0) return;
  wrapping_ = std::make_unique<buffer>(original_, columns);
  stream_.rdbuf(wrapping_.get());
}

wrapped_lines::~wrapped_lines() {
  if (!wrapping_) return;
  stream_.flush();
  wrapping_->finish();
  stream_.rdbuf(original_);
}

void set_diagnostics_width(std::size_t columns) { g_width = columns; }

std::size_t diagnostics_width() { return g_width; }

void write_warning(std::ostream& err, std::string_view line) {
  write_marked(err, "warning: ", line);
}

void write_warnings(std::ostream& err, std::span<const std::string> lines) {
  for (const std::string& line : lines) write_warning(err, line);
}

void write_note(std::ostream& err, std::string_view line) {
  write_marked(err, "note: ", line);
}

}  // namespace parsum
