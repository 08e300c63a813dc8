#include <array>
#include <sstream>

#include "parsum/sweep/output/output.h"

namespace parsum {
namespace {

constexpr std::array kFormats{
    output_format{"table", write_table},
    output_format{"csv", write_csv},
    output_format{"json", write_json},
    output_format{"benchmark-json", write_benchmark_json},
    output_format{"html", write_html},
};

}  // namespace

std::span<const output_format> output_formats() { return kFormats; }

const output_format* find_output_format(std::string_view name) {
  for (const output_format& f : kFormats) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

std::string format_hex(std::uint32_t value) {
  std::ostringstream text;
  text << "0x" << std::hex << value;
  return text.str();
}

}  // namespace parsum
