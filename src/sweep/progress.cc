#include "parsum/sweep/progress.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>

namespace parsum {
std::string fit_to_width(const std::string& text, std::size_t width) {
  std::size_t columns = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A byte that does not continue a UTF-8 sequence starts a column.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (++columns > width) {
      // Cut back to make room for "...", at a code-point boundary.
      std::size_t keep = 0, kept_columns = 0;
      const std::size_t room = width >= 3 ? width - 3 : 0;
      while (keep < text.size() && kept_columns < room) {
        ++keep;
        while (keep < text.size() &&
               (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) {
          ++keep;
        }
        ++kept_columns;
      }
      return text.substr(0, keep) + std::string("...").substr(0, width - room);
    }
  }
  return text;
}

std::string progress_line(const sweep_position& where, std::size_t width) {
  std::ostringstream line;
  line << "[" << where.thread_index + 1 << "/" << where.thread_counts << "] "
       << where.name << ", " << where.threads
       << (where.threads == 1 ? " thread, " : " threads, ");
  if (where.sizes > 1) {
    line << where.elements << " elements (" << where.size_index + 1 << "/"
         << where.sizes << "), ";
  }
  if (where.counting) {
    line << "counting " << where.round << "/" << where.min_rounds;
  } else if (where.warmup && where.round == 0) {
    line << "calibrating";
  } else if (where.warmup) {
    line << "warm-up " << where.round;
  } else {
    line << "round " << where.round;
    if (where.round <= where.min_rounds) line << "/" << where.min_rounds;
    line << ", " << where.active_kernels
         << (where.active_kernels == 1 ? " kernel" : " kernels") << " going";
  }
  // Whole seconds, rounded up and never 0: a run with work left is never
  // said to have none.
  if (where.seconds_left >= 0.0) {
    line << ", about "
         << std::max(1L, static_cast<long>(std::ceil(where.seconds_left)))
         << " s left";
  }
  return fit_to_width(line.str(), width);
}

}  // namespace parsum
