#ifndef PARSUM_AB_AB_PROGRAM_H_
#define PARSUM_AB_AB_PROGRAM_H_

#include <ostream>
#include <string>

namespace parsum {

// Makes a new directory `stem`, or stem-2, stem-3, ... when one by that
// name exists, even empty (another session may be starting in it): a
// session never writes into another's. Sets `made` to the name made;
// false, with one line in `error`, when none could be.
[[nodiscard]] bool make_new_directory(const std::string& stem,
                                      std::string& made, std::string& error);

// The whole subcommand (its options: ab_options.h). Exit status: 0 done; 1
// a point slower beyond the threshold under --fail-on-regression, a
// failure to write, or too few pairs to analyse; 2 a usage error, sweep
// options this build's parser refuses, or a program refused before
// anything ran (not a parsum-sweep, another JSON schema, no common
// kernel), one line on err; 130 interrupted before two pairs were
// complete. Progress goes to err a line per run, terminal or not: a
// session lasts minutes and its log is read afterwards.
int ab_program(int argc, char* argv[], std::ostream& out, std::ostream& err);

}  // namespace parsum

#endif  // PARSUM_AB_AB_PROGRAM_H_
