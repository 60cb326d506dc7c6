// A private Wayland desktop for tests: a headless sway of the test's own
// (WLR_BACKENDS=headless, no input devices, the pixman renderer), with its
// own 0700 XDG_RUNTIME_DIR and HOME in a temporary directory, so its socket
// is unique and parallel tests never meet; and clients started on it.
//
// Sway refuses to run as root: a test run as root runs the compositor and
// its clients as an unprivileged user (uid 65534), and reaches them through
// the socket's absolute path (WAYLAND_DISPLAY may name one), keeping its own
// XDG_RUNTIME_DIR, where the library keeps the user's objects.
//
// Everything started here ends with the SwaySession object, clients first,
// also when a test fails half-way (see spawn.h).
//
// Thread safety: none; one test thread uses a SwaySession.
#ifndef VRN_TESTS_SUPPORT_SWAY_H_
#define VRN_TESTS_SUPPORT_SWAY_H_

#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/spawn.h"

namespace vrntest {

class SwaySession {
 public:
  // Starts sway with one output of `width` x `height` and waits until it
  // answers on its IPC socket; throws std::runtime_error saying why when it
  // cannot (nothing started is left running).
  explicit SwaySession(int width = 1024, int height = 768);
  ~SwaySession();
  SwaySession(const SwaySession&) = delete;
  SwaySession& operator=(const SwaySession&) = delete;

  // The compositor's socket (absolute path) and its IPC socket.
  const std::string& socket() const { return socket_; }
  const std::string& ipcSocket() const { return ipc_; }
  // What a process of the test needs to find this desktop: WAYLAND_DISPLAY
  // and SWAYSOCK, with DISPLAY emptied so that nothing reaches an X server.
  std::vector<std::string> env() const;
  // The user the compositor and its clients run as.
  uid_t clientUid() const { return uid_; }

  // A path in a directory the clients may write, removed with the session.
  std::string tempPath(const std::string& name) const;

  // Starts a client of the desktop (argv[0] on PATH) as the clients' user,
  // with `env` ("NAME=value") added; its output goes to `logFile` (else
  // /dev/null). Killed with the session unless it has ended before.
  pid_t startClient(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                    const std::string& logFile = "");
  // Waits up to timeoutMs for a client to end; its exit status, -1 when it
  // was killed by a signal, -2 on time-out.
  int waitClient(pid_t pid, int timeoutMs);

  // sway's tree (GET_TREE), null when it does not answer.
  nlohmann::json tree() const;
  // Waits up to timeoutMs until a window titled exactly `title` is in the
  // tree; its node, null on time-out.
  nlohmann::json waitForWindow(const std::string& title, int timeoutMs = 10000) const;
  // Every window of the tree, in the tree's order.
  static std::vector<nlohmann::json> windowsOf(const nlohmann::json& tree);

 private:
  void stopAll();

  std::string dir_, run_, home_, files_;
  std::string socket_, ipc_;
  uid_t uid_;
  gid_t gid_;
  pid_t compositor_ = -1;
  ClientGroup clients_;
};

}  // namespace vrntest

#endif  // VRN_TESTS_SUPPORT_SWAY_H_
