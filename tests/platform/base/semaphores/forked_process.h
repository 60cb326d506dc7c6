// A second process for the semaphore tests: a fork of the test that runs a
// body and talks to the test over two pipes, one number at a time. The child
// shares the test's namespace and inherits its state, as a forked program
// does; it ends with _exit (the body's result), never returning into gtest.
#ifndef VRN_TESTS_SEMAPHORES_FORKED_PROCESS_H_
#define VRN_TESTS_SEMAPHORES_FORKED_PROCESS_H_

#include <sys/types.h>

#include <cstdint>
#include <functional>

namespace vrntest {

class ForkedProcess {
 public:
  // Starts the child, which runs `body` with its end of the pipes.
  explicit ForkedProcess(const std::function<int(ForkedProcess&)>& body);
  // Kills and reaps a child that is still running.
  ~ForkedProcess();
  ForkedProcess(const ForkedProcess&) = delete;
  ForkedProcess& operator=(const ForkedProcess&) = delete;

  // Either side: one number to the other, and the next one from it (throws
  // after timeoutMs, or when the other side has gone).
  void send(uint32_t value);
  uint32_t receive(int timeoutMs = 20000);

  // Test side: SIGKILL and reap; wait for the exit code (-1 when killed).
  void kill();
  int wait();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1, in_ = -1;
};

}  // namespace vrntest

#endif  // VRN_TESTS_SEMAPHORES_FORKED_PROCESS_H_
