// Catches a size list that measures other sizes than the user asked for: a
// range that stops one step short or overshoots its end, a step that
// silently misses the end, "1e9" read as 1, an overflow to a small size,
// repeats measured twice, an error that does not say what to write instead.
// Also a regime one cache level off at its boundary (shares rounded down,
// the total L3 taken for one thread's), an unknown cache size taken as 0
// bytes, and an L3 counted once per CPU instead of once per domain. And a
// default plan whose sizes miss a level a lesson needs: no size in cache for
// the fixed costs, an L3 size that is really in L2, a "memory" size that
// the CPUs' caches hold together, a level the machine lacks given a size.

#include "parsum/sweep/analysis/regime.h"
#include "parsum/sweep/cli/counts.h"
#include "parsum/sweep/plan.h"
#include "parsum/machine/caches.h"
#include "parsum/machine/topology.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace parsum {
namespace {

constexpr std::uint64_t p2(unsigned k) { return std::uint64_t{1} << k; }

std::vector<std::uint64_t> powers(unsigned from, unsigned to, unsigned by) {
  std::vector<std::uint64_t> v;
  for (unsigned k = from; k <= to; k += by) v.push_back(p2(k));
  return v;
}

struct good_list {
  std::string_view text;
  std::vector<std::uint64_t> sizes;
};

TEST(ParseSizeList, ReadsEveryFormAscendingWithoutRepeats) {
  const std::vector<good_list> cases = {
      {"1024", {1024}},
      {"1", {1}},
      {"2^0", {1}},
      {"2^10", {1024}},
      {"2^62", {p2(62)}},
      {"4611686018427387904", {p2(62)}},
      {"1000", {1000}},
      {"2^10-2^13", {1024, 2048, 4096, 8192}},
      {"1024-4096", {1024, 2048, 4096}},
      {"2^10-4096", {1024, 2048, 4096}},
      {"1-8", {1, 2, 4, 8}},
      {"2^7-2^7", {128}},
      {"2^10-2^28:4", powers(10, 28, 2)},
      {"2^4-2^16:16", {16, 256, 4096, 65536}},
      {"2^0-2^62", powers(0, 62, 1)},
      {"2^10-2^10:3", {1024}},
      {"4096,2^10-2^12,1000,2^12", {1000, 1024, 2048, 4096}},
      {"3, 2^4-2^8:4 ,17,16", {3, 16, 17, 64, 256}},
      {"7,7,7", {7}},
  };
  for (const good_list& c : cases) {
    std::vector<std::uint64_t> sizes = {99};
    std::string error;
    EXPECT_TRUE(parse_size_list(c.text, sizes, error))
        << c.text << ": " << error;
    EXPECT_EQ(sizes, c.sizes) << c.text;
  }
}

struct bad_list {
  std::string_view text;
  std::string_view says;  // a part of the message
};

TEST(ParseSizeList, RejectsWithOneLineThatSaysWhatToWrite) {
  const std::vector<bad_list> cases = {
      {"2^20-2^10", "'2^20-2^10' is reversed; write 2^10-2^20"},
      {"4096-1024:4", "'4096-1024:4' is reversed; write 1024-4096:4"},
      {"2^10-2^20:1", "step 1 in '2^10-2^20:1' must be at least 2"},
      {"2^10-2^20:0", "must be at least 2"},
      {"2^10-2^20:", "is not a whole number"},
      {"2^10-2^20:x", "is not a whole number"},
      {"1024:4", "has a step but no range"},
      {"0", "'0' is not a size; the smallest is 1"},
      {"2^4,0,8", "'0' is not a size"},
      {"0-16", "is not a size"},
      {"1e9", "'1e9' is not a whole number or 2^K"},
      {"-5", "'-5' is not a whole number or 2^K"},
      {"2^x", "not a whole number or 2^K"},
      {"2^", "not a whole number or 2^K"},
      {"3^4", "not a whole number or 2^K"},
      {"+8", "not a whole number or 2^K"},
      {"1e3-2^20", "'1e3' in '1e3-2^20' is not a whole number or 2^K"},
      {"1000-4096", "'1000' in '1000-4096' is not a power of two"},
      {"1024-3000:2", "'3000' in '1024-3000:2' is not a power of two"},
      {"2^10-2^27:4",
       "'2^10-2^27:4' does not land on 2^27; end it at 2^26 or 2^28"},
      {"1-128:4", "does not land on 128; end it at 64 or 256"},
      {"2^1-2^4:3", "'2^1-2^4:3' does not land on 2^4: from a power of two"},
      {"2^10-2^20:99999999999999999999999", "does not land on 2^20"},
      {"2^63", "'2^63' is too large"},
      {"2^4000000000000", "too large"},
      {"4611686018427387905", "too large"},
      {"18446744073709551616", "too large"},
      {"2^10-2^63", "'2^63' in '2^10-2^63' is too large"},
      {"", "no sizes given"},
      {"1024,,2048", "an empty item in '1024,,2048'"},
      {"1024,", "an empty item"},
  };
  for (const bad_list& c : cases) {
    std::vector<std::uint64_t> sizes = {99};
    std::string error;
    EXPECT_FALSE(parse_size_list(c.text, sizes, error)) << c.text;
    EXPECT_EQ(error.rfind("--elements: ", 0), 0u) << c.text << ": " << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.text << ": " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_EQ(sizes, std::vector<std::uint64_t>{99}) << c.text;
  }
}

TEST(RegimeName, NamesEveryRegime) {
  EXPECT_STREQ(regime_name(regime::l1), "L1");
  EXPECT_STREQ(regime_name(regime::l2), "L2");
  EXPECT_STREQ(regime_name(regime::l3), "L3");
  EXPECT_STREQ(regime_name(regime::memory), "memory");
}

struct regime_case {
  std::uint64_t bytes;
  std::uint32_t threads;
  cache_sizes caches;
  std::uint64_t llc_total;
  regime expected;
};

TEST(RegimeOf, SplitsTheBytesOverTheThreadsAndSkipsUnknownSizes) {
  constexpr std::uint64_t k = 1024, m = 1024 * 1024;
  const cache_sizes c{32 * k, m, 32 * m};
  const std::vector<regime_case> cases = {
      {1, 1, c, 64 * m, regime::l1},
      {32 * k, 1, c, 64 * m, regime::l1},
      {32 * k + 1, 1, c, 64 * m, regime::l2},
      {m, 1, c, 64 * m, regime::l2},
      {m + 1, 1, c, 64 * m, regime::l3},
      {64 * m, 1, c, 64 * m, regime::l3},
      {64 * m + 1, 1, c, 64 * m, regime::memory},
      // Four threads: the largest share decides, rounded up.
      {128 * k, 4, c, 64 * m, regime::l1},
      {128 * k + 1, 4, c, 64 * m, regime::l2},
      {4 * m, 4, c, 64 * m, regime::l2},
      {4 * m + 1, 4, c, 64 * m, regime::l3},
      // Enough threads keep a size beyond every L3 in their L2s.
      {128 * m, 128, c, 64 * m, regime::l2},
      {0, 0, c, 64 * m, regime::l1},
      {32 * k, 0, c, 64 * m, regime::l1},
      // Unknown sizes are skipped, not taken as 0 bytes.
      {16, 1, {0, m, 32 * m}, 64 * m, regime::l2},
      {16, 1, {0, 0, 32 * m}, 64 * m, regime::l3},
      {2 * m, 1, {32 * k, 0, 32 * m}, 64 * m, regime::l3},
      {33 * m, 1, c, 0, regime::memory},  // falls back to one domain's L3
      {32 * m, 1, c, 0, regime::l3},
      {2 * m, 1, {32 * k, m, 0}, 0, regime::memory},
      {1, 1, {}, 0, regime::memory},
  };
  for (const regime_case& r : cases) {
    EXPECT_EQ(regime_of(r.bytes, r.threads, r.caches, r.llc_total), r.expected)
        << r.bytes << " bytes, " << r.threads << " threads, L1d "
        << r.caches.l1d << ", L2 " << r.caches.l2 << ", L3 " << r.caches.l3
        << ", total " << r.llc_total;
  }
}

// A tree laid out like /sys/devices/system/cpu, removed at the end.
class FakeSysfs : public testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::path(testing::TempDir()) /
            ("sizes_sysfs_" + std::to_string(getpid()));
    std::filesystem::remove_all(root_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  void put(const std::string& file, const std::string& text) {
    const std::filesystem::path path = root_ / file;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  void cache(int cpu, int index, int level, const std::string& type,
             const std::string& size, const std::string& shared,
             const std::string& id) {
    const std::string dir = "cpu" + std::to_string(cpu) + "/cache/index" +
                            std::to_string(index) + "/";
    put(dir + "level", std::to_string(level) + "\n");
    put(dir + "type", type + "\n");
    put(dir + "size", size + "\n");
    if (!shared.empty()) put(dir + "shared_cpu_list", shared + "\n");
    if (!id.empty()) put(dir + "id", id + "\n");
  }
  std::string root() const { return root_.string(); }

 private:
  std::filesystem::path root_;
};

TEST_F(FakeSysfs, ReadsTheDataCachesOfCpu0) {
  cache(0, 0, 1, "Data", "48K", "0", "0");
  cache(0, 1, 1, "Instruction", "64K", "0", "0");
  cache(0, 2, 2, "Unified", "2048K", "0", "0");
  cache(0, 3, 3, "Unified", "32M", "0-7", "0");
  const cache_sizes sizes = read_cache_sizes(root());
  EXPECT_EQ(sizes.l1d, 48u * 1024);
  EXPECT_EQ(sizes.l2, 2048u * 1024);
  EXPECT_EQ(sizes.l3, 32u * 1024 * 1024);
}

TEST_F(FakeSysfs, LeavesUnreadableCachesUnknown) {
  cache(0, 0, 1, "Data", "32K", "0", "0");
  cache(0, 2, 2, "Unified", "lots", "0", "0");
  const cache_sizes sizes = read_cache_sizes(root());
  EXPECT_EQ(sizes.l1d, 32u * 1024);
  EXPECT_EQ(sizes.l2, 0u);
  EXPECT_EQ(sizes.l3, 0u);
  EXPECT_EQ(read_cache_sizes(root() + "/nowhere").l1d, 0u);
}

struct llc_case {
  std::vector<int> cpus;
  std::uint64_t mib;
};

TEST_F(FakeSysfs, CountsEachLastLevelDomainOnce) {
  // Domain 0-1 holds 16 MiB, domain 2-3 32 MiB; 4-5 are known only by
  // their id (5's list is unreadable, 4 has none); cpu 6 has no L3, cpu 9
  // no entry at all.
  for (int cpu : {0, 1}) cache(cpu, 3, 3, "Unified", "16384K", "0-1", "0");
  for (int cpu : {2, 3}) cache(cpu, 3, 3, "Unified", "32M", "2-3", "1");
  cache(4, 3, 3, "Unified", "8M", "", "2");
  cache(5, 3, 3, "Unified", "8M", "garbage", "2");
  cache(6, 2, 2, "Unified", "1024K", "6", "6");
  const std::vector<llc_case> cases = {
      {{0}, 16},
      {{0, 1}, 16},
      {{2}, 32},
      {{0, 2}, 48},
      {{0, 1, 2, 3}, 48},
      {{4, 5}, 8},
      {{0, 1, 2, 3, 4, 5, 6, 9}, 56},
      {{6, 9}, 0},
      {{}, 0},
  };
  for (const llc_case& c : cases) {
    EXPECT_EQ(llc_total_bytes(read_topology_at(root(), c.cpus), c.cpus), c.mib * 1024 * 1024)
        << "cpus " << testing::PrintToString(c.cpus);
  }
}


// The default sizes from a fake cache description: each case's caches, the
// sizes they give, and which of them stand for the L3 and for memory.
struct default_case {
  const char* name;
  cache_sizes caches;
  std::uint64_t llc_total;
  std::uint32_t cpus;
  std::vector<std::uint64_t> sizes;
  int l3_at = -1;  // -1: none
  int memory_at = -1;
};

cache_sizes caches_of(std::uint64_t l1d, std::uint64_t l2, std::uint64_t l3) {
  cache_sizes c;
  c.l1d = l1d;
  c.l2 = l2;
  c.l3 = l3;
  return c;
}

TEST(DefaultSizes, OneSizePerLevelTheMachineHasAndOneGibibyte) {
  constexpr std::uint64_t KiB = 1024, MiB = 1024 * KiB;
  const default_case cases[] = {
      {"one L3 domain, 15 CPUs", caches_of(32 * KiB, MiB, 32 * MiB),
       32 * MiB, 15, {p2(17), p2(22), p2(25), p2(28)}, 1, 2},
      // Private L2s are the last level: the memory size must exceed all
      // of them together, not one.
      {"no L3", caches_of(32 * KiB, MiB, 0), 0, 8, {p2(17), p2(23), p2(28)}, -1, 1},
      // An L2 below the L1: the cache size is the L1's.
      {"L2 smaller than L1", caches_of(32 * KiB, 16 * KiB, 8 * MiB), 8 * MiB,
       4, {p2(12), p2(20), p2(23), p2(28)}, 1, 2},
      // Caches so small that the cache size would meet the fixed-cost
      // probe, and a memory size too close to it to tell apart.
      {"tiny caches, no L3", caches_of(2 * KiB, 4 * KiB, 0), 0, 2,
       {kDirectFixedCostElements * kSizeSpacing, p2(28)}},
      // Eight domains fill 256 MiB: a memory size beyond them is 1 GiB.
      {"eight L3 domains", caches_of(48 * KiB, 2 * MiB, 32 * MiB), 256 * MiB,
       128, {p2(18), p2(22), p2(28)}, 1, -1},
      {"caches unknown", cache_sizes{}, 0, 4,
       {kUnknownL2Elements, kUnknownL3Elements, kUnknownMemoryElements,
        p2(28)}},
  };
  for (const default_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint64_t> sizes =
        default_sizes(c.caches, c.llc_total, c.cpus);
    EXPECT_EQ(sizes, c.sizes);
    // Caches unknown, or too small for any size above the probe: nothing
    // to place in them.
    if (c.caches.l2 == 0 || sizes.size() < 3) continue;
    // Each size lies in the level it stands for, as the analysis judges
    // it: the first in L1 or L2 for one thread, the last before 1 GiB from
    // memory at every count of the machine.
    const regime first = regime_of(sizes.front() * 4, 1, c.caches, c.llc_total);
    EXPECT_TRUE(first == regime::l1 || first == regime::l2)
        << regime_name(first);
    if (c.memory_at >= 0) {
      const std::uint64_t memory = sizes[c.memory_at] * 4;
      for (std::uint32_t t = 1; t <= c.cpus; ++t) {
        EXPECT_EQ(regime_of(memory, t, c.caches, c.llc_total), regime::memory)
            << t << " threads";
      }
    }
    if (c.l3_at >= 0) {
      EXPECT_EQ(regime_of(sizes[c.l3_at] * 4, 1, c.caches, c.caches.l3),
                regime::l3);
    }
  }
}

}  // namespace
}  // namespace parsum
