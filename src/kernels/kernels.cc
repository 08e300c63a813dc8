#include <array>

#include "parsum/kernels/kernels.h"
#include "parsum/kernels/read_reference.h"

namespace parsum {
namespace {

constexpr std::array<named_kernel, 7> kernel_table{{
    {"sum", sum, true, work_division::none},
    {"sum_par", sum_par, false, work_division::blocks},
    {"sum_par_rr", sum_par_rr, false, work_division::round_robin},
    {"sum_par_rr_no_cache", sum_par_rr_no_cache, false,
     work_division::round_robin},
    {"sum_loc_cpp", sum_loc_cpp, false, work_division::blocks, {},
     start_cost::threads, sum_loc_cpp_skeleton},
    {"sum_cpp_bar", sum_cpp_bar, false, work_division::blocks, {},
     start_cost::threads_and_barrier, sum_cpp_bar_skeleton},
    {"sum_cpp_mtx", sum_cpp_mtx, false, work_division::blocks, {},
     start_cost::threads_but_caller, sum_cpp_mtx_skeleton},
}};

}  // namespace

std::span<const named_kernel> all_kernels() { return kernel_table; }

const named_kernel& sequential_kernel() { return kernel_table[0]; }

}  // namespace parsum
