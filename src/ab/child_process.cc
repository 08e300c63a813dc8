/*
 * Starts other programs with posix_spawn, their standard streams redirected, and collects how they
 * ended. Each starter builds the file actions and hands them to spawn(), which fills in the
 * starting half of a child_exit; wait_for() or reap_if_done() supplies the rest through
 * record_exit(). The SIGINT flag is the state they share, and it stays 0 unless catch_interrupts()
 * has installed the handler.
 */
#include "ab/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

extern char** environ;

namespace parsum {
namespace {

// The handler may write this in the middle of other code, hence the type. Nothing here sets it
// back to 0.
volatile sig_atomic_t g_interrupted = 0;

void on_interrupt(int) { g_interrupted = 1; }

// What a reaped child's wait status says, and whether ab was interrupted
// by then.
void record_exit(int status, child_exit& e) {
  e.interrupted = g_interrupted != 0;
  if (WIFEXITED(status)) {
    e.exited = true;
    e.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    e.status = WTERMSIG(status);
  }
}

// The pointers borrow the strings' storage, so `argv` must stay alive and unchanged while they are
// in use. The null at the end marks where the vector stops.
std::vector<char*> argv_of(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  for (const std::string& a : argv) pointers.push_back(const_cast<char*>(a.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Spawns with the file actions given; the child gets SIGINT's default
// disposition back, whatever ab's is.
child_exit spawn(const std::vector<std::string>& argv,
                 posix_spawn_file_actions_t* actions, pid_t& pid) {
  child_exit e;
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> args = argv_of(argv);
  // posix_spawn returns the error number instead of reporting through errno, so strerror takes
  // `failed` itself.
  const int failed =
      posix_spawn(&pid, argv[0].c_str(), actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) {
    e.error = std::strerror(failed);
    return e;
  }
  e.started = true;
  return e;
}

void wait_for(pid_t pid, child_exit& e) {
  int status = 0;
  bool passed_on = false;
  for (;;) {
    const pid_t done = waitpid(pid, &status, 0);
    if (done == pid) break;
    // An error other than EINTR, such as ECHILD, means no status will come; -1 is recorded so that
    // it cannot pass for success.
    if (done == -1 && errno != EINTR) {
      e.exited = true;
      e.status = -1;
      return;
    }
    // From a terminal the child has the SIGINT already; from kill(1) it
    // has not, and would run on.
    if (g_interrupted && !passed_on) {
      kill(pid, SIGINT);
      passed_on = true;
    }
  }
  record_exit(status, e);
}

double monotonic_seconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

std::string child_exit::text() const {
  if (!started) return "could not be started: " + error;
  if (exited) return "exit status " + std::to_string(status);
  return "signal " + std::to_string(status) + " (" + strsignal(status) + ")";
}

void catch_interrupts() {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: waitpid returns EINTR
  sigaction(SIGINT, &action, nullptr);
}

bool interrupted() { return g_interrupted != 0; }

child_exit start_to_files(const std::vector<std::string>& argv,
                          const std::string& out_path,
                          const std::string& err_path, int& pid) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The child does these opens, so ab keeps no descriptor for either file. O_TRUNC drops what an
  // earlier run left.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t child = 0;
  child_exit e = spawn(argv, &actions, child);
  posix_spawn_file_actions_destroy(&actions);
  pid = child;
  return e;
}

// While the child runs, waitpid returns 0 and `e` is left alone. After a true result the pid is
// released and must not be used again.
bool reap_if_done(int pid, child_exit& e) {
  int status = 0;
  const pid_t done = waitpid(pid, &status, WNOHANG);
  if (done != pid) return false;
  record_exit(status, e);
  return true;
}

child_exit run_to_files(const std::vector<std::string>& argv,
                        const std::string& out_path,
                        const std::string& err_path) {
  int pid = 0;
  child_exit e = start_to_files(argv, out_path, err_path, pid);
  if (e.started) wait_for(pid, e);
  return e;
}

child_exit run_for_output(const std::vector<std::string>& argv, double seconds,
                          std::string& output) {
  output.clear();
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the new program; the copy that dup2 makes on stdout
  // lacks the flag and survives.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    child_exit e;
    e.error = std::strerror(errno);
    return e;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  child_exit e = spawn(argv, &actions, pid);
  posix_spawn_file_actions_destroy(&actions);
  // ab must give up its own write end, or read() would not see end of file once the child is gone.
  close(fds[1]);
  if (!e.started) {
    close(fds[0]);
    return e;
  }
  constexpr std::size_t kMost = 64 << 10;
  const double deadline = monotonic_seconds() + seconds;
  char buffer[4096];
  for (;;) {
    const double left = deadline - monotonic_seconds();
    if (left <= 0.0) {
      kill(pid, SIGKILL);
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    // The cast rounds down, so one millisecond is added: with 0.4 ms left poll waits 1 ms instead
    // of spinning on a timeout of 0.
    const int ready = poll(&p, 1, static_cast<int>(left * 1000.0) + 1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    // Once 65536 bytes are held, further data is read and dropped, so the child does not block on
    // a full pipe.
    if (output.size() < kMost) output.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  wait_for(pid, e);
  return e;
}

std::string last_line_of(const std::string& path) {
  std::ifstream in(path);
  std::string last;
  for (std::string line; std::getline(in, line);) {
    // A progress line ends in a carriage return and an erase sequence.
    const std::size_t cr = line.find_last_of('\r');
    // Keeps what a terminal would show last: "40%", a carriage return and "80%" count as "80%".
    if (cr != std::string::npos) line = line.substr(cr + 1);
    if (line.find_first_not_of(" \t") != std::string::npos) last = line;
  }
  if (last.size() > 200) last = last.substr(0, 200) + "...";
  return last;
}

}  // namespace parsum
