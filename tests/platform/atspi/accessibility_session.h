// An accessibility bus for tests, on the test's own X server: a session bus
// of its own (dbus-run-session) with the AT-SPI bus launcher in it, started
// as a client of the XServer, so that it ends with the server. Applications
// and scripts given env() register with it and find it; nothing outside the
// test sees it.
#ifndef VRN_TESTS_PLATFORM_ATSPI_ACCESSIBILITY_SESSION_H_
#define VRN_TESTS_PLATFORM_ATSPI_ACCESSIBILITY_SESSION_H_

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/xvfb.h"

namespace vrntest {

class AccessibilitySession {
 public:
  // Starts the session and waits (up to 10 s) until the launcher answers on
  // it; throws std::runtime_error when it does not.
  explicit AccessibilitySession(XServer& x) {
    const std::string file = x.tempPath("session-bus");
    const std::string launcher = launcherPath();
    if (launcher.empty()) throw std::runtime_error("at-spi-bus-launcher is not installed");
    x.startClient({"dbus-run-session", "--", "sh", "-c",
                   "echo \"$DBUS_SESSION_BUS_ADDRESS\" > \"$0.part\" && mv \"$0.part\" \"$0\" && "
                   "exec \"$1\" --launch-immediately",
                   file, launcher},
                  {"AT_SPI_BUS_ADDRESS="}, x.tempPath("session-bus.log"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (address_.empty() && std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(file);
      std::getline(in, address_);
      if (address_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (address_.empty()) throw std::runtime_error("no session bus came up");
    // The launcher owns org.a11y.Bus once the accessibility bus runs. The
    // bus daemon is asked whether the name has its owner yet: a call to the
    // name itself would have the daemon start a second launcher from its
    // service file, which then races ours for the name.
    while (std::chrono::steady_clock::now() < deadline) {
      ProcessResult owned = runProcess(
          {"dbus-send", "--bus=" + address_, "--print-reply", "--dest=org.freedesktop.DBus",
           "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus"},
          "", 2000);
      if (owned.exitCode == 0 && owned.out.find("boolean true") != std::string::npos) {
        ProcessResult r =
            runProcess({"dbus-send", "--bus=" + address_, "--print-reply", "--dest=org.a11y.Bus",
                        "/org/a11y/bus", "org.a11y.Bus.GetAddress"},
                       "", 2000);
        if (r.exitCode == 0) {
          const size_t open = r.out.find('"'), close = r.out.rfind('"');
          if (open != std::string::npos && close > open) {
            busAddress_ = r.out.substr(open + 1, close - open - 1);
          }
          return;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::string log;
    for (const std::string& line : readLines(x.tempPath("session-bus.log"))) log += line + "\n";
    throw std::runtime_error("the accessibility bus launcher does not answer on " + address_ +
                             "; it said:\n" + log);
  }

  // The settings with which a process finds this session and its bus.
  std::vector<std::string> env() const {
    return {"DBUS_SESSION_BUS_ADDRESS=" + address_, "AT_SPI_BUS_ADDRESS="};
  }
  const std::string& address() const { return address_; }
  // The settings for GTK 4, which takes an empty AT_SPI_BUS_ADDRESS for an
  // address and then registers nowhere: the accessibility bus named.
  std::vector<std::string> gtk4Env() const {
    return {"DBUS_SESSION_BUS_ADDRESS=" + address_, "AT_SPI_BUS_ADDRESS=" + busAddress_};
  }

  // The settings of a session without an accessibility bus: an address at
  // which nobody listens.
  static std::vector<std::string> noBus() {
    return {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/vrn-test-bus", "AT_SPI_BUS_ADDRESS="};
  }

 private:
  static std::string launcherPath() {
    for (const char* p :
         {"/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher"}) {
      if (access(p, X_OK) == 0) return p;
    }
    return "";
  }

  std::string address_;
  std::string busAddress_;  // the accessibility bus's, as the launcher tells it
};

}  // namespace vrntest

#endif  // VRN_TESTS_PLATFORM_ATSPI_ACCESSIBILITY_SESSION_H_
