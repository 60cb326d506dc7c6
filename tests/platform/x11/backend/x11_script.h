// Guidance scripts run as a user runs them on a real display: by the plain
// `regina` binary, with DISPLAY naming the test's own server and a UTF-8
// locale, loading the built library by its path.
#ifndef VRN_TESTS_PLATFORM_X11_X11_SCRIPT_H_
#define VRN_TESTS_PLATFORM_X11_X11_SCRIPT_H_

#include <string>
#include <vector>

#include "support/process.h"
#include "support/xvfb.h"

namespace vrntest {

// The command line that runs `body` after the lines that register and load
// the package; "@LIB@" in it stands for the library's path. `env` adds
// "NAME=value" settings.
inline std::vector<std::string> x11ScriptCommand(const XServer& x, const std::string& body,
                                                 const std::vector<std::string>& env = {}) {
  std::string text =
      "call RxFuncAdd 'VORNA_LOAD_FUNCS', '@LIB@', 'VORNA_LOAD_FUNCS'\n"
      "call VORNA_LOAD_FUNCS\n" +
      body;
  const std::string lib = VRN_TEST_LIBRARY;
  for (size_t p; (p = text.find("@LIB@")) != std::string::npos;) text.replace(p, 5, lib);
  const std::string path = writeTempFile("x11.rexx", text);
  std::vector<std::string> argv{"env", "DISPLAY=" + x.display(), "LC_ALL=C.UTF-8",
                                "VRN_MESSAGEBOX=cancel"};
  if (const std::string preload = VRN_TEST_PRELOAD; !preload.empty()) {
    argv.push_back("LD_PRELOAD=" + preload);
  }
  argv.insert(argv.end(), env.begin(), env.end());
  argv.push_back("regina");
  argv.push_back(path);
  return argv;
}

// Runs that command and waits for it; `interrupt` sends a Ctrl-C on the way.
inline ProcessResult runX11Script(const XServer& x, const std::string& body,
                                  const std::vector<std::string>& env = {}, int timeoutMs = 60000,
                                  const Interrupt* interrupt = nullptr) {
  return runProcess(x11ScriptCommand(x, body, env), "", timeoutMs, interrupt);
}

}  // namespace vrntest

#endif  // VRN_TESTS_PLATFORM_X11_X11_SCRIPT_H_
