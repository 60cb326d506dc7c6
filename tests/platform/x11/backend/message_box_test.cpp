// WinMessageBox on a real X display: the box's windows as other clients see
// them, answers by clicks, keys and the window manager's close, and the
// unattended answers that need no display at all.
#include "platform/x11/message_box.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/xvfb.h"
#include "vrnuser/platform/win.h"

namespace {

using namespace os2;
using namespace os2::x11;
using vrntest::XServer;

constexpr xcb_keysym_t kReturn = 0xFF0D;
constexpr xcb_keysym_t kEscape = 0xFF1B;

// Sets (or, with null, removes) an environment variable for one scope.
class ScopedEnv {
 public:
  // The old value is copied before anything is set, because getenv's pointer may not outlive a
  // setenv. An empty old_ means the variable was not set, which differs from being set to nothing.
  // The environment belongs to the whole process, so a ScopedEnv has to be in place before a
  // thread that reads the variable starts.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A display name that no server can answer: a socket in a fresh, empty
// directory.
std::string unreachableDisplay() { return vrntest::makeTempDir() + "/no-server:0"; }

// --- Unattended answers ---------------------------------------------------------------------

struct Unattended {
  const char* name;
  uint32_t style;
  const char* value;
  // The answer expected without any display, as an MBID_ value.
  uint32_t answer;
};

// Makes googletest print the case's name in place of the raw bytes of the struct.
void PrintTo(const Unattended& u, std::ostream* os) { *os << u.name; }

class UnattendedTest : public testing::TestWithParam<Unattended> {};

TEST_P(UnattendedTest, AnswersAtOnceAndLogsTheBoxOnOneLine) {
  const Unattended& u = GetParam();
  ScopedEnv env("VRN_MESSAGEBOX", u.value);
  uint32_t answer = 0;
  // No display is reachable: an answer other than MBID_ERROR came without one.
  const vrntest::Captured out = vrntest::captureOutput([&] {
    answer = showMessageBox(unreachableDisplay(), "Error: it broke\nin procedure X::y Parm=0",
                            "Fatal Error", u.style);
  });
  EXPECT_EQ(answer, u.answer);
  // The line break inside the text becomes a space, so a log holds one line per box: the title, a
  // colon, then the text.
  EXPECT_EQ(out.err, "Fatal Error: Error: it broke in procedure X::y Parm=0\n");
  EXPECT_EQ(out.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Values, UnattendedTest,
    testing::Values(Unattended{"CancelOfOkCancel", MB_OKCANCEL, "cancel", MBID_CANCEL},
                    Unattended{"OkInAnyCase", MB_OKCANCEL, " OK ", MBID_OK},
                    Unattended{"UnknownTakesTheDefault", MB_OKCANCEL, "maybe", MBID_OK},
                    Unattended{"EmptyTakesTheDefault", MB_YESNOCANCEL, "", MBID_YES},
                    Unattended{"NoOfYesNoCancel", MB_YESNOCANCEL, "No", MBID_NO},
                    Unattended{"IgnoreOfAbortRetryIgnore", MB_ABORTRETRYIGNORE, "IGNORE",
                               MBID_IGNORE},
                    Unattended{"EnterOfEnterCancel", MB_ENTERCANCEL, "enter", MBID_ENTER},
                    // A button the box does not have is not an answer.
                    Unattended{"OkOfCancelAloneIsCancel", MB_CANCEL, "ok", MBID_CANCEL},
                    Unattended{"YesOfOkIsOk", MB_OK, "yes", MBID_OK}),
    [](const testing::TestParamInfo<Unattended>& info) { return std::string(info.param.name); });

TEST(MessageBoxNoDisplay, AnUnreachableOrUnreadableDisplayAnswersError) {
  // With the variable removed the unattended answer is off, and the box really has to try the
  // display.
  ScopedEnv env("VRN_MESSAGEBOX", nullptr);
  // The first name is well formed but has no server behind it; the second cannot be read as a
  // display name.
  for (const std::string& name : {unreachableDisplay(), std::string("no display here")}) {
    EXPECT_EQ(showMessageBox(name, "text", "title", MB_OK), MBID_ERROR) << name;
  }
}

// --- A client of the test's own on the box's display -----------------------------------------

struct Reply {
  // XCB hands out replies from malloc, so they are released with free and not with delete.
  void operator()(void* p) const { std::free(p); }
};
// Takes ownership of a raw reply. A failed request gives null, which the callers test before
// reading.
template <typename T>
std::unique_ptr<T, Reply> reply(T* raw) {
  return std::unique_ptr<T, Reply>(raw);
}

struct ButtonWindow {
  uint32_t id;
  xcb_window_t window;
  // Root coordinates, because a faked pointer motion is given relative to the root window.
  int16_t rootX, rootY;  // the centre, on the root
};

// A second, independent connection that looks at the box from outside and plays the user through
// the XTEST extension. It shares no state with the box's own connection and learns about it only
// from the server.
class Client {
 public:
  explicit Client(const std::string& display) {
    // xcb_connect returns an object even when it fails, so the error is asked for separately. On
    // failure screen_ stays null, and ok() reports that.
    c_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c_) == 0) {
      screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    }
  }
  // A connection in error has to be disconnected as well to free it.
  ~Client() { xcb_disconnect(c_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool ok() const { return screen_ != nullptr; }
  xcb_connection_t* raw() const { return c_; }
  const xcb_screen_t& screen() const { return *screen_; }

  xcb_atom_t atom(const char* name) {
    // The second argument 0 lets the server create a name it does not know yet, so comparing with
    // an atom the box never set fails by its value and not by a missing atom.
    auto r = reply(xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
  }

  // The property's bytes (8-bit) or words (32-bit); nullopt when missing.
  std::optional<std::string> text(xcb_window_t w, xcb_atom_t property, xcb_atom_t type) {
    auto r = reply(
        xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, property, type, 0, 1024), nullptr));
    // When the type differs the server answers with the real type and no data, and a missing
    // property has format 0; both end up as nullopt here.
    if (!r || r->type != type || r->format != 8) return std::nullopt;
    return std::string(static_cast<const char*>(xcb_get_property_value(r.get())),
                       xcb_get_property_value_length(r.get()));
  }
  std::vector<uint32_t> words(xcb_window_t w, xcb_atom_t property, xcb_atom_t type) {
    auto r = reply(
        xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, property, type, 0, 1024), nullptr));
    if (!r || r->type != type || r->format != 32) return {};
    const auto* p = static_cast<const uint32_t*>(xcb_get_property_value(r.get()));
    // The length comes in bytes, and a 32-bit item takes four of them.
    return std::vector<uint32_t>(p, p + xcb_get_property_value_length(r.get()) / 4);
  }

