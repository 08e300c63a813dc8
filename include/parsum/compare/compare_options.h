#ifndef PARSUM_COMPARE_COMPARE_OPTIONS_H_
#define PARSUM_COMPARE_COMPARE_OPTIONS_H_

#include <string>

#include "parsum/compare/compare_output.h"
#include "parsum/compare/comparison.h"

namespace parsum {

// `parsum-sweep compare OLD.json NEW.json [options]`: what the command
// line asks of a comparison.
struct compare_options {
  std::string before_file, after_file;
  compare_settings settings;
  const compare_format* format = &compare_formats()[0];  // table
  std::string plot_file;  // empty: no plot
  bool fail_on_regression = false;
};

struct parsed_compare_args {
  enum class action { run, help, usage_error };
  action what = action::run;
  compare_options options;
  std::string error;  // one line, for usage_error
};

// argv[0] is the subcommand's name ("compare"); the rest are its options
// and the two files, in any order. Not reentrant (getopt).
parsed_compare_args parse_compare_args(int argc, char* const argv[]);

std::string compare_usage();

}  // namespace parsum

#endif  // PARSUM_COMPARE_COMPARE_OPTIONS_H_
