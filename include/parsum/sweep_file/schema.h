#ifndef PARSUM_SWEEP_FILE_SCHEMA_H_
#define PARSUM_SWEEP_FILE_SCHEMA_H_

// Header only: the sweep file's version and the names of the fields that
// its writer (sweep/output) and its reader (sweep_file.h) both use, so
// that the two cannot spell a field differently. A name not listed here is
// written only; the counter metrics' names are counter_metrics()'.

namespace parsum {

// Bumped whenever a field of the JSON changes meaning or goes away, so
// that a reader can refuse a file it does not understand.
inline constexpr int kSchemaVersion = 2;

namespace sweep_key {

inline constexpr const char* kSchemaVersion = "schema_version";
inline constexpr const char* kContext = "context";
inline constexpr const char* kSettings = "settings";
inline constexpr const char* kCounts = "counts";
inline constexpr const char* kPoints = "points";
inline constexpr const char* kCounters = "counters";
inline constexpr const char* kCostModel = "cost_model";
// cost_model.kernels[] (with kernel, threads): the directly timed fixed
// cost, from the probe size, whose points the file leaves out.
inline constexpr const char* kDirectFixedCostUs = "direct_fixed_cost_us";
inline constexpr const char* kFixedCostAgrees = "fixed_cost_agrees";

// context: those with a member in machine_context, and the run's steal.
inline constexpr const char* kDate = "date";
inline constexpr const char* kVersion = "version";
inline constexpr const char* kCpu = "cpu";
inline constexpr const char* kLogicalCpus = "logical_cpus";
inline constexpr const char* kAffinityMask = "affinity_mask";
inline constexpr const char* kCaches = "caches";
inline constexpr const char* kMemoryTotalBytes = "memory_total_bytes";
inline constexpr const char* kMemoryAvailableBytes = "memory_available_bytes";
inline constexpr const char* kTransparentHugepages = "transparent_hugepages";
inline constexpr const char* kKernelRelease = "kernel_release";
inline constexpr const char* kCompiler = "compiler";
inline constexpr const char* kBuildType = "build_type";
inline constexpr const char* kBuildFlags = "build_flags";
inline constexpr const char* kArch = "arch";
inline constexpr const char* kVectorExtension = "vector_extension";
inline constexpr const char* kOpenmp = "openmp";
inline constexpr const char* kHostSteal = "host_steal";
inline constexpr const char* kStealShare = "steal_share";

// settings
inline constexpr const char* kElements = "elements";
inline constexpr const char* kBytes = "bytes";
inline constexpr const char* kSizes = "sizes";
inline constexpr const char* kThreads = "threads";
inline constexpr const char* kKernels = "kernels";
inline constexpr const char* kMinRepetitions = "min_repetitions";
inline constexpr const char* kPrecisionPercent = "precision_percent";
inline constexpr const char* kMaxSecondsPerCount = "max_seconds_per_count";
inline constexpr const char* kWarmup = "warmup";
inline constexpr const char* kPin = "pin";

// counts[] (with threads, elements, steal_share)
inline constexpr const char* kCpus = "cpus";
inline constexpr const char* kReferenceSeconds = "reference_seconds";
inline constexpr const char* kStaticReferenceSeconds =
    "static_reference_seconds";
inline constexpr const char* kBaselineSeconds = "baseline_seconds";
inline constexpr const char* kThreadStartSeconds = "thread_start_seconds";
inline constexpr const char* kCallerStartSeconds = "caller_start_seconds";
inline constexpr const char* kBarrierStartSeconds = "barrier_start_seconds";

// points[] (with threads, elements)
inline constexpr const char* kKernel = "kernel";
inline constexpr const char* kRegime = "regime";
inline constexpr const char* kSeconds = "seconds";
inline constexpr const char* kSkeletonSeconds = "skeleton_seconds";
inline constexpr const char* kLeftDecided = "left_decided";
inline constexpr const char* kCountingOverhead = "counting_overhead";
inline constexpr const char* kCountersDisturbed = "counters_disturbed";
inline constexpr const char* kCountsIncludeSpinning = "counts_include_spinning";

// counters {}
inline constexpr const char* kCounting = "counting";
inline constexpr const char* kScope = "scope";
inline constexpr const char* kPmu = "pmu";

// cost_model.caches {}
inline constexpr const char* kL1dBytes = "l1d_bytes";
inline constexpr const char* kL2Bytes = "l2_bytes";
inline constexpr const char* kL3Bytes = "l3_bytes";
inline constexpr const char* kLlcTotalBytes = "llc_total_bytes";

}  // namespace sweep_key
}  // namespace parsum

#endif  // PARSUM_SWEEP_FILE_SCHEMA_H_
