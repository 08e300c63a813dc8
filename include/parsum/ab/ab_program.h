#ifndef PARSUM_AB_AB_PROGRAM_H_
#define PARSUM_AB_AB_PROGRAM_H_

#include <ostream>
#include <string>
#include <vector>

#include "parsum/ab/ab.h"
#include "parsum/compare/compare_output.h"

namespace parsum {

// `parsum-sweep ab OLD NEW [options] [sweep options]`: what the command
// line asks of an A/B session. OLD and NEW come first; ab's own options
// are taken out and every other argument goes to both programs unchanged.
struct ab_options {
  std::string old_program, new_program;
  std::size_t runs = 6;  // of each
  std::string directory;  // empty: a new ab-runs-<UTC date and time>[-K]
  ab_settings settings;
  const compare_format* format = &compare_formats()[0];  // table
  std::string plot_file;
  bool fail_on_regression = false;
  std::vector<std::string> sweep_args;  // passed to both, --format json added
  // --analyse DIR: no runs, the runs a session kept in DIR analysed anew
  // (another threshold, another format); OLD and NEW are then not given.
  std::string analyse_dir;
};

struct parsed_ab_args {
  enum class action { run, help, usage_error };
  action what = action::run;
  ab_options options;
  std::string error;
};

// argv[0] is the subcommand's name ("ab").
parsed_ab_args parse_ab_args(int argc, char* const argv[]);

std::string ab_usage();

// Makes a new directory `stem`, or stem-2, stem-3, ... when one by that
// name exists, even empty (another session may be starting in it): a
// session never writes into another's. Returns the name made; empty, with
// one line in `error`, when none could be.
std::string make_new_directory(const std::string& stem, std::string& error);

// The whole subcommand. Exit status: 0 done; 1 a point slower beyond the
// threshold under --fail-on-regression, a failure to write, or too few
// pairs to analyse; 2 a usage error, sweep options this build's parser
// refuses, or a program refused before anything ran (not a parsum-sweep,
// another JSON schema, no common kernel), one line on err; 130 interrupted before two pairs were complete. Progress
// goes to err a line per run, terminal or not: a session lasts minutes and
// its log is read afterwards.
int ab_program(int argc, char* argv[], std::ostream& out, std::ostream& err);

}  // namespace parsum

#endif  // PARSUM_AB_AB_PROGRAM_H_
