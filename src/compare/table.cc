#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "compare/compare_text.h"
#include "parsum/common/text.h"
#include "parsum/compare/compare_output.h"
#include "parsum/work/data_set.h"

namespace parsum {
namespace {

void list_unmatched(std::ostream& out, const char* label,
                    const std::string& file,
                    const std::vector<point_key>& keys, bool several_sizes) {
  if (keys.empty()) return;
  out << "Only in " << label << " (" << printable(file, 200) << "): ";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    out << (i == 0 ? "" : "; ") << point_name(keys[i], several_sizes);
  }
  out << "\n";
}

// The machine first: a reader judges the figures by it.
void write_machine(std::ostream& out, const sweep_comparison& c) {
  if (c.context.empty()) {
    out << "Context: the same in both files.\n";
  } else {
    out << "Context that differs:\n";
    for (const context_difference& d : c.context) {
      out << "  " << printable(d.field, 64) << ": "
          << printable(d.before, 100) << " -> " << printable(d.after, 100)
          << "\n";
    }
  }
  std::size_t moved = 0;
  for (const reference_move& m : c.references) moved += m.moved ? 1 : 0;
  if (!c.references_note.empty()) {
    out << c.references_note << "\n";
  } else if (moved == 0) {
    out << "References: none moved (medians within "
        << c.settings.reference_moved_percent
        << " % and intervals overlapping).\n";
  } else {
    out << "Machine changed: points here are judged on their share of "
           "their design's reference, not on time:\n";
    for (const reference_move& m : c.references) {
      if (m.moved) {
        out << "  " << reference_description(m, c.several_sizes) << "\n";
      }
    }
  }
  for (const std::string& line : c.steal_changes) {
    out << "Machine changed: " << line << "\n";
  }
  out << "\n";
}

// Every column as wide as its widest cell, two blanks between columns
// whatever the figures (an interval of 10368.153 must not run into the next
// one), and the verdict last, where a long reason runs on past the figures.
void write_pairs(std::ostream& out, const sweep_comparison& c) {
  if (c.points.empty()) return;
  constexpr std::size_t kColumns = 9;
  // Numbers align right, names and intervals left.
  constexpr bool kLeft[kColumns] = {true,  false, false, false, false,
                                    true,  true,  true,  true};
  std::vector<std::array<std::string, kColumns>> rows;
  rows.push_back({"kernel", "threads", "size", "OLD median", "NEW median",
                  "time NEW/OLD", "share NEW/OLD", "speedup NEW/OLD",
                  "verdict"});
  for (const compared_point& p : c.points) {
    rows.push_back({p.kernel, std::to_string(p.threads),
                    byte_text(bytes_of(p.elements)), time_text(p.before_median_s),
                    time_text(p.after_median_s), ratio_text(p.time),
                    ratio_text(p.share), ratio_text(p.speedup),
                    verdict_text(p)});
  }
  std::size_t width[kColumns] = {};
  for (const auto& row : rows) {
    for (std::size_t k = 0; k < kColumns; ++k) {
      width[k] = std::max(width[k], row[k].size());
    }
  }
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t k = 0; k < kColumns; ++k) {
      if (k > 0) line += "  ";
      const std::string pad(width[k] - row[k].size(), ' ');
      // The last column takes no padding: no trailing blanks.
      line += kLeft[k] ? row[k] + (k + 1 < kColumns ? pad : "") : pad + row[k];
    }
    out << line << "\n";
  }
  out << "share: of the static-division read; of the read ceiling for "
         "kernels whose runtime hands out the work; of the sequential sum "
         "for a one-thread kernel at several threads. * an interval below "
         "95 % (too few rounds), which gives no verdict\n";
}

}  // namespace

void write_compare_table(std::ostream& out, const sweep_comparison& c) {
  out << "OLD " << printable(c.before_file, 200) << "\nNEW "
      << printable(c.after_file, 200) << "\n"
      << method_text(c) << "; a verdict needs the whole interval beyond "
      << c.settings.threshold_percent << " %; GB = 10^9 bytes\n\n";
  write_machine(out, c);
  write_pairs(out, c);
  list_unmatched(out, "OLD", c.before_file, c.only_before, c.several_sizes);
  list_unmatched(out, "NEW", c.after_file, c.only_after, c.several_sizes);
  out << "\n"
      << c.points.size() << (c.points.size() == 1 ? " pair: " : " pairs: ")
      << c.count(verdict::slower) << " slower, " << c.count(verdict::faster)
      << " faster, " << c.count(verdict::no_change) << " no change; "
      << c.machine_changed_count() << " with the machine changed; "
      << c.only_before.size() + c.only_after.size() << " unmatched\n";
}

}  // namespace parsum
