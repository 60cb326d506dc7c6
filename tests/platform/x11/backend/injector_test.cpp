// The input injector on a server of the test's own, watched from a second
// connection: what is down while a playback runs, nothing after it, nothing
// after a player that was killed, keysyms bound once and given back, Caps
// Lock not changing which keys type a letter, and a playback guard no other
// user can get in the way of.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/object_directory.h"
#include "platform/pm/display_guard.h"
#include "platform/x11/connection.h"
#include "platform/x11/input_injector.h"
#include "support/process.h"
#include "support/xvfb.h"

namespace {

using os2::KC_CHAR;
using os2::KC_CTRL;
using os2::KC_KEYUP;
using os2::KC_SHIFT;
using os2::QMSG;
using os2::pm::DisplayGuard;
using os2::x11::Connection;
using os2::x11::InputInjector;
using vrntest::XServer;

// The evdev keycodes of the server's default (US) keymap.
constexpr uint8_t kShiftL = 50, kControlL = 37, kCapsLock = 66, kKeyA = 38, kKeyS = 39, kKeyX = 53;

QMSG charMessage(uint16_t flags, uint8_t byte) {
  QMSG m{};
  m.msg = os2::WM_CHAR;
  m.mp1 = flags | (1u << 16);
  m.mp2 = byte;
  return m;
}
QMSG mouseMessage(uint32_t msg, uint16_t x, uint16_t y) {
  QMSG m{};
  m.msg = msg;
  m.mp1 = x | (uint32_t{y} << 16);
  return m;
}

// A second client that watches the server.
class Observer {
 public:
  explicit Observer(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {}
  ~Observer() { xcb_disconnect(c_); }
  bool ok() const { return xcb_connection_has_error(c_) == 0; }
  xcb_connection_t* raw() const { return c_; }

  std::vector<uint8_t> keysDown() const {
    std::vector<uint8_t> down;
    xcb_query_keymap_reply_t* r = xcb_query_keymap_reply(c_, xcb_query_keymap(c_), nullptr);
    if (r == nullptr) return down;
    for (unsigned k = 8; k < 256; ++k) {
      if ((r->keys[k / 8] >> (k % 8)) & 1u) down.push_back(static_cast<uint8_t>(k));
    }
    std::free(r);
    return down;
  }
  bool keyDown(uint8_t key) const {
    for (uint8_t k : keysDown()) {
      if (k == key) return true;
    }
    return false;
  }
  // The pointer's root position and its button and modifier mask.
  bool pointer(int* x, int* y, uint16_t* mask) const {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    xcb_query_pointer_reply_t* r =
        xcb_query_pointer_reply(c_, xcb_query_pointer(c_, root), nullptr);
    if (r == nullptr) return false;
    *x = r->root_x;
    *y = r->root_y;
    *mask = r->mask;
    std::free(r);
    return true;
  }
  uint16_t buttons() const {
    int x = 0, y = 0;
    uint16_t mask = 0;
    pointer(&x, &y, &mask);
    return mask & (XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3);
  }
  // Keycodes whose first keysym is `keysym`.
  std::vector<uint8_t> keysWith(uint32_t keysym) const {
    std::vector<uint8_t> keys;
    const xcb_setup_t* setup = xcb_get_setup(c_);
    const uint8_t lo = setup->min_keycode, hi = setup->max_keycode;
    xcb_get_keyboard_mapping_reply_t* r = xcb_get_keyboard_mapping_reply(
        c_, xcb_get_keyboard_mapping(c_, lo, static_cast<uint8_t>(hi - lo + 1)), nullptr);
    if (r == nullptr) return keys;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r);
    for (unsigned k = lo; k <= hi; ++k) {
      if (syms[(k - lo) * r->keysyms_per_keycode] == keysym) {
        keys.push_back(static_cast<uint8_t>(k));
      }
    }
    std::free(r);
    return keys;
  }
  // Gives every keycode that has no symbol the keysym `keysym`, so that no
  // spare keycode is left to bind another keysym to.
  bool fillSpareKeys(uint32_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(c_);
    const uint8_t lo = setup->min_keycode;
    const auto count = static_cast<uint8_t>(setup->max_keycode - lo + 1);
    xcb_get_keyboard_mapping_reply_t* r =
        xcb_get_keyboard_mapping_reply(c_, xcb_get_keyboard_mapping(c_, lo, count), nullptr);
    if (r == nullptr) return false;
    const uint8_t per = r->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r);
    std::vector<xcb_keysym_t> map(syms, syms + size_t{count} * per);
    std::free(r);
    for (size_t k = 0; k < count; ++k) {
      auto row = map.begin() + static_cast<long>(k * per);
      if (std::all_of(row, row + per, [](xcb_keysym_t s) { return s == XCB_NO_SYMBOL; })) {
        *row = keysym;
      }
    }
    xcb_generic_error_t* e =
        xcb_request_check(c_, xcb_change_keyboard_mapping_checked(c_, count, lo, per, map.data()));
    std::free(e);
    return e == nullptr;
  }
  void tap(uint8_t key) {
    xcb_test_fake_input(c_, XCB_KEY_PRESS, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(c_, XCB_KEY_RELEASE, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(c_);
  }
  void press(uint8_t key) {
    xcb_test_fake_input(c_, XCB_KEY_PRESS, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(c_);
  }
  // Keyboard MappingNotify events so far that name `key` alone (a request
  // that changed that one key). The server also announces the whole range
  // when its core keyboard takes over the map of the XTest device; those
  // are not changes of ours.
  int changesOf(uint8_t key) {
    while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
      if ((e->response_type & 0x7F) == XCB_MAPPING_NOTIFY) {
        const auto* m = reinterpret_cast<xcb_mapping_notify_event_t*>(e);
        if (m->request == XCB_MAPPING_KEYBOARD) changes_.push_back({m->first_keycode, m->count});
      }
      std::free(e);
    }
    int n = 0;
    for (const auto& [first, count] : changes_) n += first == key && count == 1 ? 1 : 0;
    return n;
  }

 private:
  xcb_connection_t* c_;
  std::vector<std::pair<uint8_t, uint8_t>> changes_;
};

// Server-side input is processed a little after the request that caused it;
// a condition that should hold is given a generous while to come true.
bool eventually(const std::function<bool()>& condition, int timeoutMs = 3000) {
  for (int waited = 0; waited < timeoutMs; waited += 10) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

class InjectorTest : public testing::Test {
 protected:
  void SetUp() override {
    setenv("LC_ALL", "C.UTF-8", 1);
    x_ = std::make_unique<XServer>();
    std::string why;
    conn_ = Connection::open(x_->display().c_str(), &why);
    ASSERT_NE(conn_, nullptr) << why;
    observer_ = std::make_unique<Observer>(x_->display());
    ASSERT_TRUE(observer_->ok());
  }
  void TearDown() override {
    observer_.reset();
    conn_.reset();
    x_.reset();
  }
  void deliver(InputInjector& injector, const QMSG& m) {
    injector.deliver(m);
    conn_->sync();
  }

  std::unique_ptr<XServer> x_;
  std::unique_ptr<Connection> conn_;
  std::unique_ptr<Observer> observer_;
};

TEST_F(InjectorTest, WhatAPlaybackPressedIsUpWhenItEnds) {
  Observer& o = *observer_;
  InputInjector injector(*conn_);
  ASSERT_TRUE(injector.begin());

  // "A" is Shift with a; its release lets go of both.
  deliver(injector, charMessage(KC_CHAR | KC_SHIFT, 'A'));
  EXPECT_TRUE(eventually([&] { return o.keyDown(kShiftL) && o.keyDown(kKeyA); }));
  deliver(injector, charMessage(KC_CHAR | KC_SHIFT | KC_KEYUP, 'A'));
  EXPECT_TRUE(eventually([&] { return o.keysDown().empty(); }));

  // Pressed and never released: ctrl-s, a shifted x, button 1 at a point.
  deliver(injector, charMessage(KC_CHAR | KC_CTRL, 's'));
  deliver(injector, charMessage(KC_CHAR | KC_SHIFT, 'X'));
  deliver(injector, mouseMessage(os2::WM_BUTTON1DOWN, 10, 20));
  EXPECT_TRUE(eventually([&] {
    return o.keyDown(kControlL) && o.keyDown(kKeyS) && o.keyDown(kShiftL) && o.keyDown(kKeyX) &&
           o.buttons() == XCB_BUTTON_MASK_1;
  }));
  int px = 0, py = 0;
  uint16_t mask = 0;
  ASSERT_TRUE(o.pointer(&px, &py, &mask));
  EXPECT_EQ(px, 10);
  EXPECT_EQ(py, conn_->height() - 1 - 20);  // PM counts rows from the bottom

  // A release of something the playback did not press changes nothing.
  deliver(injector, charMessage(KC_CHAR | KC_KEYUP, 'q'));
  deliver(injector, mouseMessage(os2::WM_BUTTON2UP, 10, 20));
  EXPECT_TRUE(o.keyDown(kKeyS));

  injector.end();
  conn_->sync();
  EXPECT_TRUE(eventually([&] { return o.keysDown().empty() && o.buttons() == 0; }))
      << o.keysDown().size() << " keys still down";
}

TEST_F(InjectorTest, TheNextPlayerLetsGoOfWhatAKilledOneLeftDown) {
  Observer& o = *observer_;
  const std::string display = x_->display();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::unique_ptr<Connection> c = Connection::open(display.c_str(), nullptr);
    if (!c) _exit(2);
    auto* injector = new InputInjector(*c);  // never ended: the player is "killed"
    if (!injector->begin()) _exit(3);
    injector->deliver(charMessage(KC_CHAR, 'x'));
    injector->deliver(mouseMessage(os2::WM_BUTTON2DOWN, 300, 300));
    c->sync();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // XTest presses outlive their client.
  ASSERT_TRUE(eventually([&] { return o.keyDown(kKeyX) && o.buttons() == XCB_BUTTON_MASK_3; }));

  InputInjector next(*conn_);
  ASSERT_TRUE(next.begin());
  conn_->sync();
  EXPECT_TRUE(eventually([&] { return o.keysDown().empty() && o.buttons() == 0; }));
  next.end();
}

TEST_F(InjectorTest, ModifiersHeldAtTheStartAreLetGo) {
  Observer& o = *observer_;
  o.press(kShiftL);
  o.press(kKeyA);  // not a modifier: left alone
  ASSERT_TRUE(eventually([&] { return o.keyDown(kShiftL) && o.keyDown(kKeyA); }));
  InputInjector injector(*conn_);
  ASSERT_TRUE(injector.begin());
  EXPECT_TRUE(eventually([&] { return !o.keyDown(kShiftL); }));
  EXPECT_TRUE(o.keyDown(kKeyA));
  injector.end();
  xcb_test_fake_input(o.raw(), XCB_KEY_RELEASE, kKeyA, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_flush(o.raw());
}

TEST_F(InjectorTest, CapsLockDoesNotChangeTheLetter) {
  Observer& o = *observer_;
  o.tap(kCapsLock);  // Caps Lock on
  InputInjector injector(*conn_);
  ASSERT_TRUE(injector.begin());

  // Caps locked: "a" needs Shift, "A" does without.
  deliver(injector, charMessage(KC_CHAR, 'a'));
  EXPECT_TRUE(eventually([&] { return o.keyDown(kKeyA) && o.keyDown(kShiftL); }));
  deliver(injector, charMessage(KC_CHAR | KC_KEYUP, 'a'));
  EXPECT_TRUE(eventually([&] { return o.keysDown().empty(); }));
  deliver(injector, charMessage(KC_CHAR | KC_SHIFT, 'A'));
  EXPECT_TRUE(eventually([&] { return o.keyDown(kKeyA); }));
  EXPECT_FALSE(o.keyDown(kShiftL));
  deliver(injector, charMessage(KC_CHAR | KC_SHIFT | KC_KEYUP, 'A'));
  injector.end();
  o.tap(kCapsLock);  // off again
}

TEST_F(InjectorTest, AKeysymWithNoKeyIsBoundOnceAndGivenBack) {
  Observer& o = *observer_;
  constexpr uint32_t kEuro = 0x010020AC;
  ASSERT_TRUE(o.keysWith(kEuro).empty()) << "the default keymap has no euro sign";

  InputInjector injector(*conn_);
  ASSERT_TRUE(injector.begin());
  std::vector<uint8_t> bound;
  for (int round = 0; round < 2; ++round) {
    // "€" as the player sends it: e2 82 ac, each pressed and released.
    for (uint8_t byte : {0xE2, 0x82, 0xAC}) {
      deliver(injector, charMessage(KC_CHAR, byte));
      if (byte == 0xAC) {
        const std::vector<uint8_t> now = o.keysWith(kEuro);
        ASSERT_EQ(now.size(), 1u);
        if (round == 1) {
          EXPECT_EQ(now, bound) << "bound anew for the second one";
        }
        bound = now;
        EXPECT_TRUE(eventually([&] { return o.keyDown(bound[0]); }));
      }
      deliver(injector, charMessage(KC_CHAR | KC_KEYUP, byte));
    }
    EXPECT_TRUE(eventually([&] { return o.keysDown().empty(); }));
  }
  // Typed twice, bound once.
  EXPECT_TRUE(eventually([&] { return o.changesOf(bound[0]) == 1; })) << o.changesOf(bound[0]);

  injector.end();
  conn_->sync();
  EXPECT_TRUE(o.keysWith(kEuro).empty());
  const std::vector<uint8_t> empty = o.keysWith(XCB_NO_SYMBOL);
  EXPECT_NE(std::find(empty.begin(), empty.end(), bound[0]), empty.end());
  EXPECT_TRUE(eventually([&] { return o.changesOf(bound[0]) == 2; })) << o.changesOf(bound[0]);
  EXPECT_TRUE(o.keysDown().empty());
}

// What cannot be typed is left out and answered as lost, one line a reason,
// while the keys around it are still pressed: a character no key has once no
// keycode can be bound to it, bytes that are no UTF-8 character (an unpaired
// surrogate, a stray continuation byte), and a character the end cuts short.
TEST_F(InjectorTest, WhatNoKeyCanTypeIsLostAndTheRestIsPressed) {
  Observer& o = *observer_;
  constexpr uint32_t kOneQuarter = 0xBC;  // not in the default keymap
  ASSERT_TRUE(o.keysWith(kOneQuarter).empty());
  ASSERT_TRUE(o.fillSpareKeys(0x1002200)) << "every keycode carries a symbol now";

  InputInjector injector(*conn_);
  ASSERT_TRUE(injector.begin());
  struct Step {
    uint8_t byte;
    bool delivered;  // what deliver answers for its press
  };
  const Step steps[] = {
      {'a', true},   {0xC2, true}, {0xBC, false},  // "¼": no key, none can be bound
      {'s', true},   {0xED, true}, {0xA0, false},  // a surrogate's bytes
      {0x80, false}, {'x', true},
  };
  vrntest::Captured said = vrntest::captureOutput([&] {
    for (const Step& step : steps) {
      EXPECT_EQ(injector.deliver(charMessage(KC_CHAR, step.byte)), step.delivered)
          << std::hex << int{step.byte};
      conn_->sync();
      if (step.byte == 'a' || step.byte == 's' || step.byte == 'x') {
        const uint8_t key = step.byte == 'a' ? kKeyA : step.byte == 's' ? kKeyS : kKeyX;
        EXPECT_TRUE(eventually([&] { return o.keyDown(key); })) << step.byte;
      }
      EXPECT_TRUE(injector.deliver(charMessage(KC_CHAR | KC_KEYUP, step.byte)));
      conn_->sync();
    }
    // The text ends after the first byte of "é".
    EXPECT_TRUE(injector.deliver(charMessage(KC_CHAR, 0xC3)));
    EXPECT_FALSE(injector.end());
  });
  EXPECT_EQ(said.err,
            "vrnuser: playback: no key types '\xC2\xBC' (U+00BC) and none could be bound to it; "
            "it is not typed\n"
            "vrnuser: playback: bytes of the text that are no UTF-8 character are not typed\n"
            "vrnuser: playback: the text ends inside a UTF-8 character, which is not typed\n");
  EXPECT_TRUE(o.keysWith(kOneQuarter).empty());
  EXPECT_TRUE(eventually([&] { return o.keysDown().empty(); }));
}

TEST_F(InjectorTest, NamesOthersCanTakeInSharedDirectoriesDoNotStopThePlayback) {
  // Where earlier builds kept the guard, in a directory every user can write.
  const std::string shared = "/dev/shm/vrn-x11." + std::to_string(geteuid()) + "." +
                             DisplayGuard::escape(conn_->displayKey());
  const std::string target = x_->tempPath("target");
  ASSERT_TRUE(std::ofstream(target).good());
  struct Squat {
    const char* what;
    std::function<bool()> make;
  };
  const Squat squats[] = {
      {"a file of another user",
       [&] {
         const int fd = open(shared.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
         const bool made = fd >= 0 && (geteuid() != 0 || fchown(fd, 65534, 65534) == 0);
         if (fd >= 0) close(fd);
         return made;
       }},
      {"a symbolic link", [&] { return symlink(target.c_str(), shared.c_str()) == 0; }},
      {"a directory", [&] { return mkdir(shared.c_str(), 0755) == 0; }},
      {"a FIFO", [&] { return mkfifo(shared.c_str(), 0666) == 0; }},
  };
  for (const Squat& squat : squats) {
    unlink(shared.c_str());  // what an earlier run on a display of this number left
    ASSERT_TRUE(squat.make()) << squat.what;
    InputInjector injector(*conn_);
    EXPECT_TRUE(injector.begin()) << squat.what;
    injector.end();
    if (rmdir(shared.c_str()) != 0) unlink(shared.c_str());
  }

  // The guard is a file of the user's own directory, beside the namespaces.
  std::string ns;
  ASSERT_EQ(os2::detail::objectDirectory(&ns), 0u);
  const std::string guard =
      ns.substr(0, ns.rfind('/')) + "/x11." + DisplayGuard::escape(conn_->displayKey());
  struct stat st {};
  ASSERT_EQ(lstat(guard.c_str(), &st), 0) << guard;
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_NE(lstat(shared.c_str(), &st), 0) << "no guard is made in /dev/shm";
}

}  // namespace
