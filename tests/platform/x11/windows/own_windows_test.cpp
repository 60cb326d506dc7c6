// Own windows on a real display: the X11 backend installed in this process
// makes them, an Xvfb of the test's own shows them, and real peers look at
// them (xprop, xdotool, a guidance script run by regina), while the window
// procedures here record the PM messages the X events became.
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/pm/backend.h"
#include "platform/x11/backend/x11_script.h"
#include "platform/x11/control_drawing.h"
#include "platform/x11/x11_backend.h"
#include "support/process.h"
#include "support/scoped_env.h"
#include "support/xvfb.h"
#include "vrnuser/platform/gpi.h"
#include "vrnuser/platform/win.h"

namespace vrntest {
namespace {

using namespace os2;

// One message as a window procedure was handed it. The window is kept because a key the entry
// field does not use goes on to its owner, so the same WM_CHAR can stand here twice with different
// handles.
struct Seen {
  HWND hwnd;
  uint32_t msg;
  MPARAM mp1, mp2;
};
// Both lists outlive a fixture, so SetUp empties them. The recording procedures fill them while
// the test thread makes PM calls or runs pump(); the script threads in the tests do not touch
// them, so there is no lock.
std::vector<Seen> seen;                 // what the recording procedures were given, in order
std::vector<std::string> entryChanges;  // the entry field's text at each EN_CHANGE

// The upper bound reaches three messages past WM_BUTTON2DBLCLK, which takes in down, up and double
// click of button 3 as well.
bool recorded(uint32_t msg) {
  return msg == WM_CHAR || msg == WM_CLOSE || msg == WM_SETFOCUS ||
         (msg >= WM_BUTTON1DOWN && msg <= WM_BUTTON2DBLCLK + 3);
}

// Procedure of the "Recorder" class and owner of the entry field, which is why the field's
// WM_CONTROL notifications end up here.
MRESULT recordingClient(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) {
  if (recorded(msg)) seen.push_back({hwnd, msg, mp1, mp2});
  // The notification code is the high half of mp1, and mp2 is used as the control's handle. The
  // text is read during the notification itself, so each intermediate state is caught, not only
  // the last one; the buffer holds 63 bytes of it.
  if (msg == WM_CONTROL && (mp1 >> 16) == EN_CHANGE) {
    char text[64] = {};
    WinQueryWindowText(static_cast<HWND>(mp2), sizeof text, text);
    entryChanges.push_back(text);
  }
  if (msg == WM_CLOSE) return 0;  // stays open: the test only looks
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// What WinSubclassWindow returned for the entry field, set again by each SetUp. recordingEntry
// depends on it for all the field's real work.
PFNWP entryProc = nullptr;
MRESULT recordingEntry(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) {
  if (recorded(msg)) seen.push_back({hwnd, msg, mp1, mp2});
  // Recording comes first and the message is still passed on, so the field edits its text and
  // notifies its owner as it would without the test.
  return entryProc(hwnd, msg, mp1, mp2);
}

PFNWP frameProc = nullptr;
// WM_CLOSE ends here and does not reach frameProc, so the frame survives until TearDown destroys
// it and one close request leaves one entry from the frame.
MRESULT recordingFrame(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_CLOSE) {
    seen.push_back({hwnd, msg, mp1, mp2});
    return 0;
  }
  return frameProc(hwnd, msg, mp1, mp2);
}

// A connection of the test's own: properties, images and XTest input.
class Peer {
 public:
  // Window IDs and atoms hold for the whole server, so this second connection can inspect and
  // address windows that the backend made on its own connection. The destructor closes it.
  explicit Peer(const XServer& x) : c_(xcb_connect(x.display().c_str(), nullptr)) {}
  ~Peer() { xcb_disconnect(c_); }
  xcb_connection_t* raw() const { return c_; }

