#ifndef PARSUM_COMPARE_COMPARE_OUTPUT_H_
#define PARSUM_COMPARE_COMPARE_OUTPUT_H_

#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parsum/common/plot_files.h"
#include "parsum/compare/comparison.h"

namespace parsum {

// What `compare --format` can put on stdout, one writer per format, each
// in a file of its own; --format and --help read this table. Every format
// says first how the machines differ, then gives the figures.
struct compare_format {
  std::string_view name;
  void (*write)(std::ostream& out, const sweep_comparison& comparison);
};
std::span<const compare_format> compare_formats();
const compare_format* find_compare_format(std::string_view name);

// The table for standard output, as wide as its terminal
// (terminal_columns), and for a terminal `width` columns wide: the columns
// that do not fit in a block below, every line within the width.
void write_compare_table(std::ostream& out, const sweep_comparison& c);
void write_compare_table(std::ostream& out, const sweep_comparison& c,
                         std::size_t width);
// One row per pair and per unmatched point; the machine's differences,
// which have no row, go to stderr (see machine_notes).
void write_compare_csv(std::ostream& out, const sweep_comparison& c);
void write_compare_json(std::ostream& out, const sweep_comparison& c);

// "sum_par at 2 threads" (", 2^20 elements" with several sizes).
std::string point_name(const point_key& key, bool several_sizes);

// "the read ceiling at 2 threads differed: 59.1 vs 34.3 GB/s" (or "held"),
// with the size too when the files hold several, and "(disjoint
// intervals)" when only the intervals set it apart.
std::string reference_description(const reference_move& m, bool several_sizes);

// The descriptions of the moved references of `p`'s cell.
std::vector<std::string> machine_changes(const sweep_comparison& c,
                                         const compared_point& p);

// The differing context fields and the moved references, one line each,
// for formats that have no place for them.
std::vector<std::string> machine_notes(const sweep_comparison& c);

// How the figures are estimated, for every output.
inline constexpr std::string_view kCompareMethod =
    "ratios NEW/OLD: Hodges-Lehmann estimate (the median of every NEW "
    "round over every OLD round) with its 95 % distribution-free "
    "Mann-Whitney (Moses) interval from the per-round samples";

// The forest plot: one row per pair, its ratio with the interval on a log
// axis, the threshold band shaded; a pair whose machine changed is drawn
// on its share of its design's reference (as the time ratio it implies,
// OLD share / NEW share) and marked, its raw time ratio beside it in grey.
// Writes FILE.dat and FILE.gp like the sweep's plot; the script takes DATA
// IMAGE TITLE as arguments. Returns false with one line in `error` when a
// file cannot be written.
[[nodiscard]] bool write_forest_plot_inputs(const plot_files& files,
                              const sweep_comparison& c, std::string& error);
std::string forest_plot_title(const sweep_comparison& c);

}  // namespace parsum

#endif  // PARSUM_COMPARE_COMPARE_OUTPUT_H_
