// A second process for cross-process tests: this test binary started afresh
// (fork + exec, so it shares nothing with the test but the namespace) that
// runs one command per line from its standard input and answers each with one
// line. Commands work on the base services:
//   createmutex | createevent P | openmutex H | openevent H | request H T |
//   release H | closemutex H | post H | wait H T | closeevent H |
//   alloc NAME SIZE BYTE | get NAME | free NAME | area | areaset V |
//   lock T | unlock | exit
// Answers are numbers separated by blanks, the OS/2 code first.
#ifndef VRN_TESTS_PLATFORM_BASE_PEER_H_
#define VRN_TESTS_PLATFORM_BASE_PEER_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/self_process.h"

namespace vrntest {

class Peer {
 public:
  // `ns`, when given, is the peer's namespace instead of this process's.
  explicit Peer(const std::string& ns = "");
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // Sends a command and returns its answer split into numbers.
  std::vector<long> ask(const std::string& command);
  // Sends a command without waiting; answer() collects the answer later.
  void send(const std::string& command);
  std::vector<long> answer(int timeoutMs = 20000);
  // Ends the peer with SIGKILL and reaps it.
  void kill();
  // Asks the peer to exit and reaps it.
  void exit();
  pid_t pid() const { return process_.pid(); }

 private:
  SelfProcess process_;
};

}  // namespace vrntest

#endif  // VRN_TESTS_PLATFORM_BASE_PEER_H_