  // The box's buttons, left to right, found by the window ID they carry.
  std::vector<ButtonWindow> buttons(xcb_window_t box) {
    std::vector<ButtonWindow> found;
    auto tree = reply(xcb_query_tree_reply(c_, xcb_query_tree(c_, box), nullptr));
    if (!tree) return found;
    const xcb_atom_t idAtom = atom("_VRN_WINDOW_ID");
    std::vector<int16_t> lefts;
    const xcb_window_t* kids = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
      const std::vector<uint32_t> id = words(kids[i], idAtom, XCB_ATOM_CARDINAL);
      auto g = reply(xcb_get_geometry_reply(c_, xcb_get_geometry(c_, kids[i]), nullptr));
      // Children without exactly one ID word are not buttons, and a window that vanished meanwhile
      // has no geometry.
      if (id.size() != 1 || !g) continue;
      // The centre is worked out in the button's own coordinates and then translated by the
      // server, which keeps it right even when a window manager has put a frame around the box.
      auto at = reply(xcb_translate_coordinates_reply(
          c_,
          xcb_translate_coordinates(c_, kids[i], screen_->root, static_cast<int16_t>(g->width / 2),
                                    static_cast<int16_t>(g->height / 2)),
          nullptr));
      if (!at) continue;
      found.push_back({id[0], kids[i], at->dst_x, at->dst_y});
    }
    // The tree lists children in stacking order, so the order on the screen has to come from their
    // positions.
    std::ranges::sort(found, {}, &ButtonWindow::rootX);
    return found;
  }

  void moveTo(int16_t x, int16_t y) { fake(XCB_MOTION_NOTIFY, 0, x, y); }
  void button(bool press) { fake(press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, 1); }
  // A faked button event happens wherever the pointer is, so the move has to come first.
  void click(const ButtonWindow& b) {
    moveTo(b.rootX, b.rootY);
    button(true);
    button(false);
  }
  void key(xcb_keysym_t sym) {
    const xcb_keycode_t code = keycodeOf(sym);
    // A fatal assertion only leaves this function, which is why the tests wrap the call in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_NE(code, 0) << "no keycode for keysym " << sym;
    fake(XCB_KEY_PRESS, code);
    fake(XCB_KEY_RELEASE, code);
  }

  // Waits (generously) until the box has the input focus.
  bool waitForFocus(xcb_window_t w) {
    // Polls every 20 ms for up to ten seconds, as the focus arrives at a time the test does not
    // control.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      auto r = reply(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
      if (r && r->focus == w) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // How many pixels of a window's area are the screen's black.
  int blackPixels(xcb_window_t w, int16_t x, int16_t y, uint16_t width, uint16_t height) {
    auto img = reply(xcb_get_image_reply(
        c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, w, x, y, width, height, ~0u), nullptr));
    // The pixels are read as 32-bit words below, which is how servers usually send depth 24. Any
    // other depth, or a failed request, counts as nothing drawn.
    if (!img || img->depth != 24) return 0;
    const auto* px = reinterpret_cast<const uint32_t*>(xcb_get_image_data(img.get()));
    const int n = xcb_get_image_data_length(img.get()) / 4;
    return static_cast<int>(std::count_if(px, px + n, [&](uint32_t p) {
      // Only 24 bits carry colour; the top byte of each word is masked off on both sides.
      return (p & 0xFFFFFF) == (screen_->black_pixel & 0xFFFFFF);
    }));
  }

  // The width of a character of "fixed", as the box measures it.
  int fixedCharWidth() {
    const xcb_font_t font = xcb_generate_id(c_);
    xcb_open_font(c_, font, 5, "fixed");
    auto info = reply(xcb_query_font_reply(c_, xcb_query_font(c_, font), nullptr));
    // The reply is the client's own copy, so the font can be closed before its width is read.
    xcb_close_font(c_, font);
    // 0 stands for a font that could not be queried; the test that uses the width asserts that it
    // is more.
    return info ? info->max_bounds.character_width : 0;
  }

 private:
  void fake(uint8_t type, uint8_t detail, int16_t x = 0, int16_t y = 0) {
    xcb_test_fake_input(c_, type, detail, XCB_CURRENT_TIME, screen_->root, x, y, 0);
    // Waiting for any reply flushes the request and proves the server has handled it, so events
    // take effect in the order they are faked.
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));  // round trip
  }
  // Finds the first keycode carrying the keysym at any shift level. key() presses no modifiers, so
  // it suits keys such as Return and Escape that need none.
  xcb_keycode_t keycodeOf(xcb_keysym_t sym) {
    const xcb_setup_t* setup = xcb_get_setup(c_);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    auto map = reply(xcb_get_keyboard_mapping_reply(
        c_, xcb_get_keyboard_mapping(c_, setup->min_keycode, count), nullptr));
    if (!map) return 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
    // The server sends one flat list with a fixed number of keysyms per keycode. With a lowest
    // keycode of 8 and 7 keysyms each, index 200 belongs to 8 + 200 / 7 = 36.
    for (int k = 0; k < count * map->keysyms_per_keycode; ++k) {
      if (syms[k] == sym)
        return static_cast<xcb_keycode_t>(setup->min_keycode + k / map->keysyms_per_keycode);
    }
    // 0 can mean "none" because X keycodes start at 8.
    return 0;
  }

  xcb_connection_t* c_ = nullptr;
  const xcb_screen_t* screen_ = nullptr;
};

