#include "parsum/sweep/measure/run.h"

#include <omp.h>

#include <algorithm>
#include <cmath>

#include "parsum/counters/counting_window.h"
#include "parsum/kernels/read_reference.h"
#include "parsum/kernels/thread_start.h"
#include "parsum/work/quiet.h"
#include "parsum/work/thread_budget.h"

namespace parsum {
namespace {

constexpr std::string_view kReferenceName = "read reference";
constexpr std::string_view kStaticName = "static read";
constexpr std::string_view kThreadStartName = "thread start";
constexpr std::string_view kCallerStartName = "caller start";
constexpr std::string_view kBarrierStartName = "barrier start";
constexpr std::string_view kSkeletonName = "design skeleton";
constexpr std::uint32_t kMaxCalls = 1u << 20;

// One series of a cell's rounds: a reference, the baseline or a kernel.
struct entrant {
  std::string_view name;
  run_request request;
  // The cell's series its counted samples go to (a reference or the
  // baseline); null for a kernel that is only itself.
  std::vector<double>* feeds = nullptr;
  // The kernel's own samples, when it is one; null for the references and
  // for a baseline that is not also a selected kernel.
  kernel_samples* kernel = nullptr;
  bool active = true;  // kernels leave once converged
  bool wrong_reported = false;
  // A skeleton runs in the rounds of its kernel, the next entrant, alone,
  // beside it.
  bool follows_next = false;

  const std::vector<double>& seconds() const {
    return feeds != nullptr ? *feeds : kernel->seconds;
  }
};

// The rounds of one cell: calibrate, warm up, then counted rounds until
// every kernel has converged or the budget would be overrun.
class cell_rounds {
 public:
  cell_rounds(const sweep_plan& plan, sweep_runner& runner,
              sweep_samples& samples, sweep_position& where,
              const sweep_progress& progress, const converged_rule& converged,
              double count_start)
      : plan_(plan),
        runner_(runner),
        samples_(samples),
        where_(where),
        progress_(progress),
        converged_(converged),
        count_start_(count_start) {}

  // False when the runner stopped the sweep during the cell.
  [[nodiscard]] bool run(std::size_t cell_index, std::uint32_t expected) {
    cell_ = &samples_.cells[cell_index];
    cell_index_ = cell_index;
    expected_ = expected;
    enter_all(cell_index);
    const cpu_snapshot cpus_before = runner_.cpu_times();
    const double start = runner_.now();
    bool going = in_turn(0, 0, [this] { calibrate(); });
    for (std::uint32_t w = 0; going && w < plan_.warmup; ++w) {
      where_.round = w + 1;
      going = in_turn(1, w, [this] { round(false); });
    }
    where_.warmup = false;
    const double budget =
        plan_.max_seconds /
        static_cast<double>(std::max<std::size_t>(plan_.measured_sizes().size(), 1));
    for (std::uint32_t r = 0; going; ++r) {
      where_.round = r + 1;
      const double round_start = runner_.now();
      going = in_turn(2, r, [this] { round(true); });
      if (!going) break;
      const double round_seconds = runner_.now() - round_start;
      cell_->rounds = r + 1;
      if (cell_->rounds < plan_.repetitions) continue;
      if (plan_.precision_percent <= 0.0) break;
      leave_converged();
      // The rounds only shrink as kernels leave, so the last one bounds
      // the next: stopping before it keeps the cell within its budget.
      const double elapsed = runner_.now() - start;
      if (active_kernels() == 0 || elapsed + round_seconds > budget) break;
    }
    return finish(cpus_before, start, going);
  }

 private:
  template <typename Round>
  [[nodiscard]] bool in_turn(std::uint32_t phase, std::uint32_t number,
                             Round round) {
    if (!runner_.take_turn(turn_label(cell_index_, phase, number))) {
      return false;
    }
    round();
    runner_.end_turn();
    return true;
  }

  // The cell's steal, counted rounds and calls; false when the runner
  // stopped the sweep here or before.
  [[nodiscard]] bool finish(const cpu_snapshot& cpus_before, double start,
                            bool going) {
    cell_->steal = steal_between(cpus_before, runner_.cpu_times(), cell_->cpus);
    if (going && plan_.counters.on) {
      going = in_turn(3, 0, [this] { count_rounds(); });
    }
    cell_->elapsed_seconds = runner_.now() - start;
    for (const entrant& e : entrants_) {
      if (e.kernel == nullptr) continue;
      e.kernel->calls = e.request.calls;
      // The baseline's series is the sequential kernel's own too.
      if (e.feeds != nullptr) e.kernel->seconds = *e.feeds;
    }
    return going;
  }

