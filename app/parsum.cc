// parsum: sums a 1 GiB array seven ways and prints each result with the time
// it took. Arguments are ignored.

#include <omp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>

#include "parsum/kernels/kernels.h"
#include "parsum/work/data_set.h"
#include "parsum/work/quiet.h"

int main() {
  parsum::data_set data;
  try {
    data = parsum::make_data_set(parsum::data_size);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr,
                 "parsum: cannot allocate the data set: %llu bytes "
                 "(%llu 32-bit elements)\n",
                 static_cast<unsigned long long>(parsum::data_size) * 4,
                 static_cast<unsigned long long>(parsum::data_size));
    return 1;
  }
  parsum::fill_with_indices(data.get(), parsum::data_size);

  for (const parsum::named_kernel& k : parsum::all_kernels()) {
    parsum::wait_until_quiet();
    std::uint32_t result = 0;
    const double t0 = omp_get_wtime();
    try {
      result = k.fn(data.get(), parsum::data_size);
    } catch (const std::system_error& error) {
      std::fflush(stdout);
      std::fprintf(stderr, "parsum: %.*s: cannot start a thread: %s\n",
                   static_cast<int>(k.name.size()), k.name.data(),
                   error.code().message().c_str());
      return 1;
    }
    const double t1 = omp_get_wtime();
    std::printf("%.*s: :0x%x\n It took %g s \n", static_cast<int>(k.name.size()),
                k.name.data(), result, t1 - t0);
  }

  // Buffered output fails only when it is flushed; exiting with 0 after a
  // failed write would report a lost result as success.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "parsum: cannot write the results: %s\n",
                 std::strerror(errno));
    return 1;
  }
  return 0;
}
