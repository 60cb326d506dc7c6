#include "platform/x11/control_drawing.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/x11/connection.h"
#include "vrnuser/platform/win.h"

namespace os2::x11 {
namespace {

// TrueColor pixels of a 24-bit screen (the only kind the backend draws on).
constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kGrey = 0xD4D0C8;
constexpr uint32_t kDarkGrey = 0x808080;
constexpr uint32_t kTitleBlue = 0x0A246A;

constexpr int32_t kTabPadding = 8;  // each side of a tab's text

// Latin-1 of UTF-8 text, '?' for what the core font lacks; at most 255
// bytes, the most one ImageText8 request takes.
std::string latin1Of(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size() && out.size() < 255;) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    uint32_t cp = b;
    size_t n = 1;
    if (b >= 0xC0 && b < 0xE0 && i + 1 < utf8.size()) {
      cp = ((b & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F);
      n = 2;
    } else if (b >= 0xE0) {
      n = b >= 0xF0 ? 4 : 3;
      cp = '?';
    } else if (b >= 0x80) {
      cp = '?';
    }
    out += static_cast<char>(cp <= 0xFF ? cp : '?');
    i += n;
  }
  return out;
}

std::string tabText(int page) { return "Page " + std::to_string(page + 1); }

}  // namespace

TabRow notebookTabs(int pages, int32_t charWidth) {
  TabRow row;
  int32_t x = 2;
  for (int i = 0; i < pages; ++i) {
    const int32_t w = static_cast<int32_t>(tabText(i).size()) * charWidth + 2 * kTabPadding;
    row.left.push_back(x);
    row.width.push_back(w);
    x += w + 2;
  }
  return row;
}

int tabAt(const TabRow& tabs, int32_t x, int32_t y) {
  if (y < 0 || y >= kTabHeight) return -1;
  for (size_t i = 0; i < tabs.left.size(); ++i) {
    if (x >= tabs.left[i] && x < tabs.left[i] + tabs.width[i]) return static_cast<int>(i);
  }
  return -1;
}

uint32_t backgroundOf(const std::string& className) {
  if (className == WC_ENTRYFIELD) return kWhite;
  if (className == WC_TITLEBAR) return kTitleBlue;
  return kGrey;
}

ControlPainter::ControlPainter(xcb_connection_t* c, xcb_window_t root) : c_(c) {
  font_ = xcb_generate_id(c_);
  const char* name = "fixed";
  xcb_void_cookie_t ck = xcb_open_font_checked(c_, font_, std::strlen(name), name);
  if (xcb_generic_error_t* err = xcb_request_check(c_, ck)) {
    std::free(err);
    font_ = 0;  // text is left out; the shapes still show the state
  }
  if (font_ != 0) {
    auto info = makeReply(xcb_query_font_reply(c_, xcb_query_font(c_, font_), nullptr));
    if (info) {
      charWidth_ = std::max<int32_t>(info->max_bounds.character_width, 1);
      ascent_ = info->font_ascent;
      descent_ = info->font_descent;
    }
  }
  gc_ = xcb_generate_id(c_);
  const uint32_t values[] = {kBlack, kWhite, font_};
  uint32_t mask = XCB_GC_FOREGROUND | XCB_GC_BACKGROUND;
  if (font_ != 0) mask |= XCB_GC_FONT;
  xcb_create_gc(c_, gc_, root, mask, values);
}

ControlPainter::~ControlPainter() {
  xcb_free_gc(c_, gc_);
  if (font_ != 0) xcb_close_font(c_, font_);
  xcb_flush(c_);
}

void ControlPainter::fill(xcb_window_t w, uint32_t pixel, int32_t x, int32_t y, int32_t cx,
                          int32_t cy) {
  if (cx <= 0 || cy <= 0) return;
  xcb_change_gc(c_, gc_, XCB_GC_FOREGROUND, &pixel);
  const xcb_rectangle_t r{static_cast<int16_t>(x), static_cast<int16_t>(y),
                          static_cast<uint16_t>(cx), static_cast<uint16_t>(cy)};
  xcb_poly_fill_rectangle(c_, w, gc_, 1, &r);
}

void ControlPainter::frame(xcb_window_t w, uint32_t pixel, int32_t x, int32_t y, int32_t cx,
                           int32_t cy) {
  if (cx <= 1 || cy <= 1) return;
  xcb_change_gc(c_, gc_, XCB_GC_FOREGROUND, &pixel);
  const xcb_rectangle_t r{static_cast<int16_t>(x), static_cast<int16_t>(y),
                          static_cast<uint16_t>(cx - 1), static_cast<uint16_t>(cy - 1)};
  xcb_poly_rectangle(c_, w, gc_, 1, &r);
}

void ControlPainter::text(xcb_window_t w, uint32_t fg, uint32_t bg, int32_t x, int32_t baseline,
                          const std::string& utf8) {
  if (font_ == 0 || utf8.empty()) return;
  const std::string s = latin1Of(utf8);
  const uint32_t colours[] = {fg, bg};
  xcb_change_gc(c_, gc_, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND, colours);
  xcb_image_text_8(c_, static_cast<uint8_t>(s.size()), w, gc_, static_cast<int16_t>(x),
                   static_cast<int16_t>(baseline), s.data());
}

