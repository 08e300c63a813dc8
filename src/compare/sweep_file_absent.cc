#include "parsum/compare/sweep_file.h"

// The reader of a build without nlohmann-json: present, so that the
// program links and says what is missing, and refusing every input.

namespace parsum {

sweep_file_result parse_sweep_file(std::string_view, const sweep_file_limits&) {
  return {std::nullopt,
          "cannot be read: this build has no JSON reader (install "
          "nlohmann-json3-dev and configure again)"};
}

bool sweep_file_reader_available() { return false; }

}  // namespace parsum