  xcb_atom_t atom(const char* name) {
    // The 0 after the connection is only_if_exists: an atom nobody has used yet is created, so the
    // name need not have been interned by the backend first.
    auto* r = xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r != nullptr ? r->atom : 0;
    std::free(r);
    return a;
  }
  // A CARDINAL/32 property, -1 when absent.
  long cardinal(xcb_window_t w, const char* name) {
    auto* r = xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, w, atom(name), XCB_ATOM_CARDINAL, 0, 1), nullptr);
    long v = -1;
    // An absent property comes back with format 0 and no data, and one of another type with no
    // data, so both leave v at -1. That keeps "not there" apart from a stored 0.
    if (r != nullptr && r->format == 32 && xcb_get_property_value_length(r) == 4) {
      v = *static_cast<const uint32_t*>(xcb_get_property_value(r));
    }
    std::free(r);
    return v;
  }
  // The window's pels in X rows (top first), 0x00RRGGBB.
  std::vector<uint32_t> image(xcb_window_t w, int x, int y, int cx, int cy) {
    // The rectangle is relative to the window, with y counted from its top. If the server refuses
    // it, for instance because the window is not viewable, the reply is null and the result is an
    // empty vector.
    auto* r = xcb_get_image_reply(
        c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, w, x, y, cx, cy, ~0u), nullptr);
    std::vector<uint32_t> pels;
    if (r != nullptr) {
      const auto* d = reinterpret_cast<const uint32_t*>(xcb_get_image_data(r));
      // The data is taken as one 32-bit word per pel with no padding between rows, so the server's
      // depth must use 32 bits per pel. The top byte carries no colour and is masked off below, so
      // that tests can compare with plain 0x00RRGGBB values.
      pels.assign(d, d + cx * cy);
      for (uint32_t& p : pels) p &= 0xFFFFFF;
    }
    std::free(r);
    return pels;
  }
  void send(xcb_window_t w, xcb_atom_t type, uint32_t data0) {
    xcb_client_message_event_t e{};
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = w;
    e.type = type;
    e.data.data32[0] = data0;
    // With an empty event mask the server delivers the event to the client that created the
    // window, here the backend, whatever events that client has selected. The data words after the
    // first stay zero.
    xcb_send_event(c_, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
    sync();
  }
  // Input through XTest is handled by the server like that of a real device: keys go to the window
  // with the X focus, buttons to the one under the pointer. detail is a keycode or a button
  // number. The sync after each event has the server finish it before the next.
  void fake(uint8_t type, uint8_t detail) {
    xcb_test_fake_input(c_, type, detail, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
  }
  xcb_keycode_t keycode(uint32_t keysym) {
    const xcb_setup_t* s = xcb_get_setup(c_);
    auto* m = xcb_get_keyboard_mapping_reply(
        c_, xcb_get_keyboard_mapping(c_, s->min_keycode, s->max_keycode - s->min_keycode + 1),
        nullptr);
    xcb_keycode_t found = 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(m);
    const int n = xcb_get_keyboard_mapping_keysyms_length(m);
    for (int i = 0; i < n && found == 0; ++i) {
      // The reply is one flat list with keysyms_per_keycode entries for each keycode, starting at
      // min_keycode. With min_keycode 8 and 7 entries per key, index 210 gives 8 + 210 / 7 = 38.
      // The first match wins; 0, which is no valid keycode, means that no key has the keysym.
      if (syms[i] == keysym)
        found = static_cast<xcb_keycode_t>(s->min_keycode + i / m->keysyms_per_keycode);
    }
    std::free(m);
    return found;
  }
  // A round trip: the reply can come only after the server has worked through this connection's
  // earlier requests. It does not mean that the backend has read the resulting events, which is
  // why tests pump afterwards.
  void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

 private:
  xcb_connection_t* c_;
};

class OwnWindowsTest : public testing::Test {
 protected:
  // One server serves the whole suite, while each test opens its own backend connection and makes
  // its own windows.
  static void SetUpTestSuite() { x_ = new XServer(); }
  static void TearDownTestSuite() {
    delete x_;
    x_ = nullptr;
  }

  void SetUp() override {
    std::string why;
    backend_ = x11::X11Backend::open(x_->display().c_str(), &why);
    ASSERT_TRUE(backend_) << why;
    // The backend has to be in place before the PM calls below, so that the queue and windows they
    // make belong to it.
    pm::installWindowSystem(backend_);
    hab_ = WinInitialize(0);
    hmq_ = WinCreateMsgQueue(hab_, 0);
    ASSERT_NE(hmq_, 0u);
    seen.clear();
    entryChanges.clear();
    ASSERT_TRUE(WinRegisterClass(hab_, "Recorder", recordingClient, 0, 4));
    uint32_t flags = FCF_TITLEBAR | FCF_SIZEBORDER;
    frame_ = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &flags, "Recorder", "Own Frame", 0, 0, 0,
                                &client_);
    ASSERT_NE(frame_, 0u);
    // Fixed position and size that tests build on: one of them later makes the frame 300 high with
    // the same bottom edge.
    ASSERT_TRUE(WinSetWindowPos(frame_, 0, 100, 100, 300, 200, SWP_MOVE | SWP_SIZE | SWP_SHOW));
    // The client is both parent and owner, so EN_CHANGE goes to recordingClient. The ID 101 is
    // what childWithId and the guidance scripts look for.
    entry_ = WinCreateWindow(client_, WC_ENTRYFIELD, "", WS_VISIBLE, 10, 10, 200, 24, client_,
                             HWND_TOP, 101, nullptr, nullptr);
    ASSERT_NE(entry_, 0u);
    entryProc = WinSubclassWindow(entry_, recordingEntry);
    frameProc = WinSubclassWindow(frame_, recordingFrame);
    frameXid_ = x_->waitForWindow("Own Frame", 5000);
    ASSERT_NE(frameXid_, 0u);
    // The condition is never true, so this simply runs the message loop for the full 100 ms.
    pump([] { return false; }, 100);  // the first paints
  }

  // Runs also when an assertion in SetUp failed, hence the test for a frame. PM objects go first,
  // while the backend is still installed; then it is uninstalled, and only after that does the
  // fixture drop its reference.
  void TearDown() override {
    if (frame_ != 0) WinDestroyWindow(frame_);
    WinDestroyMsgQueue(hmq_);
    WinTerminate(hab_);
    pm::uninstallWindowSystem(backend_.get());
    backend_.reset();
  }

  // Runs the message loop until `done` says so or `ms` have passed.
  template <typename F>
  bool pump(F done, int ms = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
      // The queue is emptied before the condition is looked at, so done() sees the effect of all
      // that was waiting. The window procedures run in here, on the test's thread, so a test that
      // waits without pumping would see no posted message arrive.
      QMSG q{};
      while (WinPeekMsg(hab_, &q, 0, 0, 0, PM_REMOVE)) WinDispatchMsg(hab_, &q);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < end);
    // A last look after the deadline, for a condition that came true during the final sleep, such
    // as one that asks the server.
    return done();
  }

  std::vector<Seen> of(uint32_t msg) {
    std::vector<Seen> out;
    for (const Seen& s : seen) {
      if (s.msg == msg) out.push_back(s);
    }
    return out;
  }

  // The X window of an own window, as a peer finds it by its ID.
  xcb_window_t childWithId(Peer& p, xcb_window_t parent, long id) {
    // A query names direct children only, so the search goes down depth first: the client is found
    // below the frame and the entry field below the client. The parent itself is not tested, and 0
    // means that no descendant has the ID.
    auto* t = xcb_query_tree_reply(p.raw(), xcb_query_tree(p.raw(), parent), nullptr);
    xcb_window_t found = 0;
    const xcb_window_t* kids = xcb_query_tree_children(t);
    for (int i = 0; i < t->children_len && found == 0; ++i) {
      if (p.cardinal(kids[i], "_VRN_WINDOW_ID") == id) found = kids[i];
      if (found == 0) found = childWithId(p, kids[i], id);
    }
    std::free(t);
    return found;
  }

  static XServer* x_;
  std::shared_ptr<x11::X11Backend> backend_;
  HAB hab_ = 0;
  HMQ hmq_ = 0;
  HWND frame_ = 0, client_ = 0, entry_ = 0;
  xcb_window_t frameXid_ = 0;
};
XServer* OwnWindowsTest::x_ = nullptr;

