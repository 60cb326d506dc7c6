// The package on a real display, against an X client of the tests' own whose
// windows carry control IDs and which reports every input event it gets:
// control lookup, pointer and click points in PM coordinates, buttons, keys
// with modifiers, the pace of played messages by the server's clock, nothing
// left pressed (also after a killed player), and other clients destroying
// windows while a script walks them. Each case runs with no window manager
// and under openbox.
#include <gtest/gtest.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/backend/fixture/fixture.h"
#include "platform/x11/backend/x11_script.h"

namespace vrntest {
namespace {

// "key press keycode=38 keysym=0x61 state=0x0 time=1 window=e1" -> fields;
// the first two words are "kind" and "what".
std::map<std::string, std::string> fields(const std::string& line) {
  std::map<std::string, std::string> f;
  std::istringstream in(line);
  std::string word;
  int n = 0;
  while (in >> word) {
    const size_t eq = word.find('=');
    if (eq == std::string::npos) {
      f[n++ == 0 ? "kind" : "what"] = word;
    } else {
      f[word.substr(0, eq)] = word.substr(eq + 1);
    }
  }
  return f;
}

unsigned long number(const std::string& s) { return std::strtoul(s.c_str(), nullptr, 0); }

// The fixture's input lines of one kind ("key", "button") since `from`.
std::vector<std::map<std::string, std::string>> events(const std::string& log,
                                                       const std::string& kind, size_t from = 0) {
  std::vector<std::map<std::string, std::string>> out;
  std::vector<std::string> lines = readLines(log);
  for (size_t i = from; i < lines.size(); ++i) {
    auto f = fields(lines[i]);
    if (f["kind"] == kind) out.push_back(f);
  }
  return out;
}

// What the script said, without the player's trace lines.
std::string said(const ProcessResult& r) {
  std::string out;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("built msg", 0) != 0) out += line + "\n";
  }
  return out;
}

// A connection of the test's own, to look at the server's state.
struct Peek {
  explicit Peek(const XServer& x) : c(xcb_connect(x.display().c_str(), nullptr)) {}
  ~Peek() { xcb_disconnect(c); }
  // What is held down now: "key 38 button 1 ...", empty when nothing is.
  std::string down() {
    std::string what;
    xcb_query_keymap_reply_t* k = xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr);
    for (int code = 0; code < 256; ++code) {
      if (k->keys[code / 8] & (1 << (code % 8))) what += "key " + std::to_string(code) + " ";
    }
    free(k);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_query_pointer_reply_t* p = xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr);
    for (int b = 1; b <= 3; ++b) {
      if (p->mask & (XCB_BUTTON_MASK_1 << (b - 1))) what += "button " + std::to_string(b) + " ";
    }
    free(p);
    return what;
  }
  // The pointer, and where window `w`'s origin lies, in root coordinates.
  std::pair<int, int> pointer() {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_query_pointer_reply_t* p = xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr);
    std::pair<int, int> at{p->root_x, p->root_y};
    free(p);
    return at;
  }
  std::pair<int, int> origin(xcb_window_t w) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto* t =
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, root, 0, 0), nullptr);
    std::pair<int, int> at{t->dst_x, t->dst_y};
    free(t);
    return at;
  }
  xcb_connection_t* c;
};

class BackendTest : public testing::TestWithParam<XServer::Manager> {
 protected:
  void SetUp() override {
    x_ = std::make_unique<XServer>(GetParam());
    log_ = x_->tempPath("fixture.log");
    // Two entry fields of ID 101 in two panels, a third one hidden, a hidden
    // panel whose child has ID 101 too, and a button of 200 x 100.
    fixture_ = x_->startClient(
        {kFixtureProgram, "--title",
         "Fixture",       "--geometry",
         "400x300+50+60",                                                               //
         "--child",       "name=panelA,id=200,geometry=300x100+10+10",                  //
         "--child",       "name=e1,parent=panelA,id=101,geometry=80x24+10+10",          //
         "--child",       "name=panelB,id=201,geometry=300x60+10+120",                  //
         "--child",       "name=e3,parent=panelB,id=101,geometry=80x24+100+10,hidden",  //
         "--child",       "name=e2,parent=panelB,id=101,geometry=80x24+10+10",          //
         "--child",       "name=hiddenPanel,id=202,geometry=60x60+320+10,hidden",       //
         "--child",       "name=e4,parent=hiddenPanel,id=101,geometry=40x20+0+0",       //
         "--child",       "name=btn,id=300,geometry=200x100+150+190"},
        {"LC_ALL=C.UTF-8"}, log_);
    ASSERT_NE(waitForLine(log_, "ready"), "");
    ASSERT_NE(x_->waitForWindow("Fixture"), 0u);
    windows_ = fixtureWindows(log_);
  }

