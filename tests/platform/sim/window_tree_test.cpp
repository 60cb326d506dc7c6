// The window tree of the in-memory desktop as the Win... calls see it:
// enumeration, visibility, texts, title bars and atoms, rectangles, focus,
// pointer, notebooks and invalid handles.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "vrnuser/platform/sim/desktop.h"
#include "vrnuser/platform/win.h"

namespace {

using namespace os2;
using os2::sim::Desktop;
using os2::sim::Event;
using os2::sim::WindowSpec;

// Builds small window trees on an in-memory desktop and checks what the Win... calls report about
// them. Tests create windows through the desktop object from a spec(), then query them by handle,
// so both sides must agree on one tree. Sibling order, visibility and positions all follow from
// the parent links. NotebookTest adds a notebook whose pages are reached by messages, with page
// windows that may be made only when first turned to. Errors are read right after the failing
// call, since they are kept as the last error.
uint32_t lastError() { return WinGetLastError(0) & 0xFFFF; }

// Name and text start out equal. Tests that change the text or destroy the window can still find
// the name through windowName. The size defaults to 0 x 0, which is enough where only the tree
// matters.
WindowSpec spec(const std::string& name, uint16_t id = 0, int32_t x = 0, int32_t y = 0,
                int32_t w = 0, int32_t h = 0, bool visible = true) {
  WindowSpec s;
  s.name = name;
  s.text = name;
  s.id = id;
  s.visible = visible;
  s.x = x;
  s.y = y;
  s.width = w;
  s.height = h;
  return s;
}

// A handle of 0 ends the walk, so the result holds the direct children from front to back. The
// enumeration is ended here as well, and its handle is not used again.
std::vector<HWND> children(HWND parent) {
  std::vector<HWND> out;
  HENUM e = WinBeginEnumWindows(parent);
  EXPECT_NE(e, 0u);
  while (HWND h = WinGetNextWindow(e)) out.push_back(h);
  EXPECT_TRUE(WinEndEnumWindows(e));
  return out;
}

class WindowTreeTest : public ::testing::Test {
 protected:
  WindowTreeTest() { desktop.install(); }
  // A size other than the 1024 x 768 that a plain Desktop has, so the tests show that the given
  // size is used.
  Desktop desktop{800, 600};
};

TEST_F(WindowTreeTest, EnumerationFollowsZOrderAndIsASnapshot) {
  HWND a = desktop.createWindow(HWND_DESKTOP, spec("a"));
  HWND b = desktop.createWindow(HWND_DESKTOP, spec("b"));
  HWND c = desktop.createWindow(HWND_DESKTOP, spec("c"));
  HWND a1 = desktop.createWindow(a, spec("a1"));
  // New windows go behind their siblings, so creation order is front to back until bringToTop
  // changes it.
  EXPECT_EQ(children(HWND_DESKTOP), (std::vector<HWND>{a, b, c}));
  desktop.bringToTop(c);
  EXPECT_EQ(children(HWND_DESKTOP), (std::vector<HWND>{c, a, b}));
  EXPECT_EQ(children(a), (std::vector<HWND>{a1}));
  EXPECT_EQ(children(a1), (std::vector<HWND>{}));

  EXPECT_EQ(WinQueryWindow(HWND_DESKTOP, QW_TOP), c);
  EXPECT_EQ(WinQueryWindow(a, QW_TOP), a1);
  EXPECT_EQ(WinQueryWindow(a1, QW_TOP), 0u);
  // QW_NEXT goes one step back in the z-order and QW_PREV one step forward. With the order c, a,
  // b, the window after c is a.
  EXPECT_EQ(WinQueryWindow(c, QW_NEXT), a);
  EXPECT_EQ(WinQueryWindow(a, QW_PREV), c);
  EXPECT_EQ(WinQueryWindow(HWND_DESKTOP, QW_BOTTOM), b);
  EXPECT_EQ(WinQueryWindow(a1, QW_PARENT), a);
  EXPECT_EQ(WinQueryWindow(a, QW_PARENT), HWND_DESKTOP);

  // Windows destroyed during an enumeration are skipped, new ones not added.
  HENUM e = WinBeginEnumWindows(HWND_DESKTOP);
  EXPECT_EQ(WinGetNextWindow(e), c);
  desktop.destroyWindow(a);
  desktop.createWindow(HWND_DESKTOP, spec("d"));
  // The snapshot was c, a, b. Window a is gone and skipped, and d came too late to be in it, so b
  // follows c and then the walk ends.
  EXPECT_EQ(WinGetNextWindow(e), b);
  EXPECT_EQ(WinGetNextWindow(e), 0u);
  EXPECT_TRUE(WinEndEnumWindows(e));
  EXPECT_EQ(WinGetNextWindow(e), 0u) << "an ended enumeration is an invalid handle";
  EXPECT_FALSE(WinEndEnumWindows(e));
  EXPECT_EQ(WinGetNextWindow(0x12345678), 0u);
}

TEST_F(WindowTreeTest, VisibleOnlyWithAllAncestorsVisible) {
  HWND frame = desktop.createWindow(HWND_DESKTOP, spec("frame"));
  HWND group = desktop.createWindow(frame, spec("group"));
  HWND field = desktop.createWindow(group, spec("field"));
  HWND hidden = desktop.createWindow(group, spec("hidden", 0, 0, 0, 0, 0, false));
  EXPECT_TRUE(WinIsWindowVisible(field));
  EXPECT_FALSE(WinIsWindowVisible(hidden));
  desktop.setVisible(group, false);
  // The field's own flag is still set. Only its parent was hidden, so showing the group again
  // brings the field back without touching it.
  EXPECT_FALSE(WinIsWindowVisible(field));
  EXPECT_FALSE(WinIsWindowVisible(group));
  EXPECT_TRUE(WinIsWindowVisible(frame));
  EXPECT_TRUE(WinShowWindow(group, true));
  EXPECT_TRUE(WinIsWindowVisible(field));
  EXPECT_TRUE(WinShowWindow(frame, false));
  EXPECT_FALSE(WinIsWindowVisible(field));
  EXPECT_TRUE(WinIsWindowVisible(HWND_DESKTOP));
  // The spec asks for a visible window, but below HWND_OBJECT nothing is shown.
  EXPECT_FALSE(WinIsWindowVisible(desktop.createWindow(HWND_OBJECT, spec("object"))));
}

TEST_F(WindowTreeTest, ShowAfterKeepsATopLevelWindowAbsentForItsTime) {
  // A second desktop is needed because the one of the fixture is already installed. Its windows
  // are set up first, so the window is still absent when the first queries run.
  Desktop later;
  HWND early = later.createWindow(HWND_DESKTOP, spec("early"));
  HWND late = later.createWindow(HWND_DESKTOP, spec("late", 7));
  later.showAfter(late, 150);
  later.install();
  auto installed = std::chrono::steady_clock::now();
  EXPECT_EQ(children(HWND_DESKTOP), (std::vector<HWND>{early}));
  EXPECT_FALSE(WinIsWindowVisible(late));
  // Until its time comes the window is left out of enumeration and of the search by id, though its
  // handle already exists.
  EXPECT_EQ(WinWindowFromID(HWND_DESKTOP, 7), 0u);
  while (!WinIsWindowVisible(late)) {
    // Ends the test if the window does not appear, so the polling loop cannot hang.
    ASSERT_LT(std::chrono::steady_clock::now() - installed, std::chrono::seconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GE(std::chrono::steady_clock::now() - installed, std::chrono::milliseconds(150));
  EXPECT_EQ(children(HWND_DESKTOP), (std::vector<HWND>{early, late}));
  EXPECT_EQ(WinWindowFromID(HWND_DESKTOP, 7), late);
}

TEST_F(WindowTreeTest, WindowTextIsCutToTheBuffer) {
  HWND w = desktop.createWindow(HWND_DESKTOP, spec("Editor"));
  // The length counts the closing null byte. "Editor" needs 7 bytes to fit whole, 6 bytes hold
  // "Edito", and 1 byte holds only the null. The result counts the characters without it.
  struct Case {
    int32_t length;
    int32_t copied;
    const char* text;
  } cases[] = {{256, 6, "Editor"}, {7, 6, "Editor"}, {6, 5, "Edito"}, {2, 1, "E"}, {1, 0, ""}};
  for (const Case& c : cases) {
    char buffer[300];
    // Filled with a visible character so that a missing null byte would show up as extra text in
    // the comparison.
    std::fill(std::begin(buffer), std::end(buffer), '#');
    EXPECT_EQ(WinQueryWindowText(w, c.length, buffer), c.copied) << c.length;
    EXPECT_STREQ(buffer, c.text) << c.length;
  }
  char untouched = '#';
  // With a length of 0 there is no room even for the null byte, so nothing may be written.
  EXPECT_EQ(WinQueryWindowText(w, 0, &untouched), 0);
  EXPECT_EQ(untouched, '#');

  ASSERT_TRUE(WinSetWindowText(w, ""));
  char buffer[8] = "xxxxxxx";
  EXPECT_EQ(WinQueryWindowText(w, sizeof buffer, buffer), 0);
  EXPECT_STREQ(buffer, "");
}

TEST_F(WindowTreeTest, TitleBarAnswersWithAnAtomOfTheSystemTable) {
  HWND frame = desktop.createWindow(HWND_DESKTOP, spec("Report", 0, 0, 0, 300, 200));
  HWND plain = desktop.createWindow(HWND_DESKTOP, spec("Plain"));
  // A frame has a title bar child only once setTitleAtom gave it one.
  EXPECT_EQ(WinWindowFromID(plain, FID_TITLEBAR), 0u);

  HATOMTBL table = WinQuerySystemAtomTable();
  ASSERT_NE(table, 0u);
  // The second case is an integer atom: "#12" stands for the number 12 itself and is given back in
  // the same form.
  struct Case {
    std::string atomName;
    std::string expected;  // what WinQueryAtomName gives
  } cases[] = {{"Details", "Details"}, {"#12", "#12"}};
  for (const Case& c : cases) {
    desktop.setTitleAtom(frame, c.atomName);
    HWND bar = WinWindowFromID(frame, FID_TITLEBAR);
    ASSERT_NE(bar, 0u);
    EXPECT_EQ(WinQueryWindowUShort(bar, QWS_ID), FID_TITLEBAR);
    // The atom is in the low 16 bits of the answer.
    ATOM atom = WinSendMsg(bar, TBM_QUERYTITLEATOM, 0, 0) & 0xFFFF;
    ASSERT_NE(atom, 0u) << c.atomName;
    char name[64] = {};
    EXPECT_EQ(WinQueryAtomName(table, atom, name, sizeof name), c.expected.size());
    EXPECT_EQ(name, c.expected);
  }
  EXPECT_EQ(WinSendMsg(frame, TBM_QUERYTITLEATOM, 0, 0), 0u) << "only the title bar answers";
  desktop.setTitleAtom(frame, "");
  // An empty atom name takes the title away again, and the query then gives 0, which is no valid
  // atom.
  EXPECT_EQ(WinSendMsg(WinWindowFromID(frame, FID_TITLEBAR), TBM_QUERYTITLEATOM, 0, 0), 0u);

  // Atom names are case-insensitive and cut like window texts.
  ATOM details = WinAddAtom(table, "details");
  EXPECT_EQ(details, WinAddAtom(table, "DETAILS"));
  EXPECT_EQ(WinAddAtom(table, "#12"), 12u);
  char small[4];
  // Four bytes hold three characters and the null byte, so "details" is cut to "Det". The spelling
  // of the first add is kept, which is why the capital D comes back.
  EXPECT_EQ(WinQueryAtomName(table, details, small, sizeof small), 3u);
  EXPECT_STREQ(small, "Det");
  EXPECT_EQ(WinQueryAtomName(table, 0xFFF0, small, sizeof small), 0u);
  EXPECT_EQ(lastError(), PMERR_INVALID_ATOM);
  // 0 is the value for failure, so it cannot be an integer atom.
  EXPECT_EQ(WinAddAtom(table, "#0"), 0u);
}

TEST_F(WindowTreeTest, RectanglesAndMappingUsePmCoordinates) {
  HWND frame = desktop.createWindow(HWND_DESKTOP, spec("frame", 1, 100, 50, 400, 300));
  HWND group = desktop.createWindow(frame, spec("group", 2, 20, 30, 200, 100));
  HWND field = desktop.createWindow(group, spec("field", 3, 5, 7, 60, 20));
  HWND other = desktop.createWindow(frame, spec("other", 4, 300, 10, 50, 50));

  RECTL r{};
  // A window's rectangle is in its own coordinates, so its lower left corner is (0, 0) wherever
  // the window lies. Position shows only through mapping.
  ASSERT_TRUE(WinQueryWindowRect(field, &r));
  EXPECT_EQ(r.xLeft, 0);
  EXPECT_EQ(r.yBottom, 0);
  EXPECT_EQ(r.xRight, 60);
  EXPECT_EQ(r.yTop, 20);
  ASSERT_TRUE(WinQueryWindowRect(HWND_DESKTOP, &r));
  EXPECT_EQ(r.xRight, 800);
  EXPECT_EQ(r.yTop, 600);

  // PM measures from the lower left corner. The field's origin on the screen is 100 + 20 + 5 = 125
  // and 50 + 30 + 7 = 87, so (30, 10) maps to (155, 97). The other window starts at (400, 60),
  // which puts the field's origin at (-275, 27) there. In the last two rows a sum beyond the
  // 32-bit range stays at its limit instead of wrapping.
  struct Case {
    HWND from, to;
    POINTL in, out;
  } cases[] = {
      {field, HWND_DESKTOP, {30, 10}, {155, 97}},
      {HWND_DESKTOP, field, {155, 97}, {30, 10}},
      {field, other, {0, 0}, {-275, 27}},
      {group, group, {1, 2}, {1, 2}},
      {field, HWND_DESKTOP, {INT32_MAX, INT32_MIN}, {INT32_MAX, INT32_MIN + 87}},
      {HWND_DESKTOP, field, {INT32_MIN, INT32_MAX}, {INT32_MIN, INT32_MAX - 87}},
  };
  for (const Case& c : cases) {
    POINTL p[2] = {c.in, {0, 0}};
    ASSERT_TRUE(WinMapWindowPoints(c.from, c.to, p, 1));
    EXPECT_EQ(p[0].x, c.out.x);
    EXPECT_EQ(p[0].y, c.out.y);
    EXPECT_EQ(p[1].x, 0) << "only count points are mapped";
  }
}

TEST_F(WindowTreeTest, FocusAndPointerAreRecorded) {
  HWND w = desktop.createWindow(HWND_DESKTOP, spec("w", 0, 0, 0, 100, 100));
  std::vector<Event> seen;
  // Called for each recorded event, in the same order as events() keeps them.
  desktop.setObserver([&](const Event& e) {
    seen.push_back(e);
    (void)desktop.focus();  // the observer runs without the desktop's lock
  });
  ASSERT_TRUE(WinSetFocus(HWND_DESKTOP, w));
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), w);
  ASSERT_TRUE(WinSetPointerPos(HWND_DESKTOP, 100, 50));
  POINTL p{};
  ASSERT_TRUE(WinQueryPointerPos(HWND_DESKTOP, &p));
  EXPECT_EQ(p.x, 100);
  EXPECT_EQ(p.y, 50);
  ASSERT_TRUE(WinSetPointerPos(HWND_DESKTOP, 5000, -3)) << "kept on the screen";
  // The last column of an 800-wide screen is 799, and a negative y is raised to 0.
  EXPECT_EQ(desktop.pointer().x, 799);
  EXPECT_EQ(desktop.pointer().y, 0);

  desktop.destroyWindow(w);
  // Destroying the focus window leaves no focus window. The failed WinSetFocus after it records
  // nothing, which is why only three events are expected.
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), 0u);
  EXPECT_FALSE(WinSetFocus(HWND_DESKTOP, w));

  auto events = desktop.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].kind, Event::Kind::Focus);
  EXPECT_EQ(events[0].window, w);
  EXPECT_EQ(events[1].kind, Event::Kind::Pointer);
  EXPECT_EQ(events[1].x, 100);
  EXPECT_EQ(events[1].y, 50);
  EXPECT_EQ(events[2].x, 799);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].kind, Event::Kind::Pointer);
}

