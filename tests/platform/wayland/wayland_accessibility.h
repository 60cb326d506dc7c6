// An accessibility bus for tests on the test's own headless sway: a session
// bus of its own with the AT-SPI bus launcher in it, both run as the
// clients' user (sway.h), so that the clients register with it as they
// would in a desktop session, and nothing outside the test sees it.
//
// When the suite runs as root, the clients run as another user, and a
// session bus lets only its own user in: this one is started with a
// configuration of the test's own that also lets root in, the rule the
// accessibility bus itself ships with (accessibility.conf: "Allow root to
// connect"), so that the script, run as root, finds the accessibility bus
// through the session bus's org.a11y.Bus as it would in a session. The
// configuration starts no services of its own (the launcher is ours).
#ifndef VRN_TESTS_PLATFORM_WAYLAND_WAYLAND_ACCESSIBILITY_H_
#define VRN_TESTS_PLATFORM_WAYLAND_WAYLAND_ACCESSIBILITY_H_

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/sway.h"

namespace vrntest {

class WaylandAccessibility {
 public:
  // Starts the session bus and the launcher and waits (up to 10 s) until
  // the accessibility bus answers; throws std::runtime_error when it does
  // not.
  explicit WaylandAccessibility(SwaySession& sway) {
    const std::string config = sway.tempPath("session-bus.conf");
    {
      std::ofstream out(config);
      out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
             "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
             "<busconfig>\n"
             "  <type>session</type>\n"
             "  <listen>unix:tmpdir=/tmp</listen>\n"
             "  <auth>EXTERNAL</auth>\n"
             "  <policy context=\"default\">\n"
             "    <allow user=\"root\"/>\n"
             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
             "    <allow eavesdrop=\"true\"/>\n"
             "    <allow own=\"*\"/>\n"
             "  </policy>\n"
             "</busconfig>\n";
    }
    const std::string file = sway.tempPath("session-bus");
    std::string launcher;
    for (const char* p :
         {"/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher"}) {
      if (access(p, X_OK) == 0) launcher = p;
    }
    if (launcher.empty()) throw std::runtime_error("at-spi-bus-launcher is not installed");
    sway.startClient({"dbus-run-session", "--config-file=" + config, "--", "sh", "-c",
                      "echo \"$DBUS_SESSION_BUS_ADDRESS\" > \"$0.part\" && mv \"$0.part\" \"$0\" "
                      "&& exec \"$1\" --launch-immediately",
                      file, launcher},
                     {}, sway.tempPath("session-bus.log"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (address_.empty() && std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(file);
      std::getline(in, address_);
      if (address_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (address_.empty()) throw std::runtime_error("no session bus came up");
    while (std::chrono::steady_clock::now() < deadline) {
      ProcessResult r =
          runProcess({"dbus-send", "--bus=" + address_, "--print-reply", "--dest=org.a11y.Bus",
                      "/org/a11y/bus", "org.a11y.Bus.GetAddress"},
                     "", 2000);
      if (r.exitCode == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("the accessibility bus launcher does not answer on " + address_);
  }

  // The settings with which a process finds this session, and through it
  // the accessibility bus (nothing names that bus itself: on Wayland there
  // is no display property, and GTK 4 takes an empty AT_SPI_BUS_ADDRESS for
  // an address).
  std::vector<std::string> env() const { return {"DBUS_SESSION_BUS_ADDRESS=" + address_}; }

 private:
  std::string address_;
};

}  // namespace vrntest

#endif  // VRN_TESTS_PLATFORM_WAYLAND_WAYLAND_ACCESSIBILITY_H_
