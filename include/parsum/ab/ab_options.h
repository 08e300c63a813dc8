#ifndef PARSUM_AB_AB_OPTIONS_H_
#define PARSUM_AB_AB_OPTIONS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "parsum/ab/ab.h"
#include "parsum/compare/compare_output.h"
#include "parsum/sweep/plan.h"

namespace parsum {

// Lock-step sessions per ab, each of a fresh process of each side, one
// after the other. A process keeps for its whole run what it got at its
// start (its array's pages, wherever the host placed them), and pairing
// within it cannot cancel that: at 15 threads on the 15-vCPU development
// guest one of two same-build sessions read sum_par at 64 MiB 0.434
// [0.368, 0.527] and sum_par_rr at 4 MiB 0.236 [0.207, 0.283], in every
// one of 24 rounds, while the other session read both within 2 % of 1. A
// verdict needs every session's median beyond the threshold on its side,
// so that one pair of processes cannot make it alone. Two pairs still let
// such offsets agree by chance at 15 threads there: 3 false verdicts in
// 300 points over four same-build sessions of 36 rounds, against none in
// 225 over three with three pairs (12 rounds each), which still found 10 %
// slower at 20, 20 and 18 of 20 points at 1, 4 and 15 threads.
inline constexpr std::uint32_t kLockstepProcessPairs = 3;

// `parsum-sweep ab OLD NEW [options] [sweep options]`: what the command
// line asks of an A/B session. OLD and NEW come first; ab's own options
// are taken out and every sweep option goes to both programs as typed.
struct ab_options {
  std::string old_program, new_program;
  std::size_t runs = 6;   // of each
  std::string directory;  // empty: a new ab-runs-<UTC date and time>[-K]
  ab_settings settings;
  const compare_format* format = &compare_formats()[0];  // table
  std::string plot_file;
  bool fail_on_regression = false;
  std::vector<std::string> sweep_args;  // passed to both, --format json added
  // --analyse DIR: no runs, the runs a session kept in DIR analysed anew
  // (another threshold, another format); OLD and NEW are then not given.
  std::string analyse_dir;
  // Lock-step (both programs speak the protocol): one process of each,
  // sample by sample in turn. whole_runs asks for the alternation of whole
  // runs instead; turn_timeout bounds how long a turn may take before both
  // are ended.
  bool whole_runs = false;
  double turn_timeout_seconds = 120.0;
  // Lock-step sessions, each of fresh processes, each taking the sweep's
  // rounds (kLockstepRounds / process_pairs unless --repetitions says).
  std::uint32_t process_pairs = kLockstepProcessPairs;
};

// Sample pairs per point in lock-step, over all process pairs, unless
// --repetitions says (then per process pair). On the 15-vCPU development
// guest under other engineers' load (average 33-84), 24 narrowed a
// same-build null's median interval (high/low) from 1.19 to 1.13 at 1
// thread and from 2.6 to 1.8 at 4 against 12. Quiet, with two process
// pairs, 36 (18 each) found a 5 % slower NEW at 18 of 20 points at 1
// thread (--threshold 2) against 14 with 24, and the reduced sweep of
// docs/ab.md took 198 s against 135.
inline constexpr std::uint32_t kLockstepRounds = 36;

struct parsed_ab_args {
  enum class action { run, help, usage_error };
  action what = action::run;
  ab_options options;
  std::string error;
};

// argv[0] is the subcommand's name ("ab"). ab's options and this build's
// sweep options are read from one table, so a long option of either may
// be shortened to a prefix of it alone (--ru for --runs; --thr is both
// --threads and --threshold, and refused). A sweep option before OLD and
// NEW is refused; its value is not checked here (check_sweep_args).
parsed_ab_args parse_ab_args(int argc, char* const argv[]);

std::string ab_usage();

// The sweep options as this build's parsum-sweep reads them, without
// measuring: a line a child would refuse is refused here, before any run
// or directory exists. Another build may take options this one does not,
// and the message says so. On success `plan` is what each run will do.
[[nodiscard]] bool check_sweep_args(const std::vector<std::string>& args,
                                    sweep_plan& plan, std::string& error);

}  // namespace parsum

#endif  // PARSUM_AB_AB_OPTIONS_H_
