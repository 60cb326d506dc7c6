// vrn-inspect on a real GTK dialog whose controls come from the accessibility
// bus, and the round trip a script author makes with it: the specifications
// it lists for zenity's entry dialog, written into a guidance script, fill in
// and confirm that very dialog.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/atspi/accessibility_session.h"
#include "platform/x11/backend/x11_script.h"
#include "support/process.h"
#include "support/xvfb.h"
#include "tools/inspect/inspect_run.h"

namespace vrntest {
namespace {

using nlohmann::json;

std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The first listed control of `className` (with `text`, when given), or null.
json controlOf(const json& window, const std::string& className, const char* text = nullptr) {
  for (const json& c : window["controls"]) {
    if (c["class"] == className && (text == nullptr || c["text"] == text)) return c;
  }
  return nullptr;
}

// (spec, class, text) of the listed controls of the given classes.
using Listed = std::vector<std::vector<std::string>>;
Listed listedOf(const json& window, const std::vector<std::string>& classes) {
  Listed out;
  for (const json& c : window["controls"]) {
    if (!c["class"].is_string()) continue;
    if (std::find(classes.begin(), classes.end(), c["class"]) == classes.end()) continue;
    out.push_back(
        {c["spec"].is_string() ? c["spec"].get<std::string>() : "-", c["class"], c["text"]});
  }
  return out;
}

// `inner` lies wholly inside `outer`.
bool inside(const json& inner, const json& outer) {
  const auto v = [](const json& r, const char* k) { return r[k].get<int>(); };
  return v(inner, "x") >= v(outer, "x") && v(inner, "y") >= v(outer, "y") &&
         v(inner, "x") + v(inner, "width") <= v(outer, "x") + v(outer, "width") &&
         v(inner, "y") + v(inner, "height") <= v(outer, "y") + v(outer, "height");
}

class InspectAccessibleTest : public testing::TestWithParam<XServer::Manager> {};

TEST_P(InspectAccessibleTest, ListsTheEntryDialogWithSpecificationsThatWork) {
  XServer x(GetParam());
  AccessibilitySession session(x);
  const std::vector<std::string> env =
      plus(session.env(), {"DISPLAY=" + x.display(), "LC_ALL=C.UTF-8"});
  const std::string log = x.tempPath("zenity.log");
  const pid_t zenity = x.startClient(
      {"zenity", "--entry", "--title=Vrn Inspect Entry", "--text=Your name:"}, env, log);
  ASSERT_NE(x.waitForWindow("Vrn Inspect Entry"), 0u);

  // zenity registers on the bus a moment after its window appears: until it
  // has, the window is listed with its X windows only.
  ProcessResult r;
  json window;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    r = runInspect({"--json", "Vrn Inspect Entry"}, env);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    json doc = parseListing(r);
    ASSERT_EQ(doc["windows"].size(), 1u) << r.out;
    window = doc["windows"][0];
    if (!controlOf(window, "push button", "OK").is_null()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  EXPECT_TRUE(window["selected"].get<bool>());
  EXPECT_EQ(window["title"], "Vrn Inspect Entry");

  // One text field and two push buttons, by role number and occurrence, with
  // the role's name as their class and the button's label as their text.
  EXPECT_EQ(
      listedOf(window, {"text", "push button"}),
      (Listed{{"61", "text", ""}, {"43", "push button", "Cancel"}, {"43:2", "push button", "OK"}}))
      << r.out;
  const json top = window["controls"][0];
  const json label = controlOf(window, "label", "Your name:");
  const json text = controlOf(window, "text");
  const json cancel = controlOf(window, "push button", "Cancel");
  const json ok = controlOf(window, "push button", "OK");
  ASSERT_FALSE(label.is_null() || text.is_null() || cancel.is_null() || ok.is_null()) << r.out;
  // In PM's coordinates (y up) on the dialog as it is shown: the label above
  // the field, the field above the buttons, Cancel left of OK, all inside the
  // dialog.
  for (const json* c : {&label, &text, &cancel, &ok}) {
    EXPECT_TRUE((*c)["visible"].get<bool>()) << *c;
    ASSERT_TRUE((*c)["rect"].is_object()) << *c;
    EXPECT_TRUE(inside((*c)["rect"], top["rect"])) << *c << " outside " << top;
  }
  EXPECT_GE(label["rect"]["y"].get<int>(),
            text["rect"]["y"].get<int>() + text["rect"]["height"].get<int>());
  EXPECT_GE(text["rect"]["y"].get<int>(),
            ok["rect"]["y"].get<int>() + ok["rect"]["height"].get<int>());
  EXPECT_EQ(cancel["rect"]["y"], ok["rect"]["y"]);
  EXPECT_GE(ok["rect"]["x"].get<int>(),
            cancel["rect"]["x"].get<int>() + cancel["rect"]["width"].get<int>());

  // The line a person reads for OK says the same, indented by its depth.
  r = runInspect({"Vrn Inspect Entry"}, env);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const json& box = ok["rect"];
  const std::regex okLine(
      "(^|\n)  " + std::string(2 * ok["depth"].get<size_t>(), ' ') + "43:2 +" +
      std::to_string(box["x"].get<int>()) + "," + std::to_string(box["y"].get<int>()) + " " +
      std::to_string(box["width"].get<int>()) + "x" + std::to_string(box["height"].get<int>()) +
      " +visible +\\[push button\\] +\"OK\"\n");
  EXPECT_TRUE(std::regex_search(r.out, okLine)) << r.out;

  // The listed specifications, as a script author writes them. The focus
  // goes to Cancel first: had it stayed there, the blank of the name would
  // press Cancel.
  const std::string cancelSpec = cancel["spec"], textSpec = text["spec"], okSpec = ok["spec"];
  std::string script;
  for (const std::string& line : {
           std::string("if VORNA_SELECT_WINDOW('Vrn Inspect Entry', 5000) <> 0 then exit 1"),
           "say 'cancel' VORNA_SET_FOCUS('" + cancelSpec + "')",
           "say 'text' VORNA_SET_FOCUS('" + textSpec + "')",
           std::string("say 'type' VORNA_KEY_STRING('Zoë Ann')"),
           "say 'ok' VORNA_MOUSE('" + okSpec + "', 'CLICK1')",
           std::string("exit 0"),
       }) {
    script += line + "\n";
  }
  r = runX11Script(x, script, plus(session.env(), {"VRN_TRACE=0"}));
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "cancel 0\ntext 0\ntype 0\nok 0\n") << r.err;
  EXPECT_EQ(x.waitClient(zenity, 10000), 0);
  EXPECT_TRUE(hasLine(readLines(log), "Zoë Ann")) << testing::PrintToString(readLines(log));
}

INSTANTIATE_TEST_SUITE_P(Managers, InspectAccessibleTest,
                         testing::Values(XServer::Manager::None, XServer::Manager::Openbox),
                         [](const auto& info) { return managerName(info.param); });

}  // namespace
}  // namespace vrntest
