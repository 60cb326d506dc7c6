// Which window system a script gets in a Wayland session: the compositor
// without being named, a named one that is not there, and X11 (XWayland's
// place) when the compositor cannot serve, saying so under VRN_DEBUG.
#include <gtest/gtest.h>

#include <string>

#include "platform/wayland/wayland_script.h"
#include "support/sway.h"
#if VRN_WITH_X11
#include "support/xvfb.h"
#endif

namespace vrntest {
namespace {

// The trailing * lets one script find both 'Editor - notes' under sway and 'Editor - x' under X11.
// It exits 0 whatever the calls answer, so the tests must compare the printed codes.
constexpr const char* kSelect =
    "say 'select' VORNA_SELECT_WINDOW('Editor*')\n"
    "say 'focus' VORNA_SET_FOCUS()\n"
    "exit 0\n";

TEST(WaylandSelection, TheCompositorServesWithoutBeingNamedAndTheWindowGetsTheFocus) {
  SwaySession sway;
  sway.startClient({"foot", "-T", "Editor - notes", "cat"});
  // Sway focuses a new window, so when this one appears last the script has to take the focus away
  // from it.
  sway.startClient({"foot", "-T", "other", "cat"});
  ASSERT_TRUE(sway.waitForWindow("Editor - notes").is_object());
  ASSERT_TRUE(sway.waitForWindow("other").is_object());
  ProcessResult r = runWaylandScript(sway, kSelect);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "select 0\nfocus 0\n") << r.err;
  EXPECT_EQ(sway.waitForWindow("Editor - notes")["focused"], true);
}

TEST(WaylandSelection, ANamedCompositorThatIsNotThereSaysWhy) {
  SwaySession sway;
  // The session's sway is running, but the display named here is a path where nothing listens, so
  // connecting fails.
  ProcessResult r = runWaylandScript(
      sway, kSelect, {"VRN_WINDOW_SYSTEM=wayland", "WAYLAND_DISPLAY=/nonexistent/wl"});
  EXPECT_NE(r.err.find("vrnuser: VRN_WINDOW_SYSTEM=wayland: cannot connect to the Wayland display "
                       "/nonexistent/wl"),
            std::string::npos)
      << r.err;
  // Naming the window system rules out the fallback to X11: both calls fail with codes of their
  // own, and the script still runs to its end.
  EXPECT_EQ(r.out, "select 30\nfocus 10\n") << r.err;
  EXPECT_EQ(r.err.find("Error: Presentation Manager Error"), std::string::npos) << r.err;
}

#if VRN_WITH_X11
TEST(WaylandSelection, WithoutAUsableCompositorX11ServesAndDiagnosticsSaySo) {
  SwaySession sway;
  XServer x;
  x.startClient({"xmessage", "-title", "Editor - x", "text"});
  ASSERT_NE(x.waitForWindow("Editor - x"), 0u);
  // VRN_WINDOW_SYSTEM is not set here, so the same failed connection leads on to the X server and
  // both calls answer 0.
  ProcessResult r = runWaylandScript(
      sway, kSelect, {"WAYLAND_DISPLAY=/nonexistent/wl", "DISPLAY=" + x.display(), "VRN_DEBUG=1"});
  EXPECT_EQ(r.out, "select 0\nfocus 0\n") << r.err;
  EXPECT_NE(r.err.find("vrnuser: Wayland: cannot connect to the Wayland display /nonexistent/wl"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("using X11 on DISPLAY (XWayland"), std::string::npos) << r.err;
}
#endif

}  // namespace
}  // namespace vrntest
