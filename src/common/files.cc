#include "parsum/common/files.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace parsum {

bool prepare_directory(const std::filesystem::path& dir, std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    error = "cannot create " + dir.string() + ": " + ec.message();
  } else if (!std::filesystem::is_directory(dir, ec)) {
    error = dir.string() + " is not a directory";
  } else if (access(dir.c_str(), W_OK | X_OK) != 0) {
    error = "cannot write in " + dir.string();
  } else {
    return true;
  }
  return false;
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