TEST_F(OwnWindowsTest, FrameIsATopLevelThatPeersFindByTitleWithItsProperties) {
  // The depth limit admits only children of the root window, so the frame must be a real top
  // level. Comparing the whole output also requires that no second window matches the title.
  const ProcessResult found = runProcess({"env", "DISPLAY=" + x_->display(), "xdotool", "search",
                                          "--maxdepth", "1", "--name", "^Own Frame$"});
  EXPECT_EQ(found.out, std::to_string(frameXid_) + "\n");

  const ProcessResult props =
      runProcess({"env", "DISPLAY=" + x_->display(), "xprop", "-id", std::to_string(frameXid_)});
  for (const std::string& want :
       {std::string("_NET_WM_NAME(UTF8_STRING) = \"Own Frame\""),
        std::string("WM_PROTOCOLS(ATOM): protocols  WM_DELETE_WINDOW"),
        "_NET_WM_PID(CARDINAL) = " + std::to_string(getpid()), std::string("WM_CLASS(STRING)")}) {
    EXPECT_NE(props.out.find(want), std::string::npos) << want << "\n" << props.out;
  }
  // The entry field is an X subwindow carrying its ID; its text follows.
  Peer p(*x_);
  const xcb_window_t entry = childWithId(p, frameXid_, 101);
  ASSERT_NE(entry, 0u);
  // No pump stands between this call and xprop, so the new text must have reached the server by
  // the time the call returns.
  WinSetWindowText(entry_, "typed");
  const ProcessResult name = runProcess(
      {"env", "DISPLAY=" + x_->display(), "xprop", "-id", std::to_string(entry), "_NET_WM_NAME"});
  EXPECT_EQ(name.out, "_NET_WM_NAME(UTF8_STRING) = \"typed\"\n");
}