  // Runs the script with the fixture selected and focused.
  ProcessResult run(const std::string& body) {
    return runX11Script(*x_,
                        "if VORNA_SELECT_WINDOW('Fixture', 5000) <> 0 then exit 1\n"
                        "call VORNA_SET_FOCUS\n" +
                            body + "exit 0\n");
  }

  std::unique_ptr<XServer> x_;
  std::string log_;
  pid_t fixture_ = -1;
  std::map<std::string, uint32_t> windows_;
};

TEST_P(BackendTest, ControlsAreFoundByIdAndOccurrenceAndClickedAtTheirCentre) {
  // Each spec clicked at its centre, and the window the fixture saw it in;
  // "-" for a spec that names no visible window (result 1, no click).
  const std::vector<std::pair<std::string, std::string>> cases = {
      // Siblings made later lie higher in X's stacking order, so the walk
      // meets panelB (e2, then the hidden e3) before panelA (e1).
      {"101", "e2"},     {"101:2", "e1"}, {"101:3", "-"},  // e3 and e4 are hidden
      {"200", "panelA"}, {"202", "-"},    {"300", "btn"},
      {"0", "panelB"},  // the top-level itself: its centre lies on panelB
      {"0:2", "-"},      {"70000", "-"},
  };
  std::string body;
  for (const auto& [spec, name] : cases) {
    body += "say '" + spec + "' VORNA_MOUSE('" + spec + "', 'CLICK1')\n";
  }
  const size_t before = readLines(log_).size();
  ProcessResult r = run(body);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

  std::vector<std::map<std::string, std::string>> presses;
  for (auto& e : events(log_, "button", before)) {
    if (e["what"] == "press") presses.push_back(e);
  }
  size_t next = 0;
  for (const auto& [spec, name] : cases) {
    SCOPED_TRACE(spec);
    const bool found = name != "-";
    EXPECT_NE(said(r).find(spec + " " + (found ? "0" : "1") + "\n"), std::string::npos) << r.out;
    if (!found) continue;
    ASSERT_LT(next, presses.size());
    EXPECT_EQ(presses[next]["window"], name);
    ++next;
  }
  EXPECT_EQ(next, presses.size());
  // The centre of e2 (80 x 24): PM point (40, 12), X row 24 - 1 - 12.
  EXPECT_EQ(presses[0]["x"], "40");
  EXPECT_EQ(presses[0]["y"], "11");
}

TEST_P(BackendTest, ClickPointsAreInPmCoordinatesAndButtonTwoIsTheRightButton) {
  const size_t before = readLines(log_).size();
  ProcessResult r =
      run("say VORNA_MOUSE('300', 'CLICK1', 10, -25)\n"  // PM (10, 25) of 200 x 100
          "say VORNA_MOUSE('300', 'CLICK2', 0, 0)\n"     // the lower left pixel
          "say VORNA_MOUSE('300', 'DBLCLICK1', 199, 99)\n");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(said(r), "0\n0\n0\n");
  std::vector<std::string> seen;
  for (auto& e : events(log_, "button", before)) {
    seen.push_back(e["what"] + " " + e["button"] + " " + e["x"] + "," + e["y"] + " " + e["window"]);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"press 1 10,74 btn", "release 1 10,74 btn",  //
                                            "press 3 0,99 btn", "release 3 0,99 btn",    //
                                            "press 1 199,0 btn", "release 1 199,0 btn",  //
                                            "press 1 199,0 btn", "release 1 199,0 btn"}));
  Peek peek(*x_);
  EXPECT_EQ(peek.down(), "");
}

TEST_P(BackendTest, SetFocusPutsThePointerOnTheControlsCentreAndTheFocusInIt) {
  ProcessResult r = run("say VORNA_SET_FOCUS('101:2')\n");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(said(r), "0\n");
  Peek peek(*x_);
  auto [ox, oy] = peek.origin(windows_["e1"]);
  EXPECT_EQ(peek.pointer(), std::make_pair(ox + 40, oy + 11));
  EXPECT_NE(waitForLine(log_, "focus in window=e1", 2000), "");
}

