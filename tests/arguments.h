#ifndef PARSUM_TESTS_ARGUMENTS_H_
#define PARSUM_TESTS_ARGUMENTS_H_

#include <string>
#include <utility>
#include <vector>

namespace parsum {

// argv as getopt wants it: mutable strings, with the program name first.
class arguments {
 public:
  explicit arguments(std::vector<std::string> args)
      : storage_(std::move(args)) {
    storage_.insert(storage_.begin(), "parsum-sweep");
    for (std::string& a : storage_) pointers_.push_back(a.data());
    pointers_.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(storage_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> storage_;
  std::vector<char*> pointers_;
};

}  // namespace parsum

#endif  // PARSUM_TESTS_ARGUMENTS_H_
