// How the built-in controls look on X: drawn with core X requests and the
// server's "fixed" font, plainly, so that a person (or a screenshot) sees
// each control's state:
//
//   title bar     the title, white on dark blue
//   static text   its text on the window's grey
//   entry field   white box, black frame, its text, and a caret bar after
//                 the text while it has the focus (the frame doubled then)
//   push button   raised grey box, its text centred (a dotted inner frame
//                 while it has the focus)
//   check box     a small square, crossed when checked, and its text
//   notebook      a row of tabs along its top ("Page 1", "Page 2", ...), the
//                 top page's tab white and joined to the page area below
//
// The notebook's tabs are laid out by notebookTabs alone, so a click is
// found on the tab it was drawn on.
//
// Text is UTF-8; the core font is Latin-1, so other characters show as '?'.
//
// Ownership: the painter owns its graphics context and font on the given
// connection (which must outlive it). Thread safety: paint may be called
// from any thread; one lock serialises the drawing.
#ifndef VRN_PLATFORM_X11_CONTROL_DRAWING_H_
#define VRN_PLATFORM_X11_CONTROL_DRAWING_H_

#include <xcb/xcb.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace os2::x11 {

struct ControlLook {
  enum class Kind { TitleBar, Static, Entry, PushButton, CheckBox, Notebook };
  Kind kind = Kind::Static;
  std::string text;
  int32_t width = 0, height = 0;  // the window's
  bool focused = false;
  bool checked = false;
  int pages = 0;    // notebooks: how many
  int topPage = 0;  // notebooks: the index of the page on top, -1 none
};

// The tab row of a notebook: tab i spans [left[i], left[i] + width[i]) from
// the window's left edge and the top kTabHeight rows.
constexpr int32_t kTabHeight = 20;
struct TabRow {
  std::vector<int32_t> left, width;
};
TabRow notebookTabs(int pages, int32_t charWidth);
// The tab under a point in X coordinates (from the top left), -1 for none.
int tabAt(const TabRow& tabs, int32_t x, int32_t y);

// The background pixel a window of the class is cleared to.
uint32_t backgroundOf(const std::string& className);

class ControlPainter {
 public:
  ControlPainter(xcb_connection_t* c, xcb_window_t root);
  ~ControlPainter();
  ControlPainter(const ControlPainter&) = delete;
  ControlPainter& operator=(const ControlPainter&) = delete;

  void paint(xcb_window_t window, const ControlLook& look);
  int32_t charWidth() const { return charWidth_; }

 private:
  void fill(xcb_window_t w, uint32_t pixel, int32_t x, int32_t y, int32_t cx, int32_t cy);
  void frame(xcb_window_t w, uint32_t pixel, int32_t x, int32_t y, int32_t cx, int32_t cy);
  void text(xcb_window_t w, uint32_t fg, uint32_t bg, int32_t x, int32_t baseline,
            const std::string& utf8);

  xcb_connection_t* c_;
  std::mutex mu_;
  xcb_gcontext_t gc_ = 0;
  xcb_font_t font_ = 0;
  int32_t charWidth_ = 6, ascent_ = 10, descent_ = 3;
};

}  // namespace os2::x11

#endif  // VRN_PLATFORM_X11_CONTROL_DRAWING_H_
