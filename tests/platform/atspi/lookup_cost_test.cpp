// What a warm lookup asks of a GTK form of 50 controls, counted on the bus
// (dbus-monitor of the test's accessibility bus): at most one cache fetch
// and one batch of accessible ids, the focus and the pointer's place; never
// a child list, a child by index or a state one object at a time.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/atspi/accessibility_session.h"
#include "platform/x11/backend/x11_script.h"
#include "support/process.h"
#include "support/xvfb.h"

namespace vrntest {
namespace {

// Method calls to the accessible application, by member (Properties.Get by
// the property asked for), in lines [from, to) of the monitor's log.
std::map<std::string, int> callsIn(const std::vector<std::string>& lines, size_t from, size_t to,
                                   const std::string& app) {
  std::map<std::string, int> calls;
  for (size_t i = from; i < to; ++i) {
    const std::string& l = lines[i];
    if (l.rfind("method call", 0) != 0 || l.find("destination=" + app + " ") == std::string::npos) {
      continue;
    }
    const size_t m = l.find("member=");
    if (m == std::string::npos) continue;
    std::string member = l.substr(m + 7);
    if (member == "Get" && i + 2 < lines.size()) {
      const size_t q = lines[i + 2].find('"');
      member += " " + lines[i + 2].substr(q + 1, lines[i + 2].rfind('"') - q - 1);
    }
    ++calls[member];
  }
  return calls;
}

TEST(LookupCostTest, AWarmLookupFetchesTheCacheOnceAndOneBatch) {
  XServer x(XServer::Manager::Openbox);
  AccessibilitySession session(x);
  const std::string log = x.tempPath("form.log");
  x.startClient({"/usr/bin/python3", VRN_FORM_APP, "Vrn Form", "form", "50"}, session.env(), log);
  ASSERT_NE(waitForLine(log, "ready"), "");
  ASSERT_NE(x.waitForWindow("Vrn Form"), 0u);
  ProcessResult a11y =
      runProcess({"dbus-send", "--bus=" + session.address(), "--print-reply=literal",
                  "--dest=org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress"},
                 "", 2000);
  ASSERT_EQ(a11y.exitCode, 0) << a11y.err;
  const std::string address =
      a11y.out.substr(a11y.out.find_first_not_of(" "),
                      a11y.out.find_last_not_of(" \n") + 1 - a11y.out.find_first_not_of(" "));
  // The application's name on the bus: the registry's one child.
  ProcessResult apps = runProcess(
      {"dbus-send", "--bus=" + address, "--print-reply", "--dest=org.a11y.atspi.Registry",
       "/org/a11y/atspi/accessible/root", "org.a11y.atspi.Accessible.GetChildren"},
      "", 2000);
  const size_t q = apps.out.find("string \":");
  ASSERT_NE(q, std::string::npos) << apps.out;
  const std::string app = apps.out.substr(q + 8, apps.out.find('"', q + 8) - q - 8);

  const std::string monitorLog = x.tempPath("monitor.log");
  x.startClient({"stdbuf", "-oL", "dbus-monitor", "--address", address, "type='method_call'"}, {},
                monitorLog);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto script = [&](int lookups) {
    ProcessResult r = runX11Script(
        x,
        "if VORNA_SELECT_WINDOW('Vrn Form', 5000) <> 0 then exit 1\n"
        "do 200 while VORNA_SET_FOCUS('61:20') <> 0; call VORNA_SLEEP 50; end\n"
        "do " +
            std::to_string(lookups) + "; if VORNA_SET_FOCUS('61:20') <> 0 then exit 2; end\n",
        session.env());
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the monitor writes
    return readLines(monitorLog).size();
  };
  // A first script registers the application's listeners and cache; the
  // next two differ by three warm lookups only.
  const size_t zero = script(0);
  const size_t one = script(1);
  const size_t four = script(4);
  const std::vector<std::string> lines = readLines(monitorLog);
  ASSERT_GE(lines.size(), four);
  const std::map<std::string, int> once = callsIn(lines, zero, one, app);
  std::map<std::string, int> warm = callsIn(lines, one, four, app);
  for (const auto& [member, n] : once) warm[member] -= n;
  std::erase_if(warm, [](const auto& c) { return c.second == 0; });

  // The snapshot stays while the form does not change (the focus moving is
  // no change to it): at most one cache fetch and one batch of ids (57
  // objects) per lookup, the focus, and the pointer's place (two questions).
  EXPECT_LE(warm["GetItems"], 3) << testing::PrintToString(warm);
  EXPECT_EQ(warm["GrabFocus"], 3) << testing::PrintToString(warm);
  EXPECT_LE(warm["Get AccessibleId"], 3 * 57) << testing::PrintToString(warm);
  EXPECT_LE(warm["GetExtents"], 3 * 2) << testing::PrintToString(warm);
  for (const auto& [member, n] : warm) {
    EXPECT_TRUE(member == "GetItems" || member == "GrabFocus" || member == "Get AccessibleId" ||
                member == "GetExtents")
        << member << " " << n << " times in three warm lookups";
  }
}

}  // namespace
}  // namespace vrntest
