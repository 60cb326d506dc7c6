// A second process for cross-process tests: this test binary started afresh
// (fork + exec, so it shares nothing with the test but what its environment
// names) that runs one test of its own, selected by a gtest filter, and talks
// to the test in lines over its standard input and output. The child marks
// its own lines with kMark, so that the test framework's lines are passed over.
//
// Ownership: the object owns the child and both pipe ends; destroying it
// kills and reaps a child that is still running. One thread at a time.
#ifndef VRN_TESTS_SUPPORT_SELF_PROCESS_H_
#define VRN_TESTS_SUPPORT_SELF_PROCESS_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace vrntest {

class SelfProcess {
 public:
  static constexpr const char* kMark = "@@ ";

  // This process's environment, for a child's to be made from.
  static std::vector<std::string> environment();
  // A line the child sends the test (it writes kMark first, then flushes).
  static void markedLine(const std::string& text);

  // Starts the test `testName` ("Suite.Name") of this binary with `env` as
  // its whole environment.
  SelfProcess(const std::string& testName, const std::vector<std::string>& env);
  ~SelfProcess();
  SelfProcess(const SelfProcess&) = delete;
  SelfProcess& operator=(const SelfProcess&) = delete;

  // Sends one line; throws when the child is gone.
  void send(const std::string& line);
  // The next marked line, without its mark; throws when none comes within
  // the time, or the child ended.
  std::string receive(int timeoutMs);
  // Closes the child's input, waits for it and returns its exit status (-1
  // when a signal ended it).
  int finish();
  // Ends the child with SIGKILL and reaps it.
  void kill();
  // Waits for a child that was told to end.
  void reap();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buffered_;
};

}  // namespace vrntest

#endif  // VRN_TESTS_SUPPORT_SELF_PROCESS_H_
