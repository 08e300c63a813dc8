#include "parsum/counters/counter_setup.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "parsum/counters/named_events.h"
#include "parsum/machine/perf_access.h"

namespace parsum {
namespace {

std::string paranoid_level() { return perf_event_paranoid(); }

bool permission_error(int error) { return error == EACCES || error == EPERM; }

// What an error of perf_event_open says about this machine, not about
// one event.
bool no_pmu_error(int error) {
  return error == ENOENT || error == EOPNOTSUPP || error == ENODEV;
}

std::string reason(int error) { return std::strerror(error); }

// An event asked for, before it is known to open.
struct candidate {
  counter_event event;
  bool transfer = false;
};

// Opens `events` as one group on the calling thread and closes it again:
// 0, or minus the first error.
int open_group(const std::vector<const counter_event*>& events, bool user_only,
               event_backend& backend, int pid, int cpu,
               bool check_schedule) {
  std::vector<int> fds;
  int status = 0;
  for (const counter_event* e : events) {
    const int fd =
        backend.open(counting_attributes(*e, user_only, false), pid, cpu,
                     fds.empty() ? -1 : fds.front());
    if (fd < 0) {
      status = fd;
      break;
    }
    fds.push_back(fd);
  }
  if (status == 0 && check_schedule && !fds.empty()) {
    // A group larger than the PMU opens on some kernels and then never
    // gets its counters: it shows as no running time after some work.
    volatile std::uint64_t spin = 0;
    for (std::uint64_t i = 0; i < 200000; ++i) spin = spin + i;
    std::vector<std::uint64_t> words(3 + fds.size(), 0);
    if (backend.read_group(fds.front(), words) && words[1] > 0 &&
        words[2] == 0) {
      status = -ENOSPC;
    }
  }
  for (auto fd = fds.rbegin(); fd != fds.rend(); ++fd) backend.close(*fd);
  return status;
}

// Splits `hardware` (indices into events) into groups that each open and
// get their counters, halving any that does not.
void form_groups(const std::vector<counter_event>& events,
                 std::vector<std::size_t> hardware, bool user_only,
                 event_backend& backend,
                 std::vector<std::vector<std::size_t>>& groups) {
  if (hardware.empty()) return;
  std::vector<const counter_event*> members;
  for (const std::size_t i : hardware) members.push_back(&events[i]);
  if (hardware.size() == 1 ||
      open_group(members, user_only, backend, 0, -1, true) == 0) {
    groups.push_back(std::move(hardware));
    return;
  }
  const auto half = static_cast<std::ptrdiff_t>(hardware.size() / 2);
  form_groups(events, {hardware.begin(), hardware.begin() + half}, user_only,
              backend, groups);
  form_groups(events, {hardware.begin() + half, hardware.end()}, user_only,
              backend, groups);
}

void add_transfers(std::vector<candidate>& wanted, counter_setup& setup) {
  if (!named_events_built()) {
    setup.notes.push_back(
        "transfers from other cores are not counted: they need libpfm4's "
        "event names, and this build has no libpfm4");
    return;
  }
  const core_pmu pmu = detected_core_pmu();
  setup.pmu = pmu.name;
  const transfer_recipe* recipe = transfer_recipe_for(pmu.name);
  if (recipe == nullptr) {
    setup.notes.push_back(
        "transfers from other cores are not counted: the family table has no "
        "entry for this CPU (" +
        (pmu.name.empty() ? std::string("libpfm4 recognises no core PMU here")
                          : "libpfm4's PMU " + pmu.name) +
        "); generic events only");
    return;
  }
  std::vector<candidate> encoded;
  for (const std::string_view name : recipe->events) {
    std::string why;
    std::optional<counter_event> event = encode_named_event(name, why);
    if (!event) {
      setup.notes.push_back("transfers from other cores are not counted: " +
                            std::string(name) + ": " + why);
      return;
    }
    encoded.push_back({std::move(*event), true});
  }
  setup.transfer_family = recipe->family;
  wanted.insert(wanted.end(), encoded.begin(), encoded.end());
}

std::vector<candidate> wanted_events(const counter_request& request,
                                     counter_setup& setup) {
  std::vector<candidate> wanted;
  std::vector<std::string> names = request.names;
  if (names.empty()) {
    for (const std::string_view n : generic_event_names()) names.emplace_back(n);
    names.emplace_back(kTransfersName);
  }
  for (const std::string& name : names) {
    if (name == kTransfersName) {
      add_transfers(wanted, setup);
      continue;
    }
    if (std::optional<counter_event> event = generic_event(name)) {
      wanted.push_back({std::move(*event), false});
      continue;
    }
    std::string why;
    if (std::optional<counter_event> event = encode_named_event(name, why)) {
      wanted.push_back({std::move(*event), false});
    } else {
      setup.notes.push_back(name + " is not counted: " + why);
    }
  }
  return wanted;
}

}  // namespace

std::string_view scope_name(count_scope scope) {
  return scope == count_scope::cpu ? "cpu" : "thread";
}

std::string_view worker_attach_name(worker_attach attach) {
  return attach == worker_attach::hook ? "hook" : "inherit";
}

std::string named_events_note() {
  if (named_events_built()) return "";
  return "this build has no libpfm4: only generic event names are known, and "
         "transfers from other cores are not counted";
}

namespace {

// Each event of `wanted` opened alone on the calling thread: 0, or minus
// the error.
std::vector<int> probe_each(const std::vector<candidate>& wanted,
                            bool user_only, event_backend& backend) {
  std::vector<int> status(wanted.size(), 0);
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    status[i] =
        open_group({&wanted[i].event}, user_only, backend, 0, -1, false);
  }
  return status;
}

// Probes every event, and again for user mode only when kernel mode was
// refused (perf_event_paranoid 2 allows user mode only).
std::vector<int> probe_wanted(const std::vector<candidate>& wanted,
                              event_backend& backend, counter_setup& setup) {
  std::vector<int> status = probe_each(wanted, false, backend);
  if (std::none_of(status.begin(), status.end(),
                   [](int s) { return permission_error(-s); })) {
    return status;
  }
  setup.user_only = true;
  status = probe_each(wanted, true, backend);
  if (std::any_of(status.begin(), status.end(), [](int s) { return s == 0; })) {
    setup.notes.push_back("perf_event_paranoid is " + paranoid_level() +
                          ": only user-mode events of this process are "
                          "counted");
  }
  return status;
}

// The one line for a run where no event opened because perf_event_open
// itself is refused; empty when that is not why.
std::string refusal_line(const std::vector<int>& status) {
  if (status.empty() ||
      std::any_of(status.begin(), status.end(), [](int s) {
        return s == 0 || !(permission_error(-s) || -s == ENOSYS);
      })) {
    return "";
  }
  const int error = -status.front();
  if (error == ENOSYS) {
    return "perf_event_open is not available (" + reason(error) +
           ", a seccomp filter or a kernel without perf events): the sweep "
           "runs without counts";
  }
  return "perf_event_open is denied (" + reason(error) +
         "; perf_event_paranoid is " + paranoid_level() +
         ", or a seccomp filter): the sweep runs without counts";
}

bool opened_hardware(const std::vector<candidate>& wanted,
                     const std::vector<int>& status) {
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (status[i] == 0 && wanted[i].event.hardware) return true;
  }
  return false;
}

