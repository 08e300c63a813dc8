#include "parsum/sweep_file/sweep_file.h"

// The reader of a build without nlohmann-json: present, so that the
// programs link and say what is missing, and refusing every input.

namespace parsum {

bool parse_sweep_file(std::string_view, const sweep_file_reading&, sweep_file&,
                      std::string& error) {
  error =
      "cannot be read: this build has no JSON reader (install "
      "nlohmann-json3-dev and configure again)";
  return false;
}

bool sweep_file_reader_available() { return false; }

}  // namespace parsum
