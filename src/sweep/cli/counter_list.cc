/*
 * Turns the texts of three counter options into fields of a counter_request, and builds the help
 * text for the event list. Each parser returns true on success, or false with a message in `error`
 * that names its option and quotes the text. The event list takes the most work: its names are
 * checked one at a time, and the first unknown one ends the parse with the most useful hint that
 * can be found for it.
 */
#include "parsum/sweep/cli/counter_list.h"

#include <algorithm>
#include <vector>

#include "parsum/common/option_table.h"
#include "parsum/common/text.h"
#include "parsum/counters/events.h"
#include "parsum/counters/named_events.h"

namespace parsum {
namespace {

bool known_name(std::string_view name, std::string& why) {
  // These names are accepted without the encoder, so `why` is handed on only for the rest.
  if (name == kTransfersName || generic_event(name)) return true;
  return encode_named_event(name, why).has_value();
}

// libpfm4 event names are compared without a PMU prefix and umasks, so
// that a misspelt umask still finds its event.
std::string_view event_part(std::string_view name) {
  // The prefix has to go first, or the cut at the first colon below would keep the PMU and lose
  // the event: "p::EV:U" becomes "EV:U", then "EV".
  if (const auto pmu = name.find("::"); pmu != std::string_view::npos) {
    name.remove_prefix(pmu + 2);
  }
  return name.substr(0, name.find(':'));
}

}  // namespace

bool parse_counter_list(std::string_view text, counter_request& request,
                        std::string& error) {
  // The request is changed before anything is checked: after a false return it is on and holds the
  // names that came before the bad one. An empty text succeeds with no names, which the help
  // describes as the default set.
  request.on = true;
  request.names.clear();
  if (text.empty()) return true;
  for (std::string_view name : split(text, ',')) {
    name = trimmed(name);
    if (name.empty()) {
      error = "--counters: an empty name in '" + std::string(text) + "'";
      return false;
    }
    std::string why;
    if (!known_name(name, why)) {
      // `names` holds views into these strings, so `named` must stay alive and unchanged while
      // `names` is in use.
      std::vector<std::string> named = named_event_names();
      std::vector<std::string_view> names(generic_event_names().begin(),
                                          generic_event_names().end());
      names.push_back(kTransfersName);
      for (const std::string& n : named) names.push_back(n);
      error = "--counters: unknown event '" + std::string(name) + "'";
      // When the event itself exists, the nearest name would be the one already typed, so the
      // encoder's reason is given instead.
      const bool umask_typo = name.find(':') != std::string_view::npos &&
                              std::find(named.begin(), named.end(),
                                        std::string(event_part(name))) !=
                                  named.end();
      if (umask_typo) {
        error += " (" + why + ")";
      } else if (const std::string_view near =
                     nearest_name(event_part(name), names);
                 !near.empty()) {
        error += "; did you mean " + std::string(near) + "?";
      } else {
        // Nothing near: the list a user can choose from, short enough to
        // read (libpfm4's hundreds of names are only pointed at).
        error += "; known: ";
        for (const std::string_view n : generic_event_names()) {
          error += std::string(n) + ", ";
        }
        error += std::string(kTransfersName);
        if (named_events_built()) {
          error += ", or a libpfm4 event name of this CPU (" +
                   std::to_string(named.size()) + " here, listed by " +
                   "libpfm4's showevtinfo)";
        }
      }
      if (!named_events_built()) error += "; " + named_events_note();
      return false;
    }
    // A repeated name is kept once, at its first place: "a,b,a" gives a, b.
    if (std::find(request.names.begin(), request.names.end(), name) ==
        request.names.end()) {
      request.names.emplace_back(name);
    }
  }
  return true;
}

bool parse_counter_scope(std::string_view text, counter_request& request,
                         std::string& error) {
  // The match is exact, with no trimming or change of case, and a failure leaves the request as it
  // was.
  if (text == "thread") {
    request.scope = count_scope::thread;
  } else if (text == "cpu") {
    request.scope = count_scope::cpu;
  } else {
    error = "--counter-scope: '" + std::string(text) +
            "' is neither thread nor cpu";
    return false;
  }
  return true;
}

bool parse_counter_workers(std::string_view text, counter_request& request,
                           std::string& error) {
  if (text == "inherit") {
    request.workers = worker_attach::inherit;
  } else if (text == "hook") {
    request.workers = worker_attach::hook;
  } else {
    error = "--counter-workers: '" + std::string(text) +
            "' is neither inherit nor hook";
    return false;
  }
  return true;
}

std::string counters_help() {
  std::string help =
      "count hardware and software events per call, in rounds of their own "
      "after the timed ones, and report instructions and cycles per "
      "element, IPC, L1D misses and transfers from other cores per 64-byte "
      "line read, context switches, migrations and page faults per call. "
      "LIST: generic names (";
  // Read from the same table the parser's error lists, so a new generic name appears here by
  // itself.
  for (const std::string_view n : generic_event_names()) {
    help += std::string(n) + ", ";
  }
  help += "transfers) or libpfm4 event names; default all generic ones and "
          "transfers";
  if (const std::string note = named_events_note(); !note.empty()) {
    help += ". Note: " + note;
  }
  return help;
}

}  // namespace parsum
