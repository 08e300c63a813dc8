/*
 * Extends the list from all_kernels() with the production kernels this build has, and supplies a
 * note on those it lacks. The joined list is built on the first call and kept, so its span stays
 * valid.
 */
#include <array>
#include <vector>

#include "parsum/kernels/production.h"

namespace parsum {
namespace {

#if defined(PARSUM_HAVE_TBB)
constexpr std::array production_kernels{
    named_kernel{"omp_simd", omp_simd},
    named_kernel{"std_reduce", std_reduce},
    named_kernel{"tbb_reduce", tbb_reduce},
};
#else
constexpr std::array production_kernels{
    named_kernel{"omp_simd", omp_simd},
};
#endif

}  // namespace

std::span<const named_kernel> sweep_kernels() {
  // Built from all_kernels() rather than repeating it, so that the two lists
  // cannot drift apart.
  static const std::vector<named_kernel> table = [] {
    std::vector<named_kernel> t(all_kernels().begin(), all_kernels().end());
    // Appending keeps the all_kernels() rows first, in their own order.
    t.insert(t.end(), production_kernels.begin(), production_kernels.end());
    return t;
  }();
  return table;
}

// Empty when TBB was found, so a caller can test for emptiness before printing.
std::string_view production_kernels_note() {
#if defined(PARSUM_HAVE_TBB)
  return {};
#else
  return "std_reduce and tbb_reduce are absent: this build did not find TBB "
         "(Debian: libtbb-dev)";
#endif
}

}  // namespace parsum
