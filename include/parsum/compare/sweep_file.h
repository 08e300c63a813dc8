#ifndef PARSUM_COMPARE_SWEEP_FILE_H_
#define PARSUM_COMPARE_SWEEP_FILE_H_

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parsum {

// What `parsum-sweep compare` needs of a sweep's JSON (parsum-sweep
// --format json): the raw per-round samples of every point and of the
// references timed in the same rounds, and the context to tell machines
// apart. The file is outside input: the reader checks every field it
// takes, refuses the first thing that is wrong in one line, and reads
// within stated limits whatever the bytes are.

// The series one (threads, elements) cell timed in its rounds; round r of
// every point of the cell ran in round r of these.
struct sweep_file_count {
  std::uint32_t threads = 0;
  std::uint64_t elements = 0;
  std::vector<double> reference;         // the read ceiling, s per call
  std::vector<double> static_reference;  // the static-division read
  std::vector<double> baseline;          // the sequential sum
  // The host's steal over the cell's rounds as a share of its CPUs' time
  // (steal_share), and those CPUs; absent from older files: not known.
  double steal_share = 0.0;
  bool steal_known = false;
  std::vector<int> cpus;  // empty: unpinned, or not in the file
};

struct sweep_file_point {
  std::string kernel;  // letters, digits and _.+- only, so it prints safely
  std::uint32_t threads = 0;
  std::uint64_t elements = 0;
  std::vector<double> seconds;  // per call, per counted round; all > 0
  std::size_t count = 0;        // index of its cell in sweep_file::counts
  // Where its data lived ("regime"): only from memory is a reference a
  // bound on the kernel. False when the file does not say.
  bool in_memory = false;
};

struct sweep_file {
  int schema_version = 0;
  // Every member of the file's context and settings that can tell two
  // runs apart, in file order: "cpu" -> "AMD EPYC", "settings.warmup" ->
  // "1". Strings as they are, other values as compact JSON. The date and
  // the free memory, which differ between any two runs, are left out, and
  // so are the settings that pairing reports (kernels, threads, sizes).
  std::vector<std::pair<std::string, std::string>> context;
  std::vector<sweep_file_count> counts;
  std::vector<sweep_file_point> points;  // no two with one key
  // The whole run's steal (context.host_steal), kept out of `context`:
  // it differs between any two runs, and compare judges it by its size.
  double steal_share = 0.0;
  bool steal_known = false;
  std::vector<int> steal_cpus;  // empty: every CPU
};

// The reading's bounds. A sweep of every size from 2^10 to 2^28 at every
// count on 15 CPUs writes a few MB and nests five deep.
struct sweep_file_limits {
  std::uint64_t max_bytes = std::uint64_t{64} << 20;
  int max_depth = 32;                            // arrays and objects
  std::size_t max_string = std::size_t{64} << 10;  // bytes, keys too
};

// The versions of the JSON this reader understands.
bool schema_version_readable(int version);

// Parses a sweep's JSON from memory (what the fuzzer drives) into `file`.
// Returns false with one line in `error`, without the file's name, at the
// first thing that is wrong.
bool parse_sweep_file(std::string_view text, sweep_file& file,
                      std::string& error, const sweep_file_limits& limits = {});

// Reads and parses the file at `path`. Only a regular file is read (a
// directory, a FIFO, /dev/zero are refused before a byte is read, and
// opening never waits for a writer), and never more than max_bytes + 1.
bool read_sweep_file(const std::string& path, sweep_file& file,
                     std::string& error, const sweep_file_limits& limits = {});

// False in a build without nlohmann-json, where both of the above refuse
// every input and say so.
bool sweep_file_reader_available();

// What drawing a saved sweep's plots again needs of its JSON beyond what
// compare reads (above): the plan the sweep ran, the start
// references and CPUs of each cell, the caches, and the counter figures of
// each point. Read by the same reader, under the same limits and with the
// same refusals: a field that is present and wrong refuses the file; a
// field this reader does not need may be missing, and so may every
// counter field of a sweep run without --counters.

inline constexpr double kAbsentFigure = std::numeric_limits<double>::quiet_NaN();

// One point's counter figures, NaN where the file has null or nothing.
struct sweep_file_counters {
  double instructions_per_element = kAbsentFigure;
  double ipc = kAbsentFigure;
  double cycles_per_element = kAbsentFigure;
  double l1d_misses_per_line = kAbsentFigure;
  double transfers_per_line = kAbsentFigure;
  double overhead = kAbsentFigure;  // counting_overhead's median
  // counters_disturbed as written; -1 in files older than the field.
  int disturbed = -1;
  int includes_spinning = -1;  // counts_include_spinning, -1 if absent
};

struct sweep_file_drawing {
  std::string cpu;   // context.cpu
  std::string date;  // context.date, as written
  std::uint32_t logical_cpus = 0;
  std::string pin;                    // settings.pin
  std::vector<std::string> kernels;   // settings.kernels, in run order
  std::vector<std::uint32_t> threads;  // settings.threads
  std::vector<std::uint64_t> sizes;    // settings.sizes, elements
  // cost_model.caches; 0 where the file has none.
  std::uint64_t l1d_bytes = 0, l2_bytes = 0, l3_bytes = 0;
  // cost_model.caches.llc_total_bytes: the L3 each thread count filled.
  std::vector<std::pair<std::uint32_t, std::uint64_t>> llc_total_bytes;
  // Parallel to sweep_file::counts; empty series where not measured.
  struct count_extra {
    std::vector<double> thread_start, caller_start, barrier_start;
    std::vector<int> cpus;
  };
  std::vector<count_extra> counts;
  // The counters block: whether the sweep counted, and with what.
  bool counted = false;
  std::string pmu, scope;
  // Parallel to sweep_file::points.
  std::vector<sweep_file_counters> points;
  // Parallel to sweep_file::points: each point's design skeleton seconds,
  // round by round; empty for a kernel without one.
  std::vector<std::vector<double>> skeletons;
};

// parse_sweep_file, and the drawing's part of the same document.
bool parse_saved_sweep(std::string_view text, sweep_file& file,
                       sweep_file_drawing& drawing, std::string& error,
                       const sweep_file_limits& limits = {});

// read_sweep_file's checks of the path, then parse_saved_sweep.
bool read_saved_sweep(const std::string& path, sweep_file& file,
                      sweep_file_drawing& drawing, std::string& error,
                      const sweep_file_limits& limits = {});

}  // namespace parsum

#endif  // PARSUM_COMPARE_SWEEP_FILE_H_
