#include "parsum/sweep/measure/run.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "parsum/counters/counting_window.h"
#include "parsum/kernels/read_reference.h"
#include "parsum/kernels/thread_start.h"
#include "parsum/machine/process_threads.h"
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

bool pays(const sweep_plan& plan, start_cost start) {
  return std::any_of(
      plan.kernels.begin(), plan.kernels.end(),
      [start](const named_kernel& k) { return k.start == start; });
}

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

// What the sweep has timed of its own pace, for the time it has left. A
// cell runs the same entrants on the same data at every count, so a round
// timed at a size stands for the rounds at that size elsewhere in the run:
// at more threads it may take longer (the start references and the
// kernels that share lines grow with the threads, the others shrink), by
// (T' / T)^a, with a (0 to 1) fitted between the first and last counts; a
// size not reached yet is scaled from the nearest one timed, by its
// elements. A cell is its calibration (a warm and a timed call of every
// entrant: about two rounds), the warm-up and minimum rounds, the rest of
// its budget where the rounds may go on until it is spent, and the counted
// rounds after them.
class run_pace {
 public:
  run_pace(const sweep_plan& plan, std::vector<std::uint64_t> sizes)
      : plan_(plan), sizes_(std::move(sizes)), timed_(sizes_.size()) {}

  // The budget of the cell at `size_index` and `threads`, once its
  // minimum rounds are timed, when the count's cells before it left `left`
  // seconds of its budget: its share of them by the time of its own round
  // against those of the cells still to come, so that each cell gets about
  // as many rounds. On a 15-CPU Zen 4 guest a round of every kernel on
  // 1 GiB took 7 (15 threads) to 23 (1 thread) times one in L2, where the
  // quiet wait after each OpenMP run bounds a round from below, and a round
  // in L2 took 4 times as long at 2 threads as at 1; split evenly, or by
  // another count's rounds, the time left the largest array, where the
  // division and false-sharing lessons are stated, with the minimum rounds
  // only. A cell to come that no count has timed yet is taken as this
  // round scaled by its elements, at most kFarScale times: a small array's
  // round is mostly fixed costs, and scaled all the way the first count's
  // cells in cache would keep to their minimum rounds. Whatever this
  // understates, the largest cell, the last, gets what is left.
  //
  // At one thread no cell gets less than kFloorShare of an even split of
  // what is left: there a round in L2 or L3 took 50 ms on that guest, a
  // fifteenth of one on 1 GiB, so by its rounds' cost it drew 0.4 s of 20,
  // 8 rounds, whose interval is nearly their range (±9 % for `sum`, whose
  // rounds varied ±7 %), while the 1 GiB cell after it reached the target
  // in 9 rounds and left half the count unused. With the floor, three
  // default runs read ±4.5-4.9 % at 512 KiB and 16 MiB against ±14.5-18.7
  // % without, interleaved. Not at more threads: there the cache cells'
  // noise is their teams' fixed cost and the host's bursts, which the extra
  // rounds hardly narrowed, and the 1 GiB cell at 2 threads lost two
  // thirds of its rounds to them (±43 % against ±20 %). The probe of the
  // direct fixed cost is no size of the lessons and gets no floor.
  double cell_budget(std::size_t size_index, std::uint32_t threads,
                     double left) const {
    left = std::max(0.0, left);
    const bool floored = threads == 1 && sizes_[size_index] != plan_.probe_size;
    const double floor =
        floored ? left * kFloorShare /
                      static_cast<double>(
                          std::max<std::size_t>(sizes_.size() - size_index, 1))
                : 0.0;
    const double own = round_at(size_index, threads);
    if (own <= 0.0) {
      return std::max(floor, left * weight(size_index, threads, size_index));
    }
    double total = own;
    for (std::size_t s = size_index + 1; s < sizes_.size(); ++s) {
      total += timed_[s].empty()
                   ? std::min(scaled(own, size_index, s),
                              own * static_cast<double>(kFarScale))
                   : round_at(s, threads);
    }
    return std::max(floor, left * own / total);
  }

  // The budget a cell not yet begun is planned to get: its share of the
  // whole count's.
  double planned_budget(std::size_t size_index, std::uint32_t threads) const {
    return plan_.max_seconds * weight(size_index, threads, 0);
  }

