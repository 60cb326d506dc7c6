// Guidance scripts run as a user runs them in a Wayland session: by the
// plain `regina` binary, with WAYLAND_DISPLAY and SWAYSOCK naming the test's
// own compositor, no DISPLAY, a UTF-8 locale, loading the built library by
// its path.
#ifndef VRN_TESTS_PLATFORM_WAYLAND_WAYLAND_SCRIPT_H_
#define VRN_TESTS_PLATFORM_WAYLAND_WAYLAND_SCRIPT_H_

#include <string>
#include <vector>

#include "support/process.h"
#include "support/rexx_inprocess.h"
#include "support/sway.h"

namespace vrntest {

// Runs `body` after the lines that register and load the package; "@LIB@"
// in it stands for the library's path. `env` adds "NAME=value" settings.
inline ProcessResult runWaylandScript(const SwaySession& sway, const std::string& body,
                                      const std::vector<std::string>& env = {},
                                      int timeoutMs = 60000) {
  std::vector<std::string> settings{"-u",
                                    "DISPLAY",
                                    "-u",
                                    "VRN_WINDOW_SYSTEM",
                                    "WAYLAND_DISPLAY=" + sway.socket(),
                                    "SWAYSOCK=" + sway.ipcSocket(),
                                    "LC_ALL=C.UTF-8",
                                    "VRN_MESSAGEBOX=cancel"};
  settings.insert(settings.end(), env.begin(), env.end());
  return runProcess(rexxCommand(kLoadPackage + body, settings), "", timeoutMs);
}

}  // namespace vrntest

#endif  // VRN_TESTS_PLATFORM_WAYLAND_WAYLAND_SCRIPT_H_
