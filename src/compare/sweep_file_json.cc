/*
 * Turns the text of a sweep's JSON into a sweep_file and, on request, a sweep_file_drawing.
 * parse_document drives the work: the parser builds the tree under bounded_parse's limits, the
 * schema version is checked, then context, counts and points are read in that order, because
 * points are resolved against the counts. The small readers look up a member, check its type and
 * range, and throw refusal with the member's path; parse_document catches it and hands back one
 * line of error. Results are built in locals and moved out after the checks, so a refused file
 * leaves the caller's objects untouched.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <tuple>

#include <nlohmann/json.hpp>

#include "parsum/compare/sweep_file.h"
#include "parsum/sweep/output/output.h"
#include "parsum/work/data_set.h"

namespace parsum {
namespace {

using json = nlohmann::json;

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
  // The tag goes only when both its start and its closing "] " are found; otherwise the message
  // stays whole.
  if (what.starts_with("[json.exception.")) {
    const std::size_t end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  constexpr std::size_t kLongest = 200;
  std::string text;
  for (const char c : what.substr(0, kLongest)) {
    // Plain char may be signed: without the cast a UTF-8 byte such as 0xC3 would be negative,
    // count as below 0x20 and be replaced by '?'.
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

  // The parser calls this at each event. Returning true keeps the value; a refusal leaves by
  // exception, which ends the parse at once instead of dropping the one value.
  bool operator()(int depth, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start:
        // The outermost container is reported as depth 0, so >= admits exactly max_depth levels:
        // with a limit of 3, depths 0, 1 and 2 pass and a fourth level is refused.
        if (depth >= limits_.max_depth) {
          throw refusal("nests arrays and objects more than " +
                        std::to_string(limits_.max_depth) + " deep");
        }
        // Arrays get an entry too, though they have no keys, so that the pop at either kind of end
        // matches its own start.
        keys_.emplace_back();
        keys_.back().is_object = event == json::parse_event_t::object_start;
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        if (!keys_.empty()) keys_.pop_back();
        break;
      case json::parse_event_t::key: {
        const std::string& key = parsed.get_ref<const std::string&>();
        // Before the key is stored or quoted, so an overlong one is refused for its length first.
        check_length(key);
        // insert returns false in `second` when the key is already in this object's set, which is
        // how a duplicate shows.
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

  struct open_container {
    bool is_object = false;
    std::set<std::string> seen;
  };
  // Held by reference: the limits must outlive the parse. parse_document passes its own parameter,
  // which does.
  const sweep_file_limits& limits_;
  // One entry for each open container, the innermost last. Keys are compared within one object
  // only, so {"a": {"a": 1}} is accepted and {"a": 1, "a": 2} is not.
  std::vector<open_container> keys_;
};

// An empty `where` means the top of the document. With "points[3]" and "seconds" the message reads
// "points[3] has no seconds". The result refers into the tree and lasts as long as the document
// does.
const json& member(const json& object, const std::string& where,
                   const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) {
    throw refusal((where.empty() ? std::string("has no ")
                                 : where + " has no ") +
                  key);
  }
  return *found;
}

// Names a member for a message: "counts[2]" and "cpus" give "counts[2].cpus", and at the top the
// key stands alone.
std::string path(const std::string& where, const char* key) {
  return where.empty() ? std::string(key) : where + "." + key;
}

std::string indexed(const std::string& where, std::size_t i) {
  return where + "[" + std::to_string(i) + "]";
}

// Does not return, so code after a call may rely on the type it has just tested.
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

// A required whole number, with both bounds included. A negative one is an integer but not an
// unsigned one, so it skips the range test and is refused as outside the range, while 4.0 is a
// floating-point value and is refused for its type.
std::uint64_t whole_at(const json& parent, const std::string& where,
                       const char* key, std::uint64_t low,
                       std::uint64_t high) {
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

std::vector<double> times_at(const json& parent, const std::string& where,
                             const char* key) {
  const json& values = array_at(parent, where, key);
  const std::string at = path(where, key);
  // An empty series is refused here, so a caller that accepts one must test for it first, as
  // optional_times does.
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

// Spells out the ASCII ranges, so the answer does not depend on the locale. A name that passes has
// no blanks, quotes or control characters and can be put into a message as it is.
bool is_kernel_name(const std::string& name) {
  constexpr std::size_t kLongest = 64;
  return !name.empty() && name.size() <= kLongest &&
         std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  (c >= '0' && c <= '9') || c == '_' || c == '.' ||
                  c == '+' || c == '-';
         });
}

// A string comes back without its quotes, anything else as JSON on one line. The `replace` handler
// substitutes invalid UTF-8, where dump would throw by default.
std::string value_text(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// An optional share in [0, 1]; files written before steal was recorded
// have none.
bool share_at(const json& parent, const std::string& where, const char* key,
              double& share) {
  const auto found = parent.find(key);
  // False leaves `share` as the caller had it; the result is what tells a missing share from a
  // measured 0.
  if (found == parent.end()) return false;
  // A null counts as present here and is refused for its type, unlike in the readers built on
  // optional_member.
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
  // A missing list and an empty one give the same result.
  if (found == parent.end()) return cpus;
  if (!found->is_array()) wrong_type(path(where, key), *found, "an array");
  for (std::size_t i = 0; i < found->size(); ++i) {
    const json& c = (*found)[i];
    // The type is tested before the value is fetched, so -1 and 2.0 are refused with the same
    // message as 70000.
    if (!c.is_number_unsigned() || c.get<std::uint64_t>() > 65535) {
      throw refusal(indexed(path(where, key), i) + " is " + c.dump() +
                    ", not a CPU number");
    }
    cpus.push_back(c.get<int>());
  }
  return cpus;
}

// The share and the CPU list are optional separately: steal_known speaks for the share alone, and
// the list is read even without one.
void read_run_steal(const json& steal, sweep_file& file) {
  const std::string at = "context.host_steal";
  if (!steal.is_object()) wrong_type(at, steal, "an object");
  file.steal_known = share_at(steal, at, "steal_share", file.steal_share);
  file.steal_cpus = cpus_at(steal, at, "cpus");
}

// Flattens what describes the run into pairs of name and text. The pairs follow the json object's
// own order, sorted by key, and not the order in the file.
void read_context(const json& doc, sweep_file& file) {
  for (const auto& [key, value] : object_at(doc, "", "context").items()) {
    // Neither becomes a context entry. The date is still in the document, where read_drawing_plan
    // picks it up.
    if (key == "date" || key == "memory_available_bytes") continue;
    if (key == "host_steal") {
      read_run_steal(value, file);
      continue;
    }
    file.context.emplace_back(key, value_text(value));
  }
  // Settings are optional here, but read_drawing_plan insists on them.
  const auto settings = doc.find("settings");
  if (settings == doc.end()) return;
  if (!settings->is_object()) wrong_type("settings", *settings, "an object");
  for (const auto& [key, value] : settings->items()) {
    // These keys stay out of the context; the kernels, threads and sizes among them are read as
    // lists by read_drawing_plan.
    if (key == "kernels" || key == "threads" || key == "sizes" ||
        key == "elements" || key == "bytes") {
      continue;
    }
    // The prefix keeps a setting apart from a context entry with the same key.
    file.context.emplace_back("settings." + key, value_text(value));
  }
}

// The largest value a 32-bit thread count holds, so the casts that follow a check against it lose
// nothing.
constexpr std::uint64_t kMostThreads = std::numeric_limits<std::uint32_t>::max();

// Each count's index in file.counts, by (threads, elements).
using count_index =
    std::map<std::pair<std::uint32_t, std::uint64_t>, std::size_t>;

// Fills file.counts in document order and returns where each pair of threads and elements went.
// Each entry is either appended or ends the read with a refusal, so position i in the document is
// position i in file.counts; the index and read_drawing both depend on that.
count_index read_counts(const json& doc, sweep_file& file) {
  const json& counts = array_at(doc, "", "counts");
  count_index seen;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    const std::string at = indexed("counts", i);
    if (!counts[i].is_object()) wrong_type(at, counts[i], "an object");
    sweep_file_count c;
    c.threads = static_cast<std::uint32_t>(
        whole_at(counts[i], at, "threads", 1, kMostThreads));
    c.elements = whole_at(counts[i], at, "elements", 1, kMaxElements);
    c.reference = times_at(counts[i], at, "reference_seconds");
    c.static_reference = times_at(counts[i], at, "static_reference_seconds");
    c.baseline = times_at(counts[i], at, "baseline_seconds");
    c.steal_known = share_at(counts[i], at, "steal_share", c.steal_share);
    c.cpus = cpus_at(counts[i], at, "cpus");
    // With all three lengths equal, later checks can compare with `reference` alone, as
    // read_points and read_drawing do.
    if (c.static_reference.size() != c.reference.size() ||
        c.baseline.size() != c.reference.size()) {
      throw refusal(at + " has series of different lengths: " +
                    std::to_string(c.reference.size()) + " reference, " +
                    std::to_string(c.static_reference.size()) + " static, " +
                    std::to_string(c.baseline.size()) + " baseline rounds");
    }
    // emplace does not overwrite: on a repeat, `where` is the earlier entry, so the message can
    // name both, as in "counts[4] repeats counts[1]: 8 threads, 1000 elements".
    const auto [where, fresh] = seen.emplace(std::pair{c.threads, c.elements}, i);
    if (!fresh) {
      throw refusal(at + " repeats " + indexed("counts", where->second) +
                    ": " + std::to_string(c.threads) + " threads, " +
                    std::to_string(c.elements) + " elements");
    }
    file.counts.push_back(std::move(c));
  }
  return seen;
}

// After read_counts: every point names a count of `index`.
void read_points(const json& doc, const count_index& index, sweep_file& file) {
  // A point is identified by kernel, threads and elements together; the map below finds repeats as
  // read_counts does for its pairs.
  const json& points = array_at(doc, "", "points");
  std::map<std::tuple<std::string, std::uint32_t, std::uint64_t>, std::size_t>
      keys;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const std::string at = indexed("points", i);
    if (!points[i].is_object()) wrong_type(at, points[i], "an object");
    sweep_file_point p;
    const json& kernel = member(points[i], at, "kernel");
    if (!kernel.is_string()) wrong_type(at + ".kernel", kernel, "a string");
    p.kernel = kernel.get<std::string>();
    if (!is_kernel_name(p.kernel)) {
      // The rejected name is not quoted, as it may hold any bytes. The refusals further down do
      // quote p.kernel, which by then has passed.
      throw refusal(at + ".kernel is not a kernel's name (letters, digits "
                         "and _.+- only, at most 64)");
    }
    p.threads = static_cast<std::uint32_t>(
        whole_at(points[i], at, "threads", 1, kMostThreads));
    p.elements = whole_at(points[i], at, "elements", 1, kMaxElements);
    p.seconds = times_at(points[i], at, "seconds");
    // The regime is read leniently: a missing one, or one that is not a string, leaves in_memory
    // at its initial value, and a string other than "memory" makes it false.
    if (const auto regime = points[i].find("regime");
        regime != points[i].end() && regime->is_string()) {
      p.in_memory = regime->get<std::string>() == "memory";
    }
    const std::string name = p.kernel + " at " + std::to_string(p.threads) +
                             " threads, " + std::to_string(p.elements) +
                             " elements";
    const auto [where, fresh] =
        keys.emplace(std::tuple{p.kernel, p.threads, p.elements}, i);
    if (!fresh) {
      throw refusal(at + " repeats " + indexed("points", where->second) +
                    ": " + name);
    }
    // Needs the exact pair: a point at 8 threads is not matched with a count of the same size at
    // 4.
    const auto cell = index.find({p.threads, p.elements});
    if (cell == index.end()) {
      throw refusal(at + " (" + name + ") has no entry in counts, so its "
                    "rounds have no references");
    }
    // An index and not a pointer, so it stays right when file.counts grows or the whole file is
    // moved to the caller.
    p.count = cell->second;
    // Fewer rounds than the count has are accepted, more are not: against 10 reference rounds a
    // point with 7 passes and one with 11 is refused. Each round of a point thus has a reference
    // round at the same position.
    if (p.seconds.size() > file.counts[p.count].reference.size()) {
      throw refusal(at + " (" + name + ") has " +
                    std::to_string(p.seconds.size()) + " rounds, its count " +
                    std::to_string(file.counts[p.count].reference.size()));
    }
    file.points.push_back(std::move(p));
  }
  if (file.points.empty()) throw refusal("has no points: points is empty");
}

// ---- the drawing's part (sweep_file_drawing, in sweep_file.h) -----------

const json* optional_member(const json& object, const char* key) {
  const auto found = object.find(key);
  // A null is treated like a missing member, so callers have one case to handle. The pointer
  // refers into the document's tree.
  return found == object.end() || found->is_null() ? nullptr : &*found;
}

// Missing, null and "" all come back as the empty string; a value of another type is refused.
std::string optional_string(const json& object, const std::string& where,
                            const char* key) {
  const json* value = optional_member(object, key);
  if (value == nullptr) return "";
  if (!value->is_string()) wrong_type(path(where, key), *value, "a string");
  return value->get<std::string>();
}

// A series of the start references: missing or empty where the sweep
// measured none; otherwise times as times_at checks them.
std::vector<double> optional_times(const json& parent, const std::string& where,
                                   const char* key) {
  const json* values = optional_member(parent, key);
  // The empty array has to be caught before times_at, which refuses it. A value that is no array
  // at all goes on to times_at for its type error.
  if (values == nullptr || (values->is_array() && values->empty())) return {};
  return times_at(parent, where, key);
}

// The counterpart of whole_at for a value already in hand, such as a list's element. The range is
// tried first; what fails it is then sorted into a wrong type, such as 2.5, or a whole number out
// of range, such as -1.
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

// `high` must fit in Whole, since the cast below does not check it. A missing list gives an empty
// one, so a caller that needs entries tests for them itself.
template <class Whole>
std::vector<Whole> wholes_at(const json& parent, const std::string& where,
                             const char* key, std::uint64_t low,
                             std::uint64_t high) {
  std::vector<Whole> out;
  const json* values = optional_member(parent, key);
  if (values == nullptr) return out;
  const std::string at = path(where, key);
  if (!values->is_array()) wrong_type(at, *values, "an array");
  for (std::size_t i = 0; i < values->size(); ++i) {
    out.push_back(static_cast<Whole>(
        whole_value((*values)[i], indexed(at, i), low, high)));
  }
  return out;
}

// A figure that is a number, or null where it was not counted.
double figure_at(const json& point, const std::string& where, const char* key) {
  const json* value = optional_member(point, key);
  if (value == nullptr) return kAbsentFigure;
  // A figure may be a plain number or an object with a median: 2.5 and {"median": 2.5} read the
  // same. An object with no median, or a null one, counts as absent.
  if (value->is_object()) value = optional_member(*value, "median");
  if (value == nullptr) return kAbsentFigure;
  if (!value->is_number()) wrong_type(path(where, key), *value, "a number");
  return value->get<double>();
}

// Three answers in one int: 1 for true, 0 for false, and -1 where the flag is missing or null, so
// that "not recorded" is not taken for "no".
int flag_at(const json& point, const std::string& where, const char* key) {
  const json* value = optional_member(point, key);
  if (value == nullptr) return -1;
  if (!value->is_boolean()) wrong_type(path(where, key), *value, "true or false");
  return value->get<bool>() ? 1 : 0;
}

// The same ceiling as in cpus_at, and small enough for the int that the CPU numbers are stored in.
constexpr std::uint64_t kMostCpu = 65535;

// Asks more of the file than read_context does: settings must be there and must list threads,
// sizes and kernels. A file can therefore be good enough to compare and still be refused for
// drawing.
void read_drawing_plan(const json& doc, sweep_file_drawing& d) {
  const json& context = object_at(doc, "", "context");
  d.cpu = optional_string(context, "context", "cpu");
  d.date = optional_string(context, "context", "date");
  if (const json* n = optional_member(context, "logical_cpus")) {
    d.logical_cpus = static_cast<std::uint32_t>(
        whole_value(*n, "context.logical_cpus", 0, kMostThreads));
  }
  const json& settings = object_at(doc, "", "settings");
  d.pin = optional_string(settings, "settings", "pin");
  d.threads = wholes_at<std::uint32_t>(settings, "settings", "threads", 1,
                                       kMostThreads);
  d.sizes = wholes_at<std::uint64_t>(settings, "settings", "sizes", 1,
                                     kMaxElements);
  const json& kernels = array_at(settings, "settings", "kernels");
  for (std::size_t i = 0; i < kernels.size(); ++i) {
    const std::string at = indexed("settings.kernels", i);
    if (!kernels[i].is_string()) wrong_type(at, kernels[i], "a string");
    std::string name = kernels[i].get<std::string>();
    if (!is_kernel_name(name)) throw refusal(at + " is not a kernel's name");
    d.kernels.push_back(std::move(name));
  }
  // wholes_at returns an empty list for missing threads or sizes, so absence shows up here;
  // missing kernels were already refused by array_at.
  if (d.threads.empty() || d.sizes.empty() || d.kernels.empty()) {
    throw refusal("settings lists no threads, sizes or kernels to draw");
  }
}

// Each level may be missing or null, and the read then stops quietly, leaving the remaining fields
// at their initial values.
void read_drawing_caches(const json& doc, sweep_file_drawing& d) {
  const json* model = optional_member(doc, "cost_model");
  if (model == nullptr) return;
  if (!model->is_object()) wrong_type("cost_model", *model, "an object");
  const json* caches = optional_member(*model, "caches");
  if (caches == nullptr) return;
  const std::string at = "cost_model.caches";
  if (!caches->is_object()) wrong_type(at, *caches, "an object");
  // A size that is missing or null becomes 0, so 0 cannot be told from a zero written in the file.
  auto bytes = [&](const char* key) -> std::uint64_t {
    const json* v = optional_member(*caches, key);
    return v == nullptr ? 0 : whole_value(*v, path(at, key), 0, kMaxElements);
  };
  d.l1d_bytes = bytes("l1d_bytes");
  d.l2_bytes = bytes("l2_bytes");
  d.l3_bytes = bytes("l3_bytes");
  const json* llc = optional_member(*caches, "llc_total_bytes");
  if (llc == nullptr) return;
  if (!llc->is_object()) wrong_type(path(at, "llc_total_bytes"), *llc, "an object");
  // Each key is a thread count written as text. Keys come in text order, so "16" is appended
  // before "8": the list is not sorted by threads.
  for (const auto& [key, value] : llc->items()) {
    const std::string where = path(at, "llc_total_bytes") + "." + key;
    // Ten digits are enough for 4294967295, the largest count, and keep std::stoull far from
    // overflow. 9999999999 passes this test but fails the range test below; a key that is not all
    // digits becomes 0 and fails there too.
    const bool digits = !key.empty() && key.size() <= 10 &&
                        std::all_of(key.begin(), key.end(),
                                    [](char c) { return c >= '0' && c <= '9'; });
    const std::uint64_t threads = digits ? std::stoull(key) : 0;
    if (threads < 1 || threads > kMostThreads) {
      throw refusal(where + ": the key is not a thread count");
    }
    d.llc_total_bytes.emplace_back(static_cast<std::uint32_t>(threads),
                                   whole_value(value, where, 0, kMaxElements));
  }
}

// Must run after read_counts and read_points on the same document: it uses document positions as
// indexes into file.counts and file.points, and relies on their check that each entry is an
// object. d.counts, d.points and d.skeletons get one entry for each in turn, so the same index
// serves all of them.
void read_drawing(const json& doc, const sweep_file& file,
                  sweep_file_drawing& d) {
  read_drawing_plan(doc, d);
  read_drawing_caches(doc, d);
  const json& counts = array_at(doc, "", "counts");
  for (std::size_t i = 0; i < counts.size(); ++i) {
    const std::string at = indexed("counts", i);
    sweep_file_drawing::count_extra extra;
    extra.thread_start = optional_times(counts[i], at, "thread_start_seconds");
    extra.caller_start = optional_times(counts[i], at, "caller_start_seconds");
    extra.barrier_start = optional_times(counts[i], at, "barrier_start_seconds");
    extra.cpus = wholes_at<int>(counts[i], at, "cpus", 0, kMostCpu);
    const std::size_t rounds = file.counts[i].reference.size();
    for (const auto* series :
         {&extra.thread_start, &extra.caller_start, &extra.barrier_start}) {
      // An empty series means that none was measured and passes; any other must have a value for
      // each reference round.
      if (!series->empty() && series->size() != rounds) {
        throw refusal(at + " has a start series of " +
                      std::to_string(series->size()) + " rounds, its "
                      "references " + std::to_string(rounds));
      }
    }
    d.counts.push_back(std::move(extra));
  }
  if (const json* counters = optional_member(doc, "counters")) {
    if (!counters->is_object()) wrong_type("counters", *counters, "an object");
    const int counting = flag_at(*counters, "counters", "counting");
    // A missing flag is -1, so it reads as not counted, the same as false.
    d.counted = counting == 1;
    d.pmu = optional_string(*counters, "counters", "pmu");
    d.scope = optional_string(*counters, "counters", "scope");
  }
  const json& points = array_at(doc, "", "points");
  for (std::size_t i = 0; i < points.size(); ++i) {
    const std::string at = indexed("points", i);
    const json& p = points[i];
    sweep_file_counters c;
    // Absent figures are stored as kAbsentFigure and the point is still appended, which keeps
    // d.points in step with file.points.
    c.instructions_per_element = figure_at(p, at, "instructions_per_element");
    c.ipc = figure_at(p, at, "ipc");
    c.cycles_per_element = figure_at(p, at, "cycles_per_element");
    c.l1d_misses_per_line = figure_at(p, at, "l1d_misses_per_line");
    c.transfers_per_line = figure_at(p, at, "transfers_per_line");
    c.overhead = figure_at(p, at, "counting_overhead");
    c.disturbed = flag_at(p, at, "counters_disturbed");
    c.includes_spinning = flag_at(p, at, "counts_include_spinning");
    d.points.push_back(c);
    std::vector<double> skeleton = optional_times(p, at, "skeleton_seconds");
    // Compared with the point's own rounds and not its count's, which may be more.
    if (!skeleton.empty() && skeleton.size() != file.points[i].seconds.size()) {
      throw refusal(at + " has a skeleton series of " +
                    std::to_string(skeleton.size()) + " rounds, its kernel " +
                    std::to_string(file.points[i].seconds.size()));
    }
    d.skeletons.push_back(std::move(skeleton));
  }
}

// The document at `text`, checked as a sweep's JSON; the drawing's part
// too when `drawing` is not null.
bool parse_document(std::string_view text, sweep_file& out,
                    sweep_file_drawing* drawing, std::string& error,
                    const sweep_file_limits& limits) {
  // Caught before the parser, which would call empty text a syntax error.
  if (text.empty()) {
    error = "is empty";
    return false;
  }
  try {
    // Parsed as a whole document: nothing may follow it but blanks.
    const json doc = json::parse(text.begin(), text.end(),
                                 bounded_parse(limits), true, false);
    if (!doc.is_object()) {
      error = std::string("holds ") + doc.type_name() +
              " at the top, not an object: not a sweep's JSON "
              "(parsum-sweep --format json)";
      return false;
    }
    const auto version = doc.find("schema_version");
    if (version == doc.end()) {
      error = "has no schema_version: not a sweep's JSON "
              "(parsum-sweep --format json)";
      return false;
    }
    if (!version->is_number_integer()) {
      wrong_type("schema_version", *version, "a whole number");
    }
    // The range is tested before the value becomes an int, because that conversion narrows
    // silently: 4294967297 could arrive as 1. A negative version, or one above a million, is
    // passed on as -1, while the message below still prints the number as written.
    const bool small = version->is_number_unsigned()
                           ? version->get<std::uint64_t>() <= 1000000
                           : false;
    const int v = small ? version->get<int>() : -1;
    if (!schema_version_readable(v)) {
      error = "has schema version " + version->dump() +
              ", and this build reads version " +
              std::to_string(kSchemaVersion);
      return false;
    }
    sweep_file file;
    file.schema_version = v;
    read_context(doc, file);
    // The inner call finishes before read_points starts, so file.counts is already filled when
    // points are checked against it.
    read_points(doc, read_counts(doc, file), file);
    // The drawing is also built aside. Nothing after its move can refuse the file, so the caller
    // gets both parts or neither.
    if (drawing != nullptr) {
      sweep_file_drawing d;
      read_drawing(doc, file, d);
      *drawing = std::move(d);
    }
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
    // What is left of the library's errors, such as a type_error. parse_error derives from this
    // class, so its handler has to stay above this one.
    error = parser_message(e.what());
  }
  return false;
}

}  // namespace

bool parse_sweep_file(std::string_view text, sweep_file& out,
                      std::string& error, const sweep_file_limits& limits) {
  return parse_document(text, out, nullptr, error, limits);
}

// Makes the same checks as parse_sweep_file and then the drawing's, so it can refuse a file that
// the other accepts.
bool parse_saved_sweep(std::string_view text, sweep_file& file,
                       sweep_file_drawing& drawing, std::string& error,
                       const sweep_file_limits& limits) {
  return parse_document(text, file, &drawing, error, limits);
}

bool sweep_file_reader_available() { return true; }

}  // namespace parsum
