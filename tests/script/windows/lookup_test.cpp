// The pieces behind window selection and control lookup, called directly on a
// sim desktop: the title matcher, the text a window is matched by, the walk
// of the visible tree, and pointer placement.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "script/control_lookup.h"
#include "script/focus_commands.h"
#include "script/rexx_entry.h"
#include "script/title_pattern.h"
#include "script/window_selection.h"
#include "vrnuser/platform/sim/desktop.h"

namespace {

using os2::HWND;
using os2::sim::WindowSpec;
using vrn::script::findControl;
using vrn::script::matchText;
using vrn::script::normalizeBlanks;

struct MatchCase {
  std::string text, pattern;
  bool matches;
};

TEST(MatchTextTest, Table) {
  const MatchCase cases[] = {
      {"Editor", "Editor", true},
      {"Editor - notes.txt", "Editor", false},  // no '*': the whole text
      {"Editor - notes.txt", "Editor*", true},
      {"Editor - notes.txt", "*notes.txt", true},
      {"Editor - notes.txt", "  Editor   -  notes.txt ", true},  // blank runs do not matter
      {"Editor\t-\tnotes.txt", "Editor - notes.txt", true},      // a tab is a blank
      {"Editor", "editor", false},                               // case counts
      {"", "*", true},
      {"anything at all", "*", true},
      {"abab", "*ab", false},  // the first "ab" is taken, "ab" is left over
      {"a.txt.txt", "*.txt", false},
      {"axbxc", "a*b*c", true},
      {"ab-bc", "a*b*c", true},
      {"abcd", "a*c", false},  // the cursor must reach the end
      {"abc", "a**c", true},   // two '*' in a row are one
      {"abc", "**", true},
      {"bab", "*a*", true},
      {"bbb", "*a*", false},
      {"ab", "abc*", false},  // a prefix longer than the text
      {"", "   ", true},      // blanks only: the empty pattern
      {" \t ", "  ", true},
      {"x", "  ", false},
      {"Caf\xe9 \xe9t\xe9", "Caf\xe9*", true},  // bytes above 127 are characters
      {"a\xa0"
       "b",
       "a b", false},  // and never blanks
      {"abc", std::string(10000, '*'), true},
      {"abc", std::string(5000, '*') + "x", false},
      {std::string(255, 'a'), std::string(10000, 'a'), false},
      {std::string(255, 'a'), "*" + std::string(10000, 'a'), false},
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(matchText(c.text.c_str(), c.pattern.c_str()) == 0, c.matches)
        << "text \"" << c.text.substr(0, 40) << "\" pattern \"" << c.pattern.substr(0, 40) << "\"";
  }
}

// The hint for a pattern that failed only because a piece took the first of
// its occurrences; every pattern it proposes matches by the rule itself.
TEST(LaterOccurrenceHintTest, NamesThePieceAndAPatternThatMatches) {
  using vrn::script::title_pattern::laterOccurrenceHint;
  const std::string mousepad = "/home/user/Mousepad/notes.txt - Mousepad";
  struct Case {
    std::string text, pattern, hint;
  };
  const Case cases[] = {
      {mousepad, "*Mousepad", "`*Mousepad` takes the first 'Mousepad'; `* - Mousepad` matches"},
      {"/home/user/Mousepad/notes.txt  -\tMousepad", "  *Mousepad ",
       "`*Mousepad` takes the first 'Mousepad'; `* - Mousepad` matches"},  // normalised
      {"abab", "*ab", "`*ab` takes the first 'ab'; `*abab` matches"},
      {"a.txt.txt", "*.txt", "`*.txt` takes the first '.txt'; `*a.txt.txt` matches"},
      {"Editor - a - b", "Editor*a*b", ""},        // matches as it is
      {mousepad, "* - Mousepad", ""},              // so does the working form
      {"Editor - notes.txt", "Editor", ""},        // no '*': nothing to take first
      {"Editor", "*Mousepad", ""},                 // no occurrence at all
      {"abab", "b*ab", ""},                        // the anchored piece differs
      {"x a b", "*a*c", ""},                       // no split of the text fits
      {"abc", std::string(10000, '*') + "x", ""},  // long patterns stay cheap
      {std::string(255, 'a'), "*" + std::string(300, 'a'), ""},
  };
  for (const Case& c : cases) {
    const std::string hint = laterOccurrenceHint(c.text.c_str(), c.pattern.c_str());
    EXPECT_EQ(hint, c.hint) << "text \"" << c.text << "\" pattern \"" << c.pattern.substr(0, 40)
                            << "\"";
    if (const size_t at = hint.rfind("; `"); at != std::string::npos) {
      const std::string better = hint.substr(at + 3, hint.size() - at - 3 - 9);
      EXPECT_EQ(matchText(c.text.c_str(), better.c_str()), 0) << better;
    }
  }
}

TEST(NormalizeBlanksTest, JoinsWordsWithSingleBlanks) {
  EXPECT_EQ(normalizeBlanks("  a  b\t\nc \r"), "a b c");
  EXPECT_EQ(normalizeBlanks(" \v\f \r\n"), "");
  EXPECT_EQ(normalizeBlanks(""), "");
  EXPECT_EQ(normalizeBlanks("x"), "x");
  EXPECT_EQ(normalizeBlanks("\xe9  \xa0"), "\xe9 \xa0");
}

TEST(BeforeDeadlineTest, CountsElapsedTimeAcrossTheWrapOfTheClock) {
  using vrn::script::beforeDeadline;
  EXPECT_TRUE(beforeDeadline(100, 100, 2000));
  EXPECT_TRUE(beforeDeadline(100, 2099, 2000));
  EXPECT_FALSE(beforeDeadline(100, 2100, 2000));
  EXPECT_FALSE(beforeDeadline(100, 100, 0));
  EXPECT_FALSE(beforeDeadline(100, 100, -5));
  // A search started just before the millisecond counter wraps still waits.
  EXPECT_TRUE(beforeDeadline(0xFFFFFF00u, 0x100u, 2000));
  // A negative time-out never waits, wherever the counter stands (a deadline
  // of start - 1000 would wrap to almost 50 days).
  EXPECT_FALSE(beforeDeadline(100, 200, -1000));
}

class DesktopTest : public testing::Test {
 protected:
  void SetUp() override {
    desktop_.install();
    vrn::script::selectedWindow = 0;
  }
  void TearDown() override {
    vrn::script::selectedWindow = 0;
    desktop_.uninstall();
  }
  HWND make(HWND parent, const std::string& name, uint16_t id, bool visible = true,
            const std::string& text = "") {
    WindowSpec s;
    s.name = name;
    s.text = text;
    s.id = id;
    s.visible = visible;
    s.width = 100;
    s.height = 50;
    return desktop_.createWindow(parent, s);
  }
  os2::sim::Desktop desktop_;
};

using QueryWindowTextTest = DesktopTest;

TEST_F(QueryWindowTextTest, TitleAtomCompletesTheTitleUnlessItIsAnIntegerAtom) {
  const HWND frame = make(os2::HWND_DESKTOP, "frame", 1, true, "Report");
  char buf[vrn::script::kWindowTextLength];
  vrn::script::queryWindowText(frame, buf, sizeof buf);
  EXPECT_STREQ(buf, "Report");
  desktop_.setTitleAtom(frame, "Details");
  vrn::script::queryWindowText(frame, buf, sizeof buf);
  EXPECT_STREQ(buf, "Report - Details");
  desktop_.setTitleAtom(frame, "#12");
  vrn::script::queryWindowText(frame, buf, sizeof buf);
  EXPECT_STREQ(buf, "Report");

  // No text: no atom either.
  const HWND empty = make(os2::HWND_DESKTOP, "empty", 2);
  desktop_.setTitleAtom(empty, "Details");
  vrn::script::queryWindowText(empty, buf, sizeof buf);
  EXPECT_STREQ(buf, "");
}

TEST_F(QueryWindowTextTest, LongTitlesAndAtomNamesStayInsideTheBuffer) {
  const HWND frame = make(os2::HWND_DESKTOP, "frame", 1);
  desktop_.setTitleAtom(frame, std::string(300, 'N'));
  struct Case {
    size_t titleLength;
    std::string expected;
  };
  const Case cases[] = {
      {400, std::string(255, 'T')},            // the title fills the buffer
      {252, std::string(252, 'T')},            // no room for any of the name
      {250, std::string(250, 'T') + " - NN"},  // two bytes of the name fit
      {10, std::string(10, 'T') + " - " + std::string(242, 'N')},
  };
  for (const Case& c : cases) {
    desktop_.setText(frame, std::string(c.titleLength, 'T'));
    char buf[vrn::script::kWindowTextLength + 16];
    std::memset(buf, 0x7F, sizeof buf);
    vrn::script::queryWindowText(frame, buf, vrn::script::kWindowTextLength);
    EXPECT_EQ(std::string(buf), c.expected) << "title of " << c.titleLength;
    for (size_t i = vrn::script::kWindowTextLength; i < sizeof buf; ++i) {
      ASSERT_EQ(buf[i], 0x7F) << "overrun at " << i << " for a title of " << c.titleLength;
    }
  }
  char one[1] = {'x'};
  vrn::script::queryWindowText(frame, one, 1);
  EXPECT_EQ(one[0], '\0');
}

TEST_F(DesktopTest, TopLevelSearchTakesTheHighestVisibleMatch) {
  const HWND hidden = make(os2::HWND_DESKTOP, "hidden", 1, false, "Editor - a");
  const HWND first = make(os2::HWND_DESKTOP, "first", 2, true, "Editor - b");
  const HWND second = make(os2::HWND_DESKTOP, "second", 3, true, "Editor - c");
  (void)hidden;
  EXPECT_EQ(vrn::script::findTopLevelWindow("Editor*"), first);
  EXPECT_EQ(vrn::script::findTopLevelWindow("Editor - a"), 0u);
  desktop_.bringToTop(second);
  EXPECT_EQ(vrn::script::findTopLevelWindow("Editor*"), second);
  EXPECT_EQ(vrn::script::findTopLevelWindow("*"), second);
}

// A dialog with a frame, two groups holding entry fields of one ID, hidden
// duplicates, a client window and a notebook whose pages repeat an ID.
class FindControlTest : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    frame = make(os2::HWND_DESKTOP, "frame", 10, true, "Dialog");
    const HWND group1 = make(frame, "group1", 20);
    stat = make(group1, "static", 0);
    entryA = make(group1, "entryA", 101);
    group2 = make(frame, "group2", 20);
    entryB = make(group2, "entryB", 101);
    make(group2, "hiddenEntry", 101, false);
    const HWND hiddenGroup = make(frame, "hiddenGroup", 30, false);
    make(hiddenGroup, "entryInHiddenGroup", 101);
    client = make(frame, "client", os2::FID_CLIENT);
    const HWND book = make(frame, "book", 200);
    desktop_.makeNotebook(book);
    const HWND p1 = make(book, "p1", 301);
    pageEntry = make(p1, "pageEntry1", 401);
    const HWND p2 = make(book, "p2", 302);
    make(p2, "pageEntry2", 401);
    desktop_.addPage(book, p1);
    desktop_.addPage(book, p2);
    make(os2::HWND_DESKTOP, "elsewhere", 101, true, "Other");
    vrn::script::selectedWindow = frame;
  }
  HWND frame = 0, stat = 0, entryA = 0, group2 = 0, entryB = 0, client = 0, pageEntry = 0;
};

