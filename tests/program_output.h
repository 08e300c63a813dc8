#ifndef PARSUM_TESTS_PROGRAM_OUTPUT_H_
#define PARSUM_TESTS_PROGRAM_OUTPUT_H_

// What the end-to-end tests keep of a program they ran, and the readers
// they take its files and streams apart with.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace parsum::test {

struct outcome {
  int status = -1;  // exit status, or -1 for a signal
  std::string out;
  std::string err;
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace parsum::test

#endif  // PARSUM_TESTS_PROGRAM_OUTPUT_H_
