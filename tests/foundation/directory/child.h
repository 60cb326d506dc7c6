// A second process for cross-process tests: this test binary started afresh
// (fork + exec, so it shares nothing with the test but the namespace of named
// objects) that plays one role of child.cpp. The test and the child talk in
// lines: the child reads its cues from standard input and writes its reports,
// each marked so that the test framework's own lines are told apart.
#ifndef VRN_TESTS_DIRECTORY_CHILD_H_
#define VRN_TESTS_DIRECTORY_CHILD_H_

#include <sys/types.h>

#include <string>

#include "support/self_process.h"

namespace vrntest {

class Child {
 public:
  // Starts the role with one argument (a segment name, mostly).
  Child(const std::string& role, const std::string& argument);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Sends one cue line.
  void say(const std::string& line);
  // The next report; throws when none comes within the time.
  std::string report(int timeoutMs = 20000);
  // Closes the child's input (its cue to finish) and returns its exit status
  // (-1 when a signal ended it).
  int finish();

 private:
  SelfProcess process_;
};

}  // namespace vrntest

#endif  // VRN_TESTS_DIRECTORY_CHILD_H_
