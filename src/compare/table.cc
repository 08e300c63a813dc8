/*
 * Prints a sweep_comparison as text: the two files and the method, how the machine differed, a
 * table of the compared points, the points found in one file only, and a line of totals. The
 * overload without a width asks the terminal on standard output, whatever stream it writes to; the
 * other hands the width down to each part. Verdicts, moved references and unmatched points arrive
 * ready in the comparison and are only put into words here. One piece of state is passed along:
 * verdict_cell collects the long reasons that write_pairs prints under its table.
 */
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <unistd.h>

#include "compare/compare_text.h"
#include "parsum/common/text.h"
#include "parsum/common/text_table.h"
#include "parsum/compare/compare_output.h"
#include "parsum/machine/terminal.h"
#include "parsum/work/data_set.h"

namespace parsum {
namespace {

void list_unmatched(std::ostream& out, const char* label,
                    const std::string& file,
                    const std::vector<point_key>& keys, bool several_sizes,
                    std::size_t width) {
  // With nothing unmatched the section vanishes, heading included.
  if (keys.empty()) return;
  std::string line = std::string("Only in ") + label + " (" +
                     printable(file, 200) + "): ";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    line += (i == 0 ? "" : "; ") + point_name(keys[i], several_sizes);
  }
  out << wrapped_text(line, width, "  ");
}

// A file's name on one line of `width`: a longer one keeps its end, which
// tells two runs in one directory apart, after "...".
std::string path_within(const std::string& path, std::size_t width) {
  const std::string text = printable(path, 200);
  // At a width of 3 or less there is no room beside the dots, so the text comes back whole, even
  // if it is too long.
  if (text.size() <= width || width <= 3) return text;
  // The dots take 3 of the columns: at a width of 10, the last 7 characters follow them.
  return "..." + text.substr(text.size() - (width - 3));
}

// The machine first: a reader judges the figures by it.
void write_machine(std::ostream& out, const sweep_comparison& c,
                   std::size_t width) {
  if (c.context.empty()) {
    out << "Context: the same in both files.\n";
  } else {
    out << "Context that differs:\n";
    for (const context_difference& d : c.context) {
      out << wrapped_text("  " + printable(d.field, 64) + ": " +
                              printable(d.before, 100) + " -> " +
                              printable(d.after, 100),
                          width, "    ");
    }
  }
  // Counted ahead of the printing, since the heading depends on whether any reference moved at
  // all.
  std::size_t moved = 0;
  for (const reference_move& m : c.references) moved += m.moved ? 1 : 0;
  // A note takes the place of both the "none moved" line and the list of moves.
  if (!c.references_note.empty()) {
    out << wrapped_text(c.references_note, width);
  } else if (moved == 0) {
    out << wrapped_text("References: none moved (medians within " +
                            json_number(c.settings.reference_moved_percent) +
                            " % and intervals overlapping).",
                        width);
  } else {
    out << wrapped_text("Machine changed: a point whose design's reference "
                        "is a steady bound (in memory, narrower than the "
                        "threshold) is judged on its share of it; any other "
                        "is judged on time only where the share confirms it:",
                        width);
    for (const reference_move& m : c.references) {
      if (m.moved) {
        out << wrapped_text("  " + reference_description(m, c.several_sizes),
                            width, "    ");
      }
    }
  }
  for (const std::string& line : c.steal_changes) {
    out << wrapped_text("Machine changed: " + line, width, "  ");
  }
  out << "\n";
}

// The verdict's cell: its name, and where the machine changed a "[n]"
// that points to its reason under the table, so that the reason, the
// longest text of a row, does not widen every row.
std::string verdict_cell(const compared_point& p,
                         std::vector<std::string>& reasons) {
  const std::string text = verdict_text(p);
  std::string cell = verdict_word(p);
  // Added before the comparison below, so a cell whose full text says just this gets no footnote.
  if (p.too_few_rounds) cell += " (too few rounds)";
  if (cell == text) return cell;
  // Points with the same reason share one number, given in order of first appearance: the third
  // distinct reason is at index 2 and shows as [3]. insert may move the vector's storage, so its
  // returned iterator replaces the old one.
  auto at = std::find(reasons.begin(), reasons.end(), text);
  if (at == reasons.end()) at = reasons.insert(reasons.end(), text);
  cell += " [";
  return cell + std::to_string(at - reasons.begin() + 1) + "]";
}

// Every column as wide as its widest cell, two blanks between columns
// whatever the figures (an interval of 10368.153 must not run into the next
// one); the columns past the width in a block of their own.
void write_pairs(std::ostream& out, const sweep_comparison& c,
                 std::size_t width) {
  if (c.points.empty()) return;
  text_table t(3);
  // Numbers align right, names, intervals and the verdict left.
  for (std::size_t column = 5; column < 9; ++column) t.align_left(column);
  // Columns count from 0, so the three ratios and the verdict are 5 to 8. A column added before
  // them shifts the range set above, and the rows below need a matching cell.
  t.row({"kernel", "threads", "size", "OLD median", "NEW median",
         "time NEW/OLD", "share NEW/OLD", "speedup NEW/OLD", "verdict"});
  std::vector<std::string> reasons;
  for (const compared_point& p : c.points) {
    t.row({p.kernel, std::to_string(p.threads), byte_text(bytes_of(p.elements)),
           time_text(p.before_median_s), time_text(p.after_median_s),
           ratio_text(p.time), ratio_text(p.share), ratio_text(p.speedup),
           verdict_cell(p, reasons)});
  }
  // The rows had to be built first: building them is what fills `reasons`, whose notes follow in
  // the order of their numbers.
  t.print(out, width);
  for (std::size_t i = 0; i < reasons.size(); ++i) {
    std::string note = "[";
    note += std::to_string(i + 1) + "] " + reasons[i];
    out << wrapped_text(note, width, "    ");
  }
  out << wrapped_text(
      "share: of the static-division read; of the read ceiling for kernels "
      "whose runtime hands out the work; of the sequential sum for a "
      "one-thread kernel at several threads. * an interval below 95 % (too "
      "few rounds), which gives no verdict",
      width);
}

}  // namespace

