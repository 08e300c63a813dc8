/*
 * Builds the text that --explain prints: a fixed sequence of prose rows, each tagged with how it
 * is to be set, turned into one string. The rows come from a single list, so their order there is
 * the order on the page, and headings are rows like the others. Each row goes through one layout
 * step that picks wrapping, indenting or a hanging column by its tag, and the results are appended
 * one after another. Nothing is kept between calls and no measurement is needed, so the caller can
 * print the guide without setting up a sweep.
 */
#include <string>
#include <string_view>
#include <vector>

#include "parsum/common/text.h"
#include "parsum/common/text_table.h"
#include "parsum/counters/counter_figures.h"
#include "parsum/sweep/analysis/findings.h"
#include "parsum/sweep/analysis/statistics.h"
#include "parsum/sweep/output/output.h"
#include "parsum/sweep/plan.h"

namespace parsum {
namespace {

// "95 %": a confidence the guide states, from the constant that sets it.
std::string percent_text(double share) { return fixed(share * 100, 0) + " %"; }

// How a row of the guide is set: a paragraph (or a heading) after a blank
// line, a paragraph indented under its heading, or a term with its text in
// a column beside it (the table's columns, 12 wide; its marks, 7 wide).
enum class guide_part { text, indented, column, mark };

// The members are filled by position in the braces of guide_rows, so their order must stay part,
// term, text. With the last two swapped, a text built at run time would land in the view and
// dangle.
struct guide_row {
  // Decides the layout in set_row and, for guide_part::text, the blank line that table_guide puts
  // in front of the row.
  guide_part part;
  // A view, so it must refer to characters that outlive the row, as the string literals in
  // guide_rows do. The text and indented rows pass "", and set_row does not read it for them.
  std::string_view term;
  // Owns its characters, because several rows are joined at run time from literals and figures
  // such as std::to_string(kFullConfidenceRounds). It carries no line breaks: the wrapping puts
  // them in once the width is known.
  std::string text;
};

// The prose the table leaves out to stay narrow, in the order --explain
// prints it; the figures the code decides are built from their constants.
std::vector<guide_row> guide_rows() {
  // The order carries meaning that the types do not: a column, mark or indented row belongs to the
  // nearest text row above it, so moving a row can put it under another heading. Marks are not
  // confined to the Marks heading: "~" and "^" stand with the counters they qualify.
  return {
    {guide_part::text, "",
     "How to read parsum-sweep's table"},
    {guide_part::text, "",
     "Every kernel is timed in rounds, side by side with three "
     "references measured in the same round: the read reference (a plain"
     " read of the array by T threads, the ceiling from memory), the "
     "static-division read (the kernels' own block division of the array"
     " with the reference's loop) and sum (the sequential sum). Each "
     "figure is the median over the rounds of a per-round ratio, with "
     "its " + percent_text(kConfidenceLevel) +
         " confidence interval in brackets: [low, high]. The intervals are "
         "distribution-free (binomial order statistics) and need " +
         std::to_string(kFullConfidenceRounds) + " rounds; with fewer, each interval is the range of the "
     "rounds, at a lower confidence, and the rounds carry a \"*\"."},
    {guide_part::text, "",
     "Columns"},
    {guide_part::column, "kernel, T",
     "the kernel and its thread count."},
    {guide_part::column, "size",
     "with several sizes: the array's size, in binary units (KiB, MiB, "
     "GiB); compare labels a point by the same size."},
    {guide_part::column, "regime",
     "where the array lives at that count: L1, L2, L3 or memory."},
    {guide_part::column, "rounds",
     "the paired rounds the figures come from."},
    {guide_part::column, "median",
     "the median time of one call."},
    {guide_part::column, "GB/s",
     "bytes read over the median time, GB = 10^9 bytes."},
    {guide_part::column, "% ceiling",
     "the read reference's time over the kernel's, per round: the "
     "kernel's speed as a share of the plain read's. Given for "
     "memory-sized arrays only (\"n/a\" in cache, where the reference's "
     "team start can make it slower than one thread)."},
    {guide_part::column, "% static",
     "the same share against the static-division read: the limit of a "
     "statically divided kernel."},
    {guide_part::column, "% design",
     "this design run with the fastest loop: the time of the kernel's "
     "skeleton (its own threads started, placed, divided and combined as"
     " it does them, with the read reference's loop) over the kernel's, "
     "per round; for an OpenMP kernel of static blocks the "
     "static-division read is that skeleton. \"-\" for the others "
     "(round-robin division, sum)."},
    {guide_part::column, "speedup",
     "sum's time over the kernel's, per round."},
    {guide_part::column, "+/-%",
     "the widest interval's half-width, in % of its median: how precise "
     "the row is. The sweep goes on until it is within --precision "
     "(default 5), the kernel's lessons are decided at its cell, or "
     "--max-time runs out."},
    {guide_part::text, "",
     "The read reference block gives, per count (and size), the "
     "reference's own time and GB/s, the static read's GB/s, start us (T"
     " threads started and joined doing nothing, in microseconds), steal"
     " % (the share of the cell's CPU time the host took, in a guest; 0 "
     "on bare metal) and the CPUs the threads were pinned to."},
    {guide_part::text, "",
     "Good and bad values"},
    {guide_part::indented, "",
     "% ceiling, % static, % design near 100: the kernel runs as fast as"
     " its limit. Well below 100: it loses time to something its limit "
     "does not pay (false sharing, combining partial sums, a poor "
     "division of the work). Above 100 by the whole interval: the "
     "reference was disturbed there (in cache a reference's team start "
     "can make it slower than the kernel). speedup: near the memory "
     "bound (the read reference's own speedup) for an array in memory, "
     "up to T for one in cache that is large enough to pay for its "
     "threads' start; below 1 the threads cost more than they bring, as "
     "they do on small arrays. +/-% of a few percent: trust the digits; "
     "tens of percent: the machine was busy, so rerun with a larger "
     "--max-time."},
    {guide_part::text, "",
     "Marks"},
    {guide_part::mark, "*",
     "after the rounds: fewer than " + std::to_string(kFullConfidenceRounds) +
         ", so each interval of the row is their range, at a confidence "
         "below " + percent_text(kConfidenceLevel) + "."},
    {guide_part::mark, "n/a",
     "% ceiling in cache, where the reference is no ceiling."},
    {guide_part::mark, "-",
     "does not apply (% design for a kernel without a skeleton)."},
    {guide_part::mark, ">999",
     "a share of 1000 % or more. It only says that the reference was "
     "slowed far more than the kernel in those rounds (a preempted "
     "thread, a busy machine): its digits would read as a finding. An "
     "interval wholly beyond prints as one \">999\". The CSV and the "
     "JSON give every figure."},
    {guide_part::mark, "<0.001",
     "a speedup under 0.001: the kernel took over 1000 times sum's time,"
     " which on a small array is its threads' start."},
    {guide_part::mark, ">100",
     "in +/-%: an interval wider than its median on either side, so that"
     " point's figures are noise, whatever their digits."},
    {guide_part::mark, "d",
     "after +/-%: the kernel left the rounds there once every lesson it"
     " takes part in was decided (its ratio to its partner clear of 1 by"
     " the margin, or within it), short of the precision target: its"
     " lessons hold, its own figures are as wide as the +/-% says and are"
     " of the rounds it ran in. The references' rows are of all the cell's"
     " rounds: where the machine's speed moved during the cell, its GB/s"
     " over their ceiling is not its % ceiling, which pairs it with the"
     " reference of its own rounds. The JSON marks it left_decided."},
    {guide_part::text, "",
     "Cost per call (with several sizes)"},
    {guide_part::indented, "",
     std::string("t(n) = t0 + bytes / B. t0 us: the fixed cost, fitted over the "
                 "in-cache sizes [interval from the fits through the interval ends];"
                 " direct us: the time per call on ") +
         std::to_string(kDirectFixedCostElements) +
         " elements, and agree: whether the two agree (intervals "
         "overlapping, or within 20 % or 0.1 us); start us: the start part "
         "of the design limit at that count, for the kernels that start "
         "their threads in every call. B GB/s: the bandwidth fitted over the"
         " memory sizes. resid %: the RMS relative error of the fit, \"-\" "
         "where it is zero by construction (no more sizes than the fit has "
         "parameters: two in cache, one in memory). break-even: the smallest"
         " size from which the kernel beats sum with its whole speedup "
         "interval; model: where the two fitted lines cross (extrapolated: "
         "beyond the largest size measured). \"-\" at one thread, where a "
         "kernel can only tie sum or lose; for the model also without a "
         "memory-sized array, whose B it needs."},
    {guide_part::text, "",
     "Counters (with --counters), per call, in rounds of their own after"
     " the timed ones"},
    {guide_part::indented, "",
     "instr/elem, cycles/elem, IPC: from the CPU's counters (\"-\" where"
     " it has none, as in most guests); L1D miss/line, transfers/line: "
     "per 64-byte line read, transfers being lines taken from another "
     "core's cache; cs, migr, faults per call: the kernel's context "
     "switches, migrations, page faults. overhead: the counted call's "
     "time over the timed one. Below 1 it is noise or a counted round "
     "that happened to find the machine quieter."},
    {guide_part::mark, "~",
     std::string("that overhead is above ") +
         fixed(kDisturbedOverhead, 2) + "x" +
         ": the figures that depend on time (IPC, cycles, anything per call)"
         " describe the counted run, not the kernel. Instructions, misses "
         "and transfers do not depend on time."},
    {guide_part::mark, "^",
     "the figure includes threads that spin while they wait (an OpenMP "
     "or TBB team between calls), counted as work."},
    {guide_part::text, "",
     "Findings: what the run shows, one lesson a sentence, each from "
     "ratios of times in the same rounds (or a difference, for the "
     "barrier) with their 95 % intervals"},
    {guide_part::column, "shown",
     "the intervals lie on one side of 1 (0): \"slower\", \"faster\". "
     "From points that missed the precision target a side needs the whole"
     " interval " + significant_text(kImpreciseMargin, 2) +
         " times off 1, and its size is not stated."},
    {guide_part::column, "indisting.",
     "indistinguishable: the interval lies within the equivalence margin "
     "(" + significant_text(kEquivalenceMargin * 100, 2) +
         " %) around 1: the same, within it."},
    {guide_part::column, "not stated",
     "the interval excludes 1 but, from imprecise points, lies short of "
     "that margin: neither side nor size is stated."},
    {guide_part::column, "undecided",
     "the interval holds 1 and reaches past the equivalence margin: "
     "neither different nor the same; the last line names the --max-time "
     "that would decide it."},
    {guide_part::indented, "",
     "Too few rounds (under 5) carry no claim; a lesson the run lacked a "
     "kernel, size or count for says what to add. docs/report.md gives "
     "each lesson's condition."},
    {guide_part::text, "",
     "Warnings go to stderr, one line per kind; a kind that holds at "
     "most points is said once, for the run, with its worst point."},
  };
}

// The row as lines of at most `width` columns.
std::string set_row(const guide_row& row, std::size_t width) {
  // The two kinds without a term are finished inside the switch; the two with one leave it by
  // break and share the code below. There is no default, so a compiler that checks enum switches
  // can point here when guide_part gains a value.
  switch (row.part) {
    case guide_part::text:
      return wrapped_text(row.text, width);
    case guide_part::indented:
      // The first line gets its two blanks from the literal in front, the later lines from the
      // third argument. Wrapping to width - 2 leaves room for that indent: a width of 80 gives 78.
      // The subtraction is unsigned, so width must be at least 2.
      return "  " + wrapped_text(row.text, width - 2, "  ");
    case guide_part::column:
    case guide_part::mark:
      break;
  }
  // The column has to hold the longest term of its kind with a gap after it: "indisting." takes 10
  // of 12 and "<0.001" takes 6 of 7. A longer term needs a larger figure here.
  const std::size_t column = row.part == guide_part::column ? 12 : 7;
  // The two blanks before the term count as part of the hanging width, hence column + 2: 14 for a
  // column row and 9 for a mark.
  return hanging_text("  " + std::string(row.term), column + 2, row.text,
                      width);
}

}  // namespace

// Lays the rows out in one pass and leaves the writing, and the check that it succeeded, to the
// caller.
std::string table_guide() {
  // A fixed width, not the terminal's, so the guide reads the same on a screen, in a pipe or in a
  // file.
  constexpr std::size_t kWidth = kDefaultColumns;
  std::string guide;
  for (const guide_row& row : guide_rows()) {
    // Only text rows open a new block; the others follow their heading directly. "Columns" gets a
    // blank line above it, the row "size" under it does not, and the test for an empty guide keeps
    // one off the top, above the title.
    if (row.part == guide_part::text && !guide.empty()) guide += "\n";
    // Rows are appended with nothing between them, so what set_row returns has to end its own last
    // line.
    guide += set_row(row, kWidth);
  }
  return guide;
}

}  // namespace parsum
