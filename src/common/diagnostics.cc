#include "parsum/common/diagnostics.h"

#include <string>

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
