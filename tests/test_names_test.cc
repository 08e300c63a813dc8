// Catches test names that change from one build or run to the next, or
// that a reader cannot tell apart: a value-parameterised suite without a
// name generator is listed as /0, /1, ..., and a parameter without a
// PrintTo as "64-byte object <C0-B7 ...>", its bytes and so its heap
// addresses included. ctest builds its test names from that listing, so
// those names then differ between two runs of one build and `ctest -R`
// cannot pick them. The binary lists its own tests twice and compares.
//
// The child only lists: it gets --gtest_list_tests, which runs no test, so
// it cannot recurse into this one. It gets neither this process's command
// line (under ctest, --gtest_filter for this one test) nor its GTEST_*
// variables, so a filter cannot narrow the listing and a GTEST_OUTPUT file
// is not overwritten by it. A sanitizer's options and the personality
// setarch gave this process do pass on, as they do to ctest's own listing.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct listing {
  std::string error;  // empty when the child ran and exited with 0
  std::vector<std::string> lines;
};

// Everything until end of file or an error.
std::string read_all(int fd) {
  std::string output;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      output.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return output;
    }
  }
}

// This process's environment without its GTEST_ variables, null-ended.
std::vector<char*> environment_without_gtest() {
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "GTEST_", 6) != 0) env.push_back(*e);
  }
  env.push_back(nullptr);
  return env;
}

// What this very binary prints for --gtest_list_tests, line by line.
listing list_own_tests() {
  listing result;
  std::error_code ec;
  // Resolved here: in a child (a shell, say), /proc/self is the child.
  const std::string self =
      std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec) {
    result.error = "cannot read /proc/self/exe: " + ec.message();
    return result;
  }

  std::vector<char*> env = environment_without_gtest();
  std::string program = self;
  std::string list_flag = "--gtest_list_tests";
  // Every test, whatever reaches the child's gtest by another way.
  std::string filter_flag = "--gtest_filter=*";
  std::vector<char*> argv = {program.data(), list_flag.data(),
                             filter_flag.data(), nullptr};

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    result.error = std::string("pipe2: ") + std::strerror(errno);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr,
                                  argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    result.error = "posix_spawn " + self + ": " + std::strerror(spawned);
    return result;
  }

  const std::string output = read_all(fds[0]);
  close(fds[0]);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    result.error = self + " --gtest_list_tests did not exit with 0 (status " +
                   std::to_string(status) + ")";
  }
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) result.lines.push_back(line);
  return result;
}

// Each test binary that holds this file names the suite for itself, so
// that its ctest name is not another binary's.
#ifndef PARSUM_TEST_NAMES_SUITE
#define PARSUM_TEST_NAMES_SUITE TestNames
#endif

TEST(PARSUM_TEST_NAMES_SUITE, AreTheSameOnEveryRunAndCarryNoBytes) {
  const listing first = list_own_tests();
  ASSERT_EQ(first.error, "");
  const listing second = list_own_tests();
  ASSERT_EQ(second.error, "");

  // Line by line, so that a failure shows the test, not two whole listings.
  ASSERT_EQ(first.lines.size(), second.lines.size());
  for (std::size_t i = 0; i < first.lines.size(); ++i) {
    EXPECT_EQ(first.lines[i], second.lines[i])
        << "line " << i + 1 << " of the listing differs between two runs";
  }

  // "Suite." or "Prefix/Suite.", then "  Test" or "  Test/name", each with
  // an optional "  # TypeParam = ..." or "  # GetParam() = ...".
  const std::regex suite_line(R"(([A-Za-z0-9_]+(/[A-Za-z0-9_]+)?)\.(  # .*)?)");
  const std::regex test_line(
      R"(  ([A-Za-z0-9_]+)(/([A-Za-z0-9_]+))?(  # .*)?)");
  const std::regex digits("[0-9]+");
  // gtest's dump of a type it cannot print: "N-byte object <C0-B7 1A-56 ...>".
  const std::regex byte_dump(
      "object <|-byte object|[0-9A-F]{2}-[0-9A-F]{2} [0-9A-F]{2}-[0-9A-F]{2}");
  const std::regex address("0x[0-9A-Fa-f]+");

  std::string suite;
  std::size_t tests = 0;
  for (const std::string& line : first.lines) {
    // gtest_main's greeting comes before the first suite.
    if (suite.empty() && line.rfind("Running main() from ", 0) == 0) continue;
    EXPECT_FALSE(std::regex_search(line, byte_dump))
        << "a parameter without a PrintTo, printed as bytes: " << line;
    EXPECT_FALSE(std::regex_search(line, address))
        << "an address in the listing: " << line;
    std::smatch m;
    if (std::regex_match(line, m, suite_line)) {
      suite = m[1];
      continue;
    }
    if (!std::regex_match(line, m, test_line)) {
      ADD_FAILURE() << "not a test name of [A-Za-z0-9_]: '" << line << "'";
      continue;
    }
    ++tests;
    EXPECT_FALSE(suite.empty()) << "a test before any suite: " << line;
    if (m[2].matched) {
      const std::string param_name = m[3];
      EXPECT_FALSE(std::regex_match(param_name, digits))
          << suite << "." << m[1] << "/" << param_name
          << ": only an index; give INSTANTIATE_TEST_SUITE_P a name generator";
    }
  }
  // This test itself at least.
  EXPECT_GE(tests, 1u);
}

}  // namespace
