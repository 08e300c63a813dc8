// libFuzzer target: the command line of parsum-sweep and of its compare
// and ab subcommands. The input is the arguments, separated by NUL bytes;
// every parser reads them, as the program would whichever came first.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "parsum/ab/ab_options.h"
#include "parsum/compare/compare_program.h"
#include "parsum/kernels/production.h"
#include "parsum/sweep/cli/options.h"
#include "parsum/work/data_set.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  constexpr std::size_t kMostArguments = 64;
  std::vector<std::string> args = {"parsum-sweep"};
  std::string current;
  for (std::size_t i = 0; i < size && args.size() < kMostArguments; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  if (args.size() < kMostArguments) args.push_back(current);

  // getopt permutes argv, so each parser gets a fresh copy.
  const auto argv_of = [](std::vector<std::string>& strings) {
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    return argv;
  };
  {
    std::vector<std::string> copy = args;
    std::vector<char*> argv = argv_of(copy);
    (void)parsum::parse_sweep_args(static_cast<int>(copy.size()), argv.data(),
                                   15, 15, parsum::kernel_catalogue(),
                                   std::vector<std::uint64_t>{
                                       parsum::data_size});
  }
  {
    std::vector<std::string> copy = args;
    copy[0] = "compare";
    std::vector<char*> argv = argv_of(copy);
    (void)parsum::parse_compare_args(static_cast<int>(copy.size()), argv.data());
  }
  {
    // ab hands the sweep's options on as typed: the words it keeps are
    // read from argv while getopt permutes it.
    std::vector<std::string> copy = args;
    copy[0] = "ab";
    std::vector<char*> argv = argv_of(copy);
    (void)parsum::parse_ab_args(static_cast<int>(copy.size()), argv.data());
  }
  return 0;
}