// Sets up four pages covering the ways a page can have a window: given at once (1 and 3), made on
// the first turn (2), and none at all (4). The ids array holds the handles that messages use,
// while topPage and the events count pages from 1.
class NotebookTest : public WindowTreeTest {
 protected:
  NotebookTest() {
    notebook = desktop.createWindow(HWND_DESKTOP, spec("notebook", 50, 0, 0, 300, 200));
    desktop.makeNotebook(notebook);
    page1 = desktop.createWindow(notebook, spec("page1", 101));
    page3 = desktop.createWindow(notebook, spec("page3", 103));
    ids[0] = desktop.addPage(notebook, page1);
    ids[1] = desktop.addPage(notebook, 0, spec("page2", 102));  // made on first turn
    ids[2] = desktop.addPage(notebook, page3);
    ids[3] = desktop.addPage(notebook, 0);  // never gets a window
  }
  MRESULT send(uint32_t msg, MPARAM mp1, MPARAM mp2 = 0) {
    return WinSendMsg(notebook, msg, mp1, mp2);
  }
  HWND notebook, page1, page3;
  uint32_t ids[4];
};

TEST_F(NotebookTest, PagesAreWalkedInOrder) {
  EXPECT_EQ(desktop.topPage(notebook), 1u);
  std::vector<MRESULT> walked;
  // The walk starts with BKA_FIRST and passes each id back in with BKA_NEXT, until 0 says there
  // are no more pages.
  for (MRESULT p = send(BKM_QUERYPAGEID, 0, BKA_FIRST); p != 0;
       p = send(BKM_QUERYPAGEID, p, BKA_NEXT)) {
    // The error value is not 0, so without this check a failed step would be taken for another
    // page.
    ASSERT_NE(p, BOOKERR_INVALID_PARAMETERS);
    walked.push_back(p);
  }
  EXPECT_EQ(walked, (std::vector<MRESULT>{ids[0], ids[1], ids[2], ids[3]}));
  EXPECT_EQ(send(BKM_QUERYPAGEID, 0x7777, BKA_NEXT), BOOKERR_INVALID_PARAMETERS);
  EXPECT_EQ(send(BKM_QUERYPAGEWINDOWHWND, ids[0]), page1);
  EXPECT_EQ(send(BKM_QUERYPAGEWINDOWHWND, ids[1]), 0u) << "no window until turned to";

  HWND plain = desktop.createWindow(HWND_DESKTOP, spec("plain"));
  for (uint32_t msg : {BKM_QUERYPAGEID, BKM_QUERYPAGEWINDOWHWND, BKM_TURNTOPAGE}) {
    // A window that is no notebook answers with a plain 0, not with BOOKERR_INVALID_PARAMETERS.
    EXPECT_EQ(WinSendMsg(plain, msg, ids[0], BKA_FIRST), 0u) << msg;
  }
}