// --- The box on a display ---------------------------------------------------------------------

// Each test has a server of its own and shows one box in a thread of its
// own. A box that never answers ends with its server (MBID_ERROR), so a
// failing test cannot hang.
class MessageBoxOnDisplay : public testing::Test {
 protected:
  // Has to run before show(); tests that want a window manager name it here.
  void start(XServer::Manager manager = XServer::Manager::None) {
    server_ = std::make_unique<XServer>(manager);
    client_ = std::make_unique<Client>(server_->display());
    ASSERT_TRUE(client_->ok());
  }
  // The order matters: taking the server away makes a box that is still open return, and only then
  // can its thread be joined. A std::thread destroyed while joinable would end the whole test
  // program.
  ~MessageBoxOnDisplay() override {
    client_.reset();
    server_.reset();
    if (box_.joinable()) box_.join();
  }

  // Shows the box and waits until it is on the screen; its window.
  xcb_window_t show(const std::string& text, const std::string& title, uint32_t style) {
    std::promise<uint32_t> promise;
    answer_ = promise.get_future();
    // The thread gets copies of the strings and owns the promise, so it touches nothing of the
    // fixture. The lambda is mutable because setting the value changes the promise.
    box_ = std::thread(
        [p = std::move(promise), display = server_->display(), text, title, style]() mutable {
          p.set_value(showMessageBox(display, text.c_str(), title.c_str(), style));
        });
    // The box is found by its title alone, so a title must not match another window on the same
    // server.
    const xcb_window_t w = server_->waitForWindow(title);
    EXPECT_NE(w, 0u) << "no box titled " << title;
    return w;
  }