  // The median of a cell's rounds with every kernel in them stands for its
  // count at its size: rounds shrink as kernels leave, and on a shared
  // machine the longest is the one a co-tenant slowed.
  void timed_round(std::size_t size_index, std::uint32_t threads,
                   double seconds) {
    std::vector<count_round>& t = timed_[size_index];
    if (t.empty() || t.back().threads != threads) t.push_back({threads, {}, 0.0});
    std::vector<double>& all = t.back().rounds;
    all.push_back(seconds);
    std::vector<double> sorted = all;
    // The lower median: of two rounds, one slowed by a co-tenant is not
    // taken for the pace.
    const std::size_t middle = (sorted.size() - 1) / 2;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(middle),
                     sorted.end());
    t.back().seconds = sorted[middle];
  }

  // A round at a size and thread count from what was timed; `current`, a
  // round at `current_size` and `threads` still being measured, where no
  // size has been. 0 when nothing is known.
  double round_at(std::size_t size_index, std::uint32_t threads,
                  double current = 0.0, std::size_t current_size = 0) const {
    std::size_t nearest = sizes_.size();
    for (std::size_t k = 0; k < sizes_.size(); ++k) {
      if (timed_[k].empty()) continue;
      if (nearest == sizes_.size() ||
          distance(k, size_index) < distance(nearest, size_index)) {
        nearest = k;
      }
    }
    if (nearest == sizes_.size()) {
      return current > 0.0 ? scaled(current, current_size, size_index) : 0.0;
    }
    const std::vector<count_round>& t = timed_[nearest];
    double exponent = kThreadExponent;
    if (t.size() > 1 && t.back().threads > t.front().threads) {
      exponent = std::clamp(
          std::log(t.back().seconds / t.front().seconds) /
              std::log(static_cast<double>(t.back().threads) / t.front().threads),
          0.0, 1.0);
    }
    const double round =
        t.back().seconds *
        std::pow(static_cast<double>(threads) / t.back().threads, exponent);
    return scaled(round, nearest, size_index);
  }

  // Whether a size no count has timed yet lies more than kFarScale times
  // beyond every size timed so far: its round, scaled by elements from a
  // round mostly of fixed costs, would be a guess, not an estimate (a
  // default run's first cell, 4 KiB, made the whole run's 52000 s).
  bool guesses_far() const {
    std::uint64_t largest = 0;
    for (std::size_t s = 0; s < sizes_.size(); ++s) {
      if (!timed_[s].empty()) largest = std::max(largest, sizes_[s]);
    }
    for (std::size_t s = 0; s < sizes_.size(); ++s) {
      if (timed_[s].empty() && sizes_[s] > kFarScale * largest) return true;
    }
    return false;
  }

  // What a cell not yet begun takes, from a round of `round` seconds.
  double cell_seconds(double round, std::size_t size_index,
                      std::uint32_t threads) const {
    const double rounds = 2.0 + plan_.warmup + plan_.repetitions;
    double seconds = rounds * round;
    if (plan_.precision_percent > 0.0) {
      seconds = std::max(seconds, planned_budget(size_index, threads));
    }
    if (plan_.counters.on) seconds += plan_.repetitions * round;
    return seconds;
  }

  // The cells after (thread_index, size_index), whose round is `current`
  // where nothing better is known.
  double after(std::size_t thread_index, std::size_t size_index,
               double current) const {
    const std::uint32_t threads = plan_.threads[thread_index];
    double seconds = 0.0;
    for (std::size_t s = size_index + 1; s < sizes_.size(); ++s) {
      seconds +=
          cell_seconds(round_at(s, threads, current, size_index), s, threads);
    }
    for (std::size_t t = thread_index + 1; t < plan_.threads.size(); ++t) {
      for (std::size_t s = 0; s < sizes_.size(); ++s) {
        seconds += cell_seconds(
            round_at(s, plan_.threads[t], current, size_index), s,
            plan_.threads[t]);
      }
    }
    return seconds;
  }

 private:
  // Until two counts are timed, a round takes as long at every count: on
  // the development machine a count at 9 threads took 1.8 times one at 1
  // thread under load and as long when it was quieter
  // (docs/measurements.md), so no exponent holds better than another.
  static constexpr double kThreadExponent = 0.0;
  // Scaled up 8 times by its elements, a round of 128 MiB put one of 1 GiB
  // at 1.3 times its time on the development machine (at 1 thread); from
  // the 4 KiB probe, at 8600 times.
  static constexpr std::uint64_t kFarScale = 16;
  // Half an even split: the rest still follows the rounds' cost, so the
  // largest array keeps the most of a count whose cells do not converge.
  static constexpr double kFloorShare = 0.5;

  struct count_round {
    std::uint32_t threads = 0;
    std::vector<double> rounds;
    double seconds = 0.0;  // their median
  };

  // A round of `from`'s size taken to `to`'s by elements; never less than
  // each entrant's warm call and sample.
  double scaled(double round, std::size_t from, std::size_t to) const {
    const double floor = 2.0 * plan_.min_sample_seconds *
                         static_cast<double>(plan_.kernels.size() + 4);
    return std::max(floor, round * static_cast<double>(sizes_[to]) /
                               static_cast<double>(sizes_[from]));
  }

  // The cell's share of the cells from `first` on at its count.
  double weight(std::size_t size_index, std::uint32_t threads,
                std::size_t first) const {
    const double even =
        1.0 / static_cast<double>(std::max<std::size_t>(sizes_.size() - first, 1));
    if (size_index < first || size_index >= sizes_.size()) return even;
    // A size not timed at any count yet would be scaled from another by
    // its elements, which the fixed costs of a small array's round make
    // many times too long for a large one: no share rests on that.
    double total = 0.0;
    for (std::size_t s = first; s < sizes_.size(); ++s) {
      if (timed_[s].empty()) return even;
      total += round_at(s, threads);
    }
    return round_at(size_index, threads) / total;
  }

  double distance(std::size_t a, std::size_t b) const {
    return std::fabs(std::log(static_cast<double>(sizes_[a])) -
                     std::log(static_cast<double>(sizes_[b])));
  }

  const sweep_plan& plan_;
  const std::vector<std::uint64_t> sizes_;
  std::vector<std::vector<count_round>> timed_;  // by size, in count order
};

