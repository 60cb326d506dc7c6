// The Notes sample on the in-memory desktop, reporting into a real
// notification ring: keys played into the entry field, a notebook turn and a
// click on Save become records the engine side of this test reads back.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "notes_window.h"
#include "notify/shared_mem_queue.h"
#include "script/input_playback.h"
#include "support/process.h"
#include "vrnuser/foundation/lite_window_resources.h"
#include "vrnuser/platform/sim/desktop.h"
#include "vrnuser/platform/win.h"
#include "vrnuser/vrn.h"

namespace {

using os2::sim::Desktop;

struct Report {
  std::string event, object, control, text, page;
};

// The length comes back in n and bounds the copy. The sample's values have no zero byte at their
// end, so they cannot be read as C strings.
std::string pair(const _VRNParms* r, const char* name, bool terminated) {
  unsigned short n = 0;
  const auto* data = static_cast<const char*>(VRN_GetParmData(r, name, n));
  if (data == nullptr) return "<none>";
  // "event" and "object" carry their zero byte; the sample's values do not.
  if (terminated && n > 0 && data[n - 1] == 0) --n;
  return std::string(data, n);
}

class NotesTest : public testing::Test {
 protected:
  // The fixture plays the engine's part: it opens the ring and accepts notifications before the
  // window under test exists.
  void SetUp() override {
    desktop_.install();
    ASSERT_EQ(engine_.open("RECOGDLL", 8192, 16), 0u);
    engine_.setEnabled(true);
  }
  void TearDown() override {
    vrn::releaseThreadResources();
    desktop_.uninstall();
  }

  // Every record in the ring, oldest first.
  std::vector<Report> reports() {
    std::vector<Report> out;
    std::vector<uint8_t> buf(8192);
    for (;;) {
      // A negative answer is taken as an empty ring and ends the loop.
      const int32_t n = engine_.read(buf.data(), static_cast<int32_t>(buf.size()), 0);
      if (n < 0) break;
      const auto* r = reinterpret_cast<const _VRNParms*>(buf.data());
      // The strings are copied out here because the next read reuses buf.
      out.push_back({pair(r, "event", true), pair(r, "object", true), pair(r, "control", false),
                     pair(r, "text", false), pair(r, "page", false)});
    }
    return out;
  }

  Desktop desktop_;
  vrn::SharedMemQueue engine_;
};

std::string className(os2::HWND w) {
  char buf[16] = {};
  os2::WinQueryClassName(w, sizeof buf, buf);
  return buf;
}

TEST_F(NotesTest, TypingATurnAndSaveReachTheEngine) {
  notes::NotesWindow w;
  w.create();
  vrn::dispatchPending();
  char title[16] = {};
  os2::WinQueryWindowText(w.frameWindow(), sizeof title, title);
  EXPECT_STREQ(title, "Notes");
  const os2::HWND entry = os2::WinWindowFromID(w.clientWindow(), notes::kEntryId);
  const os2::HWND book = os2::WinWindowFromID(w.clientWindow(), notes::kNotebookId);
  const os2::HWND save = os2::WinWindowFromID(w.clientWindow(), notes::kSaveId);
  ASSERT_NE(entry, 0u);
  ASSERT_NE(book, 0u);
  ASSERT_NE(save, 0u);
  EXPECT_EQ(className(entry), os2::WC_ENTRYFIELD);
  EXPECT_EQ(className(book), os2::WC_NOTEBOOK);
  EXPECT_EQ(className(save), os2::WC_BUTTON);
  EXPECT_EQ(os2::WinSendMsg(book, os2::BKM_QUERYPAGECOUNT, 0, 0), 2u);
  EXPECT_EQ(desktop_.focus(), entry);

  // Keys played through the input stream land in the focus window, 101.
  uint32_t rc = 99;
  // rc starts at 99, so the check below passes only if the call itself stored 0.
  vrntest::captureOutput([&] { rc = vrn::script::playKeys("hi", os2::KC_CHAR); });
  ASSERT_EQ(rc, 0u);
  vrn::dispatchPending();
  EXPECT_EQ(w.text(), "hi");

  // The notebook is addressed by the page's id, while the record expected further down carries the
  // page number, "2".
  ASSERT_NE(os2::WinSendMsg(book, os2::BKM_TURNTOPAGE, w.pageId(2), 0), 0u);
  vrn::dispatchPending();

  os2::RECTL r{};
  ASSERT_TRUE(os2::WinQueryWindowRect(save, &r));
  // The rectangle is in the button's own coordinates: one running from 0 to 80 across has its
  // centre at 40. The mapping below turns that into a desktop position, which the played click
  // needs to hit the button.
  os2::POINTL centre{(r.xLeft + r.xRight) / 2, (r.yBottom + r.yTop) / 2};
  ASSERT_TRUE(os2::WinMapWindowPoints(save, os2::HWND_DESKTOP, &centre, 1));
  vrntest::captureOutput([&] {
    rc = vrn::script::playMouse(os2::WM_BUTTON1CLICK, static_cast<uint16_t>(centre.x),
                                static_cast<uint16_t>(centre.y));
  });
  ASSERT_EQ(rc, 0u);
  vrn::dispatchPending();
  EXPECT_EQ(w.lastNotifyResult(), 0);

  // Two keys give two change records, each with the whole text so far ("h", then "hi"). The turn
  // and the click add one record each.
  const std::vector<Report> got = reports();
  // This has to stop the test on a wrong count, since the loop below indexes expected by the size
  // of got.
  ASSERT_EQ(got.size(), 4u);
  const Report expected[] = {
      {"change", "Notes", "101", "h", "<none>"},
      {"change", "Notes", "101", "hi", "<none>"},
      {"page", "Notes", "200", "<none>", "2"},
      {"save", "Notes", "<none>", "hi", "<none>"},
  };
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].event, expected[i].event) << i;
    EXPECT_EQ(got[i].object, expected[i].object) << i;
    EXPECT_EQ(got[i].control, expected[i].control) << i;
    EXPECT_EQ(got[i].text, expected[i].text) << i;
    EXPECT_EQ(got[i].page, expected[i].page) << i;
  }

  // Closing the frame ends the message loop.
  os2::WinSendMsg(w.clientWindow(), os2::WM_CLOSE, 0, 0);
  EXPECT_EQ(vrn::dispatchPending(), os2::WM_QUIT);
}

TEST_F(NotesTest, WithoutAnEngineTheWindowWorksOn) {
  engine_.setEnabled(false);
  notes::NotesWindow w;
  w.create();
  vrn::dispatchPending();
  // The command is sent straight to the client window, so it has been handled when the call
  // returns and the result can be checked without another dispatch.
  os2::WinSendMsg(w.clientWindow(), os2::WM_COMMAND, notes::kSaveId, os2::CMDSRC_PUSHBUTTON);
  EXPECT_EQ(w.lastNotifyResult(), -2) << "the engine does not accept notifications";
  // The refused notification must not have left a record in the ring either.
  EXPECT_TRUE(reports().empty());
}

}  // namespace