TEST_F(OwnWindowsTest, OwnedFrameIsATransientOfItsOwner) {
  uint32_t flags = FCF_TITLEBAR;
  HWND client = 0;
  // Created without WS_VISIBLE, so that the owner is set before SWP_SHOW brings the frame up.
  const HWND owned =
      WinCreateStdWindow(HWND_DESKTOP, 0, &flags, nullptr, "Owned Frame", 0, 0, 0, &client);
  ASSERT_NE(owned, 0u);
  ASSERT_TRUE(WinSetOwner(owned, frame_));
  ASSERT_TRUE(WinSetWindowPos(owned, 0, 50, 50, 120, 80, SWP_MOVE | SWP_SIZE | SWP_SHOW));
  const unsigned xid = x_->waitForWindow("Owned Frame", 5000);
  ASSERT_NE(xid, 0u);
  const ProcessResult r = runProcess(
      {"env", "DISPLAY=" + x_->display(), "xprop", "-id", std::to_string(xid), "WM_TRANSIENT_FOR"});
  char want[80];
  // The newline closes the number: without it 0x20001 would also match a longer ID such as
  // 0x200012.
  std::snprintf(want, sizeof want, "window id # 0x%x\n", frameXid_);
  EXPECT_NE(r.out.find(want), std::string::npos) << r.out;
  WinDestroyWindow(owned);
}

TEST_F(OwnWindowsTest, GuidanceScriptFindsTheControlByIdAndFocusesIt) {
  // Another process, with the package's own selection and control lookup.
  std::thread script([&] {
    // The lines are the return values in order: the window is selected, control 101 takes the
    // focus, and 102, an ID no control here has, gives 1.
    const ProcessResult r = runX11Script(*x_,
                                         "say VORNA_SELECT_WINDOW('Own Frame', 3000)\n"
                                         "say VORNA_SET_FOCUS('101')\n"
                                         "say VORNA_SET_FOCUS('102')\n");
    EXPECT_EQ(r.out, "0\n0\n1\n") << r.err;
  });
  // The script runs on a thread of its own because this one must keep dispatching the messages
  // that its requests cause. In WM_SETFOCUS an mp2 of 1 means the window gains the focus, 0 that
  // it loses it.
  EXPECT_TRUE(pump([&] {
    for (const Seen& s : of(WM_SETFOCUS)) {
      if (s.hwnd == entry_ && s.mp2 == 1) return true;
    }
    return false;
  }));
  script.join();
}

