// A private X display for tests: an Xvfb server of the test's own, started
// with -displayfd (never a fixed display number, never the user's desktop),
// optionally with a window manager, and clients started on it.
//
// Everything started here ends with the XServer object (clients first, then
// the window manager, then the server), also when a test fails half-way:
// each process leads a process group of its own, which is sent SIGTERM and,
// after a grace, SIGKILL, so what a client started itself ends with it. The
// processes also get SIGKILL when the thread that started them ends, so a
// test program that crashes leaves no server behind.
//
// Thread safety: none; one test thread uses an XServer.
#ifndef VRN_TESTS_SUPPORT_XVFB_H_
#define VRN_TESTS_SUPPORT_XVFB_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/spawn.h"

namespace vrntest {

class XServer {
 public:
  // No window manager, or one of the common ones. Openbox, xfwm4 and icewm
  // reparent clients into ordinary frames; fluxbox and icewm put theirs (and
  // their panels) on the root as override-redirect windows.
  enum class Manager { None, Openbox, Fluxbox, Icewm, Xfwm4 };

  // Starts Xvfb (screen `width` x `height` x 24) and, with a manager, the
  // window manager, waiting until it has taken over the screen (its EWMH
  // check window is there and it manages a probe window). When either cannot be started, throws
  // std::runtime_error saying why (gtest reports it as a failure of the
  // calling test and ends the test); nothing started is left running.
  explicit XServer(Manager manager = Manager::None, int width = 1024, int height = 768);
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // ":N", for DISPLAY.
  const std::string& display() const { return display_; }
  Manager manager() const { return manager_; }
  pid_t serverPid() const { return server_; }
  pid_t managerPid() const { return wm_; }

  // A path in a temporary directory of this server's own, removed with it:
  // for client logs.
  std::string tempPath(const std::string& name) const;

  // Starts a client on this display (argv[0] searched on PATH), with
  // DISPLAY set and `env` ("NAME=value") added; its output goes to
  // `logFile` when given, else to /dev/null. Returns its pid; the client is
  // killed with the server unless it has ended or been waited for before.
  pid_t startClient(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                    const std::string& logFile = "");
  // Waits up to timeoutMs for a client to end; its exit status, -1 when it
  // was killed by a signal, -2 on time-out (the client then still runs).
  int waitClient(pid_t pid, int timeoutMs);

  // Waits up to timeoutMs until a viewable top-level window (a client
  // window, resolved through window-manager frames) titled exactly `title`
  // exists; returns its X window id, 0 on time-out.
  unsigned waitForWindow(const std::string& title, int timeoutMs = 10000);

  // Sends WM_DELETE_WINDOW to `window`, as a window manager does when the
  // user closes it.
  void closeWindow(unsigned window) const;

 private:
  void stopAll();

  Manager manager_;
  std::string display_;
  std::string dir_;
  pid_t server_ = -1;
  pid_t wm_ = -1;
  ClientGroup clients_;
};

// Every value of XServer::Manager, no manager first: for tests that must hold
// under each of them.
inline constexpr XServer::Manager kAllManagers[] = {
    XServer::Manager::None, XServer::Manager::Openbox, XServer::Manager::Fluxbox,
    XServer::Manager::Icewm, XServer::Manager::Xfwm4};

// A name for a test case run under `m`: "NoWindowManager", "Openbox", ...
std::string managerName(XServer::Manager m);

// Waits up to timeoutMs until the file at `path` (a client's log) holds a
// complete line containing `text`; returns the first such line, "" on
// time-out.
std::string waitForLine(const std::string& path, const std::string& text, int timeoutMs = 10000);

// The complete lines of the file at `path` now (none when it does not exist).
std::vector<std::string> readLines(const std::string& path);

}  // namespace vrntest

#endif  // VRN_TESTS_SUPPORT_XVFB_H_
