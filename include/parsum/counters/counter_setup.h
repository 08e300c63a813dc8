#ifndef PARSUM_COUNTERS_COUNTER_SETUP_H_
#define PARSUM_COUNTERS_COUNTER_SETUP_H_

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parsum/counters/event_backend.h"
#include "parsum/counters/events.h"

namespace parsum {

// Whose events a counted call counts.
//   thread: every thread of the process, each attached by its id when the
//           window opens, and every thread they start during it (inherit):
//           all of a call's workers and nothing outside the process.
//   cpu:    everything on the CPUs the threads are pinned to, this process
//           or not; needs pinned threads and perf_event_paranoid <= 0 (or
//           CAP_PERFMON).
enum class count_scope { thread, cpu };
std::string_view scope_name(count_scope scope);

// How the thread scope counts the threads a call starts.
//   inherit: they inherit the counters of the thread starting them, which
//            the kernel sets up at each creation and folds back at each
//            exit.
//   hook:    each thread-library worker opens its own counters on itself
//            from its placement hook (worker_placement.h) and adds them to
//            the window as it finishes; nothing is inherited. A thread a
//            runtime starts inside a call is then not counted: the OpenMP
//            team and TBB's workers exist before the window opens.
enum class worker_attach { inherit, hook };
std::string_view worker_attach_name(worker_attach attach);

// What the command line asks to count.
struct counter_request {
  bool on = false;
  // Generic names, libpfm4 names, or "transfers" (the family table's
  // events); empty: the default set, every generic event and transfers.
  std::vector<std::string> names;
  count_scope scope = count_scope::thread;  // tried first
  worker_attach workers = worker_attach::inherit;
};

// What will be counted, decided once before measuring by opening each
// event on the calling thread: the events that open, their groups, the
// scope, and one line for each thing asked for that cannot be had.
struct counter_setup {
  bool counting = false;  // at least one event opens
  count_scope scope = count_scope::thread;
  worker_attach workers = worker_attach::inherit;  // for the thread scope
  bool user_only = false;  // the kernel refused to count kernel mode too
  std::vector<counter_event> events;
  // Indices into `events`; a group is read at once. Hardware groups come
  // first, then each software event as a group of its own.
  std::vector<std::vector<std::size_t>> groups;
  bool multiplexed = false;  // more than one hardware group
  std::vector<std::size_t> transfer_events;  // their sum is the metric
  std::string transfer_family;  // the table entry used; "" when none
  std::string pmu;              // libpfm4's name for the core PMU; "" none
  // The family's event counted as LLC-load-misses where the kernel has no
  // generic one for this CPU (named_events.h); "" when generic or absent.
  std::string llc_stand_in;
  std::vector<std::string> notes;  // one line each, without a prefix
  // The names of an explicit list (counter_request::names) not counted,
  // in its order; the default set asks for none by name, so misses none.
  std::vector<std::string> missing;
};

// `cpus`: every CPU a pinned sweep may place a thread on; empty when
// unpinned, which rules the cpu scope out. Never fails: what cannot be
// counted is left out and said in `notes`, and with nothing left
// `counting` is false.
counter_setup set_up_counters(const counter_request& request,
                              std::span<const int> cpus,
                              event_backend& backend);

// The warning for the events an explicit list asked for and this machine
// cannot count (each named), without its "warning: " prefix; empty when
// every one is counted. A warning, not a note: a list names what its
// caller needs, so a run on a machine without them, which still measures
// the times, must say so where a script looks for doubtful results.
std::string missing_events_warning(const counter_setup& setup);

// The line the help and the run give about named events: empty when
// libpfm4 is built in.
std::string named_events_note();

}  // namespace parsum

#endif  // PARSUM_COUNTERS_COUNTER_SETUP_H_