  void enter(std::string_view name, run_request::source what,
             const named_kernel* kernel, std::vector<double>* feeds,
             kernel_samples* own) {
    entrant e;
    e.name = name;
    const bool counts_workers = what == run_request::source::thread_start ||
                                what == run_request::source::caller_start ||
                                what == run_request::source::barrier_start;
    e.request = {what,           kernel, cell_->threads, cell_->elements, 1,
                 counts_workers ? cell_->threads : expected_};
    e.feeds = feeds;
    e.kernel = own;
    entrants_.push_back(e);
  }

  // The references and the baseline first, then the kernels in plan
  // order. A selected sequential kernel is the baseline: its runs serve
  // both, instead of timing the same loop twice in every round.
  void enter_all(std::size_t cell_index) {
    entrants_.clear();
    const std::size_t first = samples_.kernels.size();
    for (std::size_t k = 0; k < plan_.kernels.size(); ++k) {
      samples_.kernels.push_back({k, cell_index, 1, {}, 0, {}, {}});
    }
    // Taken after the pushes: the vector no longer moves for this cell.
    kernel_samples* own = samples_.kernels.data() + first;
    enter(kReferenceName, run_request::source::reference, nullptr,
          &cell_->reference, nullptr);
    enter(kStaticName, run_request::source::static_reference, nullptr,
          &cell_->static_reference, nullptr);
    enter(kThreadStartName, run_request::source::thread_start, nullptr,
          &cell_->thread_start, nullptr);
    // The other starts only for a kernel whose design pays them.
    auto wanted = [this](start_cost start) {
      return std::any_of(
          plan_.kernels.begin(), plan_.kernels.end(),
          [start](const named_kernel& k) { return k.start == start; });
    };
    if (wanted(start_cost::threads_but_caller)) {
      enter(kCallerStartName, run_request::source::caller_start, nullptr,
            &cell_->caller_start, nullptr);
    }
    if (wanted(start_cost::threads_and_barrier)) {
      enter(kBarrierStartName, run_request::source::barrier_start, nullptr,
            &cell_->barrier_start, nullptr);
    }
    const auto serving = std::find_if(
        plan_.kernels.begin(), plan_.kernels.end(),
        [](const named_kernel& k) { return k.sequential; });
    if (serving == plan_.kernels.end()) {
      enter(plan_.baseline.name, run_request::source::kernel, &plan_.baseline,
            &cell_->baseline, nullptr);
    }
    for (std::size_t k = 0; k < plan_.kernels.size(); ++k) {
      if (plan_.kernels[k].skeleton != nullptr) {
        enter(kSkeletonName, run_request::source::skeleton, &plan_.kernels[k],
              &own[k].skeleton, nullptr);
        entrants_.back().follows_next = true;
      }
      const bool is_baseline =
          serving != plan_.kernels.end() &&
          k == static_cast<std::size_t>(serving - plan_.kernels.begin());
      enter(plan_.kernels[k].name, run_request::source::kernel,
            &plan_.kernels[k], is_baseline ? &cell_->baseline : nullptr,
            own + k);
    }
  }

  // References and the baseline run in every round: the kernels left in
  // it are paired with them.
  bool runs_this_round(const entrant& e) const {
    if (e.follows_next) return runs_this_round(*(&e + 1));
    return e.kernel == nullptr || e.feeds != nullptr || e.active;
  }

  std::uint32_t active_kernels() const {
    return static_cast<std::uint32_t>(std::count_if(
        entrants_.begin(), entrants_.end(),
        [](const entrant& e) { return e.kernel != nullptr && e.active; }));
  }

  timed_run sample(entrant& e) {
    if (progress_) {
      where_.name = e.name;
      where_.count_elapsed = runner_.now() - count_start_;
      where_.active_kernels = active_kernels();
      progress_(where_);
    }
    const timed_run run = runner_.run(e.request);
    if (run.first_wrong_call != 0 && !e.wrong_reported) {
      samples_.wrong.push_back(
          {e.name, cell_->threads, cell_->elements, expected_, run.result});
      e.wrong_reported = true;
    }
    if (e.kernel != nullptr) e.kernel->result = run.result;
    return run;
  }

  // One warm call of each tells how many make a sample of
  // min_sample_seconds: a cold one, after the quiet wait, can take several
  // times as long in cache, and would size every sample of the cell too
  // short. A batched sample then starts with its own warm call; a
  // single-call sample (a cell in memory) does not, as a cold call there
  // costs no more than a warm one and the warm call would double it.
  void calibrate() {
    where_.warmup = true;
    where_.round = 0;
    for (entrant& e : entrants_) {
      e.request.warm = true;
      const timed_run once = sample(e);
      if (once.seconds > 0.0 && once.seconds < plan_.min_sample_seconds) {
        e.request.calls = static_cast<std::uint32_t>(std::min<double>(
            kMaxCalls, std::ceil(plan_.min_sample_seconds / once.seconds)));
      }
      e.request.warm = e.request.calls > 1;
    }
  }

