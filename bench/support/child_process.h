// The processes a benchmark starts: servers and clients it measures against,
// and the tools a script would run as yardsticks. They are started as the
// tests start theirs (tests/support/spawn.h): each in a process group of its
// own that dies with the benchmark (so an aborted run leaves nothing
// behind), and stopProcess ends the whole group.
//
// Not thread-safe: one benchmark thread starts and ends its processes.
#ifndef VRN_BENCH_SUPPORT_CHILD_PROCESS_H_
#define VRN_BENCH_SUPPORT_CHILD_PROCESS_H_

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <string>
#include <vector>

#include "support/spawn.h"

namespace vrn::bench {

using Clock = std::chrono::steady_clock;

inline double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Starts argv[0] (on PATH) through the tests' spawn(); its output goes to
// `out` (-1: discarded), and `fd3` becomes its descriptor 3. -1 when it
// cannot be started.
// With `stdoutOnly`, what it writes to standard error is discarded.
inline pid_t startProcess(const std::vector<std::string>& args, int fd3 = -1, int out = -1,
                          bool stdoutOnly = false) {
  vrntest::Spawn s;
  s.argv = args;
  s.passFd = fd3;
  s.outputFd = out;
  s.discardStderr = stdoutOnly;
  try {
    return vrntest::spawn(s);
  } catch (const std::exception&) {
    return -1;
  }
}

// Ends the process's group: SIGTERM, a grace, then SIGKILL.
inline void stopProcess(pid_t& pid) {
  if (pid <= 0) return;
  vrntest::terminate({pid});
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

// Runs the program to its end and gives what it wrote to standard output,
// its warnings on standard error left out (its exit status in `status`).
inline std::string processOutput(const std::vector<std::string>& args, int* status) {
  *status = -1;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return "";
  const pid_t pid = startProcess(args, -1, fds[1], true);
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
