#ifndef PARSUM_AB_CHILD_PROCESS_H_
#define PARSUM_AB_CHILD_PROCESS_H_

// Running another program as ab's children: always by path with an argv
// vector (posix_spawn, never a shell), its output to files or a pipe.

#include <string>
#include <vector>

namespace parsum {

struct child_exit {
  bool started = false;
  std::string error;   // why it could not be started
  bool exited = false;  // by exit(); else by a signal
  int status = 0;       // the exit status, or the signal
  bool interrupted = false;  // a SIGINT reached ab while it ran
  std::string text() const;  // "exit status 1", "signal 9 (Killed)"
};

// Runs `argv` (argv[0] the program's path) with stdout and stderr to the
// given files, and waits. A SIGINT that reaches ab meanwhile is passed to
// the child, and the exit says so.
child_exit run_to_files(const std::vector<std::string>& argv,
                        const std::string& out_path,
                        const std::string& err_path);

// Starts `argv` as run_to_files does, without waiting: the descriptors
// ab holds without close-on-exec (a turn page) are inherited. `pid` is the
// child's when the exit says started.
child_exit start_to_files(const std::vector<std::string>& argv,
                          const std::string& out_path,
                          const std::string& err_path, int& pid);

// Whether child `pid` has ended, without waiting; when it has, it is
// reaped and `e` says how it ended.
bool reap_if_done(int pid, child_exit& e);

// Runs `argv` and returns its stdout (at most 64 KiB), killing it after
// `seconds`; stderr is discarded.
child_exit run_for_output(const std::vector<std::string>& argv, double seconds,
                          std::string& output);

// Installs ab's SIGINT handler (a flag, no restart of waits) and tells
// whether one arrived since.
void catch_interrupts();
bool interrupted();

// The last non-blank line of a file, at most 200 characters; empty when
// there is none.
std::string last_line_of(const std::string& path);

}  // namespace parsum

#endif  // PARSUM_AB_CHILD_PROCESS_H_
