// Applications that misbehave on the accessibility bus cannot hold a script
// up: a fake application of the tests (fake_app.py) whose objects list
// themselves as children, whose frame has 4096 slow children, whose replies
// have the wrong type, or which stops answering. Ten lookups return within
// about one deadline in all, with the documented result, and print nothing
// unless VRN_DEBUG=1 asks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/atspi/accessibility_session.h"
#include "platform/x11/backend/x11_script.h"
#include "support/process.h"
#include "support/xvfb.h"

namespace vrntest {
namespace {

struct Hostile {
  const char* mode;
  const char* results;  // of VORNA_SET_FOCUS('61') and ('61:2')
  int withinMs;         // for all ten lookups
  bool debug;
};

class BoundsTest : public testing::TestWithParam<Hostile> {};

TEST_P(BoundsTest, TenLookupsReturnWithinOneDeadline) {
  const Hostile& h = GetParam();
  XServer x(XServer::Manager::Openbox);
  AccessibilitySession session(x);
  const std::string log = x.tempPath("hostile.log");
  x.startClient({"/usr/bin/python3", VRN_FAKE_APP, h.mode, "Vrn Hostile"}, session.env(), log);
  ASSERT_NE(waitForLine(log, "ready"), "");
  ASSERT_NE(x.waitForWindow("Vrn Hostile"), 0u);

  std::vector<std::string> env = session.env();
  env.push_back(h.debug ? "VRN_DEBUG=1" : "VRN_DEBUG=");
  ProcessResult r = runX11Script(x,
                                 "if VORNA_SELECT_WINDOW('Vrn Hostile', 5000) <> 0 then exit 1\n"
                                 "call time 'R'\n"
                                 "say VORNA_SET_FOCUS('61') VORNA_SET_FOCUS('61:2')\n"
                                 "do 8; call VORNA_SET_FOCUS '61'; end\n"
                                 "say trunc(time('E') * 1000)\n",
                                 env, 20000);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(r.out.substr(at, end - at));
  }
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_EQ(lines[0], h.results) << r.err;
  EXPECT_LT(std::stoi(lines[1]), h.withinMs);
  if (h.debug) {
    size_t said = 0;
    for (size_t p = 0; (p = r.err.find("does not answer in time", p)) != std::string::npos; ++p) {
      ++said;
    }
    EXPECT_EQ(said, 1u) << r.err;
  } else {
    EXPECT_EQ(r.err, "");
  }
}

// The text field of the cycle is found once, never twice; the others' are
// never seen (result 1). One deadline is 2 s.
INSTANTIATE_TEST_SUITE_P(Modes, BoundsTest,
                         testing::Values(Hostile{"cycle", "0 1", 1500, false},
                                         Hostile{"slow", "1 1", 3000, false},
                                         Hostile{"wrong", "1 1", 1000, false},
                                         Hostile{"silent", "1 1", 3000, false},
                                         Hostile{"silent", "1 1", 3000, true}),
                         [](const auto& info) {
                           return std::string(info.param.mode) + (info.param.debug ? "Debug" : "");
                         });

}  // namespace
}  // namespace vrntest
