// vrn-x11-fixture, the client the X11 backend's tests drive: its windows
// carry what it was told, it reports input played through XTest (keysyms
// and text resolved with the keymap of the moment), and it destroys and
// re-creates windows on time.
#include "platform/x11/backend/fixture/fixture.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/xvfb.h"

namespace {

using vrntest::fixtureWindows;
using vrntest::kFixtureProgram;
using vrntest::waitForLine;
using vrntest::XServer;

// xcb_connect never returns null, even when it fails, so a refused connection has to be given back
// through xcb_disconnect as well.
struct XcbClose {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

// Takes ownership of a reply, which xcb allocates with malloc. A failed request gives a null
// reply, and that passes through as an empty pointer, so callers test the result before they read
// it.
template <typename T>
std::unique_ptr<T, decltype(&std::free)> reply(T* r) {
  return {r, &std::free};
}

// The test's own connection to the fixture's display, and what it asks.
class Display {
 public:
  explicit Display(const std::string& name) : c_(xcb_connect(name.c_str(), nullptr)) {
    // The failure shows only in the connection's error state. Throwing here still disconnects,
    // because c_ is already constructed.
    if (xcb_connection_has_error(c_.get())) throw std::runtime_error("no display " + name);
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_.get())).data->root;
  }
  xcb_connection_t* get() const { return c_.get(); }
  xcb_window_t root() const { return root_; }

