#include "parsum/mpi/run.h"

#include <mpi.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <new>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parsum/common/text.h"
#include "parsum/kernels/production.h"
#include "parsum/machine/caches.h"
#include "parsum/machine/context.h"
#include "parsum/machine/cpus.h"
#include "parsum/mpi/plan.h"
#include "parsum/mpi/results.h"
#include "parsum/work/data_set.h"
#include "parsum/work/thread_budget.h"

namespace parsum {
namespace {

// Ends the job from this rank with status 3, saying why. The other ranks
// may wait in a collective this one will never join: no caller could go
// on in step with them, so nothing is returned or thrown.
[[noreturn]] void end_job(int rank, const std::string& why) {
  std::cerr << "parsum-mpi: rank " << rank << ": " << why << std::endl;
  MPI_Abort(MPI_COMM_WORLD, 3);
  std::_Exit(3);  // were MPI_Abort to return
}

// A failed MPI call, named with the library's own words, ends the job.
void ok(int rc, const char* call) {
  if (rc == MPI_SUCCESS) return;
  char text[MPI_MAX_ERROR_STRING] = {};
  int length = 0;
  MPI_Error_string(rc, text, &length);
  int rank = -1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);  // -1 if even this fails
  end_job(rank, std::string(call) + " failed: " +
                    std::string(text, static_cast<std::size_t>(length)));
}

struct world {
  int rank = 0;
  int size = 1;
  std::uint32_t ranks() const { return static_cast<std::uint32_t>(size); }
};

// Whether any rank failed, decided by all of them: the lowest rank that
// did writes its `error`, so the job says it once whoever saw it.
[[nodiscard]] bool refused_anywhere(bool failed_here, const std::string& error,
                                    const world& w) {
  const int mine = failed_here ? w.rank : w.size;
  int lowest = w.size;
  ok(MPI_Allreduce(&mine, &lowest, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD),
     "MPI_Allreduce");
  if (lowest == w.rank) std::cerr << "parsum-mpi: " << error << '\n';
  return lowest < w.size;
}

// The four combines over one window at rank 0 (one 32-bit total). The
// window is freed by close(), never by a destructor: freeing is
// collective, and unwinding past a failed call must not wait for ranks
// that will never join it.
class combiner {
 public:
  explicit combiner(const world& w) : w_(w) {
    void* base = nullptr;
    ok(MPI_Win_allocate(w.rank == 0 ? MPI_Aint{sizeof(std::uint32_t)} : 0,
                        sizeof(std::uint32_t), MPI_INFO_NULL, MPI_COMM_WORLD,
                        &base, &window_),
       "MPI_Win_allocate");
    ok(MPI_Win_set_errhandler(window_, MPI_ERRORS_RETURN),
       "MPI_Win_set_errhandler");
    total_ = static_cast<std::uint32_t*>(base);
    if (w.rank == 0) gathered_.resize(w.ranks());
  }
  combiner(const combiner&) = delete;
  combiner& operator=(const combiner&) = delete;

  void close() { ok(MPI_Win_free(&window_), "MPI_Win_free"); }

  // Untimed, before the barrier that opens a step: the accumulate's total
  // starts at zero. The barrier orders this before any rank's accumulate.
  void prepare(combine_way way) {
    if (way != combine_way::accumulate || w_.rank != 0) return;
    ok(MPI_Win_lock(MPI_LOCK_EXCLUSIVE, 0, 0, window_), "MPI_Win_lock");
    *total_ = 0;
    ok(MPI_Win_unlock(0, window_), "MPI_Win_unlock");
  }

