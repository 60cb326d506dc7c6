// Guidance scripts driving real X programs, checked by what those programs
// did: the bytes a real xterm hands to `cat`, also while another client
// rewrites the keyboard map, and the button xmessage reports. Each case runs
// with no window manager and under each common one: openbox, fluxbox, icewm
// and xfwm4 (whose frames differ: fluxbox's and icewm's are override-redirect).
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/x11/backend/x11_script.h"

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

// Another client that rewrites the whole keyboard map every 50 ms, from the
// moment a file appears until it runs out of keys: at each rewrite the
// letters h, e, l and o move to keys of lower keycodes (their own keys type
// nothing meanwhile), and each stays on its previous key for one more round.
// So a player that maps every key against the map of the moment presses a
// key that still types its letter when the terminal reads it (the lowest key
// with a letter is its newest), while one that keeps the map it began with
// presses keys that type nothing or something else a round later. The
// original map comes back at the end.
class MapRewriter {
 public:
  MapRewriter(const XServer& x, std::string startFile)
      : c_(xcb_connect(x.display().c_str(), nullptr)), startFile_(std::move(startFile)) {
    const xcb_setup_t* setup = xcb_get_setup(c_);
    lo_ = setup->min_keycode;
    count_ = static_cast<uint8_t>(setup->max_keycode - lo_ + 1);
    auto* map =
        xcb_get_keyboard_mapping_reply(c_, xcb_get_keyboard_mapping(c_, lo_, count_), nullptr);
    auto* mods = xcb_get_modifier_mapping_reply(c_, xcb_get_modifier_mapping(c_), nullptr);
    if (map == nullptr || mods == nullptr) {
      std::free(map);
      std::free(mods);
      return;
    }
    per_ = map->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
    original_.assign(syms, syms + size_t{count_} * per_);
    const xcb_keycode_t* modKeys = xcb_get_modifier_mapping_keycodes(mods);
    const std::set<unsigned> modifiers(modKeys, modKeys + 8 * mods->keycodes_per_modifier);
    std::free(map);
    std::free(mods);

    // Keys whose rows hold one of the letters lose them; the others, except
    // modifier keys, are the letters' new homes, from the top down.
    for (unsigned k = lo_ + count_ - 1u; k >= lo_; --k) {
      const xcb_keysym_t* row = &original_[(k - lo_) * per_];
      bool holdsLetter = false;
      for (size_t i = 0; i < 4; ++i) {
        if (std::find(row, row + per_, kLetters[i]) != row + per_) {
          holdsLetter = true;
          if (row[0] == kLetters[i]) letterRows_[i].assign(row, row + per_);
        }
      }
      if (holdsLetter) {
        lettered_.push_back(k);
      } else if (modifiers.count(k) == 0) {
        homes_.push_back(k);
      }
    }
    ok_ = std::all_of(std::begin(letterRows_), std::end(letterRows_),
                      [](const auto& r) { return !r.empty(); }) &&
          homes_.size() >= 4 * 20;
    if (ok_) thread_ = std::thread([this] { run(); });
  }
  ~MapRewriter() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (ok_) put(original_);
    xcb_disconnect(c_);
  }
  bool ok() const { return ok_; }
  int rounds() const { return rounds_; }
  // True once no keys were left for another round.
  bool exhausted() const { return exhausted_; }

 private:
  static constexpr xcb_keysym_t kLetters[4] = {'h', 'e', 'l', 'o'};

  void put(const std::vector<xcb_keysym_t>& map) {
    free(xcb_request_check(c_,
                           xcb_change_keyboard_mapping_checked(c_, count_, lo_, per_, map.data())));
  }

  void run() {
    while (!stop_ && access(startFile_.c_str(), F_OK) != 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (size_t round = 0; !stop_ && 4 * (round + 1) <= homes_.size(); ++round) {
      std::vector<xcb_keysym_t> map = original_;
      for (unsigned k : lettered_) std::fill_n(&map[(k - lo_) * per_], per_, XCB_NO_SYMBOL);
      for (size_t back = 0; back < 2 && back <= round; ++back) {
        for (size_t i = 0; i < 4; ++i) {
          const unsigned k = homes_[4 * (round - back) + i];
          std::copy(letterRows_[i].begin(), letterRows_[i].end(), &map[(k - lo_) * per_]);
        }
      }
      put(map);
      ++rounds_;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    exhausted_ = !stop_;
  }

  xcb_connection_t* c_;
  std::string startFile_;
  uint8_t lo_ = 0, count_ = 0, per_ = 0;
  std::vector<xcb_keysym_t> original_;
  std::vector<xcb_keysym_t> letterRows_[4];
  std::vector<unsigned> lettered_, homes_;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> rounds_{0};
  std::atomic<bool> exhausted_{false};
  std::thread thread_;
};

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
                                     // an unpaired surrogate between two letters
                                     "r = r VORNA_KEY_STRING('a\xED\xA0\x80z')\n"
                                     "say 'results' r\n"
                                     "exit 0\n");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("results 0 0 0 0 0 0 0 0 0 2\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("vrnuser: playback: bytes of the text that are no UTF-8 character are "
                       "not typed\n"),
            std::string::npos)
      << r.err;

  const std::string expected = std::string("!@#$%^&*()_+{}|:\"<>?~`'") +
                               "\n"                    // Return, made a line feed by the terminal
                               "\x04"                  // ctrl-d
                               "\t"                    // tab
                               "\x1b[Z"                // backtab
                               "\x1bOP" +              // f1
                               longText +              //
                               "\xC3\xA9\xE2\x82\xAC"  // é€
                               "az";                   // what could be typed of the last
  EXPECT_EQ(waitForBytes(typed, expected.size(), 5000), expected);
}

