/*
 * Forks a child joined to its parent by two pipes, passes 32-bit numbers between them, and reaps
 * the child once, through wait, kill or the destructor.
 */
#include "platform/base/semaphores/forked_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace vrntest {

ForkedProcess::ForkedProcess(const std::function<int(ForkedProcess&)>& body) {
  int toChild[2], toParent[2];
  if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(toParent, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  // Empties the stdio buffers before fork copies them, or the child could print pending output
  // again.
  fflush(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    close(toChild[1]);
    close(toParent[0]);
    in_ = toChild[0];
    out_ = toParent[1];
    int rc = 100;
    try {
      rc = body(*this);
    } catch (...) {
      rc = 101;
    }
    _exit(rc);
  }
  // While this side kept its own copy of the write end, read would never report that the child has
  // gone.
  close(toChild[0]);
  close(toParent[1]);
  out_ = toChild[1];
  in_ = toParent[0];
}

ForkedProcess::~ForkedProcess() {
  kill();
  close(out_);
  close(in_);
}

void ForkedProcess::send(uint32_t value) {
  if (write(out_, &value, sizeof value) != sizeof value) throw std::runtime_error("peer gone");
}

uint32_t ForkedProcess::receive(int timeoutMs) {
  pollfd p = {in_, POLLIN, 0};
  // A hangup also makes poll return 1; read then gets 0 bytes and throws.
  if (poll(&p, 1, timeoutMs) != 1) throw std::runtime_error("no answer");
  uint32_t value = 0;
  if (read(in_, &value, sizeof value) != sizeof value) throw std::runtime_error("peer ended");
  return value;
}

void ForkedProcess::kill() {
  // It is 0 in the child, where signalling 0 would hit the whole process group, and -1 once
  // reaped.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

int ForkedProcess::wait() {
  int status = 0;
  if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) return -1;
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vrntest
