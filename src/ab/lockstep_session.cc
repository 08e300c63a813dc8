/*
 * Runs two worker programs side by side and watches them until both have ended. run_lockstep()
 * creates the turn page, starts the children with its descriptor number and hands them to watcher,
 * which looks about every 20 ms, first for ended children and then at the page. The first problem
 * found goes through stop(), which tells the page and sets a flag that holds back later reports.
 * The loop still runs until no child is left, so the outcome describes finished processes.
 */
#include "ab/lockstep_session.h"

#include <signal.h>
#include <time.h>

#include <chrono>

#include "ab/child_process.h"
#include "parsum/ab/ab.h"
#include "parsum/common/text.h"
#include "parsum/sweep/turn_page.h"

namespace parsum {
namespace {

// How often the session looks at its children and the page: it never
// takes a turn itself, so this only bounds how late it notices a problem.
constexpr long kLookMilliseconds = 20;
// Between progress lines.
constexpr double kProgressSeconds = 15.0;
// Added to --turn-timeout before the first turn has passed: a worker
// first fills its array (1 GiB at 2^28 elements) and calls each kernel
// once, which on a loaded machine takes longer than any one turn.
constexpr double kStartupSeconds = 30.0;

double seconds_now() {
  return std::chrono::duration<double>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The side that goes first swaps with each pair of turns: turns 0 to 3 belong to sides 0, 1, 1, 0,
// and then the pattern repeats.
int owner_of(std::uint32_t turn) {
  const int first = (turn / 2) % 2 == 0 ? 0 : 1;
  return turn % 2 == 0 ? first : 1 - first;
}

// `running` holds from a successful start until the child is reaped, so while it is true the pid
// is still this child's and may be signalled.
struct child {
  int pid = 0;
  bool running = false;
  child_exit exit;
};

class watcher {
 public:
  watcher(const lockstep_request& request, turn_page& page, child* children,
          std::ostream& err)
      : request_(request), page_(page), children_(children), err_(err) {}

  // Until both children are reaped.
  void watch(lockstep_outcome& outcome) {
    start_ = last_change_ = last_progress_ = seconds_now();
    last_turn_ = page_.turn();
    while (children_[0].running || children_[1].running) {
      const timespec pause{0, kLookMilliseconds * 1000000L};
      nanosleep(&pause, nullptr);
      // Reaping comes first so that look() reads the turn after an ended child's last change to
      // it; partner_gone() could otherwise judge by a stale turn.
      reap();
      look();
    }
    outcome.stopped = stopping_;
    outcome.diverged = page_.layout().diverged.load() != 0 ||
                       diverged_by_plans_;
    outcome.turns = page_.turn();
    for (int s = 0; s < 2; ++s) {
      outcome.ended_well[s] = !stopping_ && children_[s].exit.exited &&
                              children_[s].exit.status == 0;
    }
  }

 private:
  void reap() {
    for (int s = 0; s < 2; ++s) {
      child& c = children_[s];
      if (!c.running || !reap_if_done(c.pid, c.exit)) continue;
      c.running = false;
      const bool well = c.exit.exited && c.exit.status == 0;
      // After a stop, a bad exit is expected, so only the failure that comes first is reported
      // with its last line of stderr.
      if (!well && !stopping_) {
        const std::string last = last_line_of(request_.err_paths[s]);
        stop(request_.names[s] + " ended with " + c.exit.text() +
             (last.empty() ? "" : ": " + printable(last, 200)));
      }
    }
  }

  void look() {
    const double now = seconds_now();
    const std::uint32_t turn = page_.turn();
    if (turn != last_turn_) {
      last_turn_ = turn;
      last_change_ = now;
    }
    if (interrupted() && !stopping_) {
      stop("interrupted: both programs stop at their next turn and write "
           "the rounds done");
    }
    if (!stopping_ && page_.layout().diverged.load() != 0) {
      stop("OLD and NEW took different rounds at turn " +
           std::to_string(turn) +
           " (their plans differ): no sample pair is trusted");
    }
    if (!stopping_ && partner_gone(turn)) {
      const int waiter = 1 - owner_of(turn);
      diverged_by_plans_ = true;
      stop(request_.names[waiter] + " waits for turn " +
           std::to_string(turn) + " of " + request_.names[1 - waiter] +
           ", which ended with its turns done: the two programs' plans take "
           "different turns");
    }
    // With a timeout of 10 s, turn 0 may take 40 s and each later turn 10 s.
    const double limit = request_.turn_timeout_seconds +
                         (turn == 0 ? kStartupSeconds : 0.0);
    if (!stopping_ && now - last_change_ > limit) {
      const int hung = owner_of(turn);
      stop(request_.names[hung] + " has not ended turn " +
           std::to_string(turn) + " in " +
           std::to_string(static_cast<int>(request_.turn_timeout_seconds)) +
           " s (--turn-timeout); it is killed");
      // Only the owner of the turn is killed at once; the other side gets the stop through the
      // page and time to end by itself.
      if (children_[hung].running) kill(children_[hung].pid, SIGKILL);
    }
    // A child that outlasts the stop by a whole turn timeout is killed. This repeats at each look
    // until it is reaped, which does no harm.
    if (stopping_ && now - stop_time_ > request_.turn_timeout_seconds) {
      for (int s = 0; s < 2; ++s) {
        if (children_[s].running) kill(children_[s].pid, SIGKILL);
      }
    }
    if (!stopping_ && now - last_progress_ > kProgressSeconds) progress(now);
  }

  // The owner of `turn` has ended well while the other side sleeps for
  // that turn, which will never come.
  bool partner_gone(std::uint32_t turn) const {
    const int owner = owner_of(turn);
    const child& c = children_[owner];
    return !c.running && c.exit.exited && c.exit.status == 0 &&
           children_[1 - owner].running &&
           page_.layout().waiting[1 - owner].load() == 1;
  }

  void progress(double now) {
    last_progress_ = now;
    err_ << "ab: lock-step " << request_.label << "turn " << last_turn_;
    if (request_.expected_turns > 0 && last_turn_ > 0) {
      // Mean time per turn so far, times the turns to come: 60 s for 40 of 100 turns with 20 after
      // gives 1.5 * 80 = 120 s. The min keeps the unsigned subtraction from wrapping when more
      // turns pass than expected.
      const double left = (now - start_) / last_turn_ *
                          static_cast<double>(request_.expected_turns -
                                              std::min<std::size_t>(
                                                  last_turn_,
                                                  request_.expected_turns) +
                                              request_.turns_after);
      err_ << " of " << request_.expected_turns << ", " << duration_text(left)
           << " left";
    }
    err_ << "\n" << std::flush;
  }

  // Callers check `stopping_` first, so this runs once per session and `stop_time_` marks the
  // start of the grace period.
  void stop(const std::string& why) {
    err_ << "parsum-sweep ab: " << why << "\n" << std::flush;
    page_.stop();
    stopping_ = true;
    stop_time_ = seconds_now();
  }

  const lockstep_request& request_;
  turn_page& page_;
  child* children_;
  std::ostream& err_;
  bool stopping_ = false;
  bool diverged_by_plans_ = false;
  double start_ = 0.0, last_change_ = 0.0, last_progress_ = 0.0,
         stop_time_ = 0.0;
  std::uint32_t last_turn_ = 0;
};

}  // namespace

bool run_lockstep(const lockstep_request& request, std::ostream& err,
                  lockstep_outcome& outcome, std::string& error) {
  turn_page page;
  if (!page.create(error)) return false;
  // Installed before the first start, so that a SIGINT from here on sets the flag and does not end
  // ab with its children still running.
  catch_interrupts();
  child children[2];
  for (int s = 0; s < 2; ++s) {
    std::vector<std::string> argv{request.paths[s], std::string(kWorkerCommand),
                                  "--page-fd", std::to_string(page.fd()),
                                  "--side", s == 0 ? "old" : "new"};
    argv.insert(argv.end(), request.sweep_args.begin(), request.sweep_args.end());
    argv.push_back("--format");
    argv.push_back("json");
    children[s].exit = start_to_files(argv, request.json_paths[s],
                                      request.err_paths[s], children[s].pid);
    children[s].running = children[s].exit.started;
  }
  if (!children[0].running || !children[1].running) {
    // A lone child would wait for a partner that never comes, so it is killed; watch() then reaps
    // it before the page goes away.
    page.stop();
    for (child& c : children) {
      if (c.running) kill(c.pid, SIGKILL);
    }
    watcher(request, page, children, err).watch(outcome);
    error = request.names[children[0].running ? 1 : 0] +
            " could not be started: " +
            (children[0].running ? children[1] : children[0]).exit.error;
    return false;
  }
  watcher(request, page, children, err).watch(outcome);
  for (int s = 0; s < 2; ++s) {
    // Both children are reaped by now, so these nanosecond counters no longer change; 1500000000
    // becomes 1.5 s.
    outcome.wait_seconds[s] = static_cast<double>(page.layout().wait_ns[s].load()) * 1e-9;
    outcome.wait_cpu_seconds[s] = static_cast<double>(page.layout().wait_cpu_ns[s].load()) * 1e-9;
  }
  return true;
}

}  // namespace parsum
