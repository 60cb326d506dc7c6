// Guidance scripts run as a user runs them on a real display: by the plain
// `regina` binary, with DISPLAY naming the test's own server and a UTF-8
// locale, loading the built library by its path.
#ifndef VRN_TESTS_PLATFORM_X11_X11_SCRIPT_H_
#define VRN_TESTS_PLATFORM_X11_X11_SCRIPT_H_

#include <string>
#include <vector>

#include "support/process.h"
#include "support/rexx_inprocess.h"
#include "support/xvfb.h"

namespace vrntest {

// The command line that runs `body` after the lines that register and load
// the package; "@LIB@" in it stands for the library's path. `env` adds
// "NAME=value" settings.
inline std::vector<std::string> x11ScriptCommand(const XServer& x, const std::string& body,
                                                 const std::vector<std::string>& env = {}) {
  std::vector<std::string> settings{"DISPLAY=" + x.display(), "LC_ALL=C.UTF-8",
                                    "VRN_MESSAGEBOX=cancel"};
  settings.insert(settings.end(), env.begin(), env.end());
  return rexxCommand(kLoadPackage + body, settings);
}

// Runs that command and waits for it; `interrupt` sends a Ctrl-C on the way.
inline ProcessResult runX11Script(const XServer& x, const std::string& body,
                                  const std::vector<std::string>& env = {}, int timeoutMs = 60000,
                                  const Interrupt* interrupt = nullptr) {
  return runProcess(x11ScriptCommand(x, body, env), "", timeoutMs, interrupt);
}

}  // namespace vrntest

#endif  // VRN_TESTS_PLATFORM_X11_X11_SCRIPT_H_
