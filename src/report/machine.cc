/*
 * Describes the host and the build, and warns of settings that distort timings. machine_context
 * gathers its text from /proc, sysconf, the affinity mask, compile-time macros and the
 * environment, and puts placeholders such as "unknown" or "?" for a missing processor name or
 * cache size. field_of does the /proc lookups, for available_memory_bytes too.
 */
#include "parsum/report/machine.h"

#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#ifndef PARSUM_BUILD_FLAGS
#define PARSUM_BUILD_FLAGS "unknown"
#endif
#ifndef PARSUM_BUILD_TYPE
#define PARSUM_BUILD_TYPE "unknown"
#endif

namespace parsum {
namespace {

// The value after "key:" on the first line of `path` that starts with key.
std::string field_of(const char* path, const std::string& key) {
  // A file that cannot be opened yields no lines and so ends in the empty string, the same answer
  // as a missing key. /proc/cpuinfo can repeat a key for each processor; the first one wins.
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, key.size(), key) == 0) {
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      const auto start = line.find_first_not_of(" \t", colon + 1);
      return start == std::string::npos ? "" : line.substr(start);
    }
  }
  return "";
}

// The shifts round down: 32768 gives "32 KiB" and 1310720, which is 1.25 MiB, gives "1 MiB".
// sysconf returns 0 or -1 for a size it does not know, hence the "?".
std::string kib(long bytes) {
  if (bytes <= 0) return "?";
  return bytes >= (1 << 20) ? std::to_string(bytes >> 20) + " MiB"
                            : std::to_string(bytes >> 10) + " KiB";
}

}  // namespace

std::string machine_context() {
  std::ostringstream text;
  const std::string model = field_of("/proc/cpuinfo", "model name");
  cpu_set_t mask;
  CPU_ZERO(&mask);
  // The call can fail, for instance when the kernel's mask is larger than cpu_set_t; the text then
  // shows -1.
  const int allowed =
      sched_getaffinity(0, sizeof(mask), &mask) == 0 ? CPU_COUNT(&mask) : -1;
  text << "cpu: " << (model.empty() ? "unknown" : model) << "\n"
       << "logical cpus: " << std::thread::hardware_concurrency()
       << ", in this process's affinity mask: " << allowed << "\n"
       << "caches: L1d " << kib(sysconf(_SC_LEVEL1_DCACHE_SIZE)) << ", L2 "
       << kib(sysconf(_SC_LEVEL2_CACHE_SIZE)) << ", L3 "
       << kib(sysconf(_SC_LEVEL3_CACHE_SIZE)) << "\n"
       << "memory: " << field_of("/proc/meminfo", "MemTotal") << " total, "
       << field_of("/proc/meminfo", "MemAvailable") << " available\n"
       << "compiler: " << __VERSION__ << ", " << PARSUM_BUILD_TYPE << " build, "
       << "flags: " << PARSUM_BUILD_FLAGS << "\n";
  std::string openmp;
  for (const char* name :
       {"OMP_NUM_THREADS", "OMP_PROC_BIND", "OMP_PLACES", "OMP_WAIT_POLICY",
        "OMP_DYNAMIC", "GOMP_SPINCOUNT"}) {
    // A variable that is set but empty is still listed, as "NAME="; only unset ones are left out.
    if (const char* value = std::getenv(name)) {
      openmp += std::string(openmp.empty() ? "" : ", ") + name + "=" + value;
    }
  }
  text << "openmp: " << (openmp.empty() ? "no settings in the environment" : openmp)
       << "\n";
  return text.str();
}

std::vector<std::string> setting_warnings() {
  // The first two warnings are settled when this file is compiled, the last by the environment at
  // the time of the call.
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

std::uint64_t available_memory_bytes() {
  const std::string available = field_of("/proc/meminfo", "MemAvailable");
  if (available.empty()) return 0;
  // The field reads like "16000000 kB": strtoull stops at the space, and the factor turns
  // kibibytes into bytes, here 16384000000. A result of 0 stands for an unknown amount.
  return std::strtoull(available.c_str(), nullptr, 10) * 1024;
}

}  // namespace parsum