// The "5" is a literal of its own because a hex escape takes in all hex digits that follow: \xAC5
// would be read as one number.
TEST_F(OwnWindowsTest, TextTypedByAScriptArrivesWholeAlsoWhereNoKeyHasItsCharacters) {
  // ü, ß and € are on no key of the server's layout: the player binds them
  // to spare keys for the playback, and the window must learn of that.
  const std::string text =
      "Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC"
      "5";
  // A key's text of several bytes comes as one WM_CHAR per byte; in a UTF-8
  // locale the entry field takes the character whole: one change per
  // character, never part of one.
  vrntest::ScopedEnv utf8("LC_ALL", "C.UTF-8");
  // The text has 11 bytes but 7 characters, so 11 presses must lead to exactly these 7 states. A
  // state ending in half a character, or a change reported twice, breaks the comparison.
  const std::vector<std::string> changes = {
      "G",
      "Gr",
      "Gr\xC3\xBC",
      "Gr\xC3\xBC\xC3\x9F",
      "Gr\xC3\xBC\xC3\x9F ",
      "Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC",
      text,
  };
  std::thread script([&] {
    const ProcessResult r = runX11Script(*x_,
                                         "say VORNA_SELECT_WINDOW('Own Frame', 3000)\n"
                                         "say VORNA_SET_FOCUS('101')\n"
                                         "say VORNA_KEY_STRING('" +
                                             text + "')\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
  });
  std::string got;
  EXPECT_TRUE(pump(
      [&] {
        char buffer[64] = {};
        WinQueryWindowText(entry_, sizeof buffer, buffer);
        got = buffer;
        return got == text;
      },
      10000))
      << got;
  script.join();
  EXPECT_EQ(entryChanges, changes);
}

// One key press through XTest and what must become of it. scan also serves to pick the key's own
// messages out from those of the modifiers.
struct KeyCase {
  const char* name;
  uint32_t keysym;
  bool shift, ctrl;
  uint16_t flags;  // of the press
  uint16_t character;
  uint16_t virtualKey;
  uint8_t scan;
};

TEST_F(OwnWindowsTest, KeysTypedThroughXTestArriveAsWmCharWithPmFlags) {
  // XTest keys go to whatever holds the X focus, so the entry field must have it before the first
  // one is sent.
  ASSERT_TRUE(WinSetFocus(HWND_DESKTOP, entry_));
  Peer p(*x_);
  const xcb_keycode_t shift = p.keycode(0xFFE1), ctrl = p.keycode(0xFFE3);
  const KeyCase cases[] = {
      {"a", 'a', false, false, KC_CHAR | KC_SCANCODE, 'a', 0, 0x1E},
      {"shift-a", 'A', true, false, KC_CHAR | KC_SCANCODE | KC_SHIFT, 'A', 0, 0x1E},
      {"ctrl-s", 's', false, true, KC_CHAR | KC_SCANCODE | KC_CTRL, 's', 0, 0x1F},
      {"enter", 0xFF0D, false, false, KC_CHAR | KC_VIRTUALKEY | KC_SCANCODE, 0x0D, VK_ENTER, 0x1C},
      {"space", ' ', false, false, KC_CHAR | KC_VIRTUALKEY | KC_SCANCODE, ' ', VK_SPACE, 0x39},
      {"backspace", 0xFF08, false, false, KC_CHAR | KC_VIRTUALKEY | KC_SCANCODE, 0x08, VK_BACKSPACE,
       0x0E},
      {"f1", 0xFFBE, false, false, KC_VIRTUALKEY | KC_SCANCODE, 0, 0x20, 0x3B},
      {"up", 0xFF52, false, false, KC_VIRTUALKEY | KC_SCANCODE, 0, 0x16, 0x61},
      {"right shift", 0xFFE2, false, false, KC_VIRTUALKEY | KC_SCANCODE, 0, 0x09, 0x36},
  };
  for (const KeyCase& k : cases) {
    SCOPED_TRACE(k.name);
    const xcb_keycode_t code = p.keycode(k.keysym == 'A' ? 'a' : k.keysym);
    ASSERT_NE(code, 0);
    // "a" and "shift-a" share scan code 0x1E, so messages left from the case before would be
    // counted as this one's.
    seen.clear();
    if (k.shift) p.fake(XCB_KEY_PRESS, shift);
    if (k.ctrl) p.fake(XCB_KEY_PRESS, ctrl);
    p.fake(XCB_KEY_PRESS, code);
    p.fake(XCB_KEY_RELEASE, code);
    if (k.ctrl) p.fake(XCB_KEY_RELEASE, ctrl);
    if (k.shift) p.fake(XCB_KEY_RELEASE, shift);
    // The key's own press and release at the entry field, after those of the
    // modifiers (what the field leaves goes on to its owner as well).
    std::vector<Seen> mine;
    ASSERT_TRUE(pump([&] {
      mine.clear();
      for (const Seen& s : of(WM_CHAR)) {
        // mp1 holds the flags in its low 16 bits, then the repeat count, then the scan code: a
        // first press of the A key has 0x1E01 in the upper half. The window test leaves out the
        // copy that the client gets as owner.
        if (s.hwnd == entry_ && ((s.mp1 >> 24) & 0xFF) == k.scan) mine.push_back(s);
      }
      return mine.size() >= 2;
    })) << "WM_CHAR messages seen: "
        << of(WM_CHAR).size();
    EXPECT_EQ(mine[0].mp1 & 0xFFFF, k.flags);
    EXPECT_EQ((mine[0].mp1 >> 16) & 0xFF, 1u) << "repeat count";
    EXPECT_EQ(mine[0].mp2 & 0xFFFF, k.character);
    EXPECT_EQ(mine[0].mp2 >> 16, k.virtualKey);
    // Only the key-up bit is checked on the release; the other flags are compared for the press
    // alone.
    EXPECT_EQ(mine[1].mp1 & KC_KEYUP, KC_KEYUP);
  }
  // What the entry field made of them: "a", "A", a blank, one taken back.
  EXPECT_TRUE(pump([&] {
    char text[64] = {};
    WinQueryWindowText(entry_, sizeof text, text);
    // Ctrl+S, Enter and the keys without a character must leave the text alone, or it would not be
    // just these two letters.
    return std::string(text) == "aA";
  })) << "the entry field took the typed characters";
}

TEST_F(OwnWindowsTest, ClickArrivesAsButtonMessagesAtPmCoordinates) {
  Peer p(*x_);
  // The client's X window: 300 x 200 frame less its borders and title bar.
  SWP swp{};
  ASSERT_TRUE(WinQueryWindowPos(client_, &swp));
  POINTL origin{0, 0};
  // Maps the client's lower left corner to the desktop, so the test need not know how wide the
  // borders or how high the title bar are.
  WinMapWindowPoints(client_, HWND_DESKTOP, &origin, 1);
  // 30 right and 40 up from the client's lower left corner, on the screen.
  const int rootX = origin.x + 30, rootY = 768 - 1 - (origin.y + 40);
  xcb_warp_pointer(p.raw(), XCB_NONE, xcb_setup_roots_iterator(xcb_get_setup(p.raw())).data->root,
                   0, 0, 0, 0, static_cast<int16_t>(rootX), static_cast<int16_t>(rootY));
  p.fake(XCB_BUTTON_PRESS, 1);
  p.fake(XCB_BUTTON_RELEASE, 1);
  // X numbers the right button 3, which PM calls button 2. Using a different button for the second
  // click also keeps it from being taken for a double click.
  p.fake(XCB_BUTTON_PRESS, 3);
  p.fake(XCB_BUTTON_RELEASE, 3);
  const uint32_t want[] = {WM_BUTTON1DOWN, WM_BUTTON1UP, WM_BUTTON2DOWN, WM_BUTTON2UP};
  std::vector<Seen> buttons;
  ASSERT_TRUE(pump([&] {
    buttons.clear();
    for (const Seen& s : seen) {
      if (s.msg >= WM_BUTTON1DOWN && s.msg <= WM_BUTTON2DBLCLK) buttons.push_back(s);
    }
    return buttons.size() >= 4;
  }));
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(buttons[i].hwnd, client_);
    EXPECT_EQ(buttons[i].msg, want[i]);
    // x is the low half of mp1 and y the high half, both relative to the client's lower left
    // corner, so the offsets chosen above must come back unchanged.
    EXPECT_EQ(buttons[i].mp1 & 0xFFFF, 30u);
    EXPECT_EQ(buttons[i].mp1 >> 16, 40u);
  }
}

