#ifndef PARSUM_SWEEP_CLI_COUNTER_LIST_H_
#define PARSUM_SWEEP_CLI_COUNTER_LIST_H_

#include <string>
#include <string_view>

#include "parsum/counters/counter_setup.h"

namespace parsum {

// --counters[=LIST]: an empty value asks for the default set; otherwise a
// comma-separated list of generic names (cycles, page-faults, ...),
// "transfers", or names libpfm4 encodes on this CPU. An unknown name is a
// usage error naming the nearest known one. Sets request.on.
[[nodiscard]] bool parse_counter_list(std::string_view text, counter_request& request,
                        std::string& error);

// --counter-scope thread|cpu.
[[nodiscard]] bool parse_counter_scope(std::string_view text, counter_request& request,
                         std::string& error);

// --counter-workers inherit|hook (worker_attach).
[[nodiscard]] bool parse_counter_workers(std::string_view text, counter_request& request,
                           std::string& error);

// The --counters help paragraph, which says when named events are absent.
std::string counters_help();

}  // namespace parsum

#endif  // PARSUM_SWEEP_CLI_COUNTER_LIST_H_
