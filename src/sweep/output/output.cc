#include <array>
#include <fstream>
#include <sstream>

#include "parsum/common/files.h"
#include "parsum/sweep/output/html.h"
#include "parsum/sweep/output/output.h"

namespace parsum {
namespace {

// A writer with nothing to say beside its output.
template <void (*Write)(std::ostream&, const sweep_outcome&)>
writer_notes silent(std::ostream& out, const sweep_outcome& o,
                    const output_settings&) {
  Write(out, o);
  return {};
}

writer_notes table(std::ostream& out, const sweep_outcome& o,
                   const output_settings& settings) {
  write_table(out, o, settings.width);
  return {};
}

// The page's plots are drawn by gnuplot; without it the page says so, and
// so does stderr, where a user piping the page to a file looks.
writer_notes page(std::ostream& out, const sweep_outcome& o,
                  const output_settings&) {
  const html_page_status status = write_html_page(out, o);
  if (status.plots_drawn) return {};
  return {"the page on standard output: " + status.note};
}

constexpr std::array kFormats{
    output_format{"table", table},
    output_format{"csv", silent<write_csv>},
    output_format{"json", silent<write_json>},
    output_format{"benchmark-json", silent<write_benchmark_json>},
    output_format{"html", page},
};

}  // namespace

std::span<const output_format> output_formats() { return kFormats; }

const output_format* find_output_format(std::string_view name) {
  for (const output_format& f : kFormats) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

bool write_json_file(const std::string& path, const sweep_outcome& outcome,
                     std::string& error) {
  std::ofstream file(path, std::ios::trunc | std::ios::binary);
  if (!file) {
    error = "cannot write " + path;
    return false;
  }
  write_json(file, outcome);
  return close_written(file, path, error);
}

std::string format_hex(std::uint32_t value) {
  std::ostringstream text;
  text << "0x" << std::hex << value;
  return text.str();
}

}  // namespace parsum
