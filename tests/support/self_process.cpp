/*
 * Starts the running binary again with pipes on its standard input and output, and exchanges lines
 * with it. receive collects raw bytes in a buffer that lasts between calls and takes marked lines
 * out of it. finish, kill and reap each wait for the child and then set the pid to -1, so a later
 * kill or reap, including the destructor's, does nothing.
 */
#include "support/self_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <stdexcept>

extern char** environ;

namespace vrntest {

std::vector<std::string> SelfProcess::environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  return env;
}

void SelfProcess::markedLine(const std::string& text) { std::cout << kMark << text << std::endl; }

SelfProcess::SelfProcess(const std::string& testName, const std::vector<std::string>& env) {
  int in[2], out[2];
  // The exec closes these descriptors in the child, while the dup2 copies at 0 and 1 stay open. A
  // leftover copy of in[1] would keep the child from seeing the end of its input.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> strings = env;
  std::vector<char*> envp;
  for (auto& s : strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe";
  std::string filter = "--gtest_filter=" + testName;
  char* argv[] = {self.data(), filter.data(), nullptr};
  fflush(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    execve(self.c_str(), argv, envp.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  in_ = in[1];
  out_ = out[0];
  signal(SIGPIPE, SIG_IGN);  // a child that is gone is an answer, not the end of the test
}

SelfProcess::~SelfProcess() {
  kill();
  if (in_ >= 0) close(in_);
  if (out_ >= 0) close(out_);
}

void SelfProcess::send(const std::string& line) {
  const std::string text = line + "\n";
  if (in_ < 0 || write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    throw std::runtime_error("the child is gone");
  }
}

std::string SelfProcess::receive(int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  const std::string mark = kMark;
  for (;;) {
    size_t nl;
    // One read may bring several lines or part of one. From "ok\n@@ a\n@@ b\n" the first call
    // drops "ok" and returns "a"; "@@ b\n" waits for the next call.
    while ((nl = buffered_.find('\n')) != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      if (line.compare(0, mark.size(), mark) == 0) return line.substr(mark.size());
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) throw std::runtime_error("the child did not answer");
    pollfd p = {out_, POLLIN, 0};
    // A timeout and an interrupted poll both go round again, and the check above decides whether
    // time is up.
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[512];
    ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) throw std::runtime_error("the child ended");
    buffered_.append(buf, static_cast<size_t>(n));
  }
}

int SelfProcess::finish() {
  // The input must close before the wait, or a child reading to the end of its input would never
  // exit.
  if (in_ >= 0) close(in_);
  in_ = -1;
  int status = 0;
  if (pid_ > 0) waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void SelfProcess::kill() {
  // The guard is vital: passing -1 to the system's kill would signal every process this user may
  // signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  reap();
}

void SelfProcess::reap() {
  if (pid_ <= 0) return;
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace vrntest