TEST_F(OwnWindowsTest, WmDeleteWindowBecomesWmCloseToTheFrame) {
  Peer p(*x_);
  // This is how a window manager asks a window to close: a WM_PROTOCOLS client message whose first
  // data word is the WM_DELETE_WINDOW atom.
  p.send(frameXid_, p.atom("WM_PROTOCOLS"), p.atom("WM_DELETE_WINDOW"));
  EXPECT_TRUE(pump([&] { return !of(WM_CLOSE).empty(); }));
  ASSERT_EQ(of(WM_CLOSE).size(), 1u);
  EXPECT_EQ(of(WM_CLOSE)[0].hwnd, frame_);
}

TEST_F(OwnWindowsTest, BlockTransferIntoTheWindowReadsBackFromTheServer) {
  // A 4 x 2 bitmap: bottom row red, green; top row blue, white (each 2 pels).
  const HDC dc = DevOpenDC(hab_, OD_MEMORY, "*", 0, nullptr, 0);
  SIZEL size{0, 0};
  const HPS memory = GpiCreatePS(hab_, dc, &size, PU_PELS | GPIT_MICRO | GPIA_ASSOC);
  BITMAPINFOHEADER2 h{};
  h.cbFix = sizeof h;
  h.cx = 4;
  h.cy = 2;
  h.cPlanes = 1;
  h.cBitCount = 32;
  const HBITMAP bm = GpiCreateBitmap(memory, &h, 0, nullptr, nullptr);
  ASSERT_NE(GpiSetBitmap(memory, bm), HBITMAP(-1));
  // Row 0 is the bottom one, since y in GpiSetPel counts upwards.
  const uint32_t colours[2][4] = {{0xFF0000, 0xFF0000, 0x00FF00, 0x00FF00},
                                  {0x0000FF, 0x0000FF, 0xFFFFFF, 0xFFFFFF}};
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) {
      GpiSetColor(memory, static_cast<int32_t>(colours[y][x]));
      POINTL pt{x, y};
      GpiSetPel(memory, &pt);
    }
  }
  const HPS window = WinGetPS(client_);
  ASSERT_NE(window, 0u);
  // Target lower left, target upper right, source lower left. The upper right corner is exclusive:
  // 9 - 5 = 4 wide and 5 - 3 = 2 high, the size of the bitmap, so nothing is stretched.
  const POINTL points[3] = {{5, 3}, {9, 5}, {0, 0}};  // to (5, 3) in the client
  EXPECT_EQ(GpiBitBlt(window, memory, 3, points, ROP_SRCCOPY, BBO_IGNORE), GPI_OK);
  WinReleasePS(window);

  Peer p(*x_);
  const xcb_window_t client = childWithId(p, frameXid_, FID_CLIENT);
  ASSERT_NE(client, 0u);
  SWP swp{};
  WinQueryWindowPos(client_, &swp);
  // PM rows 3 and 4 are X rows cy - 1 - 3 and cy - 1 - 4.
  const std::vector<uint32_t> top = p.image(client, 5, swp.cy - 1 - 4, 4, 1);
  // With a client 170 high, PM row 3 is X row 166 and PM row 4 is X row 165, so the bitmap's upper
  // row has the smaller X coordinate.
  const std::vector<uint32_t> bottom = p.image(client, 5, swp.cy - 1 - 3, 4, 1);
  EXPECT_EQ(top, (std::vector<uint32_t>{0x0000FF, 0x0000FF, 0xFFFFFF, 0xFFFFFF}));
  EXPECT_EQ(bottom, (std::vector<uint32_t>{0xFF0000, 0xFF0000, 0x00FF00, 0x00FF00}));

  // A bitmap cannot be deleted while it is selected into a presentation space, so it is taken out
  // first. The rest goes in reverse order of creation.
  GpiSetBitmap(memory, 0);
  GpiDeleteBitmap(bm);
  GpiDestroyPS(memory);
  DevCloseDC(dc);
}

