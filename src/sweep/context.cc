/*
 * Describes the machine and the build as text, warns of settings that distort timings, and reports
 * the available memory. The facts come from /proc, sysfs, the scheduler, the environment and build
 * macros. The public functions share no state and read their run-time sources afresh on each call.
 * A fact that cannot be read becomes "unknown", a blank, -1 or 0 instead of an error.
 */
#include "parsum/sweep/context.h"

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
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    // A prefix match, so the key must be spelled out far enough: "Mem" would take whichever such
    // line comes first. /proc/cpuinfo repeats its fields for each CPU, and the first one is used.
    if (line.compare(0, key.size(), key) == 0) {
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      // Skips the padding after the colon but keeps the unit, as in "16384 kB". A missing file, a
      // missing key and a blank value all give an empty string.
      const auto start = line.find_first_not_of(" \t", colon + 1);
      return start == std::string::npos ? "" : line.substr(start);
    }
  }
  return "";
}

// The caches of CPU 0 as sysfs lists them ("L1d 32K, L1i 32K, L2 1024K,
// L3 32768K"). sysfs, not sysconf: under a hypervisor glibc's CPUID-based
// answer can be far off (320 MiB of L3 reported for a 32 MiB one).
std::string caches() {
  std::string text;
  for (int index = 0; index < 8; ++index) {
    const std::string dir = "/sys/devices/system/cpu/cpu0/cache/index" +
                            std::to_string(index) + "/";
    std::ifstream level_file(dir + "level"), type_file(dir + "type"),
        size_file(dir + "size");
    std::string level, type, size;
    if (!(level_file >> level) || !(type_file >> type) ||
        !(size_file >> size)) {
      break;
    }
    // A unified cache gets no letter, so level 2 reads L2, while a level 1 data cache reads L1d.
    const std::string suffix = type == "Data"          ? "d"
                               : type == "Instruction" ? "i"
                                                       : "";
    text += text.empty() ? "L" : ", L";
    text += level;
    text += suffix;
    text += ' ';
    text += size;
  }
  return text.empty() ? "unknown" : text;
}

}  // namespace

std::string machine_context() {
  std::ostringstream text;
  const std::string model = field_of("/proc/cpuinfo", "model name");
  cpu_set_t mask;
  CPU_ZERO(&mask);
  // Pid 0 means the calling thread, so a thread already pinned to one CPU would report 1. A failed
  // call is shown as -1.
  const int allowed =
      sched_getaffinity(0, sizeof(mask), &mask) == 0 ? CPU_COUNT(&mask) : -1;
  text << "cpu: " << (model.empty() ? "unknown" : model) << "\n"
       << "logical cpus: " << std::thread::hardware_concurrency()
       << ", in this process's affinity mask: " << allowed << "\n"
       << "caches (per cpu 0): " << caches() << "\n"
       << "memory: " << field_of("/proc/meminfo", "MemTotal") << " total, "
       << field_of("/proc/meminfo", "MemAvailable") << " available\n"
       << "compiler: " << __VERSION__ << ", " << PARSUM_BUILD_TYPE << " build, "
       << "flags: " << PARSUM_BUILD_FLAGS << "\n";
  std::string openmp;
  for (const char* name :
       {"OMP_NUM_THREADS", "OMP_PROC_BIND", "OMP_PLACES", "OMP_WAIT_POLICY",
        "OMP_DYNAMIC", "GOMP_SPINCOUNT"}) {
    // Only an unset variable gives null, so one that is set but empty is still listed, as NAME=.
    if (const char* value = std::getenv(name)) {
      openmp += std::string(openmp.empty() ? "" : ", ") + name + "=" + value;
    }
  }
  text << "openmp: "
       << (openmp.empty() ? "no settings in the environment" : openmp) << "\n";
  return text.str();
}

// The build warnings are fixed at compile time, while the environment is looked at on each call.
// An empty vector means there is nothing to report.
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

// 0 means that the amount could not be read, so a caller must not take it for a machine without
// free memory.
std::uint64_t available_memory_bytes() {
  const std::string available = field_of("/proc/meminfo", "MemAvailable");
  if (available.empty()) return 0;
  // strtoull stops at the space before the unit, and the kernel's kB is 1024 bytes: "16384 kB"
  // gives 16384 * 1024 = 16777216.
  return std::strtoull(available.c_str(), nullptr, 10) * 1024;
}

}  // namespace parsum
