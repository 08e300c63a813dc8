#include "parsum/common/files.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace parsum {
namespace {

// `dir` absolute and without a trailing slash, so that its parent is the
// directory that holds it: "out/" and "out" name one directory.
std::filesystem::path normal_directory(const std::filesystem::path& dir) {
  std::filesystem::path p = std::filesystem::absolute(dir).lexically_normal();
  if (p.filename().empty() && p.has_parent_path() && p != p.root_path()) {
    p = p.parent_path();
  }
  return p;
}

// A file made and removed in `dir`: the directory's mode says nothing for
// root, nor for a file system that refuses files (/proc).
bool can_make_files_in(const std::filesystem::path& dir, std::string& error) {
  std::string pattern = (dir / ".parsum-write-check-XXXXXX").string();
  const int fd = mkstemp(pattern.data());
  if (fd < 0) {
    error = "cannot write in " + dir.string() + ": " + std::strerror(errno);
    return false;
  }
  close(fd);
  unlink(pattern.c_str());
  return true;
}

// Makes `dir`, whose parent must already be a directory other than the
// root: a mistyped path makes one directory at most, never a tree.
bool make_last_directory(const std::filesystem::path& dir, std::string& error) {
  const std::filesystem::path parent = dir.parent_path();
  std::error_code ec;
  error = "cannot create " + dir.string() + ": ";
  if (parent == dir.root_path()) {
    error += "no directory is made at the root, " + parent.string();
  } else if (!std::filesystem::exists(parent, ec)) {
    error += parent.string() +
             " does not exist (only the last directory of a path is made)";
  } else if (!std::filesystem::is_directory(parent, ec)) {
    error += parent.string() + " is not a directory";
  } else if (std::filesystem::create_directory(dir, ec); ec) {
    error += ec.message();
  } else {
    error.clear();
    return true;
  }
  return false;
}

}  // namespace

bool prepare_directory(const std::filesystem::path& given, std::string& error) {
  const std::filesystem::path dir = normal_directory(given);
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(dir, ec);
  if (!std::filesystem::exists(status)) {
    if (!make_last_directory(dir, error)) return false;
  } else if (!std::filesystem::is_directory(status)) {
    error = dir.string() + " is not a directory";
    return false;
  }
  return can_make_files_in(dir, error);
}

bool prepare_output_file(const std::string& path, std::string& error) {
  if (std::error_code ec; std::filesystem::is_directory(path, ec)) {
    error = path + " is a directory";
    return false;
  }
  return prepare_directory(std::filesystem::absolute(path).parent_path(),
                           error) &&
         check_writable(path, error);
}

bool check_writable(const std::string& path, std::string& error) {
  std::error_code ec;
  const bool existed = std::filesystem::exists(path, ec);
  errno = 0;
  if (!std::ofstream(path, std::ios::app)) {
    error = "cannot write " + path;
    if (errno != 0) error += std::string(": ") + std::strerror(errno);
    return false;
  }
  if (!existed) std::filesystem::remove(path, ec);
  return true;
}

bool close_written(std::ofstream& out, const std::string& path,
                   std::string& error) {
  out.close();
  if (out) return true;
  error = "cannot write " + path;
  return false;
}

}  // namespace parsum
