// Starting and ending the processes of the tests (see spawn.h).
#include "support/spawn.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vrntest {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kGraceMs = 1000;  // between SIGTERM and SIGKILL

}  // namespace

int msLeft(Clock::time_point deadline) {
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The end of a log, for a failure report.
std::string logTail(const std::string& path) {
  std::string text = readFile(path);
  if (text.size() > 2000) text = "..." + text.substr(text.size() - 2000);
  return text.empty() ? std::string(" (log empty)") : "; its log:\n" + text;
}

pid_t spawn(const Spawn& s) {
  if (s.argv.empty()) throw std::runtime_error("no program to start");
  std::vector<std::string> envStrings;
  for (char** e = environ; !s.clearEnv && *e != nullptr; ++e) {
    const char* eq = std::strchr(*e, '=');
    const size_t nameLen = eq ? static_cast<size_t>(eq - *e) : std::strlen(*e);
    bool replaced = false;
    for (const std::string& add : s.env) {
      replaced = replaced || (add.size() > nameLen && add.compare(0, nameLen, *e, nameLen) == 0 &&
                              add[nameLen] == '=');
    }
    if (!replaced) envStrings.emplace_back(*e);
  }
  envStrings.insert(envStrings.end(), s.env.begin(), s.env.end());
  std::vector<char*> argv, envp;
  for (const std::string& a : s.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : envStrings) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out = s.outputFd >= 0 ? fcntl(s.outputFd, F_DUPFD_CLOEXEC, 0)
                  : s.output.empty()
                      ? open("/dev/null", O_WRONLY | O_CLOEXEC)
                      : open(s.output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const int err = out < 0           ? -1
                  : s.discardStderr ? open("/dev/null", O_WRONLY | O_CLOEXEC)
                                    : fcntl(out, F_DUPFD_CLOEXEC, 0);
  if (in < 0 || out < 0 || err < 0) {
    if (in >= 0) close(in);
    if (out >= 0) close(out);
    if (err >= 0) close(err);
    throw std::runtime_error("cannot open the output of " + s.argv[0] + ": " +
                             std::strerror(errno));
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // A group of its own, so that what it starts ends with it; and the end
    // of the test's thread ends it, should the test program die.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) signal(sig, SIG_DFL);
    if (s.uid != static_cast<uid_t>(-1)) {
      // Groups first: once the user is changed it may no longer change them.
      if (setgroups(0, nullptr) != 0 || setgid(s.gid) != 0 || setuid(s.uid) != 0) _exit(126);
    }
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (s.passFd >= 0) {
      if (s.passFd != 3) dup2(s.passFd, 3);
      fcntl(3, F_SETFD, 0);
      close_range(4, ~0U, 0);
    } else {
      close_range(3, ~0U, 0);
    }
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  const int forkErrno = errno;
  close(in);
  close(out);
  close(err);
  if (pid < 0) throw std::runtime_error("fork: " + std::string(std::strerror(forkErrno)));
  setpgid(pid, pid);  // the child does it too; whoever runs first wins
  return pid;
}

pid_t ClientGroup::add(pid_t pid) {
  running_.push_back(pid);
  return pid;
}

int ClientGroup::wait(pid_t pid, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r < 0 && errno == EINTR) continue;
    if (r == pid || r < 0) {
      std::erase(running_, pid);
      if (r < 0) return -1;
      endedGroups_.push_back(pid);
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (msLeft(deadline) == 0) return -2;
    sleepMs(5);
  }
}

void ClientGroup::endAll() {
  terminate(running_);
  running_.clear();
  for (pid_t g : endedGroups_) kill(-g, SIGKILL);
  endedGroups_.clear();
}

// Whether `pid` (a child) has ended; reaps it then.
bool reaped(pid_t pid, int* status) {
  int st = 0;
  pid_t r;
  do {
    r = waitpid(pid, &st, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid && status != nullptr) *status = st;
  return r == pid || (r < 0 && errno == ECHILD);
}

// Ends the children in `pids` and everything in their process groups:
// SIGTERM, a grace for all of them together, then SIGKILL; reaps them all.
void terminate(const std::vector<pid_t>& pids) {
  std::vector<pid_t> running;
  for (pid_t p : pids) {
    if (p <= 0) continue;
    kill(-p, SIGTERM);
    kill(p, SIGTERM);  // in case it had not made its group yet
    running.push_back(p);
  }
  const auto deadline = Clock::now() + std::chrono::milliseconds(kGraceMs);
  while (!running.empty() && msLeft(deadline) > 0) {
    std::erase_if(running, [](pid_t p) { return reaped(p); });
    if (!running.empty()) sleepMs(5);
  }
  for (pid_t p : running) {
    kill(-p, SIGKILL);
    kill(p, SIGKILL);
    int st;
    while (waitpid(p, &st, 0) < 0 && errno == EINTR) {
    }
  }
  // Members of the groups that outlived their leader's SIGTERM.
  for (pid_t p : pids) {
    if (p > 0) kill(-p, SIGKILL);
  }
}

}  // namespace vrntest
