// Guidance scripts driving real X programs, checked by what those programs
// did: the bytes a real xterm hands to `cat`, the button xmessage reports.
// Each case runs with no window manager and under openbox.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform_x11/x11_script.h"

namespace vrntest {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool waitForFile(const std::string& path, int timeoutMs) {
  for (int waited = 0; waited < timeoutMs; waited += 20) {
    if (access(path.c_str(), F_OK) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Waits until `path` has at least `size` bytes (what cat is still writing).
std::string waitForBytes(const std::string& path, size_t size, int timeoutMs) {
  std::string got;
  for (int waited = 0; waited < timeoutMs; waited += 20) {
    got = readFile(path);
    if (got.size() >= size) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return got;
}

class TypingTest : public testing::TestWithParam<XServer::Manager> {};

TEST_P(TypingTest, XtermHandsCatEveryByteTheScriptTyped) {
  XServer x(GetParam());
  const std::string typed = x.tempPath("typed");
  const std::string ready = x.tempPath("ready");
  // The terminal is raw (no line editing, no echo) before anything is typed.
  x.startClient({"xterm", "-u8", "-T", "typing-target", "-e", "sh", "-c",
                 "stty -icanon -echo; : > '" + ready + "'; exec cat >> '" + typed + "'"},
                {"LC_ALL=C.UTF-8"});
  ASSERT_NE(x.waitForWindow("typing-target"), 0u);
  ASSERT_TRUE(waitForFile(ready, 10000));

  const std::string longText = std::string(70, 'x').replace(0, 10, "abcdefghij") + "ABCDEFGHI";
  ASSERT_EQ(longText.size(), 79u);
  ProcessResult r = runX11Script(x,
                                 "if VORNA_SELECT_WINDOW('typing-target', 5000) <> 0 then exit 1\n"
                                 "r = VORNA_SET_FOCUS()\n"
                                 "r = r VORNA_KEY_STRING('!@#$%^&*()_+{}|:\"<>?~`''')\n"
                                 "r = r VORNA_KEY('enter')\n"
                                 "r = r VORNA_KEY('ctrl-d')\n"
                                 "r = r VORNA_KEY('tab')\n"
                                 "r = r VORNA_KEY('backtab')\n"
                                 "r = r VORNA_KEY('f1')\n"
                                 "r = r VORNA_KEY_STRING('" +
                                     longText +
                                     "')\n"
                                     "r = r VORNA_KEY_STRING('\xC3\xA9\xE2\x82\xAC')\n"
                                     "say 'results' r\n"
                                     "exit 0\n");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("results 0 0 0 0 0 0 0 0 0"), std::string::npos) << r.out;

  const std::string expected = std::string("!@#$%^&*()_+{}|:\"<>?~`'") +
                               "\n"         // Return, made a line feed by the terminal
                               "\x04"       // ctrl-d
                               "\t"         // tab
                               "\x1b[Z"     // backtab
                               "\x1bOP" +   // f1
                               longText +   //
                               "\xC3\xA9\xE2\x82\xAC";  // é€
  EXPECT_EQ(waitForBytes(typed, expected.size(), 5000), expected);
}

TEST_P(TypingTest, ClickOnAnXmessageButtonIsTheButtonItReports) {
  XServer x(GetParam());
  pid_t box = x.startClient({"xmessage", "-buttons", "A:11,B:22", "Pick one"});
  ASSERT_NE(x.waitForWindow("xmessage"), 0u);
  // xmessage's widgets are X windows of ID 0: the shell, its form, the text
  // and its scroll window, then the buttons A and B.
  ProcessResult r = runX11Script(x,
                                 "if VORNA_SELECT_WINDOW('xmessage', 5000) <> 0 then exit 1\n"
                                 "say 'mouse' VORNA_MOUSE('0:6', 'CLICK1')\n"
                                 "exit 0\n");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("mouse 0"), std::string::npos) << r.out;
  EXPECT_EQ(x.waitClient(box, 5000), 22);
}

INSTANTIATE_TEST_SUITE_P(Display, TypingTest,
                         testing::Values(XServer::Manager::None, XServer::Manager::Openbox),
                         [](const auto& info) { return managerName(info.param); });

}  // namespace
}  // namespace vrntest