void write_compare_table(std::ostream& out, const sweep_comparison& c) {
  write_compare_table(out, c, terminal_columns(STDOUT_FILENO));
}

void write_compare_table(std::ostream& out, const sweep_comparison& c,
                         std::size_t width) {
  // Four columns go to "OLD " or "NEW ". The width is unsigned, so subtracting from 4 or less
  // could wrap round to a huge value; 1 is passed instead, and path_within then returns the text
  // uncut.
  out << "OLD " << path_within(c.before_file, width > 4 ? width - 4 : 1) << "\nNEW "
      << path_within(c.after_file, width > 4 ? width - 4 : 1) << "\n"
      << wrapped_text(std::string(method_text(c)) +
                          "; a verdict needs the whole interval beyond " +
                          json_number(c.settings.threshold_percent) +
                          " %; GB = 10^9 bytes",
                      width)
      << "\n";
  write_machine(out, c, width);
  write_pairs(out, c, width);
  list_unmatched(out, "OLD", c.before_file, c.only_before, c.several_sizes,
                 width);
  list_unmatched(out, "NEW", c.after_file, c.only_after, c.several_sizes,
                 width);
  // Printed even when there are no pairs and write_pairs wrote nothing. The unmatched figure adds
  // up both files' lone points, which are not part of the pair count.
  out << "\n"
      << wrapped_text(
             std::to_string(c.points.size()) +
                 (c.points.size() == 1 ? " pair: " : " pairs: ") +
                 std::to_string(c.count(verdict::slower)) + " slower, " +
                 std::to_string(c.count(verdict::faster)) + " faster, " +
                 std::to_string(c.count(verdict::no_change)) +
                 " no change, " + std::to_string(c.undecided_count()) +
                 " undecided; " + std::to_string(c.machine_changed_count()) +
                 " with the machine changed; " +
                 std::to_string(c.only_before.size() + c.only_after.size()) +
                 " unmatched",
             width);
}

}  // namespace parsum
