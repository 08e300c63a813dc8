#include <string>
#include <vector>

#include "parsum/sweep/analysis/findings.h"
#include "parsum/sweep/output/output.h"

namespace parsum {
namespace {

// `text` in lines of at most `width` columns (a longer word stands alone),
// the first after `first`, the others after as many spaces.
std::string wrapped(const std::string& text, const std::string& first,
                    std::size_t width) {
  const std::string indent(first.size(), ' ');
  std::string out, line = first;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    at = end + 1;
    if (line.size() > indent.size() && line.size() + 1 + word.size() > width) {
      out += line + "\n";
      line = indent;
    }
    if (line.size() > indent.size()) line += ' ';
    line += word;
  }
  return out + line + "\n";
}

}  // namespace

void write_findings_text(std::ostream& out, const sweep_outcome& outcome) {
  out << "\nWhat this run shows (each claim holds over the whole interval "
         "of its figures;\nthe JSON's \"findings\" give them and the points "
         "behind each):\n";
  bool gap = false;
  for (const finding& f : outcome.findings) {
    if (f.kind == finding_kind::not_measured && !gap) {
      out << "Not shown by this run:\n";
      gap = true;
    }
    out << wrapped(f.sentence, "- ", 80);
  }
}

}  // namespace parsum
