/*
 * Turns a sweep's JSON text into a sweep_file, refusing fields that are out of range or contradict
 * each other. parse_sweep_file parses with bounded_parse as callback, checks the schema version,
 * then fills a local sweep_file: context, counts, and points, which find their count by threads
 * and elements. If the whole file is wanted, read_whole adds the rest, going through counts and
 * points again by the same array index. The checks throw a refusal that names the field's path,
 * and a single try turns it into the caller's error, so `out` changes only on success.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <tuple>

#include "parsum/counters/counter_figures.h"
#include "parsum/sweep_file/schema.h"
#include "parsum/sweep_file/sweep_file.h"
#include "parsum/work/data_set.h"

namespace parsum {
namespace {

using json = nlohmann::json;
namespace key = sweep_key;

// Thrown by the checks below and by the parser's callback; caught once,
// in parse_sweep_file, and turned into its one-line error.
class refusal : public std::runtime_error {
 public:
  explicit refusal(const std::string& what) : std::runtime_error(what) {}
};

// A message of the parser's for one line of stderr: without its
// "[json.exception...] " tag, without control characters, and short even
// when the token it quotes is a 50 MB string.
std::string parser_message(std::string_view what) {
  // The tag goes before the cut, so that the 200 bytes are spent on the message itself:
  // "[json.exception.parse_error.101] parse error" becomes "parse error".
  if (what.starts_with("[json.exception.")) {
    const std::size_t end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  constexpr std::size_t kLongest = 200;
  std::string text;
  for (const char c : what.substr(0, kLongest)) {
    // Plain char may be signed, and bytes from 0x80 up would then be negative and count as control
    // characters.
    const auto byte = static_cast<unsigned char>(c);
    text += byte < 0x20 || byte == 0x7f ? '?' : c;
  }
  if (what.size() > kLongest) text += "...";
  return text;
}

// Checks what the parser cannot be told: nesting depth (refused as soon
// as it is exceeded, so a deep file costs nothing), string length and
// duplicate keys, which nlohmann would otherwise resolve silently to the
// last one.
class bounded_parse {
 public:
  explicit bounded_parse(const sweep_file_limits& limits) : limits_(limits) {}

  // The parser calls this at each event. It returns true throughout because false would make the
  // parser drop the value silently; a refusal leaves by exception instead.
  bool operator()(int depth, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start:
        // `depth` counts the containers already open, so the outermost one arrives with 0. With
        // max_depth 3, three nested arrays pass and a fourth, arriving with depth 3, is refused.
        if (depth >= limits_.max_depth) {
          throw refusal("nests arrays and objects more than " +
                        std::to_string(limits_.max_depth) + " deep");
        }
        keys_.emplace_back();
        keys_.back().is_object = event == json::parse_event_t::object_start;
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        if (!keys_.empty()) keys_.pop_back();
        break;
      case json::parse_event_t::key: {
        const std::string& key = parsed.get_ref<const std::string&>();
        check_length(key);
        // insert reports false in `second` when the key is already in the set of the innermost
        // open object.
        if (!keys_.empty() && keys_.back().is_object &&
            !keys_.back().seen.insert(key).second) {
          throw refusal("has the key \"" + parser_message(key) +
                        "\" twice in one object");
        }
        break;
      }
      case json::parse_event_t::value:
        if (parsed.is_string()) {
          check_length(parsed.get_ref<const std::string&>());
        }
        break;
    }
    return true;
  }

 private:
  void check_length(const std::string& text) const {
    if (text.size() > limits_.max_string) {
      throw refusal("has a string of " + std::to_string(text.size()) +
                    " bytes, more than the " +
                    std::to_string(limits_.max_string) +
                    " any field of a sweep's JSON needs");
    }
  }

  // One entry per container still open, innermost last, so a key is compared only with those of
  // its own object: {"a":{"a":1}} passes and {"a":1,"a":2} is refused. Arrays get an entry too, to
  // keep the pushes and pops in step.
  struct open_container {
    bool is_object = false;
    std::set<std::string> seen;
  };
  // Held by reference, so the limits must outlive the parse; parse_sweep_file passes those of its
  // `reading` argument, which do.
  const sweep_file_limits& limits_;
  std::vector<open_container> keys_;
};

// Returns a reference into the parsed document, valid only as long as that lives. An empty `where`
// means the top level and changes the wording from "counts[2] has no ..." to "has no ...".
const json& member(const json& object, const std::string& where,
                   const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) {
    throw refusal(
        (where.empty() ? std::string("has no ") : where + " has no ") + key);
  }
  return *found;
}

// Builds the field names that refusals quote: "points[3]" and "kernel" give "points[3].kernel",
// while an empty `where` gives the key alone.
std::string path(const std::string& where, const char* key) {
  return where.empty() ? std::string(key) : where + "." + key;
}

std::string indexed(const std::string& where, std::size_t i) {
  return where + "[" + std::to_string(i) + "]";
}

[[noreturn]] void wrong_type(const std::string& where, const json& value,
                             const char* wanted) {
  throw refusal(where + " is " + std::string(value.type_name()) + ", not " +
                wanted);
}

const json& object_at(const json& parent, const std::string& where,
                      const char* key) {
  const json& value = member(parent, where, key);
  if (!value.is_object()) wrong_type(path(where, key), value, "an object");
  return value;
}

const json& array_at(const json& parent, const std::string& where,
                     const char* key) {
  const json& value = member(parent, where, key);
  if (!value.is_array()) wrong_type(path(where, key), value, "an array");
  return value;
}

// nlohmann stores a whole number of zero or more as unsigned, so a signed one here is negative and
// falls through to the range message. 3.0 is a floating-point value and is refused by type.
// Callers may narrow the result if `high` fits their type.
std::uint64_t whole_at(const json& parent, const std::string& where,
                       const char* key, std::uint64_t low, std::uint64_t high) {
  const json& value = member(parent, where, key);
  const std::string at = path(where, key);
  if (!value.is_number_integer()) wrong_type(at, value, "a whole number");
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n >= low && n <= high) return n;
  }
  throw refusal(at + " is " + value.dump() + ", outside " +
                std::to_string(low) + "-" + std::to_string(high));
}

// Gives one time per round in file order, and never an empty series, so callers can take its size
// as the number of rounds.
std::vector<double> times_at(const json& parent, const std::string& where,
                             const char* key) {
  const json& values = array_at(parent, where, key);
  const std::string at = path(where, key);
  if (values.empty()) throw refusal(at + " holds no rounds");
  std::vector<double> seconds;
  seconds.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const json& v = values[i];
    if (!v.is_number()) wrong_type(indexed(at, i), v, "a number of seconds");
    const auto s = v.get<double>();
    // The parser refuses NaN, Infinity and overflowing numbers, so a
    // number here is finite; zero or less is no time a call can take.
    if (!(s > 0.0)) {
      throw refusal(indexed(at, i) + " is " + v.dump() +
                    ", not a time above zero");
    }
    seconds.push_back(s);
  }
  return seconds;
}

// The ranges are written out so that the answer does not depend on the locale, as isalnum would.
// read_points puts accepted names into its messages as they are, so this check also keeps line
// breaks and control characters out of those.
bool is_kernel_name(const std::string& name) {
  constexpr std::size_t kLongest = 64;
  return !name.empty() && name.size() <= kLongest &&
         std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '+' ||
                  c == '-';
         });
}

// A string comes back without its quotes, anything else as compact JSON, such as [0,1]. The
// replace handler substitutes invalid UTF-8 where the default one would throw.
std::string value_text(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// An optional share in [0, 1]; files written before steal was recorded
// have none.
bool share_at(const json& parent, const std::string& where, const char* key,
              double& share) {
  // A missing field leaves `share` as it was and returns false, which callers keep as steal_known.
  // A null counts as present here, and is refused for not being a number.
  const auto found = parent.find(key);
  if (found == parent.end()) return false;
  if (!found->is_number()) wrong_type(path(where, key), *found, "a number");
  share = found->get<double>();
  if (!(share >= 0.0 && share <= 1.0)) {
    throw refusal(path(where, key) + " is " + found->dump() +
                  ", not a share between 0 and 1");
  }
  return true;
}

// An optional list of CPUs, each 0-65535.
std::vector<int> cpus_at(const json& parent, const std::string& where,
                         const char* key) {
  std::vector<int> cpus;
  const auto found = parent.find(key);
  if (found == parent.end()) return cpus;
  if (!found->is_array()) wrong_type(path(where, key), *found, "an array");
  for (std::size_t i = 0; i < found->size(); ++i) {
    const json& c = (*found)[i];
    // The unsigned test comes first, so get runs only on numbers of zero or more; -1 and 1.5 are
    // refused by it. The bound then makes the conversion to int lossless.
    if (!c.is_number_unsigned() || c.get<std::uint64_t>() > 65535) {
      throw refusal(indexed(path(where, key), i) + " is " + c.dump() +
                    ", not a CPU number");
    }
    cpus.push_back(c.get<int>());
  }
  return cpus;
}

void read_run_steal(const json& steal, sweep_file& file) {
  const std::string at = path(key::kContext, key::kHostSteal);
  if (!steal.is_object()) wrong_type(at, steal, "an object");
  // steal_share means something only while steal_known is true; otherwise it still holds its
  // default.
  file.steal_known = share_at(steal, at, key::kStealShare, file.steal_share);
  file.steal_cpus = cpus_at(steal, at, key::kCpus);
}

void read_context(const json& doc, sweep_file& file) {
  // Keeps the fields as pairs of name and text, for whatever names the file has. nlohmann::json
  // sorts an object's keys, so the pairs come in alphabetical order and not in the file's.
  for (const auto& [name, value] : object_at(doc, "", key::kContext).items()) {
    if (name == key::kDate || name == key::kMemoryAvailableBytes) continue;
    if (name == key::kHostSteal) {
      read_run_steal(value, file);
      continue;
    }
    file.context.emplace_back(name, value_text(value));
  }
  const auto settings = doc.find(key::kSettings);
  // Missing settings are accepted at this point; read_settings demands them when the whole file is
  // read.
  if (settings == doc.end()) return;
  if (!settings->is_object())
    wrong_type(key::kSettings, *settings, "an object");
  // The prefix from path keeps these names apart from context fields of the same name. The fields
  // skipped here do not reach file.context.
  for (const auto& [name, value] : settings->items()) {
    if (name == key::kKernels || name == key::kThreads || name == key::kSizes ||
        name == key::kElements || name == key::kBytes) {
      continue;
    }
    file.context.emplace_back(path(key::kSettings, name.c_str()),
                              value_text(value));
  }
}

// Thread counts are kept in 32 bits. The readers check against this bound before they cast, so a
// larger number is refused and not cut short.
constexpr std::uint64_t kMostThreads =
    std::numeric_limits<std::uint32_t>::max();

// Each count's index in file.counts, by (threads, elements).
using count_index =
    std::map<std::pair<std::uint32_t, std::uint64_t>, std::size_t>;

sweep_file_count count_at(const json& count, const std::string& at) {
  if (!count.is_object()) wrong_type(at, count, "an object");
  sweep_file_count c;
  c.threads = static_cast<std::uint32_t>(
      whole_at(count, at, key::kThreads, 1, kMostThreads));
  c.elements = whole_at(count, at, key::kElements, 1, kMaxElements);
  c.reference = times_at(count, at, key::kReferenceSeconds);
  c.static_reference = times_at(count, at, key::kStaticReferenceSeconds);
  c.baseline = times_at(count, at, key::kBaselineSeconds);
  c.steal_known = share_at(count, at, key::kStealShare, c.steal_share);
  c.cpus = cpus_at(count, at, key::kCpus);
  // The reference's length is later taken as the number of rounds of the whole count, by
  // read_points, read_count_starts and the loader of saved sweeps, so the other two series must
  // agree with it.
  if (c.static_reference.size() != c.reference.size() ||
      c.baseline.size() != c.reference.size()) {
    throw refusal(at + " has series of different lengths: " +
                  std::to_string(c.reference.size()) + " reference, " +
                  std::to_string(c.static_reference.size()) + " static, " +
                  std::to_string(c.baseline.size()) + " baseline rounds");
  }
  return c;
}

// Appends in array order, so file.counts[i] always comes from counts[i]. Both the returned index
// and read_count_starts depend on that; do not sort or skip entries.
count_index read_counts(const json& doc, sweep_file& file) {
  const json& counts = array_at(doc, "", key::kCounts);
  count_index seen;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    const std::string at = indexed(key::kCounts, i);
    sweep_file_count c = count_at(counts[i], at);
    // On a duplicate, emplace keeps the earlier entry, so where->second is the index of the first
    // one and the message can say that counts[4] repeats counts[1].
    const auto [where, fresh] =
        seen.emplace(std::pair{c.threads, c.elements}, i);
    if (!fresh) {
      throw refusal(at + " repeats " + indexed(key::kCounts, where->second) +
                    ": " + std::to_string(c.threads) + " threads, " +
                    std::to_string(c.elements) + " elements");
    }
    file.counts.push_back(std::move(c));
  }
  return seen;
}

sweep_file_point point_at(const json& point, const std::string& at) {
  if (!point.is_object()) wrong_type(at, point, "an object");
  sweep_file_point p;
  const json& kernel = member(point, at, key::kKernel);
  if (!kernel.is_string())
    wrong_type(path(at, key::kKernel), kernel, "a string");
  p.kernel = kernel.get<std::string>();
  if (!is_kernel_name(p.kernel)) {
    throw refusal(path(at, key::kKernel) +
                  " is not a kernel's name (letters, digits and _.+- only, "
                  "at most 64)");
  }
  p.threads = static_cast<std::uint32_t>(
      whole_at(point, at, key::kThreads, 1, kMostThreads));
  p.elements = whole_at(point, at, key::kElements, 1, kMaxElements);
  p.seconds = times_at(point, at, key::kSeconds);
  // Regime and left_decided are lenient, unlike the fields above: if missing or of another type
  // they leave the point's default in place. A regime string other than "memory" sets in_memory to
  // false.
  if (const auto regime = point.find(key::kRegime);
      regime != point.end() && regime->is_string()) {
    p.in_memory = regime->get<std::string>() == "memory";
  }
  if (const auto decided = point.find(key::kLeftDecided);
      decided != point.end() && decided->is_boolean()) {
    p.left_decided = decided->get<bool>();
  }
  return p;
}

// After read_counts: every point names a count of `index`.
void read_points(const json& doc, const count_index& index, sweep_file& file) {
  const json& points = array_at(doc, "", key::kPoints);
  // Only detects repeats: the same kernel, threads and elements may appear once, and the stored
  // index lets the message name the first appearance.
  std::map<std::tuple<std::string, std::uint32_t, std::uint64_t>, std::size_t>
      keys;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const std::string at = indexed(key::kPoints, i);
    sweep_file_point p = point_at(points[i], at);
    const std::string name = p.kernel + " at " + std::to_string(p.threads) +
                             " threads, " + std::to_string(p.elements) +
                             " elements";
    const auto [where, fresh] =
        keys.emplace(std::tuple{p.kernel, p.threads, p.elements}, i);
    if (!fresh) {
      throw refusal(at + " repeats " + indexed(key::kPoints, where->second) +
                    ": " + name);
    }
    const auto cell = index.find({p.threads, p.elements});
    if (cell == index.end()) {
      throw refusal(at + " (" + name +
                    ") has no entry in counts, so its "
                    "rounds have no references");
    }
    // An index into file.counts and not a pointer, so it stays right when the sweep_file is moved
    // or copied.
    p.count = cell->second;
    // Fewer rounds than the count are accepted, more are not, as the extra ones would have no
    // reference to go with: against 10 references, 8 rounds pass and 12 are refused.
    if (p.seconds.size() > file.counts[p.count].reference.size()) {
      throw refusal(at + " (" + name + ") has " +
                    std::to_string(p.seconds.size()) + " rounds, its count " +
                    std::to_string(file.counts[p.count].reference.size()));
    }
    file.points.push_back(std::move(p));
  }
  if (file.points.empty()) throw refusal("has no points: points is empty");
}

// ---- the rest of the whole file (sweep_file_parts::whole) ----------------

const json* optional_member(const json& object, const char* name) {
  // Treats a null like a missing field, which the plain find in share_at and cpus_at does not. The
  // pointer leads into the document and must not outlive it.
  const auto found = object.find(name);
  return found == object.end() || found->is_null() ? nullptr : &*found;
}

std::string optional_string(const json& object, const std::string& where,
                            const char* name) {
  const json* value = optional_member(object, name);
  if (value == nullptr) return "";
  if (!value->is_string()) wrong_type(path(where, name), *value, "a string");
  return value->get<std::string>();
}

// A series of the start references: missing or empty where the sweep
// measured none; otherwise times as times_at checks them.
std::vector<double> optional_times(const json& parent, const std::string& where,
                                   const char* name) {
  const json* values = optional_member(parent, name);
  // The empty array has to be caught here because times_at refuses one.
  if (values == nullptr || (values->is_array() && values->empty())) return {};
  return times_at(parent, where, name);
}

// The rule of whole_at for a value already found, such as an array element. The range is tried
// first, so an unsigned number outside it passes the type check below and gets the range message.
std::uint64_t whole_value(const json& value, const std::string& at,
                          std::uint64_t low, std::uint64_t high) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n >= low && n <= high) return n;
  }
  if (!value.is_number_integer()) wrong_type(at, value, "a whole number");
  throw refusal(at + " is " + value.dump() + ", outside " +
                std::to_string(low) + "-" + std::to_string(high));
}

// A whole number the file may lack: `into` keeps its value then.
template <class Whole>
void optional_whole(const json& parent, const std::string& where,
                    const char* name, std::uint64_t low, Whole& into) {
  // The upper bound is the largest value of the target's own type, so the cast cannot lose bits:
  // 4294967296 is refused for a 32-bit unsigned target.
  if (const json* value = optional_member(parent, name)) {
    into = static_cast<Whole>(whole_value(*value, path(where, name), low,
                                          std::numeric_limits<Whole>::max()));
  }
}

// A missing list and an empty one both give an empty vector, so a caller that needs entries must
// check for them, as read_settings does. `high` has to fit in Whole, since the cast relies on it.
template <class Whole>
std::vector<Whole> wholes_at(const json& parent, const std::string& where,
                             const char* name, std::uint64_t low,
                             std::uint64_t high) {
  std::vector<Whole> out;
  const json* values = optional_member(parent, name);
  if (values == nullptr) return out;
  const std::string at = path(where, name);
  if (!values->is_array()) wrong_type(at, *values, "an array");
  for (std::size_t i = 0; i < values->size(); ++i) {
    out.push_back(static_cast<Whole>(
        whole_value((*values)[i], indexed(at, i), low, high)));
  }
  return out;
}

// A figure that is a number, or null where it was not counted; an
// interval's median for a field written as one.
double figure_at(const json& parent, const std::string& where,
                 const char* name) {
  const json* value = optional_member(parent, name);
  if (value == nullptr) return kAbsentFigure;
  // Both 2.5 and {"median": 2.5, "low": 2.4} give 2.5. An object without a median, or with a null
  // one, counts as absent, hence the second null test.
  if (value->is_object()) value = optional_member(*value, "median");
  if (value == nullptr) return kAbsentFigure;
  if (!value->is_number()) wrong_type(path(where, name), *value, "a number");
  return value->get<double>();
}

// Three answers: 1 for true, 0 for false and -1 where the file does not say. Callers that compare
// with 1 treat "not said" as false.
int flag_at(const json& parent, const std::string& where, const char* name) {
  const json* value = optional_member(parent, name);
  if (value == nullptr) return -1;
  if (!value->is_boolean())
    wrong_type(path(where, name), *value, "true or false");
  return value->get<bool>() ? 1 : 0;
}

constexpr std::uint64_t kMostCpu = 65535;

// The context into the machine_context the sweep wrote it from.
void read_machine(const json& doc, machine_context& m) {
  const json& context = object_at(doc, "", key::kContext);
  const std::string at = key::kContext;
  // Each row pairs a field of the context with the string it fills, so another text field needs
  // only another row. A field the file lacks sets its string to empty.
  const std::pair<const char*, std::string*> strings[] = {
      {key::kDate, &m.date_utc},
      {key::kVersion, &m.version},
      {key::kCpu, &m.cpu_model},
      {key::kCaches, &m.caches},
      {key::kTransparentHugepages, &m.transparent_hugepages},
      {key::kKernelRelease, &m.kernel_release},
      {key::kCompiler, &m.compiler},
      {key::kBuildType, &m.build_type},
      {key::kBuildFlags, &m.build_flags},
      {key::kArch, &m.arch},
      {key::kVectorExtension, &m.vector_extension}};
  for (const auto& [name, into] : strings) {
    *into = optional_string(context, at, name);
  }
  optional_whole(context, at, key::kLogicalCpus, 0, m.logical_cpus);
  optional_whole(context, at, key::kMemoryTotalBytes, 0, m.memory_total_bytes);
  optional_whole(context, at, key::kMemoryAvailableBytes, 0,
                 m.memory_available_bytes);
  m.affinity_mask =
      wholes_at<int>(context, at, key::kAffinityMask, 0, kMostCpu);
  const json* openmp = optional_member(context, key::kOpenmp);
  // This return makes openmp the last thing read here: code placed after it would be skipped for
  // files that have no such field.
  if (openmp == nullptr) return;
  const std::string where = path(at, key::kOpenmp);
  if (!openmp->is_object()) wrong_type(where, *openmp, "an object");
  for (const auto& [name, value] : openmp->items()) {
    if (!value.is_string()) wrong_type(where + "." + name, value, "a string");
    m.openmp.emplace_back(name, value.get<std::string>());
  }
}

void read_settings(const json& doc, sweep_file_settings& s) {
  const json& settings = object_at(doc, "", key::kSettings);
  const std::string at = key::kSettings;
  s.pin = optional_string(settings, at, key::kPin);
  s.threads =
      wholes_at<std::uint32_t>(settings, at, key::kThreads, 1, kMostThreads);
  s.sizes =
      wholes_at<std::uint64_t>(settings, at, key::kSizes, 1, kMaxElements);
  const json& kernels = array_at(settings, at, key::kKernels);
  for (std::size_t i = 0; i < kernels.size(); ++i) {
    const std::string where = indexed(path(at, key::kKernels), i);
    if (!kernels[i].is_string()) wrong_type(where, kernels[i], "a string");
    std::string name = kernels[i].get<std::string>();
    if (!is_kernel_name(name)) throw refusal(where + " is not a kernel's name");
    s.kernels.push_back(std::move(name));
  }
  // wholes_at turns missing threads or sizes into an empty list, so this is also where their
  // absence is refused. Missing kernels were already refused by array_at.
  if (s.threads.empty() || s.sizes.empty() || s.kernels.empty()) {
    throw refusal("settings lists no threads, sizes or kernels to draw");
  }
  for (const auto& [name, into] :
       {std::pair{key::kMinRepetitions, &s.repetitions},
        std::pair{key::kWarmup, &s.warmup}}) {
    // Read into a local first, because optional_whole does not tell a written 0 from a missing
    // field. The setting is touched only if the member is there.
    std::uint32_t n = 0;
    optional_whole(settings, at, name, 0, n);
    if (optional_member(settings, name) != nullptr) *into = n;
  }
  for (const auto& [name, into] :
       {std::pair{key::kPrecisionPercent, &s.precision_percent},
        std::pair{key::kMaxSecondsPerCount, &s.max_seconds}}) {
    const json* number = optional_member(settings, name);
    if (number == nullptr) continue;  // null: no limit, or not written
    if (!number->is_number()) wrong_type(path(at, name), *number, "a number");
    const double value = number->get<double>();
    if (value < 0.0) {
      throw refusal(path(at, name) + " is " + json(value).dump() +
                    ", below zero");
    }
    *into = value;
  }
}

void read_caches(const json& doc, sweep_file& f) {
  const json* model = optional_member(doc, key::kCostModel);
  // Each level down to the cache sizes may be missing, and what is not found keeps its default; a
  // level that is present but not an object is refused.
  if (model == nullptr) return;
  if (!model->is_object()) wrong_type(key::kCostModel, *model, "an object");
  const json* caches = optional_member(*model, key::kCaches);
  if (caches == nullptr) return;
  const std::string at = path(key::kCostModel, key::kCaches);
  if (!caches->is_object()) wrong_type(at, *caches, "an object");
  optional_whole(*caches, at, key::kL1dBytes, 0, f.caches.l1d);
  optional_whole(*caches, at, key::kL2Bytes, 0, f.caches.l2);
  optional_whole(*caches, at, key::kL3Bytes, 0, f.caches.l3);
  const json* llc = optional_member(*caches, key::kLlcTotalBytes);
  if (llc == nullptr) return;
  const std::string llc_at = path(at, key::kLlcTotalBytes);
  if (!llc->is_object()) wrong_type(llc_at, *llc, "an object");
  for (const auto& [name, value] : llc->items()) {
    const std::string where = llc_at + "." + name;
    // The keys are thread counts written as text. Ten digits are enough for 4294967295 and too few
    // to overflow stoull; a key such as 9999999999 gets this far and fails the range test below.
    // Anything that is not digits becomes 0 and fails the same test.
    const bool digits = !name.empty() && name.size() <= 10 &&
                        std::all_of(name.begin(), name.end(), [](char c) {
                          return c >= '0' && c <= '9';
                        });
    const std::uint64_t threads = digits ? std::stoull(name) : 0;
    if (threads < 1 || threads > kMostThreads) {
      throw refusal(where + ": the key is not a thread count");
    }
    f.llc_total_bytes.emplace_back(static_cast<std::uint32_t>(threads),
                                   whole_value(value, where, 0, kMaxElements));
  }
}

// cost_model.kernels[]'s direct fixed costs, in microseconds in the file.
void read_direct_costs(const json& doc, sweep_file& f) {
  const json* model = optional_member(doc, key::kCostModel);
  if (model == nullptr) return;
  // The model is not checked for being an object here, since read_caches has already refused any
  // other kind; read_whole must keep calling that one first.
  const json* kernels = optional_member(*model, key::kKernels);
  if (kernels == nullptr) return;
  const std::string at = path(key::kCostModel, key::kKernels);
  if (!kernels->is_array()) wrong_type(at, *kernels, "an array");
  for (std::size_t i = 0; i < kernels->size(); ++i) {
    const std::string row_at = indexed(at, i);
    const json& row = (*kernels)[i];
    if (!row.is_object()) wrong_type(row_at, row, "an object");
    const json* direct = optional_member(row, key::kDirectFixedCostUs);
    // Rows without a direct cost are skipped, so direct_costs can be shorter than the file's list.
    // Its entries are matched by kernel and threads, not by position.
    if (direct == nullptr) continue;
    if (!direct->is_object()) {
      wrong_type(path(row_at, key::kDirectFixedCostUs), *direct, "an object");
    }
    sweep_file_direct_cost c;
    c.kernel = optional_string(row, row_at, key::kKernel);
    c.threads = static_cast<std::uint32_t>(
        whole_at(row, row_at, key::kThreads, 1, kMostThreads));
    const std::string d_at = path(row_at, key::kDirectFixedCostUs);
    // names[e] is read into ends[e], so the two arrays must keep the same order. The values are
    // turned into seconds on the way: 12.5 in the file is stored as 0.0000125.
    double* ends[] = {&c.median, &c.low, &c.high};
    const char* names[] = {"median", "low", "high"};
    for (std::size_t e = 0; e < 3; ++e) {
      const double us = figure_at(*direct, d_at, names[e]);
      // Written as a negation so that a NaN is refused too, since it fails every comparison.
      if (!(us >= 0.0)) {
        throw refusal(path(d_at, names[e]) + " is not a time of zero or more");
      }
      *ends[e] = us * 1e-6;
    }
    const double confidence = figure_at(*direct, d_at, "confidence");
    // A confidence outside 0 to 1 does not refuse the file; the field just keeps its default.
    if (confidence >= 0.0 && confidence <= 1.0) c.confidence = confidence;
    c.agrees = flag_at(row, row_at, key::kFixedCostAgrees) == 1;
    f.direct_costs.push_back(std::move(c));
  }
}

void read_count_starts(const json& doc, sweep_file& f) {
  const json& counts = array_at(doc, "", key::kCounts);
  for (std::size_t i = 0; i < counts.size(); ++i) {
    const std::string at = indexed(key::kCounts, i);
    // Needs read_counts to have run on the same document: it made one entry per array element, in
    // order, and checked that each is an object.
    sweep_file_count& c = f.counts[i];
    c.thread_start = optional_times(counts[i], at, key::kThreadStartSeconds);
    c.caller_start = optional_times(counts[i], at, key::kCallerStartSeconds);
    c.barrier_start = optional_times(counts[i], at, key::kBarrierStartSeconds);
    for (const auto* series :
         {&c.thread_start, &c.caller_start, &c.barrier_start}) {
      // An empty series means none was measured and passes. One that is present must have a time
      // for each round of the references.
      if (!series->empty() && series->size() != c.reference.size()) {
        throw refusal(at + " has a start series of " +
                      std::to_string(series->size()) +
                      " rounds, its "
                      "references " +
                      std::to_string(c.reference.size()));
      }
    }
  }
}

void read_point_figures(const json& doc, sweep_file& f) {
  const json& points = array_at(doc, "", key::kPoints);
  for (std::size_t i = 0; i < points.size(); ++i) {
    const std::string at = indexed(key::kPoints, i);
    const json& p = points[i];
    sweep_file_point& point = f.points[i];
    sweep_file_counters& c = point.counters;
    // Pushes one figure for each metric, absent ones included, so that position m in `metrics`
    // belongs to counter_metrics()[m]. Skipping an absent one would shift the rest, and
    // sweep_file_counters::metric would return wrong figures.
    for (const counter_metric& m : counter_metrics()) {
      // The temporary string supplies the terminated name figure_at takes, and lives until the
      // call has returned.
      c.metrics.push_back(figure_at(p, at, std::string(m.name).c_str()));
    }
    c.overhead = figure_at(p, at, key::kCountingOverhead);
    c.disturbed = flag_at(p, at, key::kCountersDisturbed);
    c.includes_spinning = flag_at(p, at, key::kCountsIncludeSpinning);
    point.skeleton = optional_times(p, at, key::kSkeletonSeconds);
    // Compared with the point's own rounds and not with its count's, since a point may have fewer
    // rounds than its count.
    if (!point.skeleton.empty() &&
        point.skeleton.size() != point.seconds.size()) {
      throw refusal(at + " has a skeleton series of " +
                    std::to_string(point.skeleton.size()) +
                    " rounds, its kernel " +
                    std::to_string(point.seconds.size()));
    }
  }
}

// Must follow read_counts and read_points, because read_count_starts and read_point_figures write
// into the entries those two created.
void read_whole(const json& doc, sweep_file& f) {
  read_machine(doc, f.machine);
  read_settings(doc, f.settings);
  read_caches(doc, f);
  read_direct_costs(doc, f);
  read_count_starts(doc, f);
  if (const json* counters = optional_member(doc, key::kCounters)) {
    if (!counters->is_object())
      wrong_type(key::kCounters, *counters, "an object");
    // A file without the counting flag is taken as not counted, because -1 is not 1.
    f.counted = flag_at(*counters, key::kCounters, key::kCounting) == 1;
    f.pmu = optional_string(*counters, key::kCounters, key::kPmu);
    f.scope = optional_string(*counters, key::kCounters, key::kScope);
  }
  read_point_figures(doc, f);
}

// The schema version of `doc`, refused unless this build reads it.
int schema_version_of(const json& doc) {
  if (!doc.is_object()) {
    throw refusal(std::string("holds ") + doc.type_name() +
                  " at the top, not an object: not a sweep's JSON "
                  "(parsum-sweep --format json)");
  }
  const auto version = doc.find(key::kSchemaVersion);
  if (version == doc.end()) {
    throw refusal(
        "has no schema_version: not a sweep's JSON "
        "(parsum-sweep --format json)");
  }
  if (!version->is_number_integer()) {
    wrong_type(key::kSchemaVersion, *version, "a whole number");
  }
  // The size is tested before the conversion to int, which could otherwise wrap a huge number onto
  // a readable version: 4294967297 would become 1 in 32 bits. Negative and oversized versions
  // become -1, and the message still quotes the number as written.
  const bool small = version->is_number_unsigned()
                         ? version->get<std::uint64_t>() <= 1000000
                         : false;
  const int v = small ? version->get<int>() : -1;
  if (!schema_version_readable(v)) {
    throw refusal("has schema version " + version->dump() +
                  ", and this build reads version " +
                  std::to_string(kSchemaVersion));
  }
  return v;
}

}  // namespace

bool parse_sweep_file(std::string_view text, const sweep_file_reading& reading,
                      sweep_file& out, std::string& error) {
  if (text.empty()) {
    error = "is empty";
    return false;
  }
  try {
    // Parsed as a whole document: nothing may follow it but blanks.
    const json doc = json::parse(text.begin(), text.end(),
                                 bounded_parse(reading.limits), true, false);
    // Filled locally and moved to `out` at the very end, so a refusal halfway through leaves the
    // caller's sweep_file as it was.
    sweep_file file;
    // Checked before any other field, so a file of another version is refused for its version and
    // not for some field that differs.
    file.schema_version = schema_version_of(doc);
    read_context(doc, file);
    // The inner call is an argument, so it finishes before read_points starts, and file.counts is
    // complete by the time the points look into it.
    read_points(doc, read_counts(doc, file), file);
    if (reading.parts == sweep_file_parts::whole) read_whole(doc, file);
    out = std::move(file);
    return true;
  } catch (const refusal& r) {
    error = r.what();
  } catch (const json::parse_error& e) {
    // Refused at its first byte: a CSV or a table, not JSON gone wrong.
    error = e.byte <= 1 ? "is not JSON (a sweep's JSON is what parsum-sweep "
                          "--format json writes): " +
                              parser_message(e.what())
                        : parser_message(e.what());
  } catch (const json::exception& e) {
    // parse_error derives from json::exception, so its handler has to stand before this one. What
    // arrives here is the library's other errors, such as a number too large for a double.
    error = parser_message(e.what());
  }
  return false;
}

// sweep_file_absent.cc defines the same function returning false, so a program can link only one
// of the two files.
bool sweep_file_reader_available() { return true; }

}  // namespace parsum