TEST_F(OwnWindowsTest, ControlsFollowTheBottomEdgeWhenTheFrameGrows) {
  Peer p(*x_);
  const xcb_window_t entry = childWithId(p, frameXid_, 101);
  ASSERT_NE(entry, 0u);
  // Distance of the entry's upper edge from the top of the screen. When the frame grows upwards
  // its X origin moves up by 100, so the entry's offset inside it must grow by the same 100 for
  // this value to stay.
  auto screenY = [&] {
    auto* t = xcb_translate_coordinates_reply(
        p.raw(),
        xcb_translate_coordinates(
            p.raw(), entry, xcb_setup_roots_iterator(xcb_get_setup(p.raw())).data->root, 0, 0),
        nullptr);
    const int y = t != nullptr ? t->dst_y : -1;
    std::free(t);
    return y;
  };
  const int before = screenY();
  // Taller by 100 upwards (same bottom edge): the entry stays where it is on
  // the screen, 10 pels above the client's bottom.
  ASSERT_TRUE(WinSetWindowPos(frame_, 0, 100, 100, 300, 300, SWP_SIZE | SWP_MOVE));
  p.sync();
  // The position waited for is also the old one, so both connections are synced first; otherwise
  // the check could pass before the server has had the resize.
  backend_->connection().sync();
  EXPECT_TRUE(pump([&] { return screenY() == before; }, 1000)) << before << " " << screenY();
}

