#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace vrntest {
namespace {

void setStatus(ProcessResult& r, int status) {
  if (WIFEXITED(status)) {
    r.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    r.signal = WTERMSIG(status);
  }
}

// Starts a child whose stdin, stdout and stderr are pipes; `child` runs in it
// and its return value is the exit status.
ProcessResult runWithPipes(const std::function<int()>& child, const std::string& input,
                           int timeoutMs, const Interrupt* interrupt = nullptr) {
  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err)) throw std::runtime_error("pipe");
  std::cout.flush();
  std::cerr.flush();
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    if (interrupt != nullptr) signal(SIGINT, SIG_DFL);
    int rc = child();
    std::cout.flush();
    std::cerr.flush();
    fflush(nullptr);
    _exit(rc);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // Feed the input (small) and close it, then drain both outputs.
  size_t off = 0;
  signal(SIGPIPE, SIG_IGN);
  while (off < input.size()) {
    ssize_t n = write(in[1], input.data() + off, input.size() - off);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  close(in[1]);
  ProcessResult r;
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::optional<Clock::time_point> interruptAt, interrupted;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    if (interrupt != nullptr && !interruptAt &&
        r.out.find(interrupt->afterOutput) != std::string::npos) {
      interruptAt = Clock::now() + std::chrono::milliseconds(interrupt->delayMs);
    }
    if (interruptAt && !interrupted && Clock::now() >= *interruptAt) {
      kill(pid, SIGINT);
      interrupted = Clock::now();
    }
    const Clock::time_point wake = interruptAt && !interrupted ? *interruptAt : deadline;
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    const auto untilWake =
        std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now()).count();
    int n = poll(fds, 2,
                 static_cast<int>(std::max<long long>(0, std::min<long long>(left, untilWake))));
    if (n < 0 && errno == EINTR) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (interrupted) {
    r.msAfterInterrupt =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *interrupted).count();
  }
  setStatus(r, status);
  return r;
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& input,
                         int timeoutMs, const Interrupt* interrupt) {
  return runWithPipes(
      [&]() -> int {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        std::perror(args[0]);
        return 127;
      },
      input, timeoutMs, interrupt);
}

ProcessResult runInChild(const std::function<int()>& body, int timeoutMs) {
  return runWithPipes(body, "", timeoutMs);
}

Captured captureOutput(const std::function<void()>& body) {
  std::cout.flush();
  std::cerr.flush();
  fflush(nullptr);
  char outName[] = "/tmp/vrn-capture-out-XXXXXX";
  char errName[] = "/tmp/vrn-capture-err-XXXXXX";
  int outFd = mkstemp(outName), errFd = mkstemp(errName);
  int savedOut = dup(1), savedErr = dup(2);
  dup2(outFd, 1);
  dup2(errFd, 2);
  body();
  std::cout.flush();
  std::cerr.flush();
  fflush(nullptr);
  dup2(savedOut, 1);
  dup2(savedErr, 2);
  close(savedOut);
  close(savedErr);
  auto slurp = [](int fd) {
    std::string s;
    lseek(fd, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    close(fd);
    return s;
  };
  Captured c{slurp(outFd), slurp(errFd)};
  unlink(outName);
  unlink(errName);
  return c;
}

namespace {

// Every folder makeTempDir made in this process, for removeTempDirs. Never
// destroyed, so that a test's static objects may still make one at exit.
std::mutex tempDirsLock;
std::vector<std::string>& tempDirs() {
  static auto* dirs = new std::vector<std::string>;
  return *dirs;
}

}  // namespace

std::string makeTempDir() {
  char name[] = "/tmp/vrn-test-XXXXXX";
  if (!mkdtemp(name)) throw std::runtime_error("mkdtemp");
  std::lock_guard lock(tempDirsLock);
  tempDirs().push_back(name);
  return name;
}

void removeTempDirs() {
  std::lock_guard lock(tempDirsLock);
  for (const std::string& dir : tempDirs()) {
    std::error_code ignored;  // a child that outlived its test may still write there
    std::filesystem::remove_all(dir, ignored);
  }
  tempDirs().clear();
}

std::string writeTempFile(const std::string& name, const std::string& text) {
  std::string path = makeTempDir() + "/" + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

std::vector<std::string> rexxCommand(const std::string& program,
                                     const std::vector<std::string>& env,
                                     const std::vector<std::string>& args) {
  std::string text = program;
  const std::string lib = VRN_TEST_LIBRARY;
  for (size_t p; (p = text.find("@LIB@")) != std::string::npos;) text.replace(p, 5, lib);
  std::vector<std::string> argv{"env"};
  argv.insert(argv.end(), env.begin(), env.end());
  // A sanitized library loads into the interpreter only with its runtime first.
  if (const std::string preload = VRN_TEST_PRELOAD; !preload.empty()) {
    argv.push_back("LD_PRELOAD=" + preload);
  }
  argv.push_back("regina");
  argv.push_back(writeTempFile("script.rexx", text));
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

ProcessResult runRexx(const std::string& program, const std::vector<std::string>& args,
                      int timeoutMs) {
  return runProcess(rexxCommand(program, {}, args), "", timeoutMs);
}

}  // namespace vrntest
