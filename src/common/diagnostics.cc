#include "parsum/common/diagnostics.h"

namespace parsum {

void write_warning(std::ostream& err, std::string_view line) {
  if (!line.empty()) err << "warning: " << line << "\n";
}

void write_warnings(std::ostream& err, std::span<const std::string> lines) {
  for (const std::string& line : lines) write_warning(err, line);
}

void write_note(std::ostream& err, std::string_view line) {
  if (!line.empty()) err << "note: " << line << "\n";
}

}  // namespace parsum