  // The total where holds_total(way, rank); 0 elsewhere.
  std::uint32_t run(combine_way way, std::uint32_t partial) {
    std::uint32_t total = 0;
    switch (way) {
      case combine_way::allreduce:
        ok(MPI_Allreduce(&partial, &total, 1, MPI_UINT32_T, MPI_SUM,
                         MPI_COMM_WORLD),
           "MPI_Allreduce");
        break;
      case combine_way::gather:
        ok(MPI_Gather(&partial, 1, MPI_UINT32_T, gathered_.data(), 1,
                      MPI_UINT32_T, 0, MPI_COMM_WORLD),
           "MPI_Gather");
        // Rank 0's loop, as sum_loc_cpp's caller adds its slots.
        for (const std::uint32_t p : gathered_) total += p;
        break;
      case combine_way::reduce:
        ok(MPI_Reduce(&partial, &total, 1, MPI_UINT32_T, MPI_SUM, 0,
                      MPI_COMM_WORLD),
           "MPI_Reduce");
        break;
      case combine_way::accumulate:
        // One rank at a time in the exclusive epoch, as sum_cpp_mtx's
        // workers take its mutex; the unlock completes the addition at
        // rank 0, and the barrier is the join after which the total holds.
        ok(MPI_Win_lock(MPI_LOCK_EXCLUSIVE, 0, 0, window_), "MPI_Win_lock");
        ok(MPI_Accumulate(&partial, 1, MPI_UINT32_T, 0, 0, 1, MPI_UINT32_T,
                          MPI_SUM, window_),
           "MPI_Accumulate");
        ok(MPI_Win_unlock(0, window_), "MPI_Win_unlock");
        ok(MPI_Barrier(MPI_COMM_WORLD), "MPI_Barrier");
        if (w_.rank == 0) {
          ok(MPI_Win_lock(MPI_LOCK_SHARED, 0, 0, window_), "MPI_Win_lock");
          total = *total_;
          ok(MPI_Win_unlock(0, window_), "MPI_Win_unlock");
        }
        break;
    }
    return total;
  }

 private:
  world w_;
  MPI_Win window_ = MPI_WIN_NULL;
  std::uint32_t* total_ = nullptr;
  std::vector<std::uint32_t> gathered_;
};

const named_kernel& kernel_named(std::string_view name) {
  const named_kernel* k = find_kernel(name, sweep_kernels());
  // parse_mpi_options refused the rest
  return k != nullptr ? *k : sweep_kernels().front();
}

std::string library_version() {
  char text[MPI_MAX_LIBRARY_VERSION_STRING] = {};
  int length = 0;
  if (MPI_Get_library_version(text, &length) != MPI_SUCCESS) return "MPI";
  const std::string_view all(text, static_cast<std::size_t>(length));
  return std::string(trimmed(all.substr(0, all.find_first_of(",\n"))));
}

struct host_view {
  std::uint32_t ranks_here = 1;  // ranks on this rank's host
  std::uint32_t hosts = 1;       // hosts of the job
};

// Hosts as the launcher sees them: the ranks that share memory. Ranks in
// network namespaces of one machine are on different hosts here when the
// launcher was told so, though they share one host name.
host_view view_hosts(const world& w) {
  MPI_Comm local = MPI_COMM_NULL;
  ok(MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, w.rank,
                         MPI_INFO_NULL, &local),
     "MPI_Comm_split_type");
  int local_size = 1;
  int local_rank = 0;
  ok(MPI_Comm_size(local, &local_size), "MPI_Comm_size");
  ok(MPI_Comm_rank(local, &local_rank), "MPI_Comm_rank");
  ok(MPI_Comm_free(&local), "MPI_Comm_free");
  const int leader = local_rank == 0 ? 1 : 0;
  int hosts = 1;
  ok(MPI_Allreduce(&leader, &hosts, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD),
     "MPI_Allreduce");
  return {static_cast<std::uint32_t>(local_size),
          static_cast<std::uint32_t>(hosts)};
}

double barrier_then_time() {
  ok(MPI_Barrier(MPI_COMM_WORLD), "MPI_Barrier");
  return MPI_Wtime();
}

struct run_state {
  const world& w;
  const mpi_options& options;
  kernel_fn kernel = nullptr;
  const std::uint32_t* data = nullptr;
  std::uint64_t count = 0;
  std::uint32_t expected_local = 0;
  std::uint32_t expected_total = 0;
  std::vector<mpi_wrong_result> wrong;
  std::string fault;  // a kernel that threw, by its own words

  void check(std::string_view what, std::uint32_t round, std::uint32_t got,
             std::uint32_t expected) {
    // One line per kind of wrong result is enough to name it.
    if (const auto bad = check_result(what, w.rank, round, got, expected)) {
      const bool seen = std::any_of(
          wrong.begin(), wrong.end(),
          [&](const mpi_wrong_result& r) { return r.what == bad->what; });
      if (!seen) wrong.push_back(*bad);
    }
  }

