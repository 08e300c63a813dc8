#ifndef PARSUM_MACHINE_CACHE_ENTRIES_H_
#define PARSUM_MACHINE_CACHE_ENTRIES_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace parsum {

// One readable cache of one CPU, as sysfs lists it.
struct cache_entry {
  int index = 0;  // of indexK
  int level = 0;
  std::string type;       // "Data", "Instruction", "Unified"
  std::string size_text;  // "32K", as sysfs writes it
  std::uint64_t bytes = 0;
  std::filesystem::path dir;
  bool holds_data() const { return type != "Instruction"; }
};

// The readable index* entries of one CPU's cache directory, by index.
std::vector<cache_entry> cache_entries(const std::filesystem::path& cache_dir);

}  // namespace parsum

#endif  // PARSUM_MACHINE_CACHE_ENTRIES_H_
