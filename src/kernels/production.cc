#include <algorithm>
#include <array>
#include <vector>

#include "parsum/kernels/production.h"

namespace parsum {
namespace {

#if defined(PARSUM_HAVE_TBB)
constexpr kernel_fn kStdReduce = std_reduce;
constexpr kernel_fn kTbbReduce = tbb_reduce;
constexpr std::string_view kWithoutTbb = {};
#else
constexpr kernel_fn kStdReduce = nullptr;
constexpr kernel_fn kTbbReduce = nullptr;
constexpr std::string_view kWithoutTbb =
    "absent: this build did not find TBB (Debian: libtbb-dev)";
#endif

// OpenMP's default schedule for a simd loop is static: blocks.
constexpr std::array production_kernels{
    named_kernel{"omp_simd", omp_simd, false, work_division::blocks},
    named_kernel{"std_reduce", kStdReduce, false, work_division::runtime,
                 kWithoutTbb},
    named_kernel{"tbb_reduce", kTbbReduce, false, work_division::runtime,
                 kWithoutTbb},
};

}  // namespace

std::span<const named_kernel> kernel_catalogue() {
  // Built from all_kernels() rather than repeating it, so that the two lists
  // cannot drift apart.
  static const std::vector<named_kernel> table = [] {
    std::vector<named_kernel> t(all_kernels().begin(), all_kernels().end());
    t.insert(t.end(), production_kernels.begin(), production_kernels.end());
    return t;
  }();
  return table;
}

std::span<const named_kernel> sweep_kernels() {
  static const std::vector<named_kernel> built = [] {
    std::vector<named_kernel> t;
    std::copy_if(kernel_catalogue().begin(), kernel_catalogue().end(),
                 std::back_inserter(t),
                 [](const named_kernel& k) { return k.fn != nullptr; });
    return t;
  }();
  return built;
}

}  // namespace parsum