TEST_F(NotebookTest, OnlyTheTopPageShowsAndTurningAttachesPageWindows) {
  EXPECT_TRUE(WinIsWindowVisible(page1));
  EXPECT_FALSE(WinIsWindowVisible(page3));

  EXPECT_NE(send(BKM_TURNTOPAGE, ids[1]), 0u);
  EXPECT_EQ(desktop.topPage(notebook), 2u);
  // The turn made the window from the spec given to addPage, as a child of the notebook and with
  // the spec's id 102.
  HWND page2 = send(BKM_QUERYPAGEWINDOWHWND, ids[1]);
  ASSERT_NE(page2, 0u);
  EXPECT_EQ(WinQueryWindow(page2, QW_PARENT), notebook);
  EXPECT_EQ(WinQueryWindowUShort(page2, QWS_ID), 102);
  EXPECT_TRUE(WinIsWindowVisible(page2));
  EXPECT_FALSE(WinIsWindowVisible(page1));

  // Turning to a page without a window succeeds and still hides the window of the page before it.
  EXPECT_NE(send(BKM_TURNTOPAGE, ids[3]), 0u);
  EXPECT_EQ(send(BKM_QUERYPAGEWINDOWHWND, ids[3]), 0u) << "a page without a window stays so";
  EXPECT_FALSE(WinIsWindowVisible(page2));

  EXPECT_EQ(send(BKM_TURNTOPAGE, 0x7777), 0u);
  desktop.setRefuseTurn(notebook, true);
  // A refused turn answers 0 just like an unknown page, but only the refused one is recorded as an
  // event.
  EXPECT_EQ(send(BKM_TURNTOPAGE, ids[0]), 0u);
  EXPECT_EQ(desktop.topPage(notebook), 4u) << "a refused turn stays put";
  desktop.setRefuseTurn(notebook, false);
  // No message loop runs here, so the posted turn must have taken effect by the time the next line
  // looks.
  EXPECT_TRUE(WinPostMsg(notebook, BKM_TURNTOPAGE, ids[2], 0));
  EXPECT_TRUE(WinIsWindowVisible(page3));

  // Every turn sent to a known page is seen, the refused one with answer 0.
  std::vector<std::pair<uint32_t, uint32_t>> turns;
  for (const Event& e : desktop.events()) {
    // Creating windows, querying and showing record no events, so nothing but turns may be found
    // here.
    ASSERT_EQ(e.kind, Event::Kind::Turn);
    EXPECT_EQ(e.window, notebook);
    turns.emplace_back(e.page, e.answer);
  }
  // Page number and answer for each turn in order: pages 2 and 4 taken, page 1 refused, page 3
  // posted. The unknown id 0x7777 is not among them.
  EXPECT_EQ(turns, (std::vector<std::pair<uint32_t, uint32_t>>{{2, 1}, {4, 1}, {1, 0}, {3, 1}}));
}

