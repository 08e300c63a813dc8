/*
 * Pairs seven kernels with their names in a compile-time array and hands it out as a read-only
 * view that stays valid throughout the process.
 */
#include <array>

#include "parsum/kernels/kernels.h"

namespace parsum {
namespace {

constexpr std::array<named_kernel, 7> kernel_table{{
    {"sum", sum},
    {"sum_par", sum_par},
    {"sum_par_rr", sum_par_rr},
    {"sum_par_rr_no_cache", sum_par_rr_no_cache},
    {"sum_loc_cpp", sum_loc_cpp},
    {"sum_cpp_bar", sum_cpp_bar},
    {"sum_cpp_mtx", sum_cpp_mtx},
}};

}  // namespace

std::span<const named_kernel> all_kernels() { return kernel_table; }

}  // namespace parsum