  // A skeleton and its kernel swap places every other round: run in the
  // same order every time, a difference in what the one before leaves
  // behind (the caches, the clock, a co-tenant's phase) would be paired
  // into every round's ratio alike.
  void round(bool counted) {
    const bool swapped = where_.round % 2 == 0;
    for (std::size_t i = 0; i < entrants_.size(); ++i) {
      if (swapped && entrants_[i].follows_next) {
        take(entrants_[i + 1], counted);
        take(entrants_[i], counted);
        ++i;
      } else {
        take(entrants_[i], counted);
      }
    }
    if (!runner_.placement_held()) ++cell_->placement_repairs;
  }

  void take(entrant& e, bool counted) {
    if (!runs_this_round(e)) return;
    const timed_run run = sample(e);
    if (!counted) return;
    if (e.feeds != nullptr) {
      e.feeds->push_back(run.seconds);
    } else if (e.active) {
      e.kernel->seconds.push_back(run.seconds);
    }
  }

  // After the timed rounds, so that no counter is open while one runs;
  // every kernel is counted, converged or not, with its calibrated calls.
  void count_rounds() {
    for (std::uint32_t r = 0; r < plan_.repetitions; ++r) {
      for (entrant& e : entrants_) {
        if (e.kernel == nullptr) continue;
        if (progress_) {
          where_.name = e.name;
          where_.round = r + 1;
          where_.count_elapsed = runner_.now() - count_start_;
          progress_(where_);
        }
        if (std::optional<counted_round> c = runner_.count(e.request)) {
          e.kernel->counted.push_back(std::move(*c));
        }
      }
    }
  }

  void leave_converged() {
    for (entrant& e : entrants_) {
      if (e.kernel == nullptr || !e.active) continue;
      if (converged_(*e.request.kernel, e.seconds(), *cell_)) e.active = false;
    }
  }

