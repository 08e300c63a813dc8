#include <algorithm>
#include <array>

#include "parsum/counters/named_events.h"

namespace parsum {
namespace {

// AMD counts demand fills of the L1D by where the line came from; the
// sources that are another core's cache (its L2 in the same complex, or
// the L3/L2 of another complex on this socket or the other one) are ORed
// umasks of one event, so the metric takes one counter. The local-complex
// umask also takes fills from the shared L3 itself: AMD does not split it.
constexpr std::array<std::string_view, 1> kZen3{
    "DEMAND_DATA_CACHE_FILLS_FROM_SYSTEM:INT_CACHE:EXT_CACHE_LCL:"
    "EXT_CACHE_RMT"};
constexpr std::array<std::string_view, 1> kZen4{
    "DEMAND_DATA_CACHE_FILLS_FROM_SYSTEM:LOCAL_CCX:NEAR_CACHE_NEAR_FAR:"
    "FAR_CACHE_NEAR_FAR"};
// Intel counts retired loads that hit the L3 after a snoop of another
// core found the line (clean or modified); the umasks may not be ORed.
constexpr std::array<std::string_view, 2> kIntelUops{
    "MEM_LOAD_UOPS_L3_HIT_RETIRED:XSNP_HIT",
    "MEM_LOAD_UOPS_L3_HIT_RETIRED:XSNP_HITM"};
constexpr std::array<std::string_view, 2> kIntelSkylake{
    "MEM_LOAD_L3_HIT_RETIRED:XSNP_HIT", "MEM_LOAD_L3_HIT_RETIRED:XSNP_HITM"};
constexpr std::array<std::string_view, 2> kIntelSapphire{
    "MEM_LOAD_L3_HIT_RETIRED:XSNP_FWD", "MEM_LOAD_L3_HIT_RETIRED:XSNP_NO_FWD"};

// AMD's core PMU has no event for an L3 miss itself (the L3's own PMU is
// per complex, not per thread): the L1D fills, demand and prefetch, whose
// data came from memory are the lines that missed every cache on the way.
// Lines the L2 prefetcher brought from memory reach the L1D from the L2 and
// are not among them, so on a prefetched stream this is a lower bound.
constexpr std::string_view kZen3L3 =
    "ANY_DATA_CACHE_FILLS_FROM_SYSTEM:MEM_IO_LCL:MEM_IO_RMT";
constexpr std::string_view kZen4L3 =
    "ANY_DATA_CACHE_FILLS_FROM_SYSTEM:DRAM_IO_NEAR:DRAM_IO_FAR";

constexpr std::array<transfer_recipe, 12> kRecipes{{
    {"amd64_fam19h_zen3", "AMD Zen 3", kZen3, kZen3L3},
    {"amd64_fam19h_zen4", "AMD Zen 4", kZen4, kZen4L3},
    {"hsw", "Intel Haswell", kIntelUops},
    {"hsw_ep", "Intel Haswell-EP", kIntelUops},
    {"bdw", "Intel Broadwell", kIntelUops},
    {"bdw_ep", "Intel Broadwell-EP", kIntelUops},
    {"skl", "Intel Skylake", kIntelSkylake},
    {"skx", "Intel Skylake-SP", kIntelSkylake},
    {"clx", "Intel Cascade Lake", kIntelSkylake},
    {"icl", "Intel Ice Lake", kIntelSkylake},
    {"icx", "Intel Ice Lake-SP", kIntelSkylake},
    {"spr", "Intel Sapphire Rapids", kIntelSapphire},
}};

}  // namespace

std::span<const transfer_recipe> transfer_recipes() { return kRecipes; }

const transfer_recipe* transfer_recipe_for(std::string_view pmu) {
  const auto found =
      std::find_if(kRecipes.begin(), kRecipes.end(),
                   [pmu](const transfer_recipe& r) { return r.pmu == pmu; });
  return found == kRecipes.end() ? nullptr : &*found;
}

}  // namespace parsum