// Where the CPU has a PMU but the kernel maps no generic last-level-cache
// event for it (AMD), the family table's own L3-miss event counts in its
// place, under the generic name so that every figure built on it stays.
void stand_in_for_llc(std::vector<candidate>& wanted, std::vector<int>& status,
                      bool user_only, event_backend& backend,
                      counter_setup& setup) {
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (wanted[i].event.name != "LLC-load-misses" || status[i] == 0 ||
        !no_pmu_error(-status[i]) || !named_events_built()) {
      continue;
    }
    const transfer_recipe* recipe =
        transfer_recipe_for(detected_core_pmu().name);
    if (recipe == nullptr || recipe->l3_misses.empty()) return;
    std::string why;
    std::optional<counter_event> event =
        encode_named_event(recipe->l3_misses, why);
    if (!event) return;
    event->name = wanted[i].event.name;
    const int opened =
        open_group({&*event}, user_only, backend, 0, -1, false);
    if (opened != 0) return;
    wanted[i].event = std::move(*event);
    status[i] = 0;
    setup.llc_stand_in = std::string(recipe->l3_misses);
    setup.notes.push_back(
        "LLC-load-misses has no generic event on " +
        std::string(recipe->family) + ": counted as " +
        std::string(recipe->l3_misses) +
        " (L1D fills from memory; lines the L2 prefetcher fetched are not "
        "among them)");
    return;
  }
}

// One line for each event that did not open; a single line instead when
// no hardware event opened on a machine without a PMU.
void say_what_failed(const std::vector<candidate>& wanted,
                     const std::vector<int>& status, counter_setup& setup) {
  bool hardware_absent = false;
  std::string hardware_reason;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    const int error = -status[i];
    if (error == 0 || permission_error(error) || error == ENOSYS) continue;
    if (wanted[i].event.hardware && no_pmu_error(error) &&
        wanted[i].event.type <= PERF_TYPE_HW_CACHE) {
      hardware_absent = true;
      hardware_reason = reason(error);
    }
  }
  const bool hardware_wanted =
      std::any_of(wanted.begin(), wanted.end(),
                  [](const candidate& c) { return c.event.hardware; });
  if (hardware_wanted && !opened_hardware(wanted, status) && hardware_absent) {
    // ENOENT is how perf_event_open says "no such event here"; its
    // strerror text ("No such file or directory") would only mislead.
    setup.notes.push_back(
        "no hardware counters here (" +
        (hardware_reason == std::strerror(ENOENT)
             ? std::string("the kernel offers none")
             : hardware_reason) +
        "; a VM or container without a PMU): only software events are "
        "counted");
    return;
  }
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (status[i] == 0) continue;
    // With other hardware events open, "no such event" is about this CPU.
    setup.notes.push_back(
        wanted[i].event.name +
        (no_pmu_error(-status[i]) ? std::string(" is not available on this CPU")
                                  : " is not counted: " + reason(-status[i])));
  }
}