TEST_F(FindControlTest, SpecificationsTable) {
  struct Case {
    std::string spec;
    HWND expected;
  };
  const Case cases[] = {
      {"101", entryA},  // pre-order: the first group's entry first
      {"101:1", entryA},
      {"101:2", entryB},
      {"101:3", 0},   // hidden ones, and those below a hidden parent, do not count
      {"101:", 0},    // occurrence 0 never matches
      {"10", frame},  // the selected window itself takes part
      {"32776", client},
      {"20:2", group2},
      {"  101", entryA},
      {"101abc", entryA},
      {"101:2:5", entryB},
      {"abc", stat},  // ID 0
      {" ", stat},
      {":1", stat},
      {":3", 0},
      {"\xff\xfe", stat},
      {"101:\xff", 0},
      {"401", pageEntry},  // only the page on top is visible
      {"401:2", 0},
      {"-5", 0},  // IDs are 16-bit
      {"70000", 0},
      {"65637", 0},  // 101 + 65536: no truncation to 16 bits
      // Numbers beyond the 32-bit range never wrap round to a valid ID or
      // occurrence.
      {"4294967397", 0},
      {"-4294967195", 0},
      {"101:4294967297", 0},
      {"99999999999999999999999", 0},
      {std::string(10000, '1'), 0},
      {"101:" + std::string(10000, '*'), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(findControl(c.spec.c_str()), c.expected) << "spec \"" << c.spec.substr(0, 30) << "\"";
  }
}

TEST_F(FindControlTest, HiddenWindowsLeaveTheCount) {
  desktop_.setVisible(entryA, false);
  EXPECT_EQ(findControl("101"), entryB);
  EXPECT_EQ(findControl("101:2"), 0u);
}

TEST_F(FindControlTest, NothingWithoutAVisibleSelectedWindow) {
  desktop_.setVisible(frame, false);
  EXPECT_EQ(findControl("10"), 0u);
  desktop_.setVisible(frame, true);
  desktop_.destroyWindow(frame);
  EXPECT_EQ(findControl("10"), 0u);
  vrn::script::selectedWindow = 0;
  EXPECT_EQ(findControl("101"), 0u);
  EXPECT_EQ(findControl(nullptr), 0u);
}

TEST_F(FindControlTest, CollectionIsPreOrderWithRunningOccurrences) {
  vrn::script::ControlList list(0, vrn::PointerArrayMode::Ordered);
  ASSERT_TRUE(vrn::script::collectControls(frame, list));
  std::string walk;
  for (unsigned i = 0; i < list.present(); ++i) {
    const vrn::script::ControlEntry* e = list.at(i);
    walk += desktop_.windowName(e->window) + ":" + std::to_string(e->id) + ":" +
            std::to_string(e->occurrence) + " ";
  }
  EXPECT_EQ(walk,
            "frame:10:1 group1:20:1 static:0:1 entryA:101:1 group2:20:2 entryB:101:2 "
            "client:32776:1 book:200:1 p1:301:1 pageEntry1:401:1 ");
  EXPECT_FALSE(vrn::script::collectControls(0, list));
  EXPECT_EQ(list.present(), 0u);
}

// A lookup walks no further than its match: the windows after it are never
// asked, whatever their number.
TEST_F(FindControlTest, TheWalkEndsAtTheMatch) {
  vrn::script::ControlList list(0, vrn::PointerArrayMode::Ordered);
  const vrn::script::Wanted second{101, 2}, none{101, 3};
  ASSERT_TRUE(vrn::script::addVisibleSubtree(frame, list, &second));
  EXPECT_EQ(list.present(), 6u);  // frame group1 static entryA group2 entryB
  EXPECT_EQ(list.at(list.present() - 1)->window, entryB);
  list.clear();
  EXPECT_FALSE(vrn::script::addVisibleSubtree(frame, list, &none));
  EXPECT_EQ(list.present(), 10u);  // the whole visible tree
}

TEST_F(DesktopTest, PointerGoesToTheCentreRoundedDown) {
  const HWND frame = make(os2::HWND_DESKTOP, "frame", 1);
  desktop_.setRect(frame, 50, 60, 400, 300);
  const HWND w = make(frame, "w", 2);
  struct Case {
    int32_t width, height, x, y;
    int32_t expectX, expectY;  // relative to the window's lower left corner
  };
  const Case cases[] = {
      {200, 100, -50, -50, 100, 50}, {201, 101, -50, -50, 100, 50},
      {200, 100, 10, 20, 10, 20},    {200, 100, -100, -100, 200, 100},
      {200, 100, 0, -1, 0, 1},       {99, 99, -1, -1, 0, 0},  // truncation towards zero
  };
  for (const Case& c : cases) {
    desktop_.setRect(w, 10, 20, c.width, c.height);
    vrn::script::movePointerInto(w, c.x, c.y);
    const os2::POINTL p = desktop_.pointer();
    EXPECT_EQ(p.x, 50 + 10 + c.expectX) << c.width << "x" << c.height << " " << c.x;
    EXPECT_EQ(p.y, 60 + 20 + c.expectY) << c.width << "x" << c.height << " " << c.y;
  }
  // Extreme percentages neither overflow nor crash: the point is kept in the
  // 32-bit range (and the desktop keeps the pointer on the screen).
  const HWND wide = make(os2::HWND_DESKTOP, "wide", 3);
  desktop_.setRect(wide, 0, 0, 200, 100);
  vrn::script::movePointerInto(wide, INT32_MIN, INT32_MIN);
  EXPECT_EQ(desktop_.pointer().x, 1023);
  EXPECT_EQ(desktop_.pointer().y, 767);
  // A window that is gone leaves the pointer where it was.
  const os2::POINTL before = desktop_.pointer();
  desktop_.destroyWindow(w);
  vrn::script::movePointerInto(w, -50, -50);
  EXPECT_EQ(desktop_.pointer().x, before.x);
  EXPECT_EQ(desktop_.pointer().y, before.y);
}

}  // namespace
