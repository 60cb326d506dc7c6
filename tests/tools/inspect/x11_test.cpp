// vrn-inspect on a real X display (the test's own Xvfb): the fixture client's
// windows with their _VRN_WINDOW_ID, hidden ones among them, and xmessage, an
// Athena program whose widgets are X windows without IDs. Every
// specification printed is handed to the package's lookup in this process,
// on the same display, and must name the window it was printed for (same
// text, same rectangle): the tool and the lookup agree on the order.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/pm/backend.h"
#include "platform/x11/backend/fixture/fixture.h"
#include "platform/x11/x11_backend.h"
#include "script/control_lookup.h"
#include "script/rexx_entry.h"
#include "script/window_selection.h"
#include "support/xvfb.h"
#include "tools/inspect/inspect_run.h"

namespace vrntest {
namespace {

using nlohmann::json;

// The display as this process's window system for the duration of a test.
class InstalledDisplay {
 public:
  explicit InstalledDisplay(const std::string& display) {
    std::string why;
    backend_ = os2::x11::X11Backend::open(display.c_str(), &why);
    EXPECT_TRUE(backend_) << why;
    if (backend_) os2::pm::installWindowSystem(backend_);
  }
  ~InstalledDisplay() {
    vrn::script::selectedWindow = 0;
    if (backend_) os2::pm::uninstallWindowSystem(backend_.get());
  }
  InstalledDisplay(const InstalledDisplay&) = delete;
  InstalledDisplay& operator=(const InstalledDisplay&) = delete;
  bool ok() const { return backend_ != nullptr; }

 private:
  std::shared_ptr<os2::x11::X11Backend> backend_;
};

json rectOf(os2::HWND w) {
  os2::RECTL r{};
  if (!os2::WinQueryWindowRect(w, &r)) return nullptr;
  os2::POINTL p{0, 0};
  if (!os2::WinMapWindowPoints(w, os2::HWND_DESKTOP, &p, 1)) return nullptr;
  return json{{"x", p.x}, {"y", p.y}, {"width", r.xRight}, {"height", r.yTop}};
}

std::string textOf(os2::HWND w) {
  char buf[1024];
  return os2::WinQueryWindowText(w, sizeof buf, buf) > 0 ? buf : "";
}

// Selects the window `pattern` selects, in this process, and checks that
// every listed specification finds a window with the listed text and
// rectangle. Returns how many were checked.
size_t checkRoundTrip(const std::string& display, const std::string& pattern, const json& window) {
  InstalledDisplay installed(display);
  if (!installed.ok()) return 0;
  vrn::script::selectedWindow = vrn::script::findTopLevelWindow(pattern.c_str());
  EXPECT_NE(vrn::script::selectedWindow, 0u);
  size_t checked = 0;
  for (const json& c : window["controls"]) {
    if (c["spec"].is_null()) continue;
    const std::string spec = c["spec"];
    const os2::HWND found = vrn::script::findControl(spec.c_str());
    EXPECT_NE(found, 0u) << spec;
    EXPECT_EQ(textOf(found), c["text"]) << spec;
    EXPECT_EQ(rectOf(found), c["rect"]) << spec;
    ++checked;
  }
  return checked;
}

// (text, spec) of the listed controls; spec "-" for null.
std::vector<std::pair<std::string, std::string>> specsOf(const json& window) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const json& c : window["controls"]) {
    out.emplace_back(c["text"], c["spec"].is_null() ? "-" : c["spec"].get<std::string>());
  }
  return out;
}

using Specs = std::vector<std::pair<std::string, std::string>>;

class InspectX11 : public testing::TestWithParam<XServer::Manager> {};