TEST_P(BackendTest, KeysCarryTheirModifiersAndArePlayedAtLeast19msApart) {
  const size_t before = readLines(log_).size();
  ProcessResult r =
      run("call VORNA_SET_FOCUS '101'\n"
          "say VORNA_KEY('ctrl-s') VORNA_KEY('ctrl-f5') VORNA_KEY_STRING('aB?')\n");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(said(r), "0 0 0\n");
  std::vector<std::string> keys;
  std::vector<unsigned long> times;
  for (auto& e : events(log_, "key", before)) {
    if (e["window"] != "e2") continue;
    times.push_back(number(e["time"]));
    const unsigned long sym = number(e["keysym"]);
    if (sym >= 0xffe1 && sym <= 0xffee) continue;  // the modifier keys themselves
    // Shift 0x1, Control 0x4, Mod1 (Alt) 0x8; locks do not count.
    keys.push_back(e["what"] + " " + e["keysym"] + " " + std::to_string(number(e["state"]) & 0xD));
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"press 0x73 4", "release 0x73 4",      // ctrl-s
                                            "press 0xffc2 4", "release 0xffc2 4",  // ctrl-f5
                                            "press 0x61 0", "release 0x61 0",      // a
                                            "press 0x42 1", "release 0x42 1",      // B
                                            "press 0x3f 1",
                                            "release 0x3f 1"}));  // ? (shifted on a US layout)
  // The key messages of one playback come 20 ms apart; the server's own
  // clock says how far apart they arrived (modifiers go with their key).
  std::vector<unsigned long> keyTimes;
  for (auto& e : events(log_, "key", before)) {
    const unsigned long sym = number(e["keysym"]);
    if (e["window"] == "e2" && !(sym >= 0xffe1 && sym <= 0xffee)) {
      keyTimes.push_back(number(e["time"]));
    }
  }
  ASSERT_EQ(keyTimes.size(), 10u);
  for (size_t i = 1; i < keyTimes.size(); ++i) {
    if (i % 2 == 1 || i >= 4) {  // within one playback
      EXPECT_GE(keyTimes[i] - keyTimes[i - 1], 19u) << "message " << i;
    }
  }
  Peek peek(*x_);
  EXPECT_EQ(peek.down(), "");
}

TEST_P(BackendTest, TheNextPlayerLetsGoOfWhatAKilledPlayerLeftDown) {
  const std::string text(79, 'k');
  const std::string script = writeTempFile(
      "killed.rexx", "call RxFuncAdd 'VORNA_LOAD_FUNCS', '" + std::string(VRN_TEST_LIBRARY) +
                         "', 'VORNA_LOAD_FUNCS'\ncall VORNA_LOAD_FUNCS\n"
                         "call VORNA_SELECT_WINDOW 'Fixture', 5000\ncall VORNA_SET_FOCUS '101'\n"
                         "call VORNA_KEY_STRING '" +
                         text + "'\n");
  const size_t before = readLines(log_).size();
  std::vector<std::string> env{"LC_ALL=C.UTF-8"};
  if (const std::string preload = VRN_TEST_PRELOAD; !preload.empty()) {
    env.push_back("LD_PRELOAD=" + preload);  // the interpreter loads a sanitized library
  }
  pid_t player = x_->startClient({"regina", script}, env);
  // Kill it right after a press reached the window, before its release.
  for (int waited = 0; waited < 10000; waited += 1) {
    bool pressed = false;
    for (auto& e : events(log_, "key", before)) pressed = pressed || e["what"] == "press";
    if (pressed) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(player, SIGKILL);
  x_->waitClient(player, 5000);
  Peek peek(*x_);
  ASSERT_NE(peek.down(), "") << "the killed player left nothing down; nothing to test";

  // The next player is not kept out by the dead one and lets its key go.
  ProcessResult r = run("say VORNA_KEY_STRING('z')\n");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(said(r), "0\n");
  EXPECT_EQ(peek.down(), "");
}

TEST_P(BackendTest, WindowsDestroyedWhileScriptsWalkThemAreNoCrash) {
  // Another client destroys and makes windows all the time: top-level
  // windows for the selection to walk, a subtree for the control lookup.
  const std::string churnLog = x_->tempPath("churn.log");
  x_->startClient({kFixtureProgram, "--many", "30", "--title-prefix", "churn", "--churn", "top3:2",
                   "--churn", "top17:3"},
                  {}, churnLog);
  ASSERT_NE(waitForLine(churnLog, "ready"), "");
  const std::string panelLog = x_->tempPath("panel.log");
  x_->startClient(
      {kFixtureProgram, "--title", "Churning panel", "--child", "name=p,id=5,geometry=200x200+0+0",
       "--child", "name=q,parent=p,id=6,geometry=20x20+5+5", "--churn", "p:2"},
      {}, panelLog);
  ASSERT_NE(waitForLine(panelLog, "ready"), "");
  ProcessResult r = runX11Script(*x_,
                                 "n = 0\n"
                                 "do 200\n"
                                 "  n = n + VORNA_SELECT_WINDOW('no such window')\n"
                                 "end\n"
                                 "if VORNA_SELECT_WINDOW('Churning panel', 2000) <> 0 then exit 1\n"
                                 "m = 0\n"
                                 "do 200\n"
                                 "  m = m + (VORNA_SET_FOCUS('999') = 1)\n"
                                 "end\n"
                                 "say n m\n"
                                 "exit 0\n");
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(said(r), "200 200\n");
  EXPECT_NE(waitForLine(churnLog, "round=20"), "") << "the churn did not run";
}

INSTANTIATE_TEST_SUITE_P(Display, BackendTest,
                         testing::Values(XServer::Manager::None, XServer::Manager::Openbox),
                         [](const auto& info) { return managerName(info.param); });

}  // namespace
}  // namespace vrntest