void ControlPainter::paint(xcb_window_t w, const ControlLook& look) {
  std::lock_guard lock(mu_);
  const int32_t cx = look.width, cy = look.height;
  const int32_t textHeight = ascent_ + descent_;
  const int32_t middle = (cy - textHeight) / 2 + ascent_;  // baseline of centred text
  switch (look.kind) {
    case ControlLook::Kind::TitleBar:
      fill(w, kTitleBlue, 0, 0, cx, cy);
      text(w, kWhite, kTitleBlue, 4, middle, look.text);
      break;
    case ControlLook::Kind::Static:
      fill(w, kGrey, 0, 0, cx, cy);
      text(w, kBlack, kGrey, 2, ascent_ + 2, look.text);
      break;
    case ControlLook::Kind::Entry: {
      fill(w, kWhite, 0, 0, cx, cy);
      frame(w, kBlack, 0, 0, cx, cy);
      if (look.focused) frame(w, kBlack, 1, 1, cx - 2, cy - 2);
      // The end of a long text stays in sight, where typing goes on.
      std::string shown = latin1Of(look.text);
      const int32_t room = std::max<int32_t>((cx - 10) / charWidth_, 0);
      if (static_cast<int32_t>(shown.size()) > room) shown = shown.substr(shown.size() - room);
      if (font_ != 0 && !shown.empty()) {
        const uint32_t colours[] = {kBlack, kWhite};
        xcb_change_gc(c_, gc_, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND, colours);
        xcb_image_text_8(c_, static_cast<uint8_t>(shown.size()), w, gc_, 4,
                         static_cast<int16_t>(middle), shown.data());
      }
      if (look.focused) {
        const int32_t caret = 4 + static_cast<int32_t>(shown.size()) * charWidth_;
        fill(w, kBlack, caret, middle - ascent_, 2, textHeight);
      }
      break;
    }
    case ControlLook::Kind::PushButton: {
      fill(w, kGrey, 0, 0, cx, cy);
      frame(w, kBlack, 0, 0, cx, cy);
      fill(w, kWhite, 1, 1, cx - 3, 1);
      fill(w, kWhite, 1, 1, 1, cy - 3);
      fill(w, kDarkGrey, 1, cy - 2, cx - 2, 1);
      fill(w, kDarkGrey, cx - 2, 1, 1, cy - 2);
      const int32_t width = static_cast<int32_t>(latin1Of(look.text).size()) * charWidth_;
      text(w, kBlack, kGrey, std::max<int32_t>((cx - width) / 2, 2), middle, look.text);
      if (look.focused) frame(w, kDarkGrey, 3, 3, cx - 6, cy - 6);
      break;
    }
    case ControlLook::Kind::CheckBox: {
      fill(w, kGrey, 0, 0, cx, cy);
      const int32_t box = std::min<int32_t>(12, std::max<int32_t>(cy - 2, 4));
      const int32_t top = (cy - box) / 2;
      fill(w, kWhite, 2, top, box, box);
      frame(w, kBlack, 2, top, box, box);
      if (look.checked) {
        xcb_change_gc(c_, gc_, XCB_GC_FOREGROUND, &kBlack);
        const xcb_segment_t cross[] = {
            {static_cast<int16_t>(4), static_cast<int16_t>(top + 2), static_cast<int16_t>(box - 1),
             static_cast<int16_t>(top + box - 3)},
            {static_cast<int16_t>(4), static_cast<int16_t>(top + box - 3),
             static_cast<int16_t>(box - 1), static_cast<int16_t>(top + 2)}};
        xcb_poly_segment(c_, w, gc_, 2, cross);
      }
      text(w, kBlack, kGrey, box + 8, middle, look.text);
      if (look.focused) frame(w, kDarkGrey, box + 5, 1, cx - box - 6, cy - 2);
      break;
    }
    case ControlLook::Kind::Notebook: {
      fill(w, kGrey, 0, 0, cx, cy);
      frame(w, kBlack, 0, kTabHeight - 1, cx, cy - kTabHeight + 1);
      const TabRow tabs = notebookTabs(look.pages, charWidth_);
      for (int i = 0; i < look.pages; ++i) {
        const bool top = i == look.topPage;
        const uint32_t bg = top ? kWhite : kGrey;
        const int32_t x = tabs.left[static_cast<size_t>(i)];
        const int32_t width = tabs.width[static_cast<size_t>(i)];
        fill(w, bg, x, top ? 0 : 3, width, kTabHeight - (top ? 0 : 3));
        frame(w, kBlack, x, top ? 0 : 3, width, kTabHeight - (top ? 0 : 4));
        if (top) fill(w, bg, x + 1, kTabHeight - 1, width - 2, 1);  // joined to the page
        text(w, kBlack, bg, x + kTabPadding, kTabHeight - 5, tabText(i));
      }
      break;
    }
  }
  xcb_flush(c_);
}

}  // namespace os2::x11
