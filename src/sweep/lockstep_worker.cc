#include "parsum/sweep/lockstep_worker.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "parsum/machine/process_threads.h"
#include "parsum/sweep/measure/run.h"
#include "parsum/sweep/turn_page.h"
#include "parsum/work/quiet.h"

namespace parsum {
namespace {

constexpr const char* kProgram = "parsum-sweep ab-worker: ";

double wall_seconds() {
  return std::chrono::duration<double>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::uint64_t nanoseconds(double seconds) {
  return seconds > 0.0 ? static_cast<std::uint64_t>(seconds * 1e9) : 0;
}

// Forwards to the runner it wraps; every round waits for its turn first.
class lockstep_runner final : public sweep_runner {
 public:
  // `inside`, when given, is what `real` is: a test's runner kept alive
  // as long as this one.
  lockstep_runner(sweep_runner& real, std::unique_ptr<sweep_runner> inside,
                  turn_page& page, int side)
      : inside_(std::move(inside)), real_(real), page_(page), side_(side) {}

  std::vector<int> prepare(std::uint32_t threads) override {
    return real_.prepare(threads);
  }
  std::vector<int> assumed_cpus(std::uint32_t threads) override {
    return real_.assumed_cpus(threads);
  }
  bool placement_held() override { return real_.placement_held(); }
  timed_run run(const run_request& request) override {
    return real_.run(request);
  }
  double now() override { return real_.now(); }
  std::optional<counted_round> count(const run_request& request) override {
    return real_.count(request);
  }
  cpu_snapshot cpu_times() override { return real_.cpu_times(); }

  bool take_turn(std::uint64_t label) override {
    if (!waited_from_) mark_wait_start();
    waited_from_ = false;
    const double wall = wall_wait_start_;
    const double cpu = cpu_wait_start_;
    turn_page_layout& l = page_.layout();
    l.waiting[side_].store(1);
    const std::uint32_t turn = turn_of(side_, n_);
    bool mine = page_.wait_for(turn);
    l.waiting[side_].store(0);
    l.wait_ns[side_] += nanoseconds(wall_seconds() - wall);
    l.wait_cpu_ns[side_] += nanoseconds(process_threads_cpu_seconds() - cpu);
    l.label[side_].store(label);
    // The second of a pair sees the first's label of the same pair.
    if (mine && turn % 2 == 1 && l.label[1 - side_].load() != label) {
      l.diverged.store(1);
      page_.stop();
      mine = false;
    }
    return mine;
  }

  void end_turn() override {
    // The pool's idle workers spin for a while after a region: they would
    // share the CPUs with the other side's first samples.
    wait_until_quiet();
    // Read before the hand-on: the reading (a file per thread) would
    // otherwise take a CPU from the first moments of the other side's
    // sample, at every turn.
    mark_wait_start();
    waited_from_ = true;
    page_.layout().turns[side_] += 1;
    page_.hand_on(turn_of(side_, n_));
    ++n_;
  }

 private:
  std::unique_ptr<sweep_runner> inside_;
  sweep_runner& real_;
  turn_page& page_;
  void mark_wait_start() {
    wall_wait_start_ = wall_seconds();
    cpu_wait_start_ = process_threads_cpu_seconds();
  }

  const int side_;
  std::uint64_t n_ = 0;
  // Where this side's wait for its next turn began: at its last hand-on,
  // or at the take_turn when no turn came before.
  bool waited_from_ = false;
  double wall_wait_start_ = 0.0;
  double cpu_wait_start_ = 0.0;
};

struct worker_args {
  int fd = -1;
  int side = -1;
  std::vector<char*> sweep;  // argv[0] and the sweep's own options
};

// ab-worker --page-fd N --side old|new, then the sweep's options.
[[nodiscard]] bool parse_worker_args(int argc, char* argv[], worker_args& w,
                                     std::string& error) {
  w.sweep.push_back(argv[0]);
  int i = 1;
  for (; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--page-fd") {
      w.fd = value.find_first_not_of("0123456789") == std::string::npos &&
                     !value.empty() && value.size() < 6
                 ? std::stoi(value)
                 : -1;
    } else if (name == "--side") {
      w.side = value == "old" ? 0 : value == "new" ? 1 : -1;
    } else {
      break;
    }
  }
  for (; i < argc; ++i) w.sweep.push_back(argv[i]);
  w.sweep.push_back(nullptr);
  if (w.fd < 0 || w.side < 0) {
    error = "needs --page-fd N and --side old|new before the sweep's options";
    return false;
  }
  return true;
}

}  // namespace

int lockstep_worker_program(int argc, char* argv[],
                            std::span<const named_kernel> known,
                            std::ostream& out, std::ostream& err,
                            const runner_decorator& inner) {
  const pid_t session = getppid();
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The session may have died before the line above: then nobody would
  // ever stop this worker.
  if (getppid() != session) return 1;
  signal(SIGINT, SIG_IGN);
  worker_args w;
  turn_page page;
  if (std::string error; !parse_worker_args(argc, argv, w, error) ||
                         !page.attach(w.fd, error)) {
    err << kProgram << error << "\n";
    return 2;
  }
  runner_decorator turns;
  turns.warning = inner.warning;
  turns.wrap = [&](sweep_runner& real) -> std::unique_ptr<sweep_runner> {
    std::unique_ptr<sweep_runner> inside = inner.wrap ? inner.wrap(real) : nullptr;
    sweep_runner& under = inside ? *inside : real;
    return std::make_unique<lockstep_runner>(under, std::move(inside), page,
                                             w.side);
  };
  const int status = sweep_program(static_cast<int>(w.sweep.size()) - 1,
                                   w.sweep.data(), known, out, err, false, turns);
  return status;
}

}  // namespace parsum
