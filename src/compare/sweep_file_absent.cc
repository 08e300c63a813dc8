#include "parsum/compare/sweep_file.h"

// The reader of a build without nlohmann-json: present, so that the
// program links and says what is missing, and refusing every input.

namespace parsum {

bool parse_sweep_file(std::string_view, sweep_file&, std::string& error,
                      const sweep_file_limits&) {
  error = "cannot be read: this build has no JSON reader (install "
          "nlohmann-json3-dev and configure again)";
  return false;
}

bool parse_saved_sweep(std::string_view text, sweep_file& file,
                       sweep_file_drawing&, std::string& error,
                       const sweep_file_limits& limits) {
  return parse_sweep_file(text, file, error, limits);
}

bool sweep_file_reader_available() { return false; }

}  // namespace parsum