  // A kernel that throws still gives a partial (0), so that this rank
  // takes part in every collective of the run; the fault is reported at
  // the end, with every rank, and the results are then not printed.
  std::uint32_t local_sum(std::uint32_t round) {
    std::uint32_t s = 0;
    try {
      s = kernel(data, count);
    } catch (const std::exception& e) {
      if (fault.empty()) {
        fault = "rank " + std::to_string(w.rank) + ": " +
                std::string(options.kernel) + " failed: " + e.what();
      }
      return 0;
    }
    check("the local sum", round, s, expected_local);
    return s;
  }
};

// One round: the reference, then each combine's step and its one-element
// step, in the round's order. Times land in `t` at `slot` unless this is a
// warm-up round.
void run_round(run_state& s, combiner& c, std::uint32_t round, bool counted,
               std::uint32_t slot, rank_timings& t) {
  double t0 = barrier_then_time();
  s.local_sum(round);
  double t1 = MPI_Wtime();
  if (counted) t.reference[slot] = t1 - t0;
  for (const std::size_t i : round_order(round, s.options.combines.size())) {
    const combine_way way = s.options.combines[i];
    const std::string name(info_of(way).name);
    c.prepare(way);
    t0 = barrier_then_time();
    const std::uint32_t partial = s.local_sum(round);
    t1 = MPI_Wtime();
    const std::uint32_t total = c.run(way, partial);
    const double t2 = MPI_Wtime();
    if (holds_total(way, s.w.rank))
      s.check(name, round, total, s.expected_total);

    c.prepare(way);
    const double t3 = barrier_then_time();
    const std::uint32_t ones = c.run(way, 1);
    const double t4 = MPI_Wtime();
    if (holds_total(way, s.w.rank)) {
      s.check(name + " of ones", round, ones, s.w.ranks());
    }
    if (counted) {
      combine_series& series = t.series[i];
      series.local[slot] = t1 - t0;
      series.combine[slot] = t2 - t1;
      series.total[slot] = t2 - t0;
      series.fixed[slot] = t4 - t3;
    }
  }
}

// This rank's series, one per combining way, `rounds` long.
rank_timings empty_timings(const mpi_options& options) {
  rank_timings t;
  t.reference.resize(options.rounds);
  for (const combine_way way : options.combines) {
    combine_series s;
    s.way = way;
    s.local.resize(options.rounds);
    s.combine.resize(options.rounds);
    s.total.resize(options.rounds);
    s.fixed.resize(options.rounds);
    t.series.push_back(std::move(s));
  }
  return t;
}

// Every rank names its own wrong results, then all agree: true when no
// rank had one.
[[nodiscard]] bool right_everywhere(const run_state& state) {
  for (const mpi_wrong_result& bad : state.wrong)
    std::cerr << describe(bad) << '\n';
  int wrong_here = state.wrong.empty() ? 0 : 1;
  int wrong_anywhere = 0;
  ok(MPI_Allreduce(&wrong_here, &wrong_anywhere, 1, MPI_INT, MPI_MAX,
                   MPI_COMM_WORLD),
     "MPI_Allreduce");
  return wrong_anywhere == 0;
}

// On rank 0: the slowest rank's series, in the chosen format.
int write_results(const world& w, const mpi_options& options,
                  const host_view& hosts, const std::vector<double>& slowest,
                  const rank_timings& shape) {
  mpi_results results;
  results.context = read_machine_context(read_cache_sizes());
  results.mpi_library = library_version();
  results.ranks = w.ranks();
  results.hosts = hosts.hosts;
  results.threads = options.threads;
  results.kernel = options.kernel;
  results.elements = options.elements;
  results.rounds = options.rounds;
  results.warmup = options.warmup;
  if (!unflatten(slowest, shape, results.slowest)) {
    std::cerr << "parsum-mpi: the slowest rank's series do not have this "
                 "rank's layout\n";
    return 1;
  }
  switch (options.format) {
    case mpi_format::table:
      write_mpi_table(std::cout, results);
      break;
    case mpi_format::csv:
      write_mpi_csv(std::cout, results);
      break;
    case mpi_format::json:
      write_mpi_json(std::cout, results);
      break;
  }
  std::cout.flush();
  return std::cout ? 0 : 1;
}