TEST_P(InspectX11, FixtureControlsAreNumberedAsTheLookupFindsThem) {
  XServer x(GetParam());
  const std::string log = x.tempPath("fixture.log");
  // Two panels of ID 200 with an entry of ID 101 each; in the second, a
  // hidden 101 created first (so lower in z-order); a hidden panel holding a
  // 101. Children are walked from the top of the z-order: the last created
  // first.
  std::vector<std::string> argv{
      kFixtureProgram,          "--title",    "Inspect fixture", "--id", "7", "--class",
      "inspect,InspectFixture", "--geometry", "400x300+50+60"};
  for (const char* child : {"name=panelA,id=200,geometry=300x100+10+10,text=panelA",
                            "name=e1,parent=panelA,id=101,geometry=80x24+10+10,text=e1",
                            "name=panelB,id=200,geometry=300x60+10+120,text=panelB",
                            "name=e3,parent=panelB,id=101,geometry=80x24+100+10,hidden,text=e3",
                            "name=e2,parent=panelB,id=101,geometry=80x24+10+10,text=e2",
                            "name=hp,id=202,geometry=60x60+320+10,hidden,text=hp",
                            "name=e4,parent=hp,id=101,geometry=40x20+0+0,text=e4",
                            "name=btn,id=300,geometry=200x100+150+190,text=btn"}) {
    argv.push_back("--child");
    argv.push_back(child);
  }
  x.startClient(argv, {}, log);
  ASSERT_NE(waitForLine(log, "ready"), "");
  ASSERT_NE(x.waitForWindow("Inspect fixture"), 0u);

  ProcessResult r = runInspect({"--json", "Inspect*"}, {"DISPLAY=" + x.display()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  json doc = parseListing(r);
  ASSERT_EQ(doc["windows"].size(), 1u) << r.out;
  const json& w = doc["windows"][0];
  EXPECT_EQ(w["title"], "Inspect fixture");
  EXPECT_TRUE(w["selected"].get<bool>());
  // The class is WM_CLASS's; the fixture's children carry none.
  EXPECT_EQ(w["controls"][0]["class"], "InspectFixture");
  EXPECT_TRUE(w["controls"][1]["class"].is_null()) << w["controls"][1];
  EXPECT_EQ(specsOf(w), (Specs{{"Inspect fixture", "7"},
                               {"btn", "300"},
                               {"panelB", "200"},
                               {"e2", "101"},
                               {"panelA", "200:2"},
                               {"e1", "101:2"}}));
  // X's top-left origin turned into PM's: the button at 150,190 from the
  // top-level's upper left corner (wherever a window manager put it), 100
  // rows high.
  const json& top = w["controls"][0]["rect"];
  ASSERT_TRUE(top.is_object()) << r.out;
  EXPECT_EQ(top["width"], 400);
  EXPECT_EQ(top["height"], 300);
  EXPECT_EQ(w["controls"][1]["rect"], (json{{"x", top["x"].get<int>() + 150},
                                            {"y", top["y"].get<int>() + 300 - 190 - 100},
                                            {"width", 200},
                                            {"height", 100}}));
  EXPECT_EQ(checkRoundTrip(x.display(), "Inspect*", w), 6u);

  // With --all the hidden ones come in place, named by no specification.
  r = runInspect({"--json", "--all", "Inspect*"}, {"DISPLAY=" + x.display()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(specsOf(parseListing(r)["windows"][0]), (Specs{{"Inspect fixture", "7"},
                                                           {"btn", "300"},
                                                           {"hp", "-"},
                                                           {"e4", "-"},
                                                           {"panelB", "200"},
                                                           {"e2", "101"},
                                                           {"e3", "-"},
                                                           {"panelA", "200:2"},
                                                           {"e1", "101:2"}}));
}

INSTANTIATE_TEST_SUITE_P(Managers, InspectX11,
                         testing::Values(XServer::Manager::None, XServer::Manager::Openbox),
                         [](const auto& info) { return managerName(info.param); });

// A foreign program's widgets carry no IDs: 0, 0:2, 0:3, ... in the
// lookup's order, and each of them resolves back to the same window.
TEST(InspectX11Foreign, XmessageWidgetsAreNumberedByOccurrenceOfIdZero) {
  XServer x;
  x.startClient({"xmessage", "-title", "Notice - inspect", "-buttons", "yes,no", "hello"});
  ASSERT_NE(x.waitForWindow("Notice - inspect"), 0u);
  ProcessResult r = runInspect({"--json", "Notice*"}, {"DISPLAY=" + x.display()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  json doc = parseListing(r);
  ASSERT_EQ(doc["windows"].size(), 1u) << r.out;
  const json& controls = doc["windows"][0]["controls"];
  // The shell, its form, the label and the two buttons at least.
  ASSERT_GE(controls.size(), 5u) << r.out;
  EXPECT_EQ(controls[0]["class"], "Xmessage");
  for (size_t i = 0; i < controls.size(); ++i) {
    EXPECT_EQ(controls[i]["id"], 0);
    EXPECT_EQ(controls[i]["spec"], i == 0 ? "0" : "0:" + std::to_string(i + 1));
  }
  EXPECT_EQ(checkRoundTrip(x.display(), "Notice*", doc["windows"][0]), controls.size());

  // The lines say the same for a person.
  r = runInspect({"Notice*"}, {"DISPLAY=" + x.display()});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.rfind("window \"Notice - inspect\" selected\n  0 ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\n    0:2 "), std::string::npos) << r.out;
}

TEST(InspectX11Foreign, NoMatchOnTheDisplayIsExitOne) {
  XServer x;
  x.startClient({"xmessage", "-title", "Notice - inspect", "hello"});
  ASSERT_NE(x.waitForWindow("Notice - inspect"), 0u);
  ProcessResult r = runInspect({"notice*"}, {"DISPLAY=" + x.display()});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST(InspectX11Foreign, ADisplayThatDoesNotOpenIsExitThree) {
  ProcessResult r = runInspect({"*"}, {"DISPLAY=:99999"});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_NE(r.err.find("cannot open display :99999"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("vrn-inspect: no window system to inspect"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace vrntest
