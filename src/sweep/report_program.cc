/*
 * Rebuilds the page of a saved sweep from its raw samples, without timing anything. report_program
 * scans the command line, reads the file into a sweep_file and hands it to outcome_from_file. That
 * function reconstructs the three inputs of analyse, namely the samples, the plan and the machine,
 * so the figures are computed anew rather than copied. Kernels are known by their index in the
 * plan, which must therefore list them in the same order as the local list of names. A failure
 * travels back through the error string and ends the program with a message, while notes are
 * printed and the page is still written.
 */
#include "parsum/sweep/report_program.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

#include "parsum/kernels/production.h"
#include "parsum/sweep/cli/option_table.h"
#include "parsum/sweep/output/html.h"
#include "util/text.h"

namespace parsum {
namespace {

constexpr const char* kProgram = "parsum-sweep report: ";

// The first entry with the key wins. A missing key reads as an empty string, which number_or then
// turns into its caller's fallback.
std::string context_value(const sweep_file& file, std::string_view key) {
  for (const auto& [k, v] : file.context) {
    if (k == key) return v;
  }
  return "";
}

// The whole text must be one number that fits the type: "12" gives 12, while "12x", " 12", an
// empty text and an overflowing value all give the fallback.
template <class Number>
Number number_or(const std::string& text, Number absent) {
  Number value{};
  const auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() ? value : absent;
}

// "[0, 1, 2]" as compact JSON writes it.
std::vector<int> int_list(const std::string& text) {
  std::vector<int> values;
  std::string digits;
  // Any character but a digit ends a number. The added comma does so for text that stops on a
  // digit, as in "0,1".
  for (const char c : text + ",") {
    if (c >= '0' && c <= '9') {
      digits += c;
    } else if (!digits.empty()) {
      values.push_back(number_or<int>(digits, 0));
      digits.clear();
    }
  }
  return values;
}

// "L1d 32K, L1i 32K, L2 1024K, L3 32768K": the sizes of a file without a
// cost model (one size), as the machine described them.
cache_sizes caches_from_description(const std::string& text) {
  cache_sizes caches;
  caches.description = text.empty() ? "unknown" : text;
  for (std::string_view item : split(text, ',')) {
    item = trimmed(item);
    const auto space = item.find(' ');
    // An item needs a name, a space and at least two more characters; anything shorter is skipped
    // and leaves its cache size untouched.
    if (space == std::string_view::npos || item.size() < space + 3) continue;
    const std::string_view name = item.substr(0, space);
    std::string_view size = item.substr(space + 1);
    std::uint64_t unit = 1;
    // "32K" becomes 32 * 1024 = 32768 bytes. A size without K or M is taken as bytes, and one that
    // does not parse becomes 0.
    if (size.back() == 'K') unit = 1024;
    if (size.back() == 'M') unit = 1024 * 1024;
    if (unit != 1) size.remove_suffix(1);
    const std::uint64_t bytes =
        number_or<std::uint64_t>(std::string(size), 0) * unit;
    if (name == "L1d") caches.l1d = bytes;
    if (name == "L2") caches.l2 = bytes;
    if (name == "L3") caches.l3 = bytes;
  }
  return caches;
}

// An empty or unknown setting falls back to cores.
pin_mode pin_from(const std::string& text) {
  if (text == "spread") return pin_mode::spread;
  if (text == "none") return pin_mode::none;
  return pin_mode::cores;
}

// A topology that gives each count the last-level cache the file recorded
// for it: the CPUs of the largest count in as many domains as its total
// holds L3s, in the order they were pinned. Regimes are then placed as the
// live run placed them wherever the domains filled in that order.
std::vector<cpu_info> topology_for(const sweep_file& file,
                                   const cache_sizes& caches, unsigned cpus) {
  const sweep_file_count* widest = nullptr;
  for (const sweep_file_count& c : file.counts) {
    // The strict comparison keeps the first of several counts with equally many CPUs.
    if (widest == nullptr || c.cpus.size() > widest->cpus.size()) widest = &c;
  }
  std::vector<int> order;
  if (widest != nullptr) order = widest->cpus;
  // CPUs the widest count did not use follow in numeric order, so the topology covers the whole
  // machine while the pinned ones stay in front.
  for (unsigned cpu = 0; cpu < cpus; ++cpu) {
    if (std::find(order.begin(), order.end(), static_cast<int>(cpu)) ==
        order.end()) {
      order.push_back(static_cast<int>(cpu));
    }
  }
  std::uint64_t domains = 1;
  for (const auto& [threads, total] : file.llc_total_bytes) {
    if (widest != nullptr && threads == widest->threads && caches.l3 > 0) {
      // A recorded total of 64 MiB with a 32 MiB L3 gives 2 domains. The floor of 1 covers a total
      // smaller than one L3.
      domains = std::max<std::uint64_t>(1, total / caches.l3);
    }
  }
  // Without recorded CPUs the domains are spread over the entire order. If that is empty too, the
  // loop below does not run, so filled - 1 is not evaluated.
  const std::size_t filled = widest != nullptr && !widest->cpus.empty()
                                 ? widest->cpus.size()
                                 : order.size();
  std::vector<cpu_info> topology;
  for (std::size_t i = 0; i < order.size(); ++i) {
    cpu_info c;
    c.cpu = order[i];
    c.core = order[i];
    // Splits the filled positions evenly: with 8 filled and 2 domains, positions 0 to 3 get domain
    // 0 and 4 to 7 get domain 1. Later positions are clamped to 7 and so join the last domain.
    c.llc = static_cast<int>(std::min<std::uint64_t>(i, filled - 1) * domains /
                             std::max<std::size_t>(filled, 1));
    c.l3_bytes = caches.l3;
    topology.push_back(c);
  }
  // Sorting has to wait until here, because the domain was derived from the position in pinning
  // order.
  std::sort(topology.begin(), topology.end(),
            [](const cpu_info& a, const cpu_info& b) { return a.cpu < b.cpu; });
  return topology;
}

}  // namespace

// Returns false with error set, and outcome untouched, when the file names a kernel missing from
// the catalogue. Notes are appended, so what the caller already holds stays.
bool outcome_from_file(const sweep_file& file, sweep_outcome& outcome,
                       std::vector<std::string>& notes, std::string& error) {
  sweep_plan plan;
  // Names are kept in order of first appearance. plan.kernels is filled in the same order, so an
  // index in one is valid in the other.
  std::vector<std::string> names;
  for (const sweep_file_point& p : file.points) {
    if (std::find(names.begin(), names.end(), p.kernel) == names.end()) {
      names.push_back(p.kernel);
    }
  }
  for (const std::string& name : names) {
    const auto all = kernel_catalogue();
    const auto k = std::find_if(all.begin(), all.end(), [&](const named_kernel& n) {
      return n.name == name;
    });
    if (k == all.end()) {
      error = "kernel '" + name + "' is not one this build knows";
      return false;
    }
    plan.kernels.push_back(*k);
  }
  // The sets drop duplicates and sort, so the plan's threads and sizes ascend whatever the order
  // in the file.
  std::set<std::uint32_t> threads;
  std::set<std::uint64_t> sizes;
  for (const sweep_file_count& c : file.counts) threads.insert(c.threads);
  for (const sweep_file_point& p : file.points) sizes.insert(p.elements);
  plan.threads.assign(threads.begin(), threads.end());
  plan.sizes.assign(sizes.begin(), sizes.end());
  for (const sweep_file_count& c : file.counts) {
    // A size that occurs among the counts but in no point is taken as the probe size and stays out
    // of plan.sizes. If there are several, the last one wins.
    if (sizes.count(c.elements) == 0) plan.probe_size = c.elements;
  }
  // Settings that are missing or do not parse fall back to 5 repetitions, 1 warm-up round, 2 %
  // precision and 10 seconds per count.
  plan.repetitions =
      number_or<std::uint32_t>(context_value(file, "settings.min_repetitions"), 5);
  plan.warmup = number_or<std::uint32_t>(context_value(file, "settings.warmup"), 1);
  plan.precision_percent =
      number_or<double>(context_value(file, "settings.precision_percent"), 2.0);
  plan.max_seconds =
      number_or<double>(context_value(file, "settings.max_seconds_per_count"), 10.0);
  plan.pin = pin_from(context_value(file, "settings.pin"));

  machine on;
  machine_context& c = on.context;
  c.date_utc = file.date;
  c.version = context_value(file, "version");
  c.cpu_model = context_value(file, "cpu");
  c.logical_cpus = number_or<unsigned>(context_value(file, "logical_cpus"), 0);
  c.affinity_mask = int_list(context_value(file, "affinity_mask"));
  c.caches = context_value(file, "caches");
  c.memory_total_bytes =
      number_or<std::uint64_t>(context_value(file, "memory_total_bytes"), 0);
  c.transparent_hugepages = context_value(file, "transparent_hugepages");
  c.kernel_release = context_value(file, "kernel_release");
  c.compiler = context_value(file, "compiler");
  c.build_type = context_value(file, "build_type");
  c.build_flags = context_value(file, "build_flags");
  c.arch = context_value(file, "arch");
  c.vector_extension = context_value(file, "vector_extension");
  // The saved OpenMP settings stay one piece of text under a single label; an empty JSON object
  // counts as none.
  if (const std::string openmp = context_value(file, "openmp");
      !openmp.empty() && openmp != "{}") {
    c.openmp.emplace_back("as saved", openmp);
  }
  on.caches = caches_from_description(c.caches);
  // One nonzero size is enough for the file's figures to replace all three described ones, zeros
  // included. The description text is kept.
  if (file.l3_bytes != 0 || file.l2_bytes != 0 || file.l1d_bytes != 0) {
    on.caches.l1d = file.l1d_bytes;
    on.caches.l2 = file.l2_bytes;
    on.caches.l3 = file.l3_bytes;
  }
  // Must follow the choice of cache sizes above, since the number of domains is worked out from
  // the L3 size.
  on.topology = topology_for(file, on.caches, c.logical_cpus);

  sweep_samples samples;
  for (const sweep_file_count& count : file.counts) {
    cell_samples cell;
    cell.threads = count.threads;
    cell.elements = count.elements;
    cell.probe = sizes.count(count.elements) == 0;
    cell.cpus = count.cpus;
    cell.reference = count.reference;
    cell.static_reference = count.static_reference;
    cell.baseline = count.baseline;
    cell.thread_start = count.thread_start;
    cell.caller_start = count.caller_start;
    cell.barrier_start = count.barrier_start;
    // The reference runs in every counted round, so its number of samples is the number of rounds.
    cell.rounds = static_cast<std::uint32_t>(count.reference.size());
    cell.placement_repairs = count.placement_repairs;
    samples.cells.push_back(std::move(cell));
  }
  for (const sweep_file_point& p : file.points) {
    kernel_samples k;
    // The search cannot miss, because names was collected from these same points.
    k.kernel = static_cast<std::size_t>(
        std::find(names.begin(), names.end(), p.kernel) - names.begin());
    k.cell = p.count;
    k.calls = p.calls;
    k.seconds = p.seconds;
    samples.kernels.push_back(std::move(k));
  }
  // Cell by cell, the plan's order within, as the rounds wrote them.
  std::stable_sort(samples.kernels.begin(), samples.kernels.end(),
                   [](const kernel_samples& a, const kernel_samples& b) {
                     return a.cell != b.cell ? a.cell < b.cell : a.kernel < b.kernel;
                   });
  outcome = analyse(samples, plan, on);

  // Compares the regime analyse just derived with the one the file recorded. Points without a
  // recorded regime are not counted.
  std::size_t moved = 0;
  for (const sweep_point& p : outcome.points) {
    for (const sweep_file_point& f : file.points) {
      if (f.kernel == p.kernel && f.threads == p.threads &&
          f.elements == p.elements && !f.regime.empty() &&
          f.regime != regime_name(p.data_regime)) {
        ++moved;
      }
    }
  }
  if (moved > 0) {
    notes.push_back(std::to_string(moved) +
                    " points fall in another regime than the file says (its "
                    "last-level caches could not be rebuilt exactly); their "
                    "% ceiling may differ from the live run's");
  }
  return true;
}

// Returns 0 when the page or the help was written, 1 when output failed, and 2 for a bad command
// line or a saved sweep that cannot be used.
int report_program(int argc, char* argv[], std::ostream& out,
                   std::ostream& err) {
  std::string output;
  bool help = false;
  const std::vector<command_option> rows{
      {.long_name = "output",
       .short_name = 'o',
       .value_name = "FILE",
       .help = "write the page to FILE (default: standard output)",
       .apply =
           [&output](std::string_view text, std::string& error) {
             // An empty name has to be refused here, since an empty output means standard output
             // further down.
             if (text.empty()) error = "--output: the file name is empty";
             output = text;
             return !text.empty();
           }},
      {.long_name = "help",
       .short_name = 'h',
       .value = option_value::none,
       .help = "show this help",
       .apply =
           [&help](std::string_view, std::string&) {
             help = true;
             return true;
           },
       .ends_parse = true},
  };
  std::vector<std::string> operands;
  std::string error;
  if (!scan_options(argc, argv, rows, operands, error)) {
    err << kProgram << printable(error, 1000) << " (see --help)\n";
    return 2;
  }
  // Comes before the operand check, so that --help works without a file name.
  if (help) {
    out << "usage: parsum-sweep report SWEEP.json [-o FILE.html]\n"
           "Writes the page of a saved sweep (parsum-sweep --format json):\n"
           "the machine and the settings, what the run shows with the\n"
           "figures behind each finding, the plot (needs gnuplot) and the\n"
           "tables, as one offline HTML file that needs no script.\n\n"
        << option_listing(rows);
    return out ? 0 : 1;
  }
  if (operands.size() != 1) {
    err << kProgram
        << (operands.empty() ? std::string("which saved sweep? give SWEEP.json")
                             : "one saved sweep at a time, not " +
                                   std::to_string(operands.size()))
        << " (see --help)\n";
    return 2;
  }
  const std::string& path = operands.front();
  sweep_file file;
  if (!read_sweep_file(path, file, error)) {
    err << kProgram << printable(path, 200) << " " << error << "\n";
    return 2;
  }
  sweep_outcome outcome;
  std::vector<std::string> notes;
  if (!outcome_from_file(file, outcome, notes, error)) {
    err << kProgram << printable(path, 200) << ": " << error << "\n";
    return 2;
  }
  // Notes go to the error stream, which keeps them out of a page written to standard output.
  for (const std::string& note : notes) err << "note: " << note << "\n";
  if (output.empty()) {
    const html_page_status page = write_html_page(out, outcome);
    if (!page.plots_drawn) err << "note: " << page.note << "\n";
    // Buffered output may fail only when it is flushed, so the stream is tested afterwards.
    out.flush();
    if (!out) {
      err << kProgram << "cannot write the page to standard output\n";
      return 1;
    }
    return 0;
  }
  std::string note;
  if (!write_html_file(output, outcome, note, error)) {
    err << kProgram << error << "\n";
    return 1;
  }
  // A note does not change the exit status, because the file has been written by then.
  if (!note.empty()) err << "note: " << output << ": " << note << "\n";
  return 0;
}

}  // namespace parsum
