// libFuzzer target: the --counters=LIST and --counter-scope values. An
// accepted list turns counting on and names only non-empty events; a
// refused one says why (the program prints it through printable(), so a
// newline typed into the list stays inside the one line).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "parsum/sweep/cli/counter_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  parsum::counter_request request;
  std::string error;
  if (parsum::parse_counter_list(text, request, error)) {
    if (!request.on) std::abort();
    for (const std::string& name : request.names) {
      if (name.empty()) std::abort();
    }
  } else if (error.empty()) {
    std::abort();
  }
  parsum::counter_request scoped;
  error.clear();
  if (!parsum::parse_counter_scope(text, scoped, error) && error.empty()) {
    std::abort();
  }
  return 0;
}
