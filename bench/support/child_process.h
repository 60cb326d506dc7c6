// The processes a benchmark starts: servers and clients it measures against,
// and the tools a script would run as yardsticks. Each runs in a process
// group of its own that dies with the benchmark (so an aborted run leaves
// nothing behind), and stopProcess ends the whole group.
//
// Not thread-safe: one benchmark thread starts and ends its processes.
#ifndef VRN_BENCH_SUPPORT_CHILD_PROCESS_H_
#define VRN_BENCH_SUPPORT_CHILD_PROCESS_H_

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace vrn::bench {

using Clock = std::chrono::steady_clock;

inline double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Starts argv[0] (on PATH); its output goes to `out` (-1: discarded), and
// `fd3` becomes its descriptor 3. -1 when fork fails.
inline pid_t startProcess(const std::vector<std::string>& args, int fd3 = -1, int out = -1) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(out >= 0 ? out : null, 1);
    dup2(null, 2);
    if (fd3 >= 0) {
      if (fd3 != 3) dup2(fd3, 3);
      fcntl(3, F_SETFD, 0);
      close_range(4, ~0U, 0);
    } else {
      close_range(3, ~0U, 0);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (pid > 0) setpgid(pid, pid);
  return pid;
}

// Ends the process's group: SIGTERM, a second's grace, then SIGKILL.
inline void stopProcess(pid_t& pid) {
  if (pid <= 0) return;
  kill(-pid, SIGTERM);
  bool ended = false;
  for (int i = 0; i < 200 && !ended; ++i) {
    ended = waitpid(pid, nullptr, WNOHANG) == pid;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(-pid, SIGKILL);
  if (!ended) waitpid(pid, nullptr, 0);
  pid = -1;
}

inline int waitExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the program to its end; its exit status, -1 when a signal ended it.
inline int runProcess(const std::vector<std::string>& args) {
  const pid_t pid = startProcess(args);
  return pid < 0 ? -1 : waitExit(pid);
}

// Runs the program to its end and gives what it wrote to standard output
// (its exit status in `status`).
inline std::string processOutput(const std::vector<std::string>& args, int* status) {
  *status = -1;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return "";
  const pid_t pid = startProcess(args, -1, fds[1]);
  close(fds[1]);
  std::string out;
  char chunk[65536];
  for (;;) {
    const ssize_t n = read(fds[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(chunk, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (pid > 0) *status = waitExit(pid);
  return out;
}

}  // namespace vrn::bench

#endif  // VRN_BENCH_SUPPORT_CHILD_PROCESS_H_