// The layout has none of these letters, and there are more of them than the
// display has spare keycodes (Xvfb has 19), so the keycodes bound for the
// first ones must carry later ones too; the first letter comes back after
// its keycode was given to another.
TEST_P(TypingTest, MoreMissingLettersThanSpareKeycodesAreAllTyped) {
  XServer x(GetParam());
  const std::string typed = x.tempPath("typed");
  const std::string ready = x.tempPath("ready");
  x.startClient({"xterm", "-u8", "-T", "typing-target", "-e", "sh", "-c",
                 "stty -icanon -echo; : > '" + ready + "'; exec cat >> '" + typed + "'"},
                {"LC_ALL=C.UTF-8"});
  ASSERT_NE(x.waitForWindow("typing-target"), 0u);
  ASSERT_TRUE(waitForFile(ready, 10000));

  // U+0100 to U+0125 (Latin Extended-A, two bytes each), U+0100 again, "x".
  std::string text;
  for (unsigned cp = 0x100; cp < 0x126; ++cp) {
    text += static_cast<char>(0xC0 | (cp >> 6));
    text += static_cast<char>(0x80 | (cp & 0x3F));
  }
  text += "\xC4\x80x";
  ASSERT_EQ(text.size(), 79u);
  ProcessResult r = runX11Script(x,
                                 "if VORNA_SELECT_WINDOW('typing-target', 5000) <> 0 then exit 1\n"
                                 "r = VORNA_SET_FOCUS()\n"
                                 "say 'typed' VORNA_KEY_STRING('" +
                                     text +
                                     "')\n"
                                     "exit 0\n");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("typed 0"), std::string::npos) << r.out << r.err;
  EXPECT_EQ(waitForBytes(typed, text.size(), 5000), text) << r.err;
}

TEST_P(TypingTest, AKeyboardMapRewrittenWhileTypingStillTypesTheText) {
  XServer x(GetParam());
  const std::string typed = x.tempPath("typed");
  const std::string ready = x.tempPath("ready");
  x.startClient({"xterm", "-u8", "-T", "typing-target", "-e", "sh", "-c",
                 "stty -icanon -echo; : > '" + ready + "'; exec cat >> '" + typed + "'"},
                {"LC_ALL=C.UTF-8"});
  ASSERT_NE(x.waitForWindow("typing-target"), 0u);
  ASSERT_TRUE(waitForFile(ready, 10000));

  const std::string go = x.tempPath("go");
  MapRewriter rewriter(x, go);
  ASSERT_TRUE(rewriter.ok());
  // The rewrites begin while the script sleeps, so that no key is on its
  // way when the letters first leave their own keys.
  ProcessResult r = runX11Script(x,
                                 "if VORNA_SELECT_WINDOW('typing-target', 5000) <> 0 then exit 1\n"
                                 "r = VORNA_SET_FOCUS()\n"
                                 "call lineout '" +
                                     go + "', 'go'\n" + "call lineout '" + go + "'\n" +
                                     "call VORNA_SLEEP 200\n"
                                     "say 'typed' VORNA_KEY_STRING('hello')\n"
                                     "exit 0\n");
  // Still rewriting when the script ended: every key was typed meanwhile.
  const bool covered = !rewriter.exhausted() && rewriter.rounds() >= 4;
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("typed 0"), std::string::npos) << r.out;
  EXPECT_EQ(waitForBytes(typed, 5, 5000), "hello") << r.err;
  EXPECT_TRUE(covered) << rewriter.rounds() << " rounds";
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

// A selected window that its program closed (xmessage's own time-out) is
// no selection any more: the focus, key and mouse functions answer 10 instead
// of playing into whatever has the focus now.
TEST(GoneWindow, ASelectedWindowThatWasDestroyedAnswers10) {
  XServer x;
  pid_t box = x.startClient({"xmessage", "-timeout", "1", "Going away"});
  ASSERT_NE(x.waitForWindow("xmessage"), 0u);
  ProcessResult r = runX11Script(x,
                                 "if VORNA_SELECT_WINDOW('xmessage', 5000) <> 0 then exit 1\n"
                                 "do 100 while VORNA_SET_FOCUS() = 0\n"
                                 "  call VORNA_SLEEP 100\n"
                                 "end\n"
                                 "say 'gone' VORNA_SET_FOCUS() VORNA_KEY_STRING('abc')"
                                 " VORNA_KEY('enter') VORNA_MOUSE('0', 'CLICK1')\n"
                                 "exit 0\n");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("gone 10 10 10 10\n"), std::string::npos) << r.out << r.err;
  EXPECT_EQ(x.waitClient(box, 5000), 0);
}

// '*' takes the topmost top-level: the only client, never a manager's own
// override-redirect window (fluxbox's toolbar, say) that lies above it and
// holds no client.
TEST_P(TypingTest, TheTopmostTopLevelIsTheClientNotAPanelOfTheManager) {
  XServer x(GetParam());
  pid_t box = x.startClient({"xmessage", "-buttons", "A:11,B:22", "Pick one"});
  ASSERT_NE(x.waitForWindow("xmessage"), 0u);
  ProcessResult r = runX11Script(x,
                                 "if VORNA_SELECT_WINDOW('*', 5000) <> 0 then exit 1\n"
                                 "say 'mouse' VORNA_MOUSE('0:6', 'CLICK1')\n"
                                 "exit 0\n");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("mouse 0"), std::string::npos) << r.out;
  EXPECT_EQ(x.waitClient(box, 5000), 22);
}

INSTANTIATE_TEST_SUITE_P(Display, TypingTest, testing::ValuesIn(kAllManagers),
                         [](const auto& info) { return managerName(info.param); });

}  // namespace
}  // namespace vrntest