TEST_F(OwnWindowsTest, ClickOnANotebookTabTurnsToItsPageAndDrawsItOnTop) {
  const HWND book = WinCreateWindow(client_, WC_NOTEBOOK, "", WS_VISIBLE, 10, 40, 250, 120, client_,
                                    HWND_TOP, 200, nullptr, nullptr);
  ASSERT_NE(book, 0u);
  // The place for the new page goes into the high half of mp2, and the style flags in the low half
  // stay 0.
  const MPARAM last = MPARAM{BKA_LAST} << 16;
  const auto first = static_cast<uint32_t>(WinSendMsg(book, BKM_INSERTPAGE, 0, last));
  const auto second = static_cast<uint32_t>(WinSendMsg(book, BKM_INSERTPAGE, 0, last));
  // Inserting the second page must not turn to it, or the click below would prove nothing.
  ASSERT_EQ(WinSendMsg(book, BKM_QUERYPAGEID, 0, BKA_TOP), first);
  Peer p(*x_);
  const xcb_window_t bookXid = childWithId(p, frameXid_, 200);
  ASSERT_NE(bookXid, 0u);
  // The tabs as the backend lays them out with the server's "fixed" font.
  const x11::TabRow tabs = x11::notebookTabs(2, 6);
  const int tabX = tabs.left[1] + tabs.width[1] / 2, tabY = x11::kTabHeight / 2;
  // One pel near the upper edge of the second tab, in X rows. at(0) throws when the server returns
  // no image.
  auto tabPel = [&] { return p.image(bookXid, tabX, 5, 1, 1).at(0); };
  ASSERT_TRUE(pump([&] { return tabPel() != 0xFFFFFF; }, 1000)) << "the second tab is not on top";

  // The pointer is moved in root coordinates. tabY already counts from the top, so no flip is
  // needed as in the test with PM coordinates.
  auto* t = xcb_translate_coordinates_reply(
      p.raw(),
      xcb_translate_coordinates(p.raw(), bookXid,
                                xcb_setup_roots_iterator(xcb_get_setup(p.raw())).data->root,
                                static_cast<int16_t>(tabX), static_cast<int16_t>(tabY)),
      nullptr);
  ASSERT_NE(t, nullptr);
  xcb_warp_pointer(p.raw(), XCB_NONE, xcb_setup_roots_iterator(xcb_get_setup(p.raw())).data->root,
                   0, 0, 0, 0, t->dst_x, t->dst_y);
  std::free(t);
  p.fake(XCB_BUTTON_PRESS, 1);
  p.fake(XCB_BUTTON_RELEASE, 1);
  EXPECT_TRUE(pump([&] { return WinSendMsg(book, BKM_QUERYPAGEID, 0, BKA_TOP) == second; }));
  // Waited for separately, because the page can have turned before the repaint has reached the
  // server.
  EXPECT_TRUE(pump([&] { return tabPel() == 0xFFFFFF; }, 1000))
      << "the turned-to tab is drawn white";
}

TEST_F(OwnWindowsTest, MessagesFromOtherProcessesAreCarriedOnlyWhenTheyTakeNumbers) {
  Peer p(*x_);
  const xcb_atom_t message = p.atom("_VRN_MESSAGE"), reply = p.atom("_VRN_REPLY");
  // Sends one message the way another process would and returns the answer, or -1 if none comes
  // within pump's 3 seconds. Words 1 and 2 of the event stay zero.
  auto ask = [&](xcb_window_t window, uint32_t msg, uint32_t serial) -> long {
    xcb_client_message_event_t e{};
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = window;
    e.type = message;
    e.data.data32[0] = msg;
    e.data.data32[3] = serial;
    xcb_send_event(p.raw(), 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
    p.sync();
    long result = -1;
    // The window that is to answer belongs to this process, so its message loop has to run while
    // the test waits.
    pump([&] {
      auto* r = xcb_get_property_reply(
          p.raw(), xcb_get_property(p.raw(), 0, window, reply, XCB_ATOM_CARDINAL, 0, 2), nullptr);
      if (r != nullptr && xcb_get_property_value_length(r) == 8) {
        const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r));
        // The reply is a pair, serial and result, and reading does not delete it. Comparing the
        // serial keeps an earlier answer from being taken for this one, so each call on a window
        // needs a number of its own.
        if (v[0] == serial) result = v[1];
      }
      std::free(r);
      return result >= 0;
    });
    return result;
  };
  EXPECT_EQ(p.cardinal(frameXid_, "_VRN_MESSAGES"), 1) << "own windows say they answer";
  // WM_CLOSE is no message another process may have run here: answered 0
  // and never delivered.
  EXPECT_EQ(ask(frameXid_, WM_CLOSE, 7), 0);
  // Gives a WM_CLOSE that was wrongly posted the time to arrive before the list is found empty.
  pump([] { return false; }, 100);
  EXPECT_TRUE(of(WM_CLOSE).empty());
  // A notebook's page count is one that is carried, and run here.
  const HWND book = WinCreateWindow(client_, WC_NOTEBOOK, "", WS_VISIBLE, 10, 40, 250, 120, client_,
                                    HWND_TOP, 200, nullptr, nullptr);
  for (int i = 0; i < 3; ++i) WinSendMsg(book, BKM_INSERTPAGE, 0, MPARAM{BKA_LAST} << 16);
  const xcb_window_t bookXid = childWithId(p, frameXid_, 200);
  ASSERT_NE(bookXid, 0u);
  // The three pages inserted above must be counted. The answer 3 shows that the message really
  // ran, which the 0 for a refused one could not.
  EXPECT_EQ(ask(bookXid, BKM_QUERYPAGECOUNT, 8), 3);
}

}  // namespace
}  // namespace vrntest