// The rounds of one cell: calibrate, warm up, then counted rounds until
// every kernel has converged or the budget would be overrun.
class cell_rounds {
 public:
  cell_rounds(const sweep_plan& plan, sweep_runner& runner,
              sweep_samples& samples, sweep_position& where,
              const sweep_progress& progress, const converged_rule& converged,
              const lessons_rule& decided, run_pace& pace)
      : plan_(plan),
        runner_(runner),
        samples_(samples),
        where_(where),
        progress_(progress),
        converged_(converged),
        decided_(decided),
        pace_(pace) {}

  // False when the runner stopped the sweep during the cell. `left`: the
  // seconds of the count's budget its cells before this one left; the
  // cell's share of them is set once its minimum rounds are timed.
  [[nodiscard]] bool run(std::size_t cell_index, std::uint32_t expected,
                         double left) {
    cell_ = &samples_.cells[cell_index];
    budget_ = pace_.planned_budget(where_.size_index, where_.threads);
    cell_index_ = cell_index;
    expected_ = expected;
    enter_all(cell_index);
    const cpu_snapshot cpus_before = runner_.cpu_times();
    const double start = runner_.now();
    start_ = start;
    last_round_ = 0.0;
    bool going =
        in_turn(turn_label(cell_index_, 0, 0), [this] { calibrate(); });
    calibration_seconds_ = runner_.now() - start;
    for (std::uint32_t w = 0; going && w < plan_.warmup; ++w) {
      where_.round = w + 1;
      double unused = 0.0;
      going = timed_round(1, w, false, unused);
    }
    where_.warmup = false;
    for (std::uint32_t r = 0; going; ++r) {
      where_.round = r + 1;
      double round_seconds = 0.0;
      going = timed_round(2, r, true, round_seconds);
      if (!going) break;
      cell_->rounds = r + 1;
      if (cell_->rounds < plan_.repetitions) continue;
      if (plan_.precision_percent <= 0.0) break;
      if (cell_->rounds == plan_.repetitions) {
        budget_ = pace_.cell_budget(where_.size_index, where_.threads, left);
      }
      leave_converged();
      // The rounds only shrink as kernels leave, so the last one bounds
      // the next: stopping before it keeps the cell within its budget.
      const double elapsed = runner_.now() - start;
      if (active_kernels() == 0 || elapsed + round_seconds > budget_) break;
    }
    return finish(cpus_before, start, going);
  }

