/*
 * Gathers facts about the processor, memory, kernel, build and OpenMP environment, and formats
 * them as text. read_machine reads topology and caches first, because the context takes its cache
 * text from the one and its affinity mask from the other; describe then prints a filled context.
 * Most text that cannot be read becomes "unknown" and a missing memory figure becomes 0, so
 * gathering goes on without it.
 */
#include "parsum/machine/context.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#ifndef PARSUM_BUILD_FLAGS
// These fallbacks keep the code compiling when the build passes no definitions.
#define PARSUM_BUILD_FLAGS "unknown"
#endif
#ifndef PARSUM_VERSION
#define PARSUM_VERSION "unknown"
#endif
#ifndef PARSUM_BUILD_TYPE
#define PARSUM_BUILD_TYPE "unknown"
#endif
#ifndef PARSUM_ARCH
#define PARSUM_ARCH "unknown"
#endif

namespace parsum {
namespace {

// The value after "key:" on the first line of `path` that starts with key.
std::string field_of(const char* path, const std::string& key) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    // This is a prefix match, so a key must not also begin an earlier, longer field name.
    if (line.compare(0, key.size(), key) == 0) {
      // The colon is searched for because /proc/cpuinfo puts a tab before it: "model name\t: X"
      // gives "X".
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      const auto start = line.find_first_not_of(" \t", colon + 1);
      return start == std::string::npos ? "" : line.substr(start);
    }
  }
  return "";
}

// A /proc/meminfo field in KiB, or 0 when it is missing.
std::uint64_t kib_field(const std::string& key) {
  const std::string value = field_of("/proc/meminfo", key);
  // strtoull stops at the blank before the unit: "16384 kB" gives 16384.
  return value.empty() ? 0 : std::strtoull(value.c_str(), nullptr, 10);
}

}  // namespace

// Tested from widest to narrowest, since a compiler that defines a wider macro defines the
// narrower ones too. The answer describes the instruction set compiled for, not the CPU the
// program runs on.
const char* compiled_vector_extension() {
#if defined(__AVX512F__)
  return "AVX-512F";
#elif defined(__AVX2__)
  return "AVX2";
#elif defined(__AVX__)
  return "AVX";
#elif defined(__SSE4_2__)
  return "SSE4.2";
#elif defined(__SSE2__)
  return "SSE2";
#else
  return "none";
#endif
}

// Does not fill affinity_mask; read_machine adds it afterwards from the topology.
machine_context read_machine_context(const cache_sizes& caches) {
  machine_context c;
  char date[32];
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  // The result takes 20 characters and a terminator, which fits the 32 bytes.
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", &utc);
  c.date_utc = date;
  c.version = PARSUM_VERSION;
  c.cpu_model = field_of("/proc/cpuinfo", "model name");
  if (c.cpu_model.empty()) c.cpu_model = "unknown";
  c.logical_cpus = std::thread::hardware_concurrency();
  c.caches = caches.description;
  c.memory_total_bytes = kib_field("MemTotal") * 1024;
  c.memory_available_bytes = kib_field("MemAvailable") * 1024;
  // "always [madvise] never": the brackets mark the mode in force.
  std::ifstream thp("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  std::getline(thp, modes);
  const auto open = modes.find('['), close = modes.find(']');
  // For "always [madvise] never", open is 7 and close is 15, so 7 characters are taken. An
  // unreadable file leaves modes empty and gives "unknown".
  c.transparent_hugepages = open != std::string::npos && close > open
                                ? modes.substr(open + 1, close - open - 1)
                                : "unknown";
  utsname uts{};
  c.kernel_release = uname(&uts) == 0 ? uts.release : "unknown";
  c.compiler = __VERSION__;
  c.build_type = PARSUM_BUILD_TYPE;
  c.build_flags = PARSUM_BUILD_FLAGS;
  c.arch = PARSUM_ARCH;
  c.vector_extension = compiled_vector_extension();
  // Only variables that are set are recorded; one set to an empty value counts as set.
  for (const char* name :
       {"OMP_NUM_THREADS", "OMP_PROC_BIND", "OMP_PLACES", "OMP_WAIT_POLICY",
        "OMP_DYNAMIC", "GOMP_SPINCOUNT"}) {
    if (const char* value = std::getenv(name)) c.openmp.emplace_back(name, value);
  }
  return c;
}

std::string describe(const machine_context& c) {
  std::ostringstream text;
  // The shifts by 20 turn bytes into whole MiB, rounding down.
  text << "cpu: " << c.cpu_model << "\n"
       << "logical cpus: " << c.logical_cpus
       << ", in this process's affinity mask: " << c.affinity_mask.size()
       << " (" << cpu_list_text(c.affinity_mask) << ")\n"
       << "caches (per cpu 0): " << c.caches << "\n"
       << "memory: " << (c.memory_total_bytes >> 20) << " MiB total, "
       << (c.memory_available_bytes >> 20)
       << " MiB available; transparent huge pages: "
       << c.transparent_hugepages << "\n"
       << "kernel: " << c.kernel_release << "; compiler: " << c.compiler
       << ", " << c.build_type << " build, flags: " << c.build_flags << "\n"
       << "target: " << c.arch << ", widest vector extension compiled in: "
       << c.vector_extension << "\n";
  std::string openmp;
  for (const auto& [name, value] : c.openmp) {
    if (!openmp.empty()) openmp += ", ";
    openmp += name;
    openmp += '=';
    openmp += value;
  }
  text << "openmp: "
       << (openmp.empty() ? "no settings in the environment" : openmp) << "\n";
  return text.str();
}

// The build warnings are fixed at compile time; the OMP_PROC_BIND one depends on the environment
// at the time of the call.
std::vector<std::string> setting_warnings() {
  std::vector<std::string> warnings;
#ifndef NDEBUG
  warnings.push_back(
      "this is a debug build: its timings say little about the kernels; "
      "build with -DCMAKE_BUILD_TYPE=Release");
#endif
#ifdef PARSUM_SANITIZED
  warnings.push_back("this build runs under sanitizers: timings are slowed");
#endif
  if (std::getenv("OMP_PROC_BIND") != nullptr) {
    warnings.push_back(
        "OMP_PROC_BIND is set: it pins the initial thread to one CPU, and "
        "the thread-library kernels' workers inherit that mask");
  }
  return warnings;
}

// Read afresh on each call, unlike the figure stored in a machine_context; 0 means the field was
// missing.
std::uint64_t available_memory_bytes() {
  return kib_field("MemAvailable") * 1024;
}

machine read_machine() {
  machine m;
  m.topology = read_topology();
  m.caches = read_cache_sizes();
  m.context = read_machine_context(m.caches);
  // describe prints the size of this list as the number of CPUs in the mask, so the topology must
  // hold one entry per usable CPU.
  for (const cpu_info& c : m.topology) m.context.affinity_mask.push_back(c.cpu);
  return m;
}

std::string host_name() {
  char name[256] = {};
  // gethostname need not terminate a truncated name; the zero-filled buffer and the withheld last
  // byte guarantee an end.
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

}  // namespace parsum
