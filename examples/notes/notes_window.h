// NotesWindow: the Notes sample's main window, a LiteWindow.
//
// A frame titled "Notes" whose client holds an entry field (ID 101), a
// notebook (ID 200) with two pages, and a Save push button (ID 1001). What
// the user does there is reported to the guidance engine with VRN_Notify,
// object "Notes":
//
//   typing in 101 (EN_CHANGE)       event "change", pairs "control" "101",
//                                   "text" the field's text
//   a page turn of 200              event "page", pairs "control" "200",
//   (BKN_PAGESELECTED)              "page" the page number, "1" or "2"
//   Save (WM_COMMAND 1001)          event "save", pair "text" the field's text
//
// Values are text without a terminating zero. Without an engine the reports
// answer -3 and the window works on; lastNotifyResult() keeps the latest.
// Closing the frame ends the thread's message loop (WM_QUIT).
//
// Ownership and threads: the window belongs to the thread that called
// create(); the object must outlive it or destroy it (its destructor does).
#ifndef VRN_EXAMPLES_NOTES_NOTES_WINDOW_H_
#define VRN_EXAMPLES_NOTES_NOTES_WINDOW_H_

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

#include "vrnuser/foundation/lite_window.h"

namespace notes {

constexpr uint32_t kEntryId = 101;
constexpr uint32_t kNotebookId = 200;
constexpr uint32_t kSaveId = 1001;
constexpr const char* kTitle = "Notes";
constexpr const char* kObject = "Notes";

class NotesWindow : public vrn::LiteWindow {
 public:
  NotesWindow() = default;
  ~NotesWindow() override;

  // Makes the frame and its controls and shows it at (x, y) on the desktop.
  void create(int32_t x = 100, int32_t y = 100);

  uint32_t frameWindow() const { return frame; }
  uint32_t clientWindow() const { return client; }
  uint32_t pageId(int page) const { return page == 1 ? pages_[0] : page == 2 ? pages_[1] : 0; }
  std::string text() const;
  int32_t lastNotifyResult() const { return lastNotify_; }

  uintptr_t handleMessage(uint32_t window, uint32_t msg, uintptr_t mp1, uintptr_t mp2) override;

 private:
  void onPageSelected();
  void notify(const char* event, std::initializer_list<std::pair<const char*, std::string>> pairs);

  uint32_t entry_ = 0;
  uint32_t notebook_ = 0;
  uint32_t save_ = 0;
  uint32_t pages_[2] = {0, 0};
  int32_t lastNotify_ = 0;
};

}  // namespace notes

#endif  // VRN_EXAMPLES_NOTES_NOTES_WINDOW_H_
