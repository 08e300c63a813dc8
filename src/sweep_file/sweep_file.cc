/*
 * Gets a sweep's JSON from disk into memory within a size limit and passes it to the parser.
 * read_sweep_file first lets read_bounded open, check and read the file, and calls
 * parse_sweep_file only if that worked; both stages report through the same error string. The
 * overloads without a sweep_file_reading supply a default one.
 */
#include "parsum/sweep_file/sweep_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "parsum/counters/counter_figures.h"
#include "parsum/sweep_file/schema.h"

namespace parsum {
namespace {

// Closes the descriptor on each early return of read_bounded; it cannot be copied, since two
// owners would close it twice.
class file_descriptor {
 public:
  explicit file_descriptor(int fd) : fd_(fd) {}
  file_descriptor(const file_descriptor&) = delete;
  file_descriptor& operator=(const file_descriptor&) = delete;
  ~file_descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// The bytes of the file at `path`, never more than max_bytes + 1 read.
bool read_bounded(const std::string& path, std::string& text,
                  std::string& error, const sweep_file_limits& limits) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a
  // writer that may never come. It changes nothing for a regular file.
  const file_descriptor fd(
      open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    error = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  struct stat info {};
  if (fstat(fd.get(), &info) != 0) {
    error = std::string("cannot read: ") + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    error = std::string("is ") + kind_of(info.st_mode) +
            ", not a sweep's JSON file";
    return false;
  }
  const std::string too_large = "is larger than the " +
                                std::to_string(limits.max_bytes >> 20) +
                                " MiB a sweep's JSON may take";
  if (static_cast<std::uint64_t>(info.st_size) > limits.max_bytes) {
    error = too_large;
    return false;
  }
  // The size can change after fstat (a file still being written): the
  // limit holds for the bytes read, whatever fstat said.
  text.clear();
  // The spare byte lets the loop see the end of the file without growing the buffer: for 100 bytes
  // the first read can fill 100 of 101, and the next, with one byte of room, returns 0.
  text.resize(static_cast<std::size_t>(info.st_size) + 1);
  std::size_t used = 0;
  for (;;) {
    if (used == text.size()) {
      // A full buffer already above the limit proves the file too large. Otherwise it doubles,
      // capped one byte above the limit, which is enough to detect an excess: with a limit of
      // 1000, 808 grows to 1001.
      if (text.size() > limits.max_bytes) {
        error = too_large;
        return false;
      }
      text.resize(
          std::min<std::uint64_t>(text.size() * 2, limits.max_bytes + 1));
    }
    const ssize_t got = read(fd.get(), text.data() + used, text.size() - used);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = std::string("cannot read: ") + std::strerror(errno);
      return false;
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  text.resize(used);
  if (text.size() > limits.max_bytes) {
    error = too_large;
    return false;
  }
  return true;
}

}  // namespace

bool schema_version_readable(int version) { return version == kSchemaVersion; }

// Relies on `metrics` being in the order of counter_metrics(), as read_point_figures fills it. An
// unknown name, or one past the end of a shorter `metrics`, gives kAbsentFigure.
double sweep_file_counters::metric(std::string_view name) const {
  for (std::size_t m = 0; m < counter_metrics().size() && m < metrics.size();
       ++m) {
    if (counter_metrics()[m].name == name) return metrics[m];
  }
  return kAbsentFigure;
}

bool parse_sweep_file(std::string_view text, sweep_file& file,
                      std::string& error) {
  return parse_sweep_file(text, sweep_file_reading{}, file, error);
}

bool read_sweep_file(const std::string& path, const sweep_file_reading& reading,
                     sweep_file& file, std::string& error) {
  std::string text;
  return read_bounded(path, text, error, reading.limits) &&
         parse_sweep_file(text, reading, file, error);
}

bool read_sweep_file(const std::string& path, sweep_file& file,
                     std::string& error) {
  return read_sweep_file(path, sweep_file_reading{}, file, error);
}

}  // namespace parsum