  const sweep_plan& plan_;
  sweep_runner& runner_;
  sweep_samples& samples_;
  sweep_position& where_;
  const sweep_progress& progress_;
  const converged_rule& converged_;
  const double count_start_;
  cell_samples* cell_ = nullptr;
  std::size_t cell_index_ = 0;
  std::uint32_t expected_ = 0;
  std::vector<entrant> entrants_;
};

// The CPUs any count ran on, ascending; empty (every CPU) when a count ran
// unpinned, since its threads could then be anywhere.
std::vector<int> run_steal_cpus(const std::vector<cell_samples>& cells) {
  std::vector<int> cpus;
  for (const cell_samples& c : cells) {
    if (c.cpus.empty()) return {};
    cpus.insert(cpus.end(), c.cpus.begin(), c.cpus.end());
  }
  std::sort(cpus.begin(), cpus.end());
  cpus.erase(std::unique(cpus.begin(), cpus.end()), cpus.end());
  return cpus;
}

}  // namespace

kernel_runner::kernel_runner(const std::uint32_t* data, pin_mode pin,
                             std::span<const cpu_info> mask)
    : data_(data),
      order_(cpu_order(pin, mask)),
      mask_order_(cpu_order(pin_mode::cores, mask)) {}

std::vector<int> kernel_runner::assumed_cpus(std::uint32_t threads) {
  return cpus_for_threads(mask_order_, threads);
}

std::vector<int> kernel_runner::prepare(std::uint32_t threads) {
  set_num_threads(threads);
  cpus_ = cpus_for_threads(order_, threads);
  problem_.clear();
  if (!cpus_.empty() && !apply_placement(cpus_, problem_)) cpus_.clear();
  return cpus_;
}

bool kernel_runner::placement_held() {
  if (cpus_.empty()) return true;
  const auto n = static_cast<std::uint32_t>(cpus_.size());
  if (openmp_team_cpus(n) == cpus_) return true;
  // Put back as at prepare; should that fail now, nothing stays pinned and
  // the next round finds the threads moved again.
  std::string ignored;
  apply_placement(cpus_, ignored);
  return false;
}

timed_run kernel_runner::run(const run_request& request) {
  const std::uint64_t n = request.elements;
  const std::uint32_t threads = request.threads;
  auto call = [&]() -> std::uint32_t {
    switch (request.what) {
      case run_request::source::reference:
        return read_reference(data_, n, threads);
      case run_request::source::static_reference:
        return read_reference_static(data_, n, threads);
      case run_request::source::thread_start:
        return thread_start_reference(threads);
      case run_request::source::caller_start:
        return caller_start_reference(threads);
      case run_request::source::barrier_start:
        return barrier_start_reference(threads);
      case run_request::source::skeleton:
        return request.kernel->skeleton(data_, n);
      case run_request::source::kernel:
        break;
    }
    return request.kernel->fn(data_, n);
  };
  // The results are checked after the clock stops, so the check costs the
  // sample nothing; kept in a buffer sized before it starts.
  std::vector<std::uint32_t> results(request.calls);
  wait_until_quiet();
  // Unchecked: the same calls follow, and every one of them is checked.
  if (request.warm) call();
  const double t0 = omp_get_wtime();
  for (std::uint32_t c = 0; c < request.calls; ++c) results[c] = call();
  const double t1 = omp_get_wtime();
  timed_run run{(t1 - t0) / request.calls, results.back(), 0};
  for (std::uint32_t c = 0; c < request.calls; ++c) {
    if (results[c] != request.expected) {
      run.result = results[c];
      run.first_wrong_call = c + 1;
      break;
    }
  }
  return run;
}

double kernel_runner::now() { return omp_get_wtime(); }

void kernel_runner::first_calls(std::span<const named_kernel> kernels,
                                std::uint64_t elements) {
  for (const named_kernel& k : kernels) k.fn(data_, elements);
}

std::optional<counted_round> kernel_runner::count(const run_request& request) {
  if (counting_ == nullptr || !counting_->counting ||
      request.what != run_request::source::kernel) {
    return std::nullopt;
  }
  std::vector<std::uint32_t> results(request.calls);
  wait_until_quiet();
  counting_window window(*counting_, cpus_, *backend_);
  counted_round counted;
  if (!window.open()) {
    // Absent, not zero: every event of this round is unreadable.
    counted.counts.events.resize(counting_->events.size());
    return counted;
  }
  window.start();
  const double t0 = omp_get_wtime();
  for (std::uint32_t c = 0; c < request.calls; ++c) {
    results[c] = request.kernel->fn(data_, request.elements);
  }
  const double t1 = omp_get_wtime();
  counted.counts = window.stop();
  counted.seconds = (t1 - t0) / request.calls;
  return counted;
}

namespace {

// A cell the runner stopped before its first counted round has nothing
// for the analysis: it goes, with its kernels' empty series.
void drop_empty_last_cell(sweep_samples& samples) {
  if (samples.cells.empty() || samples.cells.back().rounds > 0) return;
  const std::size_t last = samples.cells.size() - 1;
  while (!samples.kernels.empty() && samples.kernels.back().cell == last) {
    samples.kernels.pop_back();
  }
  samples.cells.pop_back();
}

}  // namespace

sweep_samples run_sweep(const sweep_plan& plan, sweep_runner& runner,
                        const expected_sum& expected,
                        const converged_rule& converged,
                        const sweep_progress& progress) {
  sweep_samples samples;
  const std::vector<std::uint64_t> sizes = plan.measured_sizes();
  // Reserved up front: the rounds hold pointers into both vectors.
  samples.cells.reserve(plan.threads.size() * sizes.size());
  samples.kernels.reserve(plan.threads.size() * sizes.size() *
                          plan.kernels.size());
  const cpu_snapshot cpus_before = runner.cpu_times();
  sweep_position where;
  where.thread_counts = plan.threads.size();
  where.sizes = sizes.size();
  where.min_rounds = plan.repetitions;
  where.count_budget = plan.max_seconds;

  for (std::size_t t = 0; t < plan.threads.size(); ++t) {
    const std::uint32_t threads = plan.threads[t];
    const double count_start = runner.now();
    const std::vector<int> cpus = runner.prepare(threads);
    const std::vector<int> assumed =
        cpus.empty() ? runner.assumed_cpus(threads) : cpus;
    where.threads = threads;
    where.thread_index = t;
    cell_rounds rounds(plan, runner, samples, where, progress, converged,
                       count_start);
    for (std::size_t s = 0; s < sizes.size(); ++s) {
      cell_samples cell;
      cell.threads = threads;
      cell.elements = sizes[s];
      cell.probe = sizes[s] == plan.probe_size;
      cell.cpus = cpus;
      cell.assumed_cpus = assumed;
      samples.cells.push_back(std::move(cell));
      where.elements = sizes[s];
      where.size_index = s;
      if (!rounds.run(samples.cells.size() - 1, expected(sizes[s]))) {
        drop_empty_last_cell(samples);
        samples.stopped = true;
        break;
      }
    }
    if (samples.stopped) break;
  }
  samples.steal_cpus = run_steal_cpus(samples.cells);
  samples.steal =
      steal_between(cpus_before, runner.cpu_times(), samples.steal_cpus);
  return samples;
}

}  // namespace parsum