 private:
  template <typename Work>
  [[nodiscard]] bool in_turn(std::uint64_t label, Work work) {
    if (!runner_.take_turn(label)) return false;
    work();
    runner_.end_turn();
    return true;
  }

  // The cell's steal, counted rounds and calls; false when the runner
  // stopped the sweep here or before.
  [[nodiscard]] bool finish(const cpu_snapshot& cpus_before, double start,
                            bool going) {
    cell_->steal = steal_between(cpus_before, runner_.cpu_times(), cell_->cpus);
    if (going && plan_.counters.on) {
      going = in_turn(turn_label(cell_index_, 3, 0),
                      [this] { count_rounds(); });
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
    retake_seconds_ = 0.0;  // each cell's retakes spend its own budget
    const std::size_t first = samples_.kernels.size();
    first_kernel_ = first;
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
    auto wanted = [this](start_cost start) { return pays(plan_, start); };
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
      where_.active_kernels = active_kernels();
      where_.seconds_left = seconds_left(runner_.now());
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
    calibrated_ = 0;
    for (entrant& e : entrants_) {
      e.request.warm = true;
      const timed_run once = sample(e);
      ++calibrated_;
      if (once.seconds > 0.0 && once.seconds < plan_.min_sample_seconds) {
        e.request.calls = static_cast<std::uint32_t>(std::min<double>(
            kMaxCalls, std::ceil(plan_.min_sample_seconds / once.seconds)));
      }
      e.request.warm = e.request.calls > 1;
    }
  }

  // One round, its seconds (those of its own samples: in lock-step the
  // other side's samples between them are none of this cell's time) kept
  // for the estimate of the time left; false when the runner stopped the
  // sweep in it, and then none of its samples is kept.
  [[nodiscard]] bool timed_round(std::uint32_t phase, std::uint32_t number,
                                 bool counted, double& seconds) {
    round_start_ = runner_.now();
    if (!round(phase, number, counted, seconds)) return false;
    last_round_ = seconds;
    if (active_kernels() == plan_.kernels.size()) {
      pace_.timed_round(where_.size_index, where_.threads, last_round_);
    }
    return true;
  }

  // The estimate of sweep_position::seconds_left at `now`: the work this
  // cell has still to do at the pace of its last round (or, before one, of
  // its calibration or of the rounds at its size elsewhere), at least the
  // rest of its budget while it may still go on, and the cells after it.
  double seconds_left(double now) const {
    // While every kernel takes part, the median round at this count; once
    // some have left, the last round, which they have left.
    double round = last_round_ > 0.0 && active_kernels() < plan_.kernels.size()
                       ? last_round_
                       : pace_.round_at(where_.size_index, where_.threads);
    if (round <= 0.0) round = first_round(now);
    if (round <= 0.0 || pace_.guesses_far()) return -1.0;
    const double after =
        pace_.after(where_.thread_index, where_.size_index, round);
    const double reps = plan_.repetitions;
    if (where_.counting) {
      const double per_round =
          where_.round > 1 ? (now - count_start_) / (where_.round - 1) : round;
      return after + per_round * (reps - where_.round + 1);
    }
    double work = 0.0;
    if (where_.warmup && where_.round == 0) {
      work = 2.0 * round *
                 (1.0 - static_cast<double>(calibrated_) /
                            static_cast<double>(entrants_.size())) +
             (plan_.warmup + reps) * round;
    } else {
      const double this_round = std::max(0.0, round - (now - round_start_));
      const double later = where_.warmup
                               ? plan_.warmup - where_.round + reps
                               : std::max(0.0, reps - where_.round);
      work = this_round + later * round;
    }
    if (plan_.precision_percent > 0.0) {
      work = std::max(work, budget_ - (now - start_));
    }
    if (plan_.counters.on) work += reps * round;
    return after + work;
  }

  // Before any round of the run has ended: half the calibration (two
  // calls of every entrant), or the round under way so far if longer. 0
  // during the first calibration: its references come first and are the
  // fastest, so no pace taken from part of it is worth showing.
  double first_round(double now) const {
    if (where_.warmup && where_.round == 0) return 0.0;
    return std::max(calibration_seconds_ / 2.0, now - round_start_);
  }

  // A skeleton and its kernel swap places every other round: run in the
  // same order every time, a difference in what the one before leaves
  // behind (the caches, the clock, a co-tenant's phase) would be paired
  // into every round's ratio alike.
  //
  // Every sample is a turn of its own: in lock-step the other side takes
  // the same sample right before or after it, one sample's time apart
  // instead of a round's, which on a shared machine is most of what a pair
  // can differ by. The placement check closes the round in a turn too.
  // The turns of a round are made odd in number (an empty one closes an
  // even round), so that the A B B A order puts each sample first on
  // alternate rounds, never always on the same side.
  [[nodiscard]] bool round(std::uint32_t phase, std::uint32_t number,
                           bool counted, double& seconds) {
    const bool swapped = where_.round % 2 == 0;
    std::vector<std::size_t> kept;
    for (entrant& e : entrants_) kept.push_back(series_size(e));
    const std::uint32_t kept_counted = cell_->counted_samples;
    const std::size_t kept_disturbed = cell_->disturbed.size();
    std::uint32_t turns = 0;
    seconds = 0.0;
    bool going = true;
    auto turn = [&](entrant& e) {
      if (!going || !runs_this_round(e)) return;
      going = in_turn(turn_label(cell_index_, phase, number, turns), [&] {
        const double start = runner_.now();
        take(e, counted);
        seconds += runner_.now() - start;
      });
      ++turns;
    };
    for (std::size_t i = 0; i < entrants_.size(); ++i) {
      if (swapped && entrants_[i].follows_next) {
        turn(entrants_[i + 1]);
        turn(entrants_[i]);
        ++i;
      } else {
        turn(entrants_[i]);
      }
    }
    // The check asks every OpenMP thread for its CPU, and the team then
    // spins for a while: in a turn of its own, so that the quiet wait
    // before the hand-on lets it settle. Taken after the hand-on, it spun
    // on the CPUs of the other side's next sample, the round's last; at
    // 4 threads and 64 MiB that sample (omp_simd's) took 4-7 ms against
    // 1.0-1.6 whenever it was second of its pair.
    bool held = true;
    if (going) {
      going = in_turn(turn_label(cell_index_, phase, number, turns),
                      [&] { held = runner_.placement_held(); });
      ++turns;
    }
    if (going && turns % 2 == 0) {
      going = in_turn(turn_label(cell_index_, phase, number, turns), [] {});
    }
    if (!going) {
      for (std::size_t i = 0; i < entrants_.size(); ++i) {
        std::vector<double>* s = series_of(entrants_[i]);
        if (s != nullptr) s->resize(kept[i]);
      }
      cell_->counted_samples = kept_counted;
      cell_->disturbed.resize(kept_disturbed);
      return false;
    }
    if (!held) ++cell_->placement_repairs;
    return true;
  }

  // Where an entrant's counted samples go: its cell series or its
  // kernel's own; null for a kernel that has left.
  static std::vector<double>* series_of(entrant& e) {
    if (e.feeds != nullptr) return e.feeds;
    return e.kernel != nullptr ? &e.kernel->seconds : nullptr;
  }
  static std::size_t series_size(entrant& e) {
    const std::vector<double>* s = series_of(e);
    return s != nullptr ? s->size() : 0;
  }

  void take(entrant& e, bool counted) {
    timed_run run = sample(e);
    if (!counted) return;
    if (e.feeds == nullptr && !e.active) return;
    run = retaken_while_disturbed(e, run);
    ++cell_->counted_samples;
    if (e.feeds != nullptr) {
      e.feeds->push_back(run.seconds);
    } else {
      e.kernel->seconds.push_back(run.seconds);
    }
  }

  // A disturbed sample is recorded and taken again at once, in its round,
  // so that round r of every series stays round r: up to plan_.retakes
  // times, while the cell's retakes stay within kRetakeBudgetShare of its
  // budget. The last sample taken is the series', disturbed or not.
  timed_run retaken_while_disturbed(entrant& e, timed_run run) {
    for (std::uint32_t retakes = 0;; ++retakes) {
      const disturbance_verdict verdict = judge_sample(run.evidence);
      if (verdict.reason == disturbance::none) return run;
      const bool again = retakes < plan_.retakes &&
                         retake_seconds_ <
                             kRetakeBudgetShare * budget_;
      cell_->disturbed.push_back({series_name(e), where_.round - 1,
                                  run.seconds, verdict.reason, verdict.share,
                                  again});
      if (!again) return run;
      const double start = runner_.now();
      run = sample(e);
      retake_seconds_ += runner_.now() - start;
    }
  }

  static std::string series_name(const entrant& e) {
    if (e.request.what == run_request::source::skeleton) {
      return std::string(e.request.kernel->name) + " skeleton";
    }
    return std::string(e.name);
  }

  // After the timed rounds, so that no counter is open while one runs;
  // every kernel is counted, converged or not, with its calibrated calls.
  void count_rounds() {
    where_.counting = true;
    count_start_ = runner_.now();
    for (std::uint32_t r = 0; r < plan_.repetitions; ++r) {
      for (entrant& e : entrants_) {
        if (e.kernel == nullptr) continue;
        if (progress_) {
          where_.name = e.name;
          where_.round = r + 1;
          where_.seconds_left = seconds_left(runner_.now());
          progress_(where_);
        }
        if (std::optional<counted_round> c = runner_.count(e.request)) {
          e.kernel->counted.push_back(std::move(*c));
        }
      }
    }
    where_.counting = false;
  }

  void leave_converged() {
    const std::span<const kernel_samples> cell_kernels(
        samples_.kernels.data() + first_kernel_, plan_.kernels.size());
    for (entrant& e : entrants_) {
      if (e.kernel == nullptr || !e.active) continue;
      if (converged_(*e.request.kernel, e.seconds(), *cell_)) {
        e.active = false;
      } else if (decided_ && decided_(e.kernel->kernel, cell_kernels, *cell_)) {
        e.active = false;
        e.kernel->left_decided = true;
      }
    }
  }

  const sweep_plan& plan_;
  sweep_runner& runner_;
  sweep_samples& samples_;
  sweep_position& where_;
  const sweep_progress& progress_;
  const converged_rule& converged_;
  const lessons_rule& decided_;
  run_pace& pace_;
  // For the estimate of the time left: when the cell, its current round
  // and its counted rounds began, its calibration's and its last round's
  // seconds, and how many entrants it has calibrated.
  double start_ = 0.0;
  double round_start_ = 0.0;
  double count_start_ = 0.0;
  double last_round_ = 0.0;
  std::size_t calibrated_ = 0;
  double calibration_seconds_ = 0.0;
  // What this cell's retakes took, the quiet waits before them included.
  double retake_seconds_ = 0.0;
  cell_samples* cell_ = nullptr;
  std::size_t cell_index_ = 0;
  std::size_t first_kernel_ = 0;  // the cell's first in samples_.kernels
  double budget_ = 0.0;           // the cell's, in seconds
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

// What a sample's evidence is read from, just outside its clock.
struct evidence_reading {
  cpu_snapshot cpus;
  threads_snapshot threads;
};

// Before the clock, the caller's own files last; after it, first: they
// bracket the timed calls alone (thread_sched_reader::read). The threads'
// CPUs only where they are not pinned: a pinned thread cannot move, and
// reading each one's stat would double the cost.
evidence_reading evidence_before(thread_sched_reader& threads,
                                 bool with_cpus) {
  evidence_reading r;
  r.cpus = read_cpu_snapshot();
  r.threads = threads.read(with_cpus, false);
  return r;
}

evidence_reading evidence_after(thread_sched_reader& threads,
                                bool with_cpus) {
  evidence_reading r;
  r.threads = threads.read(with_cpus, true);
  r.cpus = read_cpu_snapshot();
  return r;
}

// The evidence of `seconds` between two readings, on `cpus` (empty: every
// CPU): the worst CPU's steal and the worst thread's wait.
sample_evidence evidence_between(const evidence_reading& before,
                                 const evidence_reading& after,
                                 const std::vector<int>& cpus,
                                 double seconds) {
  sample_evidence e;
  e.seconds = seconds;
  e.steal_known = before.cpus.readable && after.cpus.readable;
  e.steal_seconds = most_stolen_seconds(before.cpus, after.cpus, cpus);
  const threads_change threads = threads_between(before.threads, after.threads);
  e.wait_known = threads.known;
  e.wait_seconds = threads.longest_wait_seconds;
  e.migrated = threads.migrated;
  return e;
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
  static_cast<void>(apply_placement(cpus_, ignored));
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
  const quiet_wait quiet = wait_until_quiet();
  // Unchecked: the same calls follow, and every one of them is checked.
  if (request.warm) call();
  const evidence_reading before = evidence_before(threads_, cpus_.empty());
  const double t0 = omp_get_wtime();
  for (std::uint32_t c = 0; c < request.calls; ++c) results[c] = call();
  const double t1 = omp_get_wtime();
  const evidence_reading after = evidence_after(threads_, cpus_.empty());
  timed_run run{(t1 - t0) / request.calls, results.back(), 0, {}};
  run.evidence = evidence_between(before, after, cpus_, t1 - t0);
  run.evidence.quiet_timed_out = quiet == quiet_wait::timed_out;
  run.evidence.oversubscribed =
      cpus_.empty() ? threads > mask_order_.size()
                    : std::set<int>(cpus_.begin(), cpus_.end()).size() <
                          cpus_.size();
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

std::size_t turns_per_round(const sweep_plan& plan) {
  // The references, the baseline when no selected kernel serves as it,
  // and every kernel with its skeleton: cell_rounds::enter_all's entrants.
  std::size_t samples = 3;
  if (pays(plan, start_cost::threads_but_caller)) ++samples;
  if (pays(plan, start_cost::threads_and_barrier)) ++samples;
  if (std::none_of(plan.kernels.begin(), plan.kernels.end(),
                   [](const named_kernel& k) { return k.sequential; })) {
    ++samples;
  }
  for (const named_kernel& k : plan.kernels) {
    samples += k.skeleton != nullptr ? 2 : 1;
  }
  // And the placement check's turn.
  return (samples + 1) | 1;
}

sweep_samples run_sweep(const sweep_plan& plan, sweep_runner& runner,
                        const expected_sum& expected,
                        const converged_rule& converged,
                        const sweep_progress& progress,
                        const lessons_rule& decided) {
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
  run_pace pace(plan, sizes);

  // What a count leaves of its budget goes to the next: a count whose
  // kernels all converged or had their lessons decided early (one thread,
  // on a quiet machine) would otherwise leave seconds unused that the
  // noisiest counts, the largest, lack.
  double carried = 0.0;
  for (std::size_t t = 0; t < plan.threads.size(); ++t) {
    const std::uint32_t threads = plan.threads[t];
    const std::vector<int> cpus = runner.prepare(threads);
    const std::vector<int> assumed =
        cpus.empty() ? runner.assumed_cpus(threads) : cpus;
    where.threads = threads;
    where.thread_index = t;
    cell_rounds rounds(plan, runner, samples, where, progress, converged,
                       decided, pace);
    const double count_budget = plan.max_seconds + carried;
    double spent = 0.0;  // by this count's cells so far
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
      if (!rounds.run(samples.cells.size() - 1, expected(sizes[s]),
                      count_budget - spent)) {
        drop_empty_last_cell(samples);
        samples.stopped = true;
        break;
      }
      spent += samples.cells.back().elapsed_seconds;
    }
    if (samples.stopped) break;
    carried = std::max(0.0, count_budget - spent);
  }
  samples.steal_cpus = run_steal_cpus(samples.cells);
  samples.steal =
      steal_between(cpus_before, runner.cpu_times(), samples.steal_cpus);
  return samples;
}

}  // namespace parsum
