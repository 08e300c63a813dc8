#ifndef PARSUM_SWEEP_FILE_SWEEP_FILE_H_
#define PARSUM_SWEEP_FILE_SWEEP_FILE_H_

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parsum/machine/caches.h"
#include "parsum/machine/context.h"

namespace parsum {

// A sweep's JSON (parsum-sweep --format json) read back as one record:
// each field as the sweep wrote it, in the types it was written from
// (machine_context, the plan's settings, each cell's raw rounds and each
// point's), under the field names of schema.h. The file is outside input:
// the reader checks every field it takes, refuses the first thing that is
// wrong in one line, and reads within stated limits whatever the bytes
// are.
//
// Two readings: `compared`, what compare and ab pair (the rounds, the
// context that tells machines apart), and `whole`, which adds what drawing
// and the page need (the plan, the start series, the caches, the counter
// figures). A field that `whole` reads and `compared` does not is not
// looked at by `compared`: compare takes a file whose drawing fields are
// wrong, which plot and report refuse.

inline constexpr double kAbsentFigure =
    std::numeric_limits<double>::quiet_NaN();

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
  // Read as a whole only: the start references, empty where the sweep
  // measured none, else as long as `reference`.
  std::vector<double> thread_start, caller_start, barrier_start;
};

// One point's counter figures (read as a whole only).
struct sweep_file_counters {
  // Parallel to counter_metrics(): each metric's figure under its name,
  // NaN where the file has null or nothing.
  std::vector<double> metrics;
  double overhead = kAbsentFigure;  // counting_overhead's median
  // counters_disturbed as written; -1 in files older than the field.
  int disturbed = -1;
  int includes_spinning = -1;  // counts_include_spinning, -1 if absent

  // The figure of the metric named `name`; NaN where absent or unknown.
  double metric(std::string_view name) const;
};

// A fixed cost timed directly on the probe size (cost_model.kernels[]),
// in seconds. The probe's points stay out of the file, so a saved run's
// cost table takes these as written rather than from its rounds.
struct sweep_file_direct_cost {
  std::string kernel;
  std::uint32_t threads = 0;
  double median = 0.0, low = 0.0, high = 0.0;
  double confidence = 0.0;  // 0 where the file has none
  bool agrees = false;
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
  // It left its cell's rounds once its lessons were decided there
  // ("left_decided"); false when the file does not say.
  bool left_decided = false;
  // Read as a whole only: the design skeleton's seconds, round by round
  // beside `seconds` (empty for a kernel without one), and the figures.
  std::vector<double> skeleton = {};
  sweep_file_counters counters = {};
};

// The plan the sweep ran, as its settings state it (read as a whole only;
// a setting the file lacks keeps the plan's default).
struct sweep_file_settings {
  std::vector<std::string> kernels;  // in run order
  std::vector<std::uint32_t> threads;
  std::vector<std::uint64_t> sizes;  // elements
  std::string pin;
  std::optional<std::uint32_t> repetitions;  // min_repetitions
  std::optional<std::uint32_t> warmup;
  std::optional<double> precision_percent;
  std::optional<double> max_seconds;  // max_seconds_per_count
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

  // Read as a whole only.
  machine_context machine;  // context, each member the file has
  sweep_file_settings settings;
  cache_sizes caches;  // cost_model.caches; 0 where the file has none
  // cost_model.caches.llc_total_bytes: the L3 each thread count filled.
  std::vector<std::pair<std::uint32_t, std::uint64_t>> llc_total_bytes;
  std::vector<sweep_file_direct_cost> direct_costs;
  // The counters block: whether the sweep counted, and with what.
  bool counted = false;
  std::string pmu, scope;
};

// The reading's bounds. A sweep of every size from 2^10 to 2^28 at every
// count on 15 CPUs writes a few MB and nests five deep.
struct sweep_file_limits {
  std::uint64_t max_bytes = std::uint64_t{64} << 20;
  int max_depth = 32;                              // arrays and objects
  std::size_t max_string = std::size_t{64} << 10;  // bytes, keys too
};

enum class sweep_file_parts { compared, whole };

struct sweep_file_reading {
  sweep_file_parts parts = sweep_file_parts::compared;
  sweep_file_limits limits = {};
};

// The versions of the JSON this reader understands.
bool schema_version_readable(int version);

// Parses a sweep's JSON from memory (what the fuzzer drives) into `file`.
// Returns false with one line in `error`, without the file's name, at the
// first thing that is wrong. Without `reading`: compare's part, within the
// default limits.
[[nodiscard]] bool parse_sweep_file(std::string_view text,
                                    const sweep_file_reading& reading,
                                    sweep_file& file, std::string& error);
[[nodiscard]] bool parse_sweep_file(std::string_view text, sweep_file& file,
                                    std::string& error);

// Reads and parses the file at `path`. Only a regular file is read (a
// directory, a FIFO, /dev/zero are refused before a byte is read, and
// opening never waits for a writer), and never more than max_bytes + 1.
[[nodiscard]] bool read_sweep_file(const std::string& path,
                                   const sweep_file_reading& reading,
                                   sweep_file& file, std::string& error);
[[nodiscard]] bool read_sweep_file(const std::string& path, sweep_file& file,
                                   std::string& error);

// False in a build without nlohmann-json, where the readers above refuse
// every input and say so.
bool sweep_file_reader_available();

}  // namespace parsum

#endif  // PARSUM_SWEEP_FILE_SWEEP_FILE_H_
