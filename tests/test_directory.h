#ifndef PARSUM_TESTS_TEST_DIRECTORY_H_
#define PARSUM_TESTS_TEST_DIRECTORY_H_

// A directory of the running test's own, emptied first: ctest runs the
// cases in parallel processes that share TempDir(), so the name carries
// the process, the suite and the case.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace parsum::test {

inline std::filesystem::path fresh_directory(const std::string& prefix) {
  const testing::TestInfo* info =
      testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "_" + info->name();
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  std::filesystem::path dir =
      std::filesystem::path(testing::TempDir()) /
      (prefix + std::to_string(getpid()) + "_" + name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace parsum::test

#endif  // PARSUM_TESTS_TEST_DIRECTORY_H_
