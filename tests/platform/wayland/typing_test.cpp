// Guidance scripts typing into a real Wayland client, checked by what it
// received: the bytes foot hands to `cat` on a raw terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/wayland/wayland_script.h"
#include "support/process.h"
#include "support/rexx_inprocess.h"
#include "support/spawn.h"
#include "support/sway.h"

namespace vrntest {
namespace {

// Waits until `path` has at least `size` bytes (what cat is still writing).
std::string waitForBytes(const std::string& path, size_t size, int timeoutMs) {
  std::string got;
  for (int waited = 0; waited < timeoutMs; waited += 20) {
    got = readFile(path);
    if (got.size() >= size) break;
    sleepMs(20);
  }
  return got;
}

class FootTyping : public testing::Test {
 protected:
  void SetUp() override {
    typed_ = sway_.tempPath("typed");
    const std::string ready = sway_.tempPath("ready");
    // The terminal is raw (no line editing, no echo) before anything is typed.
    sway_.startClient({"foot", "-T", "typing-target", "sh", "-c",
                       "stty -icanon -echo; : > '" + ready + "'; exec cat >> '" + typed_ + "'"});
    ASSERT_TRUE(sway_.waitForWindow("typing-target").is_object());
    for (int i = 0; i < 500 && access(ready.c_str(), F_OK) != 0; ++i) sleepMs(20);
    ASSERT_EQ(access(ready.c_str(), F_OK), 0);
  }

  SwaySession sway_;
  std::string typed_;
};

TEST_F(FootTyping, CatReceivesEveryByteTheScriptTyped) {
  const std::string longText = std::string(70, 'x').replace(0, 10, "abcdefghij") + "ABCDEFGHI";
  ASSERT_EQ(longText.size(), 79u);
  ProcessResult r =
      runWaylandScript(sway_,
                       "if VORNA_SELECT_WINDOW('typing-target', 5000) <> 0 then exit 1\n"
                       "r = VORNA_SET_FOCUS()\n"
                       "r = r VORNA_KEY_STRING('!@#$%^&*()_+{}|:\"<>?~`''')\n"
                       "r = r VORNA_KEY('enter')\n"
                       "r = r VORNA_KEY('ctrl-d')\n"
                       "r = r VORNA_KEY('tab')\n"
                       "r = r VORNA_KEY('f1')\n"
                       "r = r VORNA_KEY_STRING('" +
                           longText +
                           "')\n"
                           // é€, and a character on no key of any layout
                           "r = r VORNA_KEY_STRING('\xC3\xA9\xE2\x82\xAC \xF0\x9F\x98\x80')\n"
                           "say 'results' r\n"
                           "exit 0\n",
                       {"VRN_TRACE=0"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "results 0 0 0 0 0 0 0 0\n") << r.err;
  EXPECT_EQ(r.err, "");

  const std::string expected = std::string("!@#$%^&*()_+{}|:\"<>?~`'") +
                               "\n"        // Return, made a line feed by the terminal
                               "\x04"      // ctrl-d
                               "\t"        // tab
                               "\x1bOP" +  // f1
                               longText +
                               "\xC3\xA9\xE2\x82\xAC \xF0\x9F\x98\x80";
  EXPECT_EQ(waitForBytes(typed_, expected.size(), 5000), expected);
}

// What the playback's keymap cannot carry (the 3270 keys) and bytes that are
// no character are left out with a line each and answered 2, and what can be
// typed around them still is.
TEST_F(FootTyping, WhatCannotBeTypedIsLeftOutAndAnswered2) {
  ProcessResult r =
      runWaylandScript(sway_,
                       "if VORNA_SELECT_WINDOW('typing-target', 5000) <> 0 then exit 1\n"
                       "r = VORNA_SET_FOCUS()\n"
                       "r = r VORNA_KEY('eraseeof')\n"
                       "r = r VORNA_KEY_STRING('a\xED\xA0\x80z')\n"
                       "say 'results' r\n"
                       "exit 0\n",
                       {"VRN_TRACE=0"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "results 0 2 2\n") << r.err;
  EXPECT_EQ(r.err,
            "vrnuser: playback: the playback's keymap cannot carry keysym 0xfd06; it is not typed\n"
            "vrnuser: playback: bytes of the text that are no UTF-8 character are not typed\n");
  EXPECT_EQ(waitForBytes(typed_, 2, 5000), "az");
}

// Each playback makes a keyboard of its own and sends it a fresh keymap: its
// first key comes when the client can read it, every time.
TEST_F(FootTyping, TheFirstKeyAfterAFreshKeymapIsNeverLost) {
  ProcessResult r =
      runWaylandScript(sway_,
                       "if VORNA_SELECT_WINDOW('typing-target', 5000) <> 0 then exit 1\n"
                       "r = ''\n"
                       "do i = 1 to 8\n"
                       "  r = r VORNA_KEY_STRING(i)\n"
                       "end\n"
                       "say 'results' r\n"
                       "exit 0\n",
                       {"VRN_TRACE=0"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "results  0 0 0 0 0 0 0 0\n") << r.err;
  EXPECT_EQ(waitForBytes(typed_, 8, 5000), "12345678");
}

// A player killed in the middle of its text leaves nothing pressed: the
// compositor lets go of a dead client's keyboard. Upper-case letters are
// typed with Shift held around each key, so a kill often comes while Shift
// and the letter are down; a key left down would repeat (or Shift would
// make the next script's "z" a "Z").
TEST_F(FootTyping, AKilledPlayerLeavesNoKeyDown) {
  for (int round = 0; round < 3; ++round) {
    const std::vector<std::string> argv =
        rexxCommand(std::string(kLoadPackage) +
                        "call VORNA_SELECT_WINDOW 'typing-target', 5000\n"
                        "call VORNA_KEY_STRING copies('Q', 60)\n",
                    {"-u", "DISPLAY", "WAYLAND_DISPLAY=" + sway_.socket(),
                     "SWAYSOCK=" + sway_.ipcSocket(), "VRN_TRACE=0"});
    ProcessResult killed = runProcess(argv, "", 300 + 37 * round);
    EXPECT_EQ(killed.signal, SIGKILL);
  }
  sleepMs(800);  // past the clients' key repeat delay
  ProcessResult r = runWaylandScript(sway_,
                                     "call VORNA_SELECT_WINDOW 'typing-target', 5000\n"
                                     "say VORNA_KEY_STRING('z')\n",
                                     {"VRN_TRACE=0"});
  EXPECT_EQ(r.out, "0\n") << r.err;
  sleepMs(200);
  const std::string got = readFile(typed_);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), 'z') << got;
  // Three players typed some Q each, about one every 40 ms, and no more.
  EXPECT_EQ(got.find_first_not_of('Q'), got.size() - 1) << got;
  EXPECT_LE(got.size(), 3 * 12 + 1u) << got;
}

}  // namespace
}  // namespace vrntest