  // The answer, when it comes within timeoutMs.
  std::optional<uint32_t> answer(int timeoutMs = 10000) {
    // A timeout leaves the future untouched, so a test may ask again later. After an answer has
    // been taken the future is empty, so each box can give its answer once.
    if (answer_.wait_for(std::chrono::milliseconds(timeoutMs)) != std::future_status::ready) {
      return std::nullopt;
    }
    return answer_.get();
  }

  static std::vector<uint32_t> idsOf(const std::vector<ButtonWindow>& buttons) {
    std::vector<uint32_t> ids;
    for (const ButtonWindow& b : buttons) ids.push_back(b.id);
    return ids;
  }

  // In place before any test body runs, and therefore before the box's thread reads the
  // environment. As the first member it is also destroyed last, after that thread has been joined.
  ScopedEnv shown_{"VRN_MESSAGEBOX", nullptr};  // the box shows, whatever the run says
  std::unique_ptr<XServer> server_;
  std::unique_ptr<Client> client_;
  std::thread box_;
  std::future<uint32_t> answer_;
};

TEST_F(MessageBoxOnDisplay, IsACentredFixedSizeDialogTitledInBothEncodings) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string longLine(100, 'x');
  const std::string title =
      "Gr\xC3\xB6\xC3\x9F"
      "e \xE2\x80\x93 Fehler";  // Größe – Fehler
  const xcb_window_t box = show(longLine + "\nsecond line", title, MB_OKCANCEL);
  ASSERT_NE(box, 0u);
  Client& c = *client_;

  EXPECT_EQ(c.text(box, c.atom("_NET_WM_NAME"), c.atom("UTF8_STRING")), title);
  // The older property holds Latin-1. The two German letters have a place there, while the dash
  // does not and turns into a question mark.
  EXPECT_EQ(c.text(box, XCB_ATOM_WM_NAME, XCB_ATOM_STRING),
            "Gr\xF6\xDF"
            "e ? Fehler");
  // The length is given because the value holds two strings, each ended by a zero: 8 + 8 = 16
  // bytes. Without it the string would stop at the first zero.
  EXPECT_EQ(c.text(box, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING), std::string("vrnuser\0vrnuser\0", 16));
  EXPECT_EQ(c.words(box, c.atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM),
            std::vector<uint32_t>{c.atom("_NET_WM_WINDOW_TYPE_DIALOG")});
  EXPECT_EQ(c.words(box, c.atom("WM_PROTOCOLS"), XCB_ATOM_ATOM),
            std::vector<uint32_t>{c.atom("WM_DELETE_WINDOW")});
  // The box itself carries ID 0, while its buttons carry the answers they give.
  EXPECT_EQ(c.words(box, c.atom("_VRN_WINDOW_ID"), XCB_ATOM_CARDINAL), std::vector<uint32_t>{0});

  auto g = reply(xcb_get_geometry_reply(c.raw(), xcb_get_geometry(c.raw(), box), nullptr));
  ASSERT_TRUE(g);
  const xcb_screen_t& s = c.screen();
  // One pixel of tolerance covers the rounding when the space left over is odd.
  EXPECT_LE(std::abs(g->x - (s.width_in_pixels - g->width) / 2), 1);
  EXPECT_LE(std::abs(g->y - (s.height_in_pixels - g->height) / 2), 1);
  const int charWidth = c.fixedCharWidth();
  ASSERT_GT(charWidth, 0);
  EXPECT_GE(g->width, 100 * charWidth) << "the longest line fits";
  const std::vector<uint32_t> hints =
      c.words(box, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS);
  ASSERT_EQ(hints.size(), 18u);
  // In WM_SIZE_HINTS bit 0x10 announces a minimum size and 0x20 a maximum. Words 5 to 8 hold the
  // two sizes, and when both equal the current one the window cannot be resized.
  EXPECT_EQ(hints[0] & 0x30, 0x30u) << "minimum and maximum size given";
  EXPECT_EQ((std::vector<uint32_t>{hints[5], hints[6], hints[7], hints[8]}),
            (std::vector<uint32_t>{g->width, g->height, g->width, g->height}));

  // The text is drawn (on the first exposure, which may still be under way).
  int drawn = 0;
  // Up to 100 looks 20 ms apart, about two seconds, before the text counts as missing.
  for (int i = 0; i < 100 && drawn == 0; ++i) {
    drawn = c.blackPixels(box, 16, 0, static_cast<uint16_t>(100 * charWidth), 40);
    if (drawn == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A hundred letters leave far more than a hundred black pixels, so a stray line or border does
  // not pass for text.
  EXPECT_GT(drawn, 100);
  for (const ButtonWindow& b : c.buttons(box)) {
    EXPECT_GT(c.blackPixels(b.window, 0, 0, 40, 20), 0) << "button " << b.id << " drawn";
  }
  server_->closeWindow(box);
  EXPECT_EQ(answer(), MBID_CANCEL);
}

TEST_F(MessageBoxOnDisplay, ALineWiderThanTheScreenMakesItScreenWide) {
  ASSERT_NO_FATAL_FAILURE(start());
  // 400 characters of the fixed font need more room than the screen has, so the width must stop at
  // the screen's and the left edge at 0.
  const xcb_window_t box = show(std::string(400, 'w'), "Wide", MB_OK);
  ASSERT_NE(box, 0u);
  auto g =
      reply(xcb_get_geometry_reply(client_->raw(), xcb_get_geometry(client_->raw(), box), nullptr));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->width, client_->screen().width_in_pixels);
  EXPECT_EQ(g->x, 0);
  server_->closeWindow(box);
  // A box without a Cancel button still has to answer when it is closed, here with its only
  // button.
  EXPECT_EQ(answer(), MBID_OK);
}

