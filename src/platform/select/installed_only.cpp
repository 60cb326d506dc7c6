// The window-system choice of a program that links no backend of its own
// choosing: it works only on a desktop it installs itself (the tests of the
// layers above the window system, which build sim desktops in code). Without
// one there is no window system, as on a machine without PM, and one line on
// standard error says so.
#include <cstdio>
#include <memory>

#include "platform/pm/backend.h"

namespace os2::pm {

std::shared_ptr<WindowSystem> defaultWindowSystem() {
  static const bool said = [] {
    std::fprintf(stderr, "vrnuser: this program opens no window system of its own; none\n");
    return true;
  }();
  (void)said;
  return nullptr;
}

}  // namespace os2::pm