// This rank's block, allocated and filled; false with `error` when it
// cannot be allocated.
[[nodiscard]] bool make_block(const world& w, block mine, data_set& data,
                              std::string& error) {
  const std::uint64_t count = mine.second - mine.first;
  try {
    data = make_data_set(count);
    fill_block(data.get(), mine);
  } catch (const std::bad_alloc&) {
    error = "rank " + std::to_string(w.rank) +
            " cannot allocate its block of " + std::to_string(count) +
            " elements (" + byte_text(bytes_of(count)) + ")";
    return false;
  }
  return true;
}

// The warm-up and counted rounds over this rank's block; the times in
// `timings`, the wrong results and a kernel's fault in `state`.
void run_rounds(const world& w, const mpi_options& options, block mine,
                const data_set& data, run_state& state, rank_timings& timings) {
  state.kernel = kernel_named(options.kernel).fn;
  state.data = data.get();
  state.count = mine.second - mine.first;
  state.expected_local = expected_block_sum(mine);
  state.expected_total = expected_block_sum({0, options.elements});
  timings = empty_timings(options);
  combiner c(w);
  const std::uint32_t all_rounds = options.warmup + options.rounds;
  for (std::uint32_t round = 0; round < all_rounds; ++round) {
    const bool counted = round >= options.warmup;
    run_round(state, c, round, counted, counted ? round - options.warmup : 0,
              timings);
  }
  c.close();
}

// The options every rank reads alike, refused by all together; nullopt
// when the run ends here (a refusal, or --help written by rank 0), with
// its status in `status`.
std::optional<mpi_options> agreed_options(const world& w, int argc, char** argv,
                                          int& status) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  mpi_options options;
  std::string error;
  const bool parsed = parse_mpi_options(args, options, error);
  status = 2;
  if (refused_anywhere(!parsed, error, w)) return std::nullopt;
  if (options.help) {
    if (w.rank == 0) std::cout << mpi_usage();
    status = 0;
    return std::nullopt;
  }
  return options;
}

int run(const world& w, int argc, char** argv) {
  int status = 0;
  std::optional<mpi_options> agreed = agreed_options(w, argc, argv, status);
  if (!agreed) return status;
  mpi_options& options = *agreed;
  const host_view hosts = view_hosts(w);
  if (options.threads == 0) {
    options.threads = default_threads(hardware_threads(), hosts.ranks_here);
  }
  std::string error;
  const bool fits =
      check_run_shape(options, w.ranks(), get_max_threads(), error);
  if (refused_anywhere(!fits, error, w)) return 2;
  set_num_threads(options.threads);

  const block mine = rank_block(options.elements,
                                static_cast<std::uint32_t>(w.rank), w.ranks());
  data_set data;
  const bool made = make_block(w, mine, data, error);
  if (refused_anywhere(!made, error, w)) return 2;

  run_state state{w, options, nullptr, nullptr, 0, 0, 0, {}, {}};
  rank_timings mine_t;
  run_rounds(w, options, mine, data, state, mine_t);
  if (refused_anywhere(!state.fault.empty(), state.fault, w)) return 1;
  if (!right_everywhere(state)) return 1;

  const std::vector<double> flat = flatten(mine_t);
  std::vector<double> slowest(w.rank == 0 ? flat.size() : 0);
  ok(MPI_Reduce(flat.data(), slowest.data(), static_cast<int>(flat.size()),
                MPI_DOUBLE, MPI_MAX, 0, MPI_COMM_WORLD),
     "MPI_Reduce");
  if (w.rank != 0) return 0;
  return write_results(w, options, hosts, slowest, mine_t);
}

}  // namespace

int mpi_program(int argc, char** argv) {
  if (MPI_Init(&argc, &argv) != MPI_SUCCESS) {
    std::cerr << "parsum-mpi: MPI_Init failed\n";
    return 3;
  }
  world w;
  MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN);
  MPI_Comm_rank(MPI_COMM_WORLD, &w.rank);
  MPI_Comm_size(MPI_COMM_WORLD, &w.size);
  int status = 0;
  try {
    status = run(w, argc, argv);
  } catch (const std::exception& e) {
    // A series that could not be allocated (std::bad_alloc): the other
    // ranks may wait in a collective this one left, so the job ends rather
    // than leave them hanging.
    end_job(w.rank, e.what());
  }
  MPI_Finalize();
  return status;
}

}  // namespace parsum
