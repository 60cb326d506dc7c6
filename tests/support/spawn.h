// Processes that tests start and end: servers, compositors and their clients.
//
// spawn() starts a program in a process group of its own that gets SIGKILL
// when the starting thread ends (so a crashed test program leaves nothing
// behind); terminate() ends such processes with everything in their groups,
// SIGTERM first and SIGKILL after a grace. A process may be started as
// another user (uid/gid), the way tests run as root start what refuses to
// run as root.
//
// Thread safety: none; one test thread starts and ends its processes.
#ifndef VRN_TESTS_SUPPORT_SPAWN_H_
#define VRN_TESTS_SUPPORT_SPAWN_H_

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace vrntest {

// A process to start: everything it needs is prepared before the fork, so
// the child only calls what is safe between fork and exec in a process that
// may have threads.
struct Spawn {
  std::vector<std::string> argv;
  std::vector<std::string> env;        // "NAME=value", replacing what is inherited
  std::string output;                  // file for stdout and stderr, "" = /dev/null
  int passFd = -1;                     // handed to the child as descriptor 3
  bool clearEnv = false;               // start from `env` alone, inheriting nothing
  uid_t uid = static_cast<uid_t>(-1);  // run as this user (and gid), -1: as we are
  gid_t gid = static_cast<gid_t>(-1);
  int outputFd = -1;           // stdout and stderr to this descriptor instead of `output`
  bool discardStderr = false;  // stderr to /dev/null, whatever stdout is given
};

// Starts the process; throws std::runtime_error when it cannot.
pid_t spawn(const Spawn& s);

// Whether `pid` (a child) has ended; reaps it then.
bool reaped(pid_t pid, int* status = nullptr);

// Ends the children in `pids` and everything in their process groups:
// SIGTERM, a grace for all of them together, then SIGKILL; reaps them all.
void terminate(const std::vector<pid_t>& pids);

// The clients a private desktop of the tests started: waited for one by
// one, and ended together with everything they started, also what is left
// in the groups of those that ended before.
class ClientGroup {
 public:
  ClientGroup() = default;
  ~ClientGroup() { endAll(); }
  ClientGroup(const ClientGroup&) = delete;
  ClientGroup& operator=(const ClientGroup&) = delete;

  // Takes a started client (spawn's pid) into the group; returns it.
  pid_t add(pid_t pid);
  // Waits up to timeoutMs for a client to end; its exit status, -1 when it
  // was killed by a signal, -2 on time-out (the client then still runs).
  int wait(pid_t pid, int timeoutMs);
  // Ends every client and the groups of those already ended.
  void endAll();

 private:
  std::vector<pid_t> running_;
  std::vector<pid_t> endedGroups_;
};

// Milliseconds until `deadline`, 0 when it has passed.
int msLeft(std::chrono::steady_clock::time_point deadline);
void sleepMs(int ms);

std::string readFile(const std::string& path);
// The end of a log, for a failure report.
std::string logTail(const std::string& path);

}  // namespace vrntest

#endif  // VRN_TESTS_SUPPORT_SPAWN_H_
