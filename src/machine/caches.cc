/*
 * Walks a CPU's sysfs cache directory, turns each indexK subdirectory with a readable level and
 * size into an entry, and sorts the entries by index. read_cache_sizes runs this walk for cpu0 and
 * folds the result into one line of description and the sizes of the first three levels.
 * Unreadable entries are skipped without a report, so a missing directory yields no entries and
 * leaves the sizes at their defaults.
 */
#include "parsum/machine/caches.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <string_view>

#include "machine/cache_entries.h"
#include "parsum/common/text.h"

namespace parsum {
namespace {

namespace fs = std::filesystem;

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
}

// "32K", "1024K", "32M" or plain bytes; nullopt when unreadable.
std::optional<std::uint64_t> parse_cache_size(std::string_view text) {
  text = trimmed(text);
  std::uint64_t scale = 1;
  if (!text.empty()) {
    switch (text.back()) {
      case 'K':
        scale = std::uint64_t{1} << 10;
        break;
      case 'M':
        scale = std::uint64_t{1} << 20;
        break;
      case 'G':
        scale = std::uint64_t{1} << 30;
        break;
      default:
        break;
    }
    if (scale != 1) text.remove_suffix(1);
  }
  std::uint64_t n = 0;
  // from_chars stops at the first non-digit and still succeeds, so "32X" would pass as 32 without
  // this check. It also rejects the empty text left by a bare "K".
  if (!all_digits(text)) return std::nullopt;
  const auto [next, ec] =
      std::from_chars(text.data(), text.data() + text.size(), n);
  // Dividing the limit keeps the check itself from wrapping: with K, n may be at most 2^54 - 1.
  if (ec != std::errc() ||
      n > std::numeric_limits<std::uint64_t>::max() / scale) {
    return std::nullopt;
  }
  return n * scale;
}

}  // namespace

std::vector<cache_entry> cache_entries(const fs::path& cache_dir) {
  std::vector<cache_entry> entries;
  std::error_code ec;
  // The error_code overloads do not throw on a missing directory or a failed step; either ends the
  // loop with the entries read so far.
  for (fs::directory_iterator it(cache_dir, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("index", 0) != 0) continue;
    cache_entry e;
    const char* digits = name.data() + 5;
    const char* stop = name.data() + name.size();
    const auto [index_end, index_ec] = std::from_chars(digits, stop, e.index);
    // The whole rest of the name must be a number: "index3" passes, "index" and "index3x" do not.
    if (index_ec != std::errc() || index_end != stop || digits == stop) {
      continue;
    }
    e.dir = it->path();
    // Kept: trimmed() views the file's text, which must outlive it.
    const std::string level_text = read_text_file(e.dir / "level");
    const std::string_view level = trimmed(level_text);
    const auto [next, level_ec] =
        std::from_chars(level.data(), level.data() + level.size(), e.level);
    if (level_ec != std::errc() || level.empty()) continue;
    e.type = std::string(trimmed(read_text_file(e.dir / "type")));
    e.size_text = std::string(trimmed(read_text_file(e.dir / "size")));
    const std::optional<std::uint64_t> bytes = parse_cache_size(e.size_text);
    if (!bytes) continue;
    e.bytes = *bytes;
    entries.push_back(std::move(e));
  }
  // Directory iteration has no specified order, and the description lists the caches in this one.
  std::sort(entries.begin(), entries.end(),
            [](const cache_entry& a, const cache_entry& b) {
              return a.index < b.index;
            });
  return entries;
}

cache_sizes read_cache_sizes(const std::string& cpu_dir) {
  cache_sizes sizes;
  std::string description;
  for (const cache_entry& e :
       cache_entries(fs::path(cpu_dir) / "cpu0" / "cache")) {
    const char* suffix = e.type == "Data"          ? "d"
                         : e.type == "Instruction" ? "i"
                                                   : "";
    description += description.empty() ? "L" : ", L";
    description += std::to_string(e.level) + suffix + ' ' + e.size_text;
    if (!e.holds_data()) continue;
    // If two data-holding entries share a level, the one with the higher index wins.
    if (e.level == 1) sizes.l1d = e.bytes;
    if (e.level == 2) sizes.l2 = e.bytes;
    if (e.level == 3) sizes.l3 = e.bytes;
  }
  if (!description.empty()) sizes.description = description;
  return sizes;
}

}  // namespace parsum