// Keeps the events that opened; a partial sum of the transfer events would
// be a wrong figure, so losing one loses them all.
void keep_opened(const std::vector<candidate>& wanted,
                 const std::vector<int>& status, counter_setup& setup) {
  bool transfers_lost = false;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (status[i] != 0) {
      transfers_lost = transfers_lost || wanted[i].transfer;
      continue;
    }
    if (wanted[i].transfer) setup.transfer_events.push_back(setup.events.size());
    setup.events.push_back(wanted[i].event);
  }
  if (transfers_lost) {
    setup.transfer_events.clear();
    setup.transfer_family.clear();
  }
}

void group_events(event_backend& backend, counter_setup& setup) {
  std::vector<std::size_t> hardware, software;
  for (std::size_t i = 0; i < setup.events.size(); ++i) {
    (setup.events[i].hardware ? hardware : software).push_back(i);
  }
  form_groups(setup.events, hardware, setup.user_only, backend, setup.groups);
  setup.multiplexed = setup.groups.size() > 1;
  if (setup.multiplexed) {
    setup.notes.push_back(
        std::to_string(hardware.size()) +
        " hardware events need " + std::to_string(setup.groups.size()) +
        " groups on this PMU: the kernel multiplexes them, and their counts "
        "are scaled by time enabled over time running (marked scaled)");
  }
  // Software events take no counter, so nothing is gained by reading them
  // as one group; and a per-CPU group led by task-clock reads its other
  // members as zero (measured on Linux 6.18).
  for (const std::size_t i : software) setup.groups.push_back({i});
}

void choose_scope(count_scope wanted, std::span<const int> cpus,
                  event_backend& backend, counter_setup& setup) {
  setup.scope = wanted;
  if (setup.scope != count_scope::cpu) return;
  if (cpus.empty()) {
    setup.scope = count_scope::thread;
    setup.notes.push_back("per-CPU counting needs pinned threads: counting "
                          "per thread instead");
    return;
  }
  const int error = -open_group({&setup.events.front()}, setup.user_only,
                                backend, -1, cpus.front(), false);
  if (error == 0) return;
  setup.scope = count_scope::thread;
  setup.notes.push_back(
      "per-CPU counting is refused (" + reason(error) +
      "; it needs perf_event_paranoid <= 0 or CAP_PERFMON, and "
      "perf_event_paranoid is " +
      paranoid_level() + "): counting per thread instead");
}

// The names of an explicit list that are not among the events kept.
void find_missing(const counter_request& request, counter_setup& setup) {
  for (const std::string& name : request.names) {
    const bool counted =
        name == kTransfersName
            ? !setup.transfer_events.empty()
            : std::any_of(setup.events.begin(), setup.events.end(),
                          [&name](const counter_event& e) {
                            return e.name == name;
                          });
    if (!counted) setup.missing.push_back(name);
  }
}

}  // namespace

std::string missing_events_warning(const counter_setup& setup) {
  if (setup.missing.empty()) return "";
  std::string names;
  for (std::size_t i = 0; i < setup.missing.size(); ++i) {
    names += (i == 0 ? "" : ", ") + setup.missing[i];
  }
  return "--counters: " + std::to_string(setup.missing.size()) +
         (setup.missing.size() == 1 ? " event" : " events") +
         " asked for cannot be counted here: " + names +
         " (the notes say why); " +
         (setup.counting ? "the figures that need them are absent"
                         : "the run measures times only");
}

counter_setup set_up_counters(const counter_request& request,
                              std::span<const int> cpus,
                              event_backend& backend) {
  counter_setup setup;
  if (!request.on) return setup;
  if (const std::string note = named_events_note(); !note.empty()) {
    setup.notes.push_back(note);
  }
  std::vector<candidate> wanted = wanted_events(request, setup);
  std::vector<int> status = probe_wanted(wanted, backend, setup);
  if (const std::string line = refusal_line(status); !line.empty()) {
    setup.notes.push_back(line);
    find_missing(request, setup);
    return setup;
  }
  if (opened_hardware(wanted, status)) {
    stand_in_for_llc(wanted, status, setup.user_only, backend, setup);
  }
  say_what_failed(wanted, status, setup);
  keep_opened(wanted, status, setup);
  find_missing(request, setup);
  if (setup.events.empty()) {
    setup.notes.push_back("no event could be opened: the sweep runs without "
                          "counts");
    return setup;
  }
  group_events(backend, setup);
  choose_scope(request.scope, cpus, backend, setup);
  setup.workers = request.workers;
  setup.counting = true;
  return setup;
}

}  // namespace parsum
