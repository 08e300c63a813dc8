/*
 * Turns the outcome of a sweep into one HTML page that carries its style sheet and its plots
 * inside itself. Both public entry points, one for a named file and one for a plain stream, end in
 * write_html_page, which sends the settings, the findings, the plots and the tables to the stream
 * in that order. The plots are rendered before those sections are written, into a buffer, because
 * their html_page_status decides whether a note stands near the top. Each plot is drawn by gnuplot
 * in a temporary directory and read back as SVG, and one that cannot be drawn leaves a note on the
 * page instead of failing it. Tables share one writer that splits wide ones, and run-dependent
 * text passes through escaped() on its way out.
 */
#include "parsum/sweep/output/html.h"

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <vector>

#include "parsum/common/files.h"
#include "parsum/counters/counter_figures.h"
#include "parsum/sweep/analysis/findings.h"
#include "parsum/sweep/output/fields.h"
#include "parsum/sweep/output/output.h"
#include "parsum/sweep/output/plot.h"
#include "parsum/work/data_set.h"
#include "sweep/output/text.h"

namespace parsum {
namespace {

// A 1280-pixel screen shows everything without scrolling sideways: the
// page takes up to 80rem, prose keeps a readable measure, a table's
// columns that would not fit go on to a second table (write_table), and
// a plot is shown at its own width or shrunk to the column, never
// enlarged. The scrolling box stays for narrower windows. In print the
// boxes open up and nothing is cut.
constexpr const char* kStyle = R"(
:root { color-scheme: light; }
body { font: 15px/1.5 system-ui, -apple-system, "Segoe UI", sans-serif;
  color: #1b1b1b; background: #fff; margin: 0 auto; padding: 1rem 1.5rem 3rem;
  max-width: 80rem; }
p, ul { max-width: 62rem; }
h1 { font-size: 1.5rem; margin: 0.5rem 0 0.2rem; }
h2 { font-size: 1.2rem; margin-top: 2rem; border-bottom: 1px solid #ccc; }
h3 { font-size: 1rem; margin: 1.2rem 0 0.3rem; }
.sub { color: #555; margin: 0; }
.note { background: #fff4e0; border-left: 4px solid #e69f00; padding: 0.4rem 0.8rem; }
.warning { background: #fdecea; border-left: 4px solid #d55e00; padding: 0.4rem 0.8rem; }
.scroll { overflow-x: auto; max-width: 100%; }
table { border-collapse: collapse; font-size: 0.85rem; margin: 0.4rem 0 1rem; }
th, td { padding: 0.15rem 0.5rem; border-bottom: 1px solid #e4e4e4;
  text-align: right; white-space: nowrap; vertical-align: top; }
th { white-space: normal; }
th { background: #f3f3f3; position: sticky; top: 0; }
th:first-child, td:first-child { text-align: left; }
td.text, th.text { text-align: left; white-space: normal; }
dl.settings { display: grid; grid-template-columns: max-content 1fr;
  gap: 0.1rem 1rem; font-size: 0.9rem; }
dl.settings dt { font-weight: 600; }
dl.settings dd { margin: 0; overflow-wrap: anywhere; }
ol.findings { padding-left: 1.4rem; }
ol.findings > li { margin-bottom: 1rem; }
.kind { display: inline-block; font-size: 0.75rem; padding: 0 0.4rem;
  border-radius: 0.6rem; margin-right: 0.4rem; color: #fff; }
.kind.shown { background: #009e73; }
.kind.indistinguishable { background: #0072b2; }
.kind.not-stated { background: #cc79a7; }
.kind.undecided { background: #e69f00; }
.kind.not-measured { background: #777; }
.kind.too-few-rounds { background: #a15c00; }
.condition { color: #555; font-size: 0.85rem; margin: 0.2rem 0; }
.figures td.points { font-family: ui-monospace, monospace; font-size: 0.75rem;
  white-space: normal; text-align: left; }
figure { margin: 1rem 0; }
figure svg { max-width: 100%; height: auto; display: block; }
figcaption { color: #555; font-size: 0.85rem; }
@media print {
  body { max-width: none; padding: 0; font-size: 11pt; }
  .scroll { overflow: visible; }
  th { position: static; }
  table, figure, ol.findings > li { page-break-inside: avoid; }
  a { color: inherit; }
}
)";

// Makes raw text fit for element content and for attribute values alike, which is why both kinds
// of quote are replaced too. Callers pass text that is not yet escaped: a second pass would turn
// "&lt;" into "&amp;lt;".
std::string escaped(std::string_view text) {
  std::string out;
  // The input is read once, one character at a time, and the entities go to a separate string, so
  // the & of an entity just written is not escaped again. Bytes of multi-byte UTF-8 characters
  // match no case and pass through unchanged.
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// A temporary directory that lives as long as the object. drawn_plot holds one per plot, so each
// of its early returns also removes whatever files were written by then.
class scratch_directory {
 public:
  scratch_directory() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "parsum-page-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, hence the mutable pattern. When it
    // fails path_ stays empty, and that is the only sign of failure: callers must test path()
    // before use.
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  // Not copyable: two objects with one path would each remove it, the first while the second still
  // relied on it.
  scratch_directory(const scratch_directory&) = delete;
  scratch_directory& operator=(const scratch_directory&) = delete;
  ~scratch_directory() {
    std::error_code ec;
    // The overload with an error_code reports a failed removal there instead of throwing out of a
    // destructor, and the code is then ignored. An empty path means that no directory was made.
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Every id of a plot's SVG, and every reference to one, prefixed with
// `prefix`: gnuplot names its canvas and point symbols alike in every
// plot, and one page holds several.
std::string with_own_ids(std::string svg, const std::string& prefix) {
  // Definitions and references must change together, or a symbol would point at an id that no
  // longer exists. Both quote styles are covered: with the prefix "plot1_", id="a" becomes
  // id="plot1_a", and url(#a) becomes url(#plot1_a).
  for (const std::string from : {"id='", "id=\"", "href='#", "href=\"#", "url(#"}) {
    const std::string to = from + prefix;
    // The search goes on behind the inserted prefix. Each `to` begins with its `from`, so
    // searching again from `at` would find the same place for ever.
    for (std::size_t at = svg.find(from); at != std::string::npos;
         at = svg.find(from, at + to.size())) {
      svg.replace(at, from.size(), to);
    }
  }
  return svg;
}

using plot_writer =
    std::function<bool(const plot_files& files, std::string& error)>;

// A plot as gnuplot's SVG from its first <svg on: the XML prologue and
// doctype have no place inside an HTML document. Empty with the reason in
// status.note when it could not be drawn.
std::string drawn_plot(const plot_writer& write, const std::string& title,
                       const std::string& prefix, html_page_status& status) {
  scratch_directory dir;
  if (dir.path().empty()) {
    // The opening words are read by write_plots: a note that starts with "the plots are not drawn"
    // stops all further plots, while "a plot was not drawn" lets the next one be tried. Keep the
    // two wordings apart.
    status.note = "the plots are not drawn: no temporary directory for them";
    return "";
  }
  // The .svg extension selects gnuplot's svg terminal. plot_files_for derives the data and script
  // names from the image's, so all three files lie in the scratch directory and go with it.
  const plot_files files = plot_files_for(dir.path() + "/plot.svg");
  std::string error;
  if (!write(files, error)) {
    status.note = "a plot was not drawn: " + error;
    return "";
  }
  std::string note;
  if (!render_plot(files, title, note, error)) {
    status.note = "a plot was not drawn: " + error;
    return "";
  }
  if (!note.empty()) {
    status.note =
        "the plots are not drawn: gnuplot is not on PATH (install "
        "gnuplot-nox, then write the page again from the saved JSON with "
        "parsum-sweep report)";
    return "";
  }
  // The image is read into memory whole, as its file disappears with `dir` when this function
  // returns.
  std::ifstream in(files.image);
  std::stringstream text;
  text << in.rdbuf();
  const std::string svg = text.str();
  const auto start = svg.find("<svg");
  if (start == std::string::npos) {
    status.note = "a plot was not drawn: gnuplot wrote no SVG";
    return "";
  }
  return with_own_ids(svg.substr(start), prefix);
}

// One row of the settings list. Name and value are escaped here, so callers hand over plain text.
void setting(std::ostream& out, std::string_view name, std::string_view value) {
  out << "<dt>" << escaped(name) << "</dt><dd>" << escaped(value) << "</dd>\n";
}

// The values with ", " between them: 1, 2, 4 gives "1, 2, 4", and an empty vector gives an empty
// string.
template <class T>
std::string joined(const std::vector<T>& values) {
  std::string text;
  for (const T& v : values) {
    if (!text.empty()) text += ", ";
    // Chosen at compile time, since std::to_string takes numbers only: for a string type the other
    // branch is not instantiated and need not compile.
    if constexpr (std::is_convertible_v<T, std::string_view>) {
      text += v;
    } else {
      text += std::to_string(v);
    }
  }
  return text;
}

// The machine and the plan as a definition list. Where a value may be absent it is left out or
// said in words: available memory of 0 bytes is not printed, and an empty OpenMP list reads "none
// set".
void write_settings(std::ostream& out, const sweep_outcome& o) {
  const machine_context& c = o.context;
  out << "<h2 id=\"machine\">The machine and the settings</h2>\n"
         "<dl class=\"settings\">\n";
  setting(out, "CPU", c.cpu_model);
  setting(out, "logical CPUs", std::to_string(c.logical_cpus) +
                                   " (affinity mask: " +
                                   std::to_string(c.affinity_mask.size()) + ")");
  setting(out, "caches", c.caches);
  // Decimal gigabytes, as in the page's GB/s: 16,500,000,000 bytes read "16.5 GB".
  std::string memory =
      fixed(static_cast<double>(c.memory_total_bytes) / 1e9, 1) + " GB";
  if (c.memory_available_bytes > 0) {
    memory += ", " +
              fixed(static_cast<double>(c.memory_available_bytes) / 1e9, 1) +
              " GB available at the start";
  }
  setting(out, "memory", memory);
  setting(out, "transparent hugepages", c.transparent_hugepages);
  setting(out, "kernel", c.kernel_release);
  setting(out, "compiler", c.compiler + ", " + c.build_type + " " + c.build_flags);
  setting(out, "target", c.arch + " (" + c.vector_extension + ")");
  std::string openmp;
  for (const auto& [name, value] : c.openmp) {
    openmp += (openmp.empty() ? "" : ", ") + name + "=" + value;
  }
  setting(out, "OpenMP environment", openmp.empty() ? "none set" : openmp);
  setting(out, "version, date", c.version + ", " + c.date_utc);
  // Views of the names held by the outcome, which outlives this vector; the element type sends
  // joined() down its string branch.
  std::vector<std::string_view> kernels(o.kernels.begin(), o.kernels.end());
  setting(out, "kernels", joined(kernels));
  setting(out, "threads", joined(o.plan.threads));
  std::vector<std::string> sizes;
  for (const std::uint64_t n : o.sizes) {
    sizes.push_back(std::to_string(n) + " (" + byte_text(bytes_of(n)) + ")");
  }
  setting(out, "elements", joined(sizes));
  setting(out, "rounds",
          "at least " + std::to_string(o.plan.repetitions) + ", after " +
              std::to_string(o.plan.warmup) + " warm-up; until ±" +
              fixed(o.plan.precision_percent, 1) + " % or " +
              fixed(o.plan.max_seconds, 1) + " s per count");
  setting(out, "pin", pin_name(o.plan.pin));
  setting(out, "figures", kStatistic);
  out << "</dl>\n";
}

// A finding's figures, one row each with its interval and its points, at
// four significant digits: their own scale varies from 0.0004 (a speedup)
// to 300 (GB/s), and the sentence beside them gives three.
constexpr int kFigureDigits = 4;
void write_finding_figures(std::ostream& out, const finding& f) {
  out << "<div class=\"scroll\"><table class=\"figures\"><tr><th>figure</th>"
         "<th>median</th><th>95 % interval</th><th>unit</th>"
         "<th class=\"text\">from the points</th></tr>\n";
  for (const finding_figure& g : f.figures) {
    const median_interval& m = g.value;
    // The data attributes hold the unrounded figures for a program that reads the page, with the
    // word null where there is no interval, while the cells hold the rounded ones for the reader.
    // Both come from the same median_interval.
    out << "<tr data-what=\"" << escaped(g.what) << "\" data-median=\""
        << json_number(m.median) << "\" data-low=\""
        << (g.has_interval ? json_number(m.low) : "null")
        << "\" data-high=\""
        << (g.has_interval ? json_number(m.high) : "null") << "\"><td class=\"text\">"
        << escaped(g.what) << "</td><td>"
        << (!g.has_interval && m.median == std::floor(m.median) &&
                    std::abs(m.median) < 1e15
                ? fixed(m.median, 0)
                : significant_text(m.median, kFigureDigits))
        << "</td><td>";
    if (g.has_interval) {
      // The asterisk marks an interval from too few rounds for full confidence. write_findings
      // prints its legend under the same test, so the two conditions must change together.
      out << '[' << significant_text(m.low, kFigureDigits) << ", "
          << significant_text(m.high, kFigureDigits)
          << ']' << (at_full_confidence(m.confidence) ? "" : " *");
    } else {
      out << "no interval";
    }
    out << "</td><td>" << escaped(g.unit) << "</td><td class=\"points\">";
    // A figure can rest on many points: the page names a few, the JSON
    // all of them.
    constexpr std::size_t kShown = 6;
    for (std::size_t i = 0; i < g.points.size() && i < kShown; ++i) {
      out << (i == 0 ? "" : "<br>") << escaped(g.points[i]);
    }
    // With 9 points the first 6 are named and the line reads "and 3 more"; with 6 or fewer there
    // is no such line.
    if (g.points.size() > kShown) {
      out << "<br>and " << g.points.size() - kShown
          << " more (the JSON's findings list every one)";
    }
    out << "</td></tr>\n";
  }
  out << "</table></div>\n";
}

// Writes the doubts first, then the findings in the order the outcome holds them, then a legend if
// one is needed. A finding without figures gets its sentence and condition but no empty table.
void write_findings(std::ostream& out, const sweep_outcome& o) {
  out << "<h2 id=\"findings\">What this run shows</h2>\n"
         "<p>Each claim holds over the whole interval of its figures; where "
         "the interval holds 1 (0 for a difference of times) and lies within "
      << escaped(equivalence_text())
      << " around it the page says the kernels are indistinguishable here, "
         "where it holds 1 and reaches past the margin it says undecided, "
         "where it excludes it from "
         "points too imprecise to say so it says what would, and where the "
         "run lacks a kernel or a size it says what to add.</p>\n";
  // What casts a doubt on the whole run is a warning, not a lesson: the
  // findings point to it rather than stand above it as one of them.
  if (!o.warnings.empty()) {
    // The link leads to the heading that write_tables gives the id "warnings". That heading is
    // written under the same condition, a non-empty list, so the link has its target.
    out << "<p class=\"warning\">" << o.warnings.size()
        << (o.warnings.size() == 1 ? " warning casts" : " warnings cast")
        << " a doubt on the figures of this run: read the findings with "
        << (o.warnings.size() == 1 ? "it" : "them")
        << " (<a href=\"#warnings\">Warnings</a>).</p>\n";
  }
  // A wrong result is the run's error, not a warning: the page says it
  // where the doubt stands, as stderr does.
  for (const wrong_result& w : o.wrong) {
    // The array size is named only when the run had several, since with a single size it tells
    // nothing apart.
    out << "<p class=\"warning\">wrong result: " << escaped(w.kernel)
        << " at " << threads_text(w.threads)
        << (o.sizes.size() > 1 ? ", " + byte_text(bytes_of(w.elements)) : std::string())
        << ": expected " << format_hex(w.expected) << ", got "
        << format_hex(w.got) << "</p>\n";
  }
  out << "<ol class=\"findings\">\n";
  for (const finding& f : o.findings) {
    std::string kind = finding_kind_name(f.kind);
    // A class name holds no blank: "not measured" -> "not-measured".
    std::string css = kind;
    // The result must match a .kind selector in kStyle. The base rule sets white text, so a kind
    // with no background colour of its own there would be unreadable on the white page.
    std::replace(css.begin(), css.end(), ' ', '-');
    out << "<li data-finding=\"" << escaped(f.id) << "\"><p><span class=\"kind "
        << css << "\">" << escaped(kind) << "</span><span class=\"sentence\">"
        << escaped(f.sentence) << "</span></p>\n<p class=\"condition\">Stated "
        << "when: " << escaped(f.condition) << "</p>\n";
    if (!f.figures.empty()) write_finding_figures(out, f);
    out << "</li>\n";
  }
  out << "</ol>\n";
  // The legend only where a figure carries the mark: a key to a sign the
  // page does not show sends the reader looking for it.
  const bool marked = std::any_of(
      o.findings.begin(), o.findings.end(), [](const finding& f) {
        return std::any_of(f.figures.begin(), f.figures.end(),
                           [](const finding_figure& g) {
                             // An interval is required as well: a figure without one shows "no
                             // interval" and never carries the asterisk, whatever its confidence
                             // value.
                             return g.has_interval &&
                                    !at_full_confidence(g.value.confidence);
                           });
      });
  if (marked) {
    out << "<p class=\"condition\">* fewer than " << kFullConfidenceRounds
        << " rounds: the interval is the range of the rounds, at a confidence "
           "below "
        << fixed(kConfidenceLevel * 100, 0) << " %.</p>\n";
  }
}

// Draws the run's own plot and then the extra ones, each as a figure with its caption. On return
// status.plots_drawn is true only if every one of them was drawn, and status.note holds the reason
// of the last failure.
void write_plots(std::ostream& out, const sweep_outcome& o,
                 std::span<const page_plot> extra, html_page_status& status) {
  out << "<h2 id=\"plots\">Plots</h2>\n";
  std::vector<page_plot> plots{
      {o.sizes.size() > 1
           ? "GB/s against the array size, per thread count (the size plot "
             "of --plot). Error bars: the 95 % intervals."
           : "Speedup and GB/s against the thread count (the thread plot of "
             "--plot). Error bars: the 95 % intervals.",
       [&o](const plot_files& files, std::string& error) {
         // The outcome is captured by reference, which is sound because the plot list does not
         // outlive this call.
         return write_plot_inputs(files, o, error);
       },
       plot_title(o)}};
  plots.insert(plots.end(), extra.begin(), extra.end());
  // Set before the loop and only ever cleared inside it, so one failed plot is enough to have
  // write_html_page put the note at the top too.
  status.plots_drawn = true;
  for (std::size_t i = 0; i < plots.size(); ++i) {
    // The number in the prefix keeps the ids of the plots apart on the shared page: "plot1_",
    // "plot2_" and so on.
    const std::string svg = drawn_plot(plots[i].write_inputs, plots[i].title,
                                       "plot" + std::to_string(i + 1) + "_",
                                       status);
    if (svg.empty()) {
      status.plots_drawn = false;
      out << "<p class=\"note\">Note: " << escaped(status.note) << ".</p>\n";
      // This wording marks a cause that would stop the other plots as well, so the note is written
      // once rather than once per plot. Other failures concern one plot, and the loop goes on to
      // the next.
      if (status.note.rfind("the plots are not drawn", 0) == 0) return;
      continue;
    }
    out << "<figure>\n" << svg << "\n<figcaption>" << escaped(plots[i].caption)
        << "</figcaption>\n</figure>\n";
  }
  // Shown when counters were asked for but the caller handed over no extra plots.
  if (o.plan.counters.on && extra.empty()) {
    out << "<p class=\"note\">The counters are in the table below; their "
           "plot is drawn from the saved JSON: parsum-sweep report SWEEP.json "
           "or parsum-sweep plot SWEEP.json.</p>\n";
  }
}

using table_rows = std::vector<std::vector<std::string>>;

// Characters, not bytes: "±" and "µ" are one each.
std::size_t text_length(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) {
        // In UTF-8 each byte after the first of a character has the form 10xxxxxx, and those are
        // not counted. "±5" is the bytes C2 B1 35: B1 is skipped, which leaves 2.
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
      }));
}

// What the columns of one table may take at a 1280-pixel screen (the page
// leaves about 1210 of them), and how wide a column is guessed from its
// text at the tables' 0.85rem: about 8 pixels a character and 16 of
// padding, a header wrapping at its words, a column of text longer than
// kWrappedChars wrapping too. The guess errs wide, so that a part fits.
constexpr std::size_t kTableWidthPx = 1180;
constexpr std::size_t kCharPx = 8, kCellPaddingPx = 16, kWrappedChars = 32;

// Estimates a column's width in pixels and tells through `wraps` whether its cells may break over
// lines. Cells of 9 characters under "read reference time" need 16 + 8 * 9 = 88, the header's
// longest word being 9 long too. A cell of 50 characters counts as 32, giving 16 + 8 * 32 = 272,
// and sets `wraps`.
std::size_t column_px(const std::string& head, const table_rows& rows,
                      std::size_t c, bool& wraps) {
  std::size_t widest = 0;
  for (const std::vector<std::string>& row : rows) {
    if (c < row.size()) widest = std::max(widest, text_length(row[c]));
  }
  // Only the cells decide this, not the header, which may break at its blanks in any case.
  wraps = widest > kWrappedChars;
  std::size_t word = 0;
  std::istringstream words(head);
  for (std::string w; words >> w;) word = std::max(word, text_length(w));
  // The cap on the cells does not apply to the header's longest word, which has no blank to break
  // at.
  return kCellPaddingPx + kCharPx * std::max(std::min(widest, kWrappedChars),
                                             word);
}

// The table as one or more tables of whole columns, each within
// kTableWidthPx, where the first `keys` columns name the row and start
// every part: columns that would not fit wrap into a second table rather
// than scroll off the screen.
void write_table(std::ostream& out, const std::vector<std::string>& head,
                 const table_rows& rows, std::size_t keys) {
  std::vector<std::size_t> px(head.size());
  std::vector<bool> wraps(head.size());
  for (std::size_t c = 0; c < head.size(); ++c) {
    // A local variable because the elements of vector<bool> are packed bits, to which a bool&
    // cannot bind.
    bool w = false;
    px[c] = column_px(head[c], rows, c, w);
    wraps[c] = w;
  }
  std::vector<std::vector<std::size_t>> parts(1);
  std::size_t used = 0;
  for (std::size_t c = 0; c < head.size(); ++c) {
    // With 300 px of keys and figure columns of 120 px, seven fit (1140) and the eighth would make
    // 1260, so it opens a new part at 300 + 120. The last condition demands a column beyond the
    // keys in a part before it is closed: a single column wider than the limit is still placed,
    // and no part consists of keys alone.
    if (c >= keys && used + px[c] > kTableWidthPx &&
        parts.back().size() > keys) {
      parts.emplace_back();
      used = 0;
      // The keys are repeated and their width is charged to the new part, so that each of its rows
      // can be read without the table before it.
      for (std::size_t k = 0; k < keys; ++k) {
        parts.back().push_back(k);
        used += px[k];
      }
    }
    parts.back().push_back(c);
    used += px[c];
  }
  for (const std::vector<std::size_t>& part : parts) {
    out << "<div class=\"scroll\"><table>\n<tr>";
    for (const std::size_t c : part) {
      out << (wraps[c] ? "<th class=\"text\">" : "<th>") << escaped(head[c])
          << "</th>";
    }
    out << "</tr>\n";
    for (const std::vector<std::string>& row : rows) {
      out << "<tr>";
      for (const std::size_t c : part) {
        // The cell follows its header's alignment and wrapping. A row shorter than the header is
        // filled with empty cells, which keeps the columns in line.
        out << (wraps[c] ? "<td class=\"text\">" : "<td>")
            << (c < row.size() ? escaped(row[c]) : "") << "</td>";
      }
      out << "</tr>\n";
    }
    out << "</table></div>\n";
  }
}

// The point table's columns, the same fields with the same cells as the
// terminal's table (fields.h): the key fields (kernel, threads, elements),
// then `figures`' fields with a heading, each size shown.
void write_point_table(std::ostream& out, const sweep_outcome& o,
                       std::span<const field<sweep_point>> figures) {
  // Pointers into the field lists, not copies: point_fields() and `figures` must refer to storage
  // that lasts through this call.
  std::vector<const field<sweep_point>*> columns;
  for (const field<sweep_point>& f : point_fields()) {
    // The keys are taken from point_fields() whatever `figures` is, so the counter table gets them
    // as well. They come in the order of that list.
    if (f.name == "kernel" || f.name == "threads" || f.name == "elements") {
      columns.push_back(&f);
    }
  }
  for (const field<sweep_point>& f : figures) {
    // A key that is also in `figures` is passed over here, or it would appear twice.
    const bool key = f.name == "kernel" || f.name == "threads" || f.name == "elements";
    if (!f.heading.empty() && !key) columns.push_back(&f);
  }
  std::vector<std::string> head;
  for (const auto* f : columns) head.emplace_back(f->heading);
  table_rows rows;
  // Rows are grouped by kernel in the order of the outcome's kernel list, and each kernel's points
  // keep the order in which points_of gives them.
  for (const std::string_view k : o.kernels) {
    for (const sweep_point* p : o.points_of(k)) {
      std::vector<std::string> row;
      for (const auto* f : columns) row.push_back(cell_of(*f, *p).text);
      rows.push_back(std::move(row));
    }
  }
  // The 3 is the number of key fields gathered above and must change with them, since write_table
  // repeats that many leading columns in every part.
  write_table(out, head, rows, 3);
}

void write_kernel_table(std::ostream& out, const sweep_outcome& o) {
  out << "<h2 id=\"tables\">The figures</h2>\n<h3>Kernels</h3>\n"
         "<p>Medians over paired rounds, [low, high] their 95 % intervals. "
         "% ceiling is the read reference's time over the kernel's (memory "
         "sizes only), % static the static-division read's, % design the "
         "design limit's of the kernels that start their threads in every "
         "call; speedup is the sequential sum's time over the kernel's. "
         "GB = 10<sup>9</sup> bytes. The marks (*, n/a, -, &gt;999, "
         "&lt;0.001, &gt;100, d after +/-%) read as in the terminal's table "
         "(<code>parsum-sweep --explain</code>); the JSON gives every figure "
         "in full.</p>\n";
  write_point_table(out, o, point_fields());
}

// One row for each cell of the sweep that is not a probe. Threads and elements are the two key
// columns, and times kept in seconds are scaled by 1e6 for the column in us.
void write_reference_table(std::ostream& out, const sweep_outcome& o) {
  out << "<h3>References, timed in the same rounds</h3>\n";
  const std::vector<std::string> head = {
      "threads", "elements", "rounds", "read reference time",
      "ceiling GB/s", "static-division GB/s", "thread start (us)", "CPUs"};
  table_rows rows;
  for (const sweep_cell& c : o.cells) {
    if (c.probe) continue;
    // An empty CPU list means the threads were not pinned, and the table says so rather than leave
    // a blank.
    std::string cpus = c.cpus.empty() ? "unpinned" : joined(c.cpus);
    rows.push_back({std::to_string(c.threads), std::to_string(c.elements),
                std::to_string(c.rounds), time_text(c.reference_summary.median),
                with_interval(c.reference_rate, 1, 2),
                with_interval(c.static_rate, 1, 2),
                with_interval(c.thread_start_time, 1e6, 2), cpus});
  }
  write_table(out, head, rows, 2);
}

// The fitted cost of each kernel and thread count, left out together with its heading when nothing
// was fitted. A part of the fit that could not be determined shows "-", so that it is not taken
// for a measured zero.
void write_cost_table(std::ostream& out, const sweep_outcome& o) {
  if (o.costs.empty()) return;
  out << "<h3>Cost per call, t(n) = t0 + bytes / B</h3>\n<p>"
      << escaped(kCostModel) << ".</p>\n";
  const std::vector<std::string> head = {
      "kernel", "threads", "t0 (us)",
      "direct, " + std::to_string(kDirectFixedCostElements) + " elements (us)",
      "B (GB/s)", "residual (%)"};
  table_rows rows;
  for (const cost_summary& c : o.costs) {
    rows.push_back(
          {std::string(c.kernel), std::to_string(c.threads),
           c.fit.has_fixed_cost ? fixed(c.fit.fixed_seconds * 1e6, 3) + " [" +
                                      fixed(c.fit.fixed_low * 1e6, 3) + ", " +
                                      fixed(c.fit.fixed_high * 1e6, 3) + "]"
                                : "-",
           c.has_direct ? with_interval(c.direct, 1e6, 3) : "-",
           c.fit.has_bandwidth ? fixed(c.fit.gb_per_s, 2) : "-",
           fixed(c.fit.residual_percent, 1)});
  }
  write_table(out, head, rows, 2);
}

void write_counter_table(std::ostream& out, const sweep_outcome& o) {
  // Both are needed: the plan must have asked for counters and the run must have been able to
  // count. Otherwise there is no heading either.
  if (!o.plan.counters.on || !o.counting.counting) return;
  out << "<h3>Counters (medians over the counted rounds)</h3>\n";
  write_point_table(out, o, counter_point_fields());
}

// Puts the tables in reading order, from the kernels to the counters, and the warnings in full
// below them, where the note above the findings links to.
void write_tables(std::ostream& out, const sweep_outcome& o) {
  write_kernel_table(out, o);
  write_reference_table(out, o);
  write_cost_table(out, o);
  write_counter_table(out, o);
  if (!o.warnings.empty()) {
    out << "<h3 id=\"warnings\">Warnings</h3>\n";
    for (const std::string& w : o.warnings) {
      out << "<p class=\"warning\">" << escaped(w) << "</p>\n";
    }
  }
}

// Fixed text, the same for every run. It names command-line options and a document path, so a
// change to those must be made here too.
void write_reading(std::ostream& out) {
  out << "<h2 id=\"reading\">How to read it</h2>\n<ul>\n"
         "<li>Every figure is a median over rounds in which the kernel, the "
         "read reference and the sequential sum ran side by side; ratios are "
         "taken round by round, so a slow moment of the machine cancels. A "
         "claim is made only where its whole interval lies on one side.</li>\n"
         // No link: the page travels without the sources, and a relative
         // link would point nowhere.
         "<li>The findings, their conditions and this page: "
         "<code>docs/report.md</code> in the parsum sources.</li>\n"
         "<li>The sweep, its options and its figures: "
         "<code>parsum-sweep --help</code> and the README.</li>\n"
         "<li>The same run as data: <code>--format json</code> (with these "
         "findings) or <code>--format benchmark-json</code>.</li>\n</ul>\n";
}

}  // namespace

// Writes the complete page and returns whether the plots were drawn. A missing plot does not stop
// the page, and errors of the stream are left for the caller to check.
html_page_status write_html_page(std::ostream& out, const sweep_outcome& o,
                                 std::span<const page_plot> extra) {
  html_page_status status;
  out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, "
         "initial-scale=1\">\n<title>parsum-sweep: "
      << escaped(o.context.cpu_model) << "</title>\n<style>" << kStyle
      << "</style>\n</head>\n<body>\n<h1>parsum-sweep on "
      << escaped(o.context.cpu_model) << "</h1>\n<p class=\"sub\">"
      << escaped(o.context.date_utc) << " · " << o.kernels.size()
      << " kernels, threads " << escaped(joined(o.plan.threads)) << ", "
      << o.sizes.size() << (o.sizes.size() == 1 ? " size" : " sizes")
      << "</p>\n";
  // Drawn first, so that a missing gnuplot is said at the top of the page.
  std::ostringstream plots;
  write_plots(plots, o, extra, status);
  // The same note also stands in the plots section; here it meets the reader before the settings.
  if (!status.plots_drawn) {
    out << "<p class=\"note\">Note: " << escaped(status.note) << ".</p>\n";
  }
  write_settings(out, o);
  write_findings(out, o);
  // The buffered section goes in at its reading place, after the findings.
  out << plots.str();
  write_tables(out, o);
  write_reading(out);
  out << "</body>\n</html>\n";
  return status;
}

// Returns false with `error` set when the file cannot be opened, and otherwise what close_written
// reports. Plots that could not be drawn do not count as failure: they set `note`, which is left
// untouched when all were drawn.
bool write_html_file(const std::string& path, const sweep_outcome& outcome,
                     std::string& note, std::string& error,
                     std::span<const page_plot> extra) {
  // Opening empties an existing file at once, before any plot is rendered, so a failure later on
  // does not bring the old page back.
  std::ofstream file(path, std::ios::trunc);
  if (!file) {
    error = "cannot write " + path;
    return false;
  }
  const html_page_status page = write_html_page(file, outcome, extra);
  if (!page.plots_drawn) note = page.note;
  return close_written(file, path, error);
}

// For callers with a stream and no use for the status. A missing plot still shows, as the page
// carries its own note.
void write_html(std::ostream& out, const sweep_outcome& outcome) {
  write_html_page(out, outcome);
}

}  // namespace parsum