TEST_F(WindowTreeTest, StaleAndForeignHandlesFailWithoutHarm) {
  HAB hab = WinInitialize(0);
  HWND gone = desktop.createWindow(HWND_DESKTOP, spec("gone", 9, 0, 0, 10, 10));
  desktop.destroyWindow(gone);
  HWND reused = desktop.createWindow(HWND_DESKTOP, spec("reused", 9));
  // Both windows even share the id 9, but the old handle must not reach the new window. The
  // generation in the handle tells them apart.
  ASSERT_NE(reused, gone) << "a reused slot has a new generation";
  HMQ hmq = WinCreateMsgQueue(hab, 0);

  // Five kinds of bad handle: a destroyed window, null, a value that was not handed out, and the
  // handles of an anchor block and a queue, which are valid but name no window.
  for (HWND h : {gone, HWND{0}, HWND{0xDEADBEEF}, HWND{hab}, HWND{hmq}}) {
    char text[8] = "x";
    RECTL r{};
    POINTL p{};
    EXPECT_FALSE(WinIsWindow(hab, h)) << h;
    EXPECT_EQ(WinQueryWindowText(h, sizeof text, text), 0);
    // Read directly after the text query, before the later calls can set an error of their own.
    EXPECT_EQ(lastError(), PMERR_INVALID_HWND);
    EXPECT_FALSE(WinIsWindowVisible(h));
    EXPECT_FALSE(WinQueryWindowRect(h, &r));
    EXPECT_FALSE(WinMapWindowPoints(h, HWND_DESKTOP, &p, 1));
    EXPECT_EQ(WinQueryWindowUShort(h, QWS_ID), 0);
    EXPECT_EQ(WinQueryWindow(h, QW_TOP), 0u);
    EXPECT_EQ(WinBeginEnumWindows(h), 0u);
    EXPECT_EQ(WinSendMsg(h, BKM_QUERYPAGEID, 0, BKA_FIRST), 0u);
    EXPECT_FALSE(WinSetWindowText(h, "x"));
  }
  // The tree has dropped the window, but its name stays known under the old handle. A handle that
  // was not given out yields an empty name.
  EXPECT_EQ(desktop.windowName(gone), "gone") << "names outlive windows for reports";
  EXPECT_EQ(desktop.windowName(0xDEADBEEF), "");
}

}  // namespace
