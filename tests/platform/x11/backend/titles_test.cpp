// What a window's title is on X, as the selection matches it: the title atom
// of our own frames, WM_NAME in Latin-1, also where _NET_WM_NAME is there but
// empty or no UTF-8 text, minimised windows left out, and the topmost of two
// equal titles winning. With no window manager and under openbox.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/x11/backend/fixture/fixture.h"
#include "platform/x11/backend/x11_script.h"

namespace vrntest {
namespace {

// What the script said, without the player's trace lines.
std::string said(const ProcessResult& r) {
  std::string out;
  for (size_t at = 0; at < r.out.size();) {
    size_t end = r.out.find('\n', at);
    if (end == std::string::npos) end = r.out.size();
    std::string line = r.out.substr(at, end - at);
    if (line.rfind("built msg", 0) != 0) out += line + "\n";
    at = end + 1;
  }
  return out;
}

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
  xcb_atom_t a = r->atom;
  free(r);
  return a;
}

// Minimises `w` as a user would: through the window manager when there is
// one (ICCCM's WM_CHANGE_STATE), else by unmapping it and marking it hidden.
void minimise(const XServer& x, xcb_window_t w) {
  xcb_connection_t* c = xcb_connect(x.display().c_str(), nullptr);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  if (x.manager() == XServer::Manager::Openbox) {
    xcb_client_message_event_t m{};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = w;
    m.type = intern(c, "WM_CHANGE_STATE");
    m.data.data32[0] = 3;  // IconicState
    xcb_send_event(c, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&m));
  } else {
    const xcb_atom_t hidden = intern(c, "_NET_WM_STATE_HIDDEN");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, intern(c, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32,
                        1, &hidden);
  }
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // a round trip
  xcb_disconnect(c);
}

class TitlesTest : public testing::TestWithParam<XServer::Manager> {};

TEST_P(TitlesTest, TheSelectionMatchesTitlesAsTheWindowsGiveThem) {
  XServer x(GetParam());
  auto start = [&](const std::vector<std::string>& args, const std::string& name) {
    std::vector<std::string> argv{kFixtureProgram};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string log = x.tempPath(name + ".log");
    x.startClient(argv, {}, log);
    EXPECT_NE(waitForLine(log, "ready"), "") << name;
    return log;
  };
  start({"--title", "Report", "--title-atom", "Details"}, "atom");
  start({"--title", "Report", "--title-atom", "#12"}, "integerAtom");
  start({"--title",
         "Gr\xC3\xBC\xC3\x9F"
         "e",
         "--no-net-wm-name"},
        "latin1");
  const std::string lower = start({"--title", "Twin"}, "lowerTwin");
  ASSERT_NE(x.waitForWindow("Twin"), 0u);
  const std::string upper = start({"--title", "Twin"}, "upperTwin");
  const std::string hiddenLog = start({"--title", "Minimised"}, "hidden");
  const uint32_t hidden = fixtureWindows(hiddenLog)["top"];
  ASSERT_NE(x.waitForWindow("Minimised"), 0u);
  minimise(x, hidden);

  const size_t upperBefore = readLines(upper).size(), lowerBefore = readLines(lower).size();
  ProcessResult r = runX11Script(x,
                                 "say VORNA_SELECT_WINDOW('Report - Details', 3000)\n"
                                 "say VORNA_SELECT_WINDOW('Report')\n"
                                 "say VORNA_SELECT_WINDOW('Gr\xC3\xBC\xC3\x9F"
                                 "e')\n"
                                 "say VORNA_SELECT_WINDOW('Minimised', 600)\n"
                                 "say VORNA_SELECT_WINDOW('Twin')\n"
                                 "exit 0\n");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // The integer atom adds nothing, so that window is "Report"; the title in
  // WM_NAME is Latin-1 and matches its UTF-8 spelling.
  EXPECT_EQ(said(r), "0\n0\n0\n1\n0\n");
  // The twin mapped last lies on top: it is the one selected and focused.
  auto focusedSince = [](const std::string& log, size_t from) {
    std::vector<std::string> lines = readLines(log);
    for (size_t i = from; i < lines.size(); ++i) {
      if (lines[i].rfind("focus in window=top", 0) == 0) return true;
    }
    return false;
  };
  bool upperFocused = false;
  for (int waited = 0; waited < 3000 && !(upperFocused = focusedSince(upper, upperBefore));
       waited += 20) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(upperFocused);
  EXPECT_FALSE(focusedSince(lower, lowerBefore));
}

TEST_P(TitlesTest, ANetWmNameThatIsEmptyOrNoUtf8TextGivesWayToWmName) {
  XServer x(GetParam());
  xcb_connection_t* c = xcb_connect(x.display().c_str(), nullptr);
  ASSERT_EQ(xcb_connection_has_error(c), 0);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_atom_t netWmName = intern(c, "_NET_WM_NAME"), utf8 = intern(c, "UTF8_STRING");
  struct Window {
    const char* wmName;  // Latin-1
    xcb_atom_t netType;
    uint8_t netFormat;
    std::string netName;
  };
  const Window windows[] = {
      {"Fallback empty", utf8, 8, ""},
      {"Fallback string", XCB_ATOM_STRING, 8, "Wrong type"},
      {"Fallback format", utf8, 16, "Wrong format"},
      {"Wrong old name", utf8, 8, "Right n\xC3\xA4me"},
  };
  int16_t at = 0;
  for (const Window& w : windows) {
    const xcb_window_t id = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, id, screen->root, at, at, 200, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    at = static_cast<int16_t>(at + 30);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        std::strlen(w.wmName), w.wmName);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, netWmName, w.netType, w.netFormat,
                        w.netName.size() / (w.netFormat / 8), w.netName.data());
    xcb_map_window(c, id);
  }
  xcb_flush(c);
  ProcessResult r = runX11Script(x,
                                 "say VORNA_SELECT_WINDOW('Fallback empty', 3000)\n"
                                 "say VORNA_SELECT_WINDOW('Fallback string', 3000)\n"
                                 "say VORNA_SELECT_WINDOW('Fallback format', 3000)\n"
                                 "say VORNA_SELECT_WINDOW('Right n\xC3\xA4me', 3000)\n"
                                 "say VORNA_SELECT_WINDOW('Wrong*')\n"
                                 "exit 0\n");
  xcb_disconnect(c);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(said(r), "0\n0\n0\n0\n1\n");
}

INSTANTIATE_TEST_SUITE_P(Display, TitlesTest,
                         testing::Values(XServer::Manager::None, XServer::Manager::Openbox),
                         [](const auto& info) { return managerName(info.param); });

}  // namespace
}  // namespace vrntest