  xcb_atom_t atom(const char* name) {
    // The 0 is only_if_exists: a name the server does not know yet is interned, so XCB_ATOM_NONE
    // comes back only when the request itself fails.
    auto r = reply(xcb_intern_atom_reply(
        get(), xcb_intern_atom(get(), 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
  }

  struct Property {
    xcb_atom_t type = XCB_ATOM_NONE;
    int format = 0;
    std::string bytes;
  };
  Property property(xcb_window_t w, const char* name) {
    // The length counts 32-bit units, so at most 4096 bytes are read and a longer value is cut. A
    // property that is not set still gets a reply, with type XCB_ATOM_NONE and no bytes. A window
    // that does not exist gets no reply and ends in the same empty Property.
    auto r = reply(xcb_get_property_reply(
        get(), xcb_get_property(get(), 0, w, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
        nullptr));
    Property p;
    if (!r) return p;
    p.type = r->type;
    p.format = r->format;
    p.bytes.assign(static_cast<const char*>(xcb_get_property_value(r.get())),
                   static_cast<size_t>(xcb_get_property_value_length(r.get())));
    return p;
  }
  // Returns 0 for a missing or differently shaped property as well as for a stored 0; a caller who
  // must tell them apart looks at the type from property().
  uint32_t cardinal(xcb_window_t w, const char* name) {
    Property p = property(w, name);
    uint32_t v = 0;
    if (p.type == XCB_ATOM_CARDINAL && p.format == 32 && p.bytes.size() == 4) {
      std::memcpy(&v, p.bytes.data(), 4);
    }
    return v;
  }

  // "WxH+X+Y" relative to the parent, "" when the window does not exist.
  std::string geometry(xcb_window_t w) {
    auto g = reply(xcb_get_geometry_reply(get(), xcb_get_geometry(get(), w), nullptr));
    if (!g) return "";
    return std::to_string(g->width) + "x" + std::to_string(g->height) + "+" + std::to_string(g->x) +
           "+" + std::to_string(g->y);
  }
  // One of the XCB_MAP_STATE_ values, or -1 when the window does not exist, since 0 already means
  // unmapped.
  int mapState(xcb_window_t w) {
    auto a =
        reply(xcb_get_window_attributes_reply(get(), xcb_get_window_attributes(get(), w), nullptr));
    return a ? a->map_state : -1;
  }
  // Empty both for a window without children and for one that is gone, so a caller racing with a
  // destroyed window gets an answer it can simply retry on.
  std::vector<xcb_window_t> children(xcb_window_t w) {
    auto r = reply(xcb_query_tree_reply(get(), xcb_query_tree(get(), w), nullptr));
    if (!r) return {};
    const xcb_window_t* kids = xcb_query_tree_children(r.get());
    return {kids, kids + xcb_query_tree_children_length(r.get())};
  }
  // The centre of `w` in root coordinates.
  std::pair<int, int> centreOnRoot(xcb_window_t w) {
    auto g = reply(xcb_get_geometry_reply(get(), xcb_get_geometry(get(), w), nullptr));
    auto t = reply(xcb_translate_coordinates_reply(
        get(), xcb_translate_coordinates(get(), w, root_, 0, 0), nullptr));
    // No real centre here can be negative, so callers can test for a failure with cx >= 0.
    if (!g || !t) return {-1, -1};
    return {t->dst_x + g->width / 2, t->dst_y + g->height / 2};
  }

  // Core keyboard map: the first keycode whose first keysym is `sym`, or
  // with `sym` 0 the first keycode that has none at all.
  xcb_keycode_t keycodeOf(xcb_keysym_t sym) {
    const xcb_setup_t* setup = xcb_get_setup(get());
    const int count = setup->max_keycode - setup->min_keycode + 1;
    // The reply is one flat table with `per` keysyms for each keycode: the row of keycode
    // min_keycode + k starts at k * per.
    auto m = reply(xcb_get_keyboard_mapping_reply(
        get(), xcb_get_keyboard_mapping(get(), setup->min_keycode, static_cast<uint8_t>(count)),
        nullptr));
    if (!m) return 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(m.get());
    const int per = m->keysyms_per_keycode;
    for (int k = 0; k < count; ++k) {
      bool empty = true;
      for (int j = 0; j < per; ++j) empty = empty && syms[k * per + j] == 0;
      // Only the first column, the unshifted keysym, is compared, so 'a' is found but an 'A' that
      // sits in the shifted column is not. A free keycode must have its whole row empty.
      if ((sym == 0 && empty) || (sym != 0 && syms[k * per] == sym)) {
        return static_cast<xcb_keycode_t>(setup->min_keycode + k);
      }
    }
    // Valid keycodes start at 8, so 0 is free to mean "none".
    return 0;
  }

  // `detail` is the button or the keycode; for a motion, 0 makes x and y absolute on the root. The
  // request is only queued in the connection's buffer, so a run of calls needs a sync() at its end
  // before the fixture can be expected to report anything.
  void fake(uint8_t type, uint8_t detail, int x = 0, int y = 0) {
    xcb_test_fake_input(get(), type, detail, XCB_CURRENT_TIME, root_, static_cast<int16_t>(x),
                        static_cast<int16_t>(y), 0);
  }
  // A round trip: waiting for the reply flushes the buffer, and the server answers only after it
  // has handled the requests sent before it on this connection.
  void sync() { std::free(xcb_get_input_focus_reply(get(), xcb_get_input_focus(get()), nullptr)); }

 private:
  std::unique_ptr<xcb_connection_t, XcbClose> c_;
  xcb_window_t root_;
};

struct Started {
  pid_t pid;
  std::string log;
};

// Waits for "ready" before returning, so that the tests can look up the window names in the log
// straight away. Two fixtures on one server get different log names.
Started startFixture(XServer& x, const std::string& logName, std::vector<std::string> args) {
  args.insert(args.begin(), kFixtureProgram);
  const std::string log = x.tempPath(logName);
  const pid_t pid = x.startClient(args, {}, log);
  EXPECT_NE(waitForLine(log, "ready"), "") << vrntest::readLines(log).size() << " lines";
  return {pid, log};
}

TEST(Fixture, WindowsCarryWhatTheyWereGiven) {
  XServer x;
  Started f = startFixture(
      x, "tree.log", {"--title",      "Fixture Größe",
                      "--class",      "fixture,Fixture",
                      "--geometry",   "320x240",
                      "--id",         "70000",
                      "--title-atom", "Status",
                      "--child",      "name=panel,id=200,geometry=300x200+10+10",
                      "--child",      "name=ok,parent=panel,id=101,geometry=80x24+20+150,text=O, K",
                      "--child",      "name=shut,id=300,geometry=40x40+0+0,hidden",
                      "--child",      "name=inner,parent=shut,id=301,geometry=10x10+5+5",
                      "--child",      "name=plain"});
  Display d(x.display());
  auto w = fixtureWindows(f.log);
  // The top-level and its five children.
  ASSERT_EQ(w.size(), 6u);

  const xcb_window_t top = w["top"];
  EXPECT_EQ(x.waitForWindow("Fixture Größe"), top);
  EXPECT_EQ(d.geometry(top), "320x240+0+0");
  const auto wmName = d.property(top, "WM_NAME");
  EXPECT_EQ(wmName.type, XCB_ATOM_STRING);
  // The literal is split because a hex escape takes in every hex digit that follows: "\xDFe" would
  // be read as one escape.
  EXPECT_EQ(wmName.bytes,
            "Fixture Gr\xF6\xDF"
            "e");  // Latin-1
  const auto netName = d.property(top, "_NET_WM_NAME");
  EXPECT_EQ(netName.type, d.atom("UTF8_STRING"));
  EXPECT_EQ(netName.bytes, "Fixture Größe");
  // The property holds two strings, each with its NUL: 7 + 1 + 7 + 1 = 16 bytes. Without the
  // length the expected string would stop at the first NUL.
  EXPECT_EQ(d.property(top, "WM_CLASS").bytes, std::string("fixture\0Fixture\0", 16));
  EXPECT_EQ(d.property(top, "_VRN_TITLE_ATOM").bytes, "Status");
  // 70000 does not fit in 16 bits; cut to them it would read 4464.
  EXPECT_EQ(d.cardinal(top, "_VRN_WINDOW_ID"), 70000u);                    // as given, all 32 bits
  EXPECT_EQ(d.property(top, "WM_STATE").type, xcb_atom_t{XCB_ATOM_NONE});  // a manager's

  struct Expected {
    const char* name;
    uint32_t id;
    const char* geometry;
    int mapState;
  };
  constexpr Expected kChildren[] = {
      {"panel", 200, "300x200+10+10", XCB_MAP_STATE_VIEWABLE},
      {"ok", 101, "80x24+20+150", XCB_MAP_STATE_VIEWABLE},
      {"shut", 300, "40x40+0+0", XCB_MAP_STATE_UNMAPPED},
      {"inner", 301, "10x10+5+5", XCB_MAP_STATE_UNVIEWABLE},  // mapped, in a hidden one
      {"plain", 0, "50x20+0+0", XCB_MAP_STATE_VIEWABLE},      // carries no ID at all
  };
  for (const Expected& e : kChildren) {
    EXPECT_EQ(d.cardinal(w[e.name], "_VRN_WINDOW_ID"), e.id) << e.name;
    EXPECT_EQ(d.geometry(w[e.name]), e.geometry) << e.name;
    EXPECT_EQ(d.mapState(w[e.name]), e.mapState) << e.name;
  }
  // cardinal() gave 0 for this window above, which an ID of 0 would do too; the type shows that
  // the property is not there.
  EXPECT_EQ(d.property(w["plain"], "_VRN_WINDOW_ID").type, xcb_atom_t{XCB_ATOM_NONE});
  EXPECT_EQ(d.children(w["panel"]), std::vector<xcb_window_t>{w["ok"]});
  // The comma belongs to the text and does not start another field of the --child option.
  EXPECT_EQ(d.property(w["ok"], "_NET_WM_NAME").bytes, "O, K");

  // The title as WM_NAME only, for clients that set no _NET_WM_NAME.
  Started old = startFixture(x, "old.log", {"--title", "Fixture Größe old", "--no-net-wm-name"});
  const xcb_window_t oldTop = fixtureWindows(old.log)["top"];
  EXPECT_EQ(x.waitForWindow("Fixture Größe old"), oldTop);
  EXPECT_EQ(d.property(oldTop, "_NET_WM_NAME").type, xcb_atom_t{XCB_ATOM_NONE});
}

TEST(Fixture, ReportsKeysAndClicksPlayedThroughXTest) {
  XServer x;
  Started f = startFixture(x, "input.log",
                           {"--title", "Input", "--child", "name=ok,id=101,geometry=80x24+20+30"});
  Display d(x.display());
  const xcb_window_t ok = fixtureWindows(f.log)["ok"];
  const auto [cx, cy] = d.centreOnRoot(ok);
  ASSERT_GE(cx, 0);

  // The pointer goes first, because the server delivers a button press to the window under it.
  d.fake(XCB_MOTION_NOTIFY, 0, cx, cy);
  d.fake(XCB_BUTTON_PRESS, 1);
  d.fake(XCB_BUTTON_RELEASE, 1);
  d.sync();
  // In the child's own coordinates.
  const std::string click = waitForLine(f.log, "button press");
  // The centre of an 80 x 24 window is 40,12.
  EXPECT_NE(click.find("button=1 x=40 y=12 root_x=" + std::to_string(cx) +
                       " root_y=" + std::to_string(cy)),
            std::string::npos)
      << click;
  EXPECT_NE(click.find("window=ok"), std::string::npos) << click;
  EXPECT_NE(waitForLine(f.log, "button release button=1"), "");

  // The focus follows the pointer (no manager): keys reach the child.
  const xcb_keycode_t a = d.keycodeOf('a'), shift = d.keycodeOf(0xFFE1);
  ASSERT_NE(a, 0);
  ASSERT_NE(shift, 0);
  d.fake(XCB_KEY_PRESS, a);
  d.fake(XCB_KEY_RELEASE, a);
  // Shift goes down before the letter and comes up after it. An event's state holds the modifiers
  // as they were just before it, so the letter's press carries 0x1.
  d.fake(XCB_KEY_PRESS, shift);
  d.fake(XCB_KEY_PRESS, a);
  d.fake(XCB_KEY_RELEASE, a);
  d.fake(XCB_KEY_RELEASE, shift);
  d.sync();
  // The trailing space ends the number, so that keycode 3 would not match a line with keycode 38.
  const std::string code = "keycode=" + std::to_string(a) + " ";
  const std::string plain = waitForLine(f.log, "key press " + code + "keysym=0x61");
  EXPECT_NE(plain.find("state=0x0 "), std::string::npos) << plain;
  EXPECT_NE(plain.find("window=ok text=\"a\""), std::string::npos) << plain;
  const std::string shifted = waitForLine(f.log, "key press " + code + "keysym=0x41");
  EXPECT_NE(shifted.find("state=0x1 "), std::string::npos) << shifted;
  EXPECT_NE(shifted.find("text=\"A\""), std::string::npos) << shifted;

  // A keysym bound on the fly to a keycode that had none resolves at once.
  const xcb_keycode_t spare = d.keycodeOf(0);
  ASSERT_NE(spare, 0);
  const xcb_keysym_t euro[2] = {0x20AC, 0x20AC};
  // One keycode with two keysyms, the same one unshifted and shifted. The change goes out on the
  // same connection ahead of the key press, so the server has the new map when it makes the event.
  xcb_change_keyboard_mapping(d.get(), 1, spare, 2, euro);
  d.fake(XCB_KEY_PRESS, spare);
  d.fake(XCB_KEY_RELEASE, spare);
  d.sync();
  const std::string bound = waitForLine(f.log, "key press keycode=" + std::to_string(spare));
  EXPECT_NE(bound.find("keysym=0x20ac"), std::string::npos) << bound;
  EXPECT_NE(bound.find("text=\"€\""), std::string::npos) << bound;
}

TEST(Fixture, DestroysAndChurnsWindowsOnTimeAndClosesWhenAsked) {
  XServer x;
  Started f = startFixture(
      x, "churn.log",
      {"--title", "Churn", "--child", "name=panel,id=200,geometry=100x100+0+0", "--child",
       "name=ok,parent=panel,id=101", "--child", "name=box,id=3,geometry=20x20+120+0", "--child",
       "name=dot,parent=box,id=4,geometry=5x5+1+1", "--destroy", "panel:1000", "--churn",
       "box:10"});
  Display d(x.display());
  auto w = fixtureWindows(f.log);
  // Not before its time...
  EXPECT_NE(d.geometry(w["panel"]), "");
  // ...then with its subtree.
  ASSERT_NE(waitForLine(f.log, "destroyed panel"), "");
  // The server destroys a window's descendants with it, so "ok" is gone although only "panel" was
  // named.
  EXPECT_EQ(d.geometry(w["panel"]), "");
  EXPECT_EQ(d.geometry(w["ok"]), "");

  // The churned window lives on under new XIDs, its child with it.
  ASSERT_NE(waitForLine(f.log, "churn box round=5"), "");
  bool found = false;
  // The box goes on being replaced while this looks, so a window just listed may be gone when its
  // ID or children are read. Those reads then give 0 or an empty list, and the next attempt lists
  // the children anew.
  for (int attempt = 0; attempt < 50 && !found; ++attempt) {
    for (xcb_window_t kid : d.children(w["top"])) {
      if (d.cardinal(kid, "_VRN_WINDOW_ID") != 3) continue;
      const auto inner = d.children(kid);
      // A new XID, and exactly one child, which carries the ID of "dot": the subtree was made
      // again along with the box.
      found = kid != w["box"] && inner.size() == 1 && d.cardinal(inner[0], "_VRN_WINDOW_ID") == 4;
    }
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(d.geometry(w["box"]), "");

  // WM_DELETE_WINDOW ends it.
  xcb_client_message_event_t m = {};
  // The close request as a window manager sends it: a WM_PROTOCOLS message whose first 32-bit item
  // is the WM_DELETE_WINDOW atom.
  m.response_type = XCB_CLIENT_MESSAGE;
  m.format = 32;
  m.window = w["top"];
  m.type = d.atom("WM_PROTOCOLS");
  m.data.data32[0] = d.atom("WM_DELETE_WINDOW");
  // With an empty event mask the event goes to the client that created the window, whatever events
  // it has selected.
  xcb_send_event(d.get(), 0, w["top"], XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<char*>(&m));
  d.sync();
  EXPECT_EQ(x.waitClient(f.pid, 5000), 0);
  // The client has ended by now, so the line is either in the log already or will never come: no
  // time to wait is given.
  EXPECT_NE(waitForLine(f.log, "closed", 0), "");
}

TEST(Fixture, ManyTopLevelsUnderAWindowManager) {
  XServer x(XServer::Manager::Openbox);
  constexpr int kWindows = 40;
  Started f =
      startFixture(x, "many.log", {"--many", std::to_string(kWindows), "--title-prefix", "bench"});
  Display d(x.display());
  auto w = fixtureWindows(f.log);
  ASSERT_EQ(w.size(), static_cast<size_t>(kWindows));
  // The fixture names these windows top1 to top40 and titles them "bench 1" to "bench 40". The
  // assertion ends the test at the first miss; otherwise forty waits of 5 s could add up to 200 s.
  for (int k = 1; k <= kWindows; ++k) {
    const std::string name = "top" + std::to_string(k);
    // Framed by the manager, found by title through the frame.
    ASSERT_EQ(x.waitForWindow("bench " + std::to_string(k), 5000), w[name]) << name;
  }
  // The window manager sets WM_STATE on the windows it manages, so its presence shows that openbox
  // really took this one over.
  EXPECT_NE(d.property(w["top1"], "WM_STATE").type, xcb_atom_t{XCB_ATOM_NONE});
}

}  // namespace