struct Buttons {
  const char* name;
  uint32_t style;
  std::vector<uint32_t> ids;  // left to right
  // The place in ids of the button to click, counted from the left.
  size_t click;
};

void PrintTo(const Buttons& b, std::ostream* os) { *os << b.name; }

class ButtonTest : public MessageBoxOnDisplay, public testing::WithParamInterface<Buttons> {};

TEST_P(ButtonTest, ShowsOneWindowPerAnswerAndAClickAnswersIt) {
  const Buttons& p = GetParam();
  ASSERT_NO_FATAL_FAILURE(start());
  const xcb_window_t box = show("Error: something\nin procedure A::b Parm=1", p.name, p.style);
  ASSERT_NE(box, 0u);
  const std::vector<ButtonWindow> buttons = client_->buttons(box);
  // Fatal on a mismatch, because the next line uses the expected position as an index into the
  // buttons found.
  ASSERT_EQ(idsOf(buttons), p.ids);
  client_->click(buttons[p.click]);
  EXPECT_EQ(answer(), p.ids[p.click]);
}

INSTANTIATE_TEST_SUITE_P(
    Styles, ButtonTest,
    testing::Values(
        Buttons{"Ok", MB_OK, {MBID_OK}, 0}, Buttons{"CancelAlone", MB_CANCEL, {MBID_CANCEL}, 0},
        Buttons{"OkCancel", MB_OKCANCEL, {MBID_OK, MBID_CANCEL}, 1},
        Buttons{"RetryCancel", MB_RETRYCANCEL, {MBID_RETRY, MBID_CANCEL}, 0},
        Buttons{"AbortRetryIgnore", MB_ABORTRETRYIGNORE, {MBID_ABORT, MBID_RETRY, MBID_IGNORE}, 2},
        Buttons{"YesNo", MB_YESNO, {MBID_YES, MBID_NO}, 1},
        Buttons{"YesNoCancel", MB_YESNOCANCEL, {MBID_YES, MBID_NO, MBID_CANCEL}, 1},
        Buttons{"Enter", MB_ENTER, {MBID_ENTER}, 0},
        Buttons{"EnterCancel", MB_ENTERCANCEL, {MBID_ENTER, MBID_CANCEL}, 0},
        // Bits above the button set (an icon, the second default) change nothing.
        Buttons{"WithHints", MB_OKCANCEL | 0x0140, {MBID_OK, MBID_CANCEL}, 0}),
    [](const testing::TestParamInfo<Buttons>& info) { return std::string(info.param.name); });

