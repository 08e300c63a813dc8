#ifndef PARSUM_SWEEP_FILE_SAVED_SWEEP_H_
#define PARSUM_SWEEP_FILE_SAVED_SWEEP_H_

#include <list>
#include <string>
#include <string_view>
#include <vector>

#include "parsum/sweep/analysis/outcome.h"
#include "parsum/sweep_file/sweep_file.h"

namespace parsum {

// A sweep's JSON (parsum-sweep --format json) read as a whole and analysed
// again from its raw rounds, as the sweep analysed them: `outcome` is what
// the sweep drew its plots from, so a plot drawn from it is the plot the
// sweep would have drawn. What the file cannot give back (the per-round
// event counts, the machine's topology) is not in it: the counter figures
// come as the file states them, in `file`, and each cell's L3 in use as
// the file recorded it. `plot` and `report` both read a sweep this way.
//
// Holds the names its outcome points into: moved, never copied.
struct saved_sweep {
  saved_sweep() = default;
  saved_sweep(const saved_sweep&) = delete;
  saved_sweep& operator=(const saved_sweep&) = delete;
  saved_sweep(saved_sweep&&) = default;
  saved_sweep& operator=(saved_sweep&&) = default;

  std::string path;  // as given
  sweep_file file;
  sweep_outcome outcome;
  // One line naming the machine the file was measured on: its CPU, CPU
  // count, PMU (when it counted) and date.
  std::string machine;
  // Kernels this build does not know (a file from a build with TBB read
  // in one without): the outcome's names point here.
  std::list<std::string> foreign_names;
};

// Reads and analyses the file at `path`; false with one line in `error`
// (without the path) when the reader refuses it or it holds nothing to
// draw.
[[nodiscard]] bool load_saved_sweep(const std::string& path, saved_sweep& out,
                                    std::string& error);

// The same from a document in memory (what the fuzzer drives), within
// `limits`; `name` stands for the path in titles.
[[nodiscard]] bool saved_sweep_from_text(std::string_view text,
                                         const std::string& name,
                                         const sweep_file_limits& limits,
                                         saved_sweep& out, std::string& error);

}  // namespace parsum

#endif  // PARSUM_SWEEP_FILE_SAVED_SWEEP_H_
