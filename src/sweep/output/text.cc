/*
 * Maps a pin mode to its lowercase word for the writers, falling back to "none" for other values.
 */
#include "parsum/common/text.h"
#include "parsum/sweep/output/output.h"
#include "sweep/output/text.h"

namespace parsum {

const char* pin_name(pin_mode mode) {
  switch (mode) {
    case pin_mode::cores:
      return "cores";
    case pin_mode::spread:
      return "spread";
    case pin_mode::none:
      return "none";
  }
  return "none";
}

}  // namespace parsum