TEST_F(MessageBoxOnDisplay, APressReleasedOffItsButtonAnswersNothing) {
  ASSERT_NO_FATAL_FAILURE(start());
  const xcb_window_t box = show("Sure?", "Drag off", MB_OKCANCEL);
  ASSERT_NE(box, 0u);
  const std::vector<ButtonWindow> buttons = client_->buttons(box);
  ASSERT_EQ(buttons.size(), 2u);
  client_->moveTo(buttons[0].rootX, buttons[0].rootY);
  client_->button(true);
  client_->moveTo(buttons[1].rootX, buttons[1].rootY);  // released over the other button
  client_->button(false);
  // A short wait, since silence is the result wanted here; a full timeout would only slow the
  // test.
  EXPECT_EQ(answer(300), std::nullopt);
  // A proper click afterwards shows that the box was still open and that the broken one left no
  // button stuck.
  client_->click(buttons[1]);
  EXPECT_EQ(answer(), MBID_CANCEL);
}

enum class Dismiss { Return, Escape, Close };

struct Dismissal {
  const char* name;
  uint32_t style;
  Dismiss how;
  uint32_t answer;
};

void PrintTo(const Dismissal& d, std::ostream* os) { *os << d.name; }

class DismissTest : public MessageBoxOnDisplay, public testing::WithParamInterface<Dismissal> {};

// Covers the answers that need no button window. Return takes the default, while Escape and the
// close take Cancel where the box has it and the default or only button where it does not.
TEST_P(DismissTest, TakesTheFocusAndAnswersKeysAndTheClose) {
  const Dismissal& p = GetParam();
  ASSERT_NO_FATAL_FAILURE(start());
  const xcb_window_t box = show("Go on?", p.name, p.style);
  ASSERT_NE(box, 0u);
  switch (p.how) {
    case Dismiss::Return:
    case Dismiss::Escape:
      // No click first: the box has the keyboard as soon as it shows.
      ASSERT_TRUE(client_->waitForFocus(box));
      // A faked key goes to whichever window has the focus, so sending it before the wait above
      // has succeeded could lose it.
      ASSERT_NO_FATAL_FAILURE(client_->key(p.how == Dismiss::Return ? kReturn : kEscape));
      break;
    case Dismiss::Close:
      server_->closeWindow(box);
      break;
  }
  EXPECT_EQ(answer(), p.answer);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, DismissTest,
    testing::Values(Dismissal{"EnterTakesTheDefault", MB_YESNOCANCEL, Dismiss::Return, MBID_YES},
                    Dismissal{"EnterOnCancelAlone", MB_CANCEL, Dismiss::Return, MBID_CANCEL},
                    Dismissal{"EscapeTakesCancel", MB_YESNOCANCEL, Dismiss::Escape, MBID_CANCEL},
                    Dismissal{"EscapeWithoutCancel", MB_YESNO, Dismiss::Escape, MBID_YES},
                    Dismissal{"CloseTakesCancel", MB_RETRYCANCEL, Dismiss::Close, MBID_CANCEL},
                    Dismissal{"CloseOfOk", MB_OK, Dismiss::Close, MBID_OK}),
    [](const testing::TestParamInfo<Dismissal>& info) { return std::string(info.param.name); });

TEST_F(MessageBoxOnDisplay, UnderAWindowManagerItTakesTheFocusSoEnterAnswers) {
  ASSERT_NO_FATAL_FAILURE(start(XServer::Manager::Openbox));
  // Something else has the focus when the box comes.
  const pid_t other = server_->startClient({"xmessage", "-name", "other", "-title", "Other", "x"});
  ASSERT_GT(other, 0);
  const xcb_window_t otherWindow = server_->waitForWindow("Other");
  ASSERT_NE(otherWindow, 0u);
  // The test means something only if the focus is really elsewhere before the box appears.
  ASSERT_TRUE(client_->waitForFocus(otherWindow));

  const xcb_window_t box = show("Error: x\nin procedure A::b Parm=0", "Fatal Error", MB_CANCEL);
  ASSERT_NE(box, 0u);
  // Under a manager the focus is the manager's to give, so the box is checked for having received
  // it before the key is sent.
  ASSERT_TRUE(client_->waitForFocus(box));
  ASSERT_NO_FATAL_FAILURE(client_->key(kReturn));
  EXPECT_EQ(answer(), MBID_CANCEL);
}

}  // namespace
