#include "platform/x11/message_box.h"

#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/x11/connection.h"
#include "vrnuser/platform/win.h"

namespace os2::x11 {
namespace {

// --- Buttons and answers ----------------------------------------------------------------

struct ButtonKind {
  uint32_t mbid;
  const char* label;  // as the button shows it
  const char* word;   // as VRN_MESSAGEBOX names it
};

constexpr ButtonKind kButtonKinds[] = {
    {MBID_OK, "OK", "ok"},
    {MBID_CANCEL, "Cancel", "cancel"},
    {MBID_ABORT, "Abort", "abort"},
    {MBID_RETRY, "Retry", "retry"},
    {MBID_IGNORE, "Ignore", "ignore"},
    {MBID_YES, "Yes", "yes"},
    {MBID_NO, "No", "no"},
    {MBID_ENTER, "Enter", "enter"},
};

constexpr const ButtonKind* kindOf(uint32_t mbid) {
  for (const ButtonKind& k : kButtonKinds) {
    if (k.mbid == mbid) return &k;
  }
  return nullptr;
}

// The buttons of each button set, left to right; the first is the default.
struct ButtonSet {
  std::array<uint32_t, 3> ids;
  size_t count;
};

constexpr ButtonSet kButtonSets[] = {
    {{MBID_OK}, 1},                              // MB_OK
    {{MBID_OK, MBID_CANCEL}, 2},                 // MB_OKCANCEL
    {{MBID_RETRY, MBID_CANCEL}, 2},              // MB_RETRYCANCEL
    {{MBID_ABORT, MBID_RETRY, MBID_IGNORE}, 3},  // MB_ABORTRETRYIGNORE
    {{MBID_YES, MBID_NO}, 2},                    // MB_YESNO
    {{MBID_YES, MBID_NO, MBID_CANCEL}, 3},       // MB_YESNOCANCEL
    {{MBID_CANCEL}, 1},                          // MB_CANCEL
    {{MBID_ENTER}, 1},                           // MB_ENTER
    {{MBID_ENTER, MBID_CANCEL}, 2},              // MB_ENTERCANCEL
};
static_assert(std::size(kButtonSets) == MB_ENTERCANCEL + 1, "one row per button set, by value");
static_assert(kButtonSets[MB_CANCEL].count == 1 && kButtonSets[MB_CANCEL].ids[0] == MBID_CANCEL,
              "the fatal report's box has Cancel alone");
static_assert(kButtonSets[MB_OKCANCEL].ids[0] == MBID_OK &&
              kButtonSets[MB_YESNO].ids[1] == MBID_NO);

constexpr bool everyButtonHasAKind() {
  for (const ButtonSet& set : kButtonSets) {
    if (set.count == 0 || set.count > set.ids.size()) return false;
    for (size_t i = 0; i < set.count; ++i) {
      if (kindOf(set.ids[i]) == nullptr) return false;
    }
  }
  return true;
}
static_assert(everyButtonHasAKind(), "every button of a set is labelled and named");

// A button set the table does not know shows OK alone: the text still
// reaches the user.
std::span<const uint32_t> buttonsOf(uint32_t style) {
  const uint32_t set = style & MB_BUTTON_SET;
  const ButtonSet& row = set < std::size(kButtonSets) ? kButtonSets[set] : kButtonSets[MB_OK];
  return {row.ids.data(), row.count};
}

// Escape and the window manager's close take Cancel where the box has it,
// else the default: dismissing a box never picks a button it does not have.
uint32_t closeAnswer(std::span<const uint32_t> buttons) {
  return std::ranges::find(buttons, MBID_CANCEL) != buttons.end() ? MBID_CANCEL : buttons[0];
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// A word that names none of this box's buttons answers the default, so a
// run set up for one kind of box cannot pick a button another box lacks.
uint32_t unattendedAnswer(std::string_view value, std::span<const uint32_t> buttons) {
  while (!value.empty() && std::isspace(static_cast<unsigned char>(value.front()))) {
    value.remove_prefix(1);
  }
  while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) {
    value.remove_suffix(1);
  }
  for (uint32_t id : buttons) {
    if (equalsIgnoringCase(kindOf(id)->word, value)) return id;
  }
  return buttons[0];
}

// The run's log gets the box on one line, as "title: text".
void logUnattended(std::string_view title, std::string_view text) {
  std::string line(title);
  line += ": ";
  for (char ch : text) line += ch == '\n' || ch == '\r' ? ' ' : ch;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// --- Text encodings -----------------------------------------------------------------------
// The core font and WM_NAME take Latin-1, _NET_WM_NAME takes UTF-8. A text
// that is valid UTF-8 is read as UTF-8; anything else is an older
// application's single-byte text and read as Latin-1.

bool isUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t follow = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      follow = 1;
    } else if ((b & 0xF0) == 0xE0) {
      follow = 2;
    } else if (b >= 0xF0 && b <= 0xF4) {
      follow = 3;
    } else if (b >= 0x80) {
      return false;
    }
    if (s.size() - i <= follow) return false;
    for (size_t k = 1; k <= follow; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += follow + 1;
  }
  return true;
}

std::string asLatin1(std::string_view s) {
  if (!isUtf8(s)) return std::string(s);
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    const size_t len = (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : 4;
    uint32_t cp = b & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out += cp <= 0xFF ? static_cast<char>(cp) : '?';
    i += len;
  }
  return out;
}

std::string asUtf8(std::string_view s) {
  if (isUtf8(s)) return std::string(s);
  std::string out;
  for (char ch : s) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out += ch;
    } else {
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    const size_t end = text.find('\n', start);
    std::string line =
        text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (end == std::string::npos) return lines;
    start = end + 1;
  }
}

// --- The box on the display ---------------------------------------------------------------

struct Disconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using XcbConnection = std::unique_ptr<xcb_connection_t, Disconnect>;

struct BoxAtoms {
  xcb_atom_t WM_PROTOCOLS, WM_DELETE_WINDOW, UTF8_STRING, _NET_WM_NAME, _NET_WM_WINDOW_TYPE,
      _NET_WM_WINDOW_TYPE_DIALOG, _NET_WM_PID, _NET_ACTIVE_WINDOW, _VRN_WINDOW_ID;
};
constexpr const char* kBoxAtomNames[] = {
    "WM_PROTOCOLS", "WM_DELETE_WINDOW",    "UTF8_STRING",
    "_NET_WM_NAME", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DIALOG",
    "_NET_WM_PID",  "_NET_ACTIVE_WINDOW",  "_VRN_WINDOW_ID",
};
static_assert(sizeof(BoxAtoms) == std::size(kBoxAtomNames) * sizeof(xcb_atom_t),
              "one name per member of BoxAtoms, in order");

// Keysyms the box answers to.
constexpr xcb_keysym_t kKeysymReturn = 0xFF0D;
constexpr xcb_keysym_t kKeysymKpEnter = 0xFF8D;
constexpr xcb_keysym_t kKeysymEscape = 0xFF1B;

// Layout, in pixels.
constexpr int kMargin = 16;
constexpr int kButtonGap = 12;
constexpr int kButtonMinWidth = 72;
constexpr int kButtonPadX = 12;
constexpr int kButtonPadY = 6;
constexpr int kMinBoxWidth = 160;

// ICCCM WM_SIZE_HINTS and WM_HINTS flags.
constexpr uint32_t kUSPosition = 1, kPPosition = 4, kPSize = 8, kPMinSize = 16, kPMaxSize = 32;
constexpr uint32_t kInputHint = 1, kStateHint = 2, kNormalState = 1;

// EWMH source indication of a _NET_ACTIVE_WINDOW request: 2 (a pager, acting
// for the user) is honoured by managers that refuse an application's own
// request to take the focus.
constexpr uint32_t kActivateAsUser = 2;

class Box {
 public:
  Box(xcb_connection_t* c, const xcb_screen_t& screen) : c_(c), screen_(screen) {}
  ~Box() {
    if (window_ != 0) xcb_destroy_window(c_, window_);
    if (gc_ != 0) xcb_free_gc(c_, gc_);
    if (font_ != 0) xcb_close_font(c_, font_);
    xcb_flush(c_);
  }
  Box(const Box&) = delete;
  Box& operator=(const Box&) = delete;

  // Builds and maps the box; false when the server refused it.
  bool create(std::string_view text, std::string_view title, std::span<const uint32_t> buttons);
  // Waits for the answer; MBID_ERROR when the display went away first.
  uint32_t run();

 private:
  struct Button {
    uint32_t mbid;
    std::string label;
    xcb_window_t window;
    int x;
  };

  bool internAtoms();
  void loadFont(xcb_drawable_t screenDrawable);
  void loadKeys();
  void layout(const std::string& text);
  void setProperties(std::string_view title);
  void setCardinal(xcb_window_t w, xcb_atom_t property, uint32_t value);
  void drawText();
  void drawButton(size_t i);
  void drawString(xcb_window_t w, int x, int baseline, const std::string& s);
  void takeFocus();
  std::optional<uint32_t> handle(const xcb_generic_event_t& e);

  xcb_connection_t* c_;
  const xcb_screen_t& screen_;
  BoxAtoms atoms_{};
  xcb_window_t window_ = 0;
  xcb_gcontext_t gc_ = 0;
  xcb_font_t font_ = 0;
  int charWidth_ = 6, ascent_ = 11, descent_ = 2;
  std::vector<std::string> lines_;
  std::vector<Button> buttons_;
  uint32_t closeAnswer_ = MBID_OK;
  int width_ = 0, height_ = 0, buttonWidth_ = 0, buttonHeight_ = 0, buttonY_ = 0;
  std::optional<size_t> pressed_;
  bool exposed_ = false;
  std::vector<xcb_keycode_t> enterKeys_, escapeKeys_;
};

bool Box::internAtoms() {
  xcb_intern_atom_cookie_t cookies[std::size(kBoxAtomNames)];
  for (size_t i = 0; i < std::size(kBoxAtomNames); ++i) {
    cookies[i] = xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(kBoxAtomNames[i])),
                                 kBoxAtomNames[i]);
  }
  auto* out = reinterpret_cast<xcb_atom_t*>(&atoms_);
  bool ok = true;
  for (size_t i = 0; i < std::size(kBoxAtomNames); ++i) {
    auto reply = makeReply(xcb_intern_atom_reply(c_, cookies[i], nullptr));
    ok = ok && reply != nullptr;
    out[i] = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }
  return ok;
}

// "fixed" is on every server; should it be missing, the GC's default font
// draws instead (QueryFont takes a GC for its font).
void Box::loadFont(xcb_drawable_t screenDrawable) {
  font_ = xcb_generate_id(c_);
  constexpr std::string_view kFont = "fixed";
  if (auto* error =
          xcb_request_check(c_, xcb_open_font_checked(c_, font_, kFont.size(), kFont.data()))) {
    std::free(error);
    font_ = 0;
  }
  gc_ = xcb_generate_id(c_);
  const uint32_t mask = XCB_GC_FOREGROUND | XCB_GC_BACKGROUND | (font_ != 0 ? XCB_GC_FONT : 0);
  const uint32_t values[] = {screen_.black_pixel, screen_.white_pixel, font_};
  xcb_create_gc(c_, gc_, screenDrawable, mask, values);
  auto info =
      makeReply(xcb_query_font_reply(c_, xcb_query_font(c_, font_ != 0 ? font_ : gc_), nullptr));
  if (info) {
    charWidth_ = std::max<int>(1, info->max_bounds.character_width);
    ascent_ = info->font_ascent;
    descent_ = info->font_descent;
  }
}

void Box::loadKeys() {
  const xcb_setup_t* setup = xcb_get_setup(c_);
  const int count = setup->max_keycode - setup->min_keycode + 1;
  auto map = makeReply(xcb_get_keyboard_mapping_reply(
      c_, xcb_get_keyboard_mapping(c_, setup->min_keycode, count), nullptr));
  enterKeys_.clear();
  escapeKeys_.clear();
  if (!map) return;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
  const int perKey = map->keysyms_per_keycode;
  for (int k = 0; k < count; ++k) {
    const auto keycode = static_cast<xcb_keycode_t>(setup->min_keycode + k);
    for (int j = 0; j < perKey; ++j) {
      const xcb_keysym_t sym = syms[k * perKey + j];
      if (sym == kKeysymReturn || sym == kKeysymKpEnter) enterKeys_.push_back(keycode);
      if (sym == kKeysymEscape) escapeKeys_.push_back(keycode);
    }
  }
}

// The text decides the width (its longest line, up to the screen's), the
// buttons share one width and sit centred in a row below it.
void Box::layout(const std::string& text) {
  lines_ = linesOf(text);
  size_t longest = 0;
  for (const std::string& line : lines_) longest = std::max(longest, line.size());
  size_t longestLabel = 0;
  for (const Button& b : buttons_) longestLabel = std::max(longestLabel, b.label.size());

  const int count = static_cast<int>(buttons_.size());
  buttonWidth_ =
      std::max(kButtonMinWidth, static_cast<int>(longestLabel) * charWidth_ + 2 * kButtonPadX);
  buttonHeight_ = ascent_ + descent_ + 2 * kButtonPadY;
  const int rowWidth = count * buttonWidth_ + (count - 1) * kButtonGap;
  const int lineHeight = ascent_ + descent_ + 2;
  const long textWidth = static_cast<long>(longest) * charWidth_;

  width_ = static_cast<int>(std::min<long>(
      std::max<long>({textWidth + 2 * kMargin, rowWidth + 2 * kMargin, kMinBoxWidth}),
      screen_.width_in_pixels));
  height_ = std::min<int>(
      kMargin + static_cast<int>(lines_.size()) * lineHeight + kMargin + buttonHeight_ + kMargin,
      screen_.height_in_pixels);
  buttonY_ = height_ - kMargin - buttonHeight_;
  const int rowX = std::max(0, (width_ - rowWidth) / 2);
  for (int i = 0; i < count; ++i) buttons_[i].x = rowX + i * (buttonWidth_ + kButtonGap);
}

void Box::setCardinal(xcb_window_t w, xcb_atom_t property, uint32_t value) {
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, property, XCB_ATOM_CARDINAL, 32, 1, &value);
}

void Box::setProperties(std::string_view title) {
  const std::string latin1 = asLatin1(title), utf8 = asUtf8(title);
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      latin1.size(), latin1.data());
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, atoms_._NET_WM_NAME, atoms_.UTF8_STRING,
                      8, utf8.size(), utf8.data());
  constexpr char kClass[] = "vrnuser\0vrnuser";  // instance and class, each with its NUL
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                      sizeof kClass, kClass);
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, atoms_.WM_PROTOCOLS, XCB_ATOM_ATOM, 32, 1,
                      &atoms_.WM_DELETE_WINDOW);
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, atoms_._NET_WM_WINDOW_TYPE, XCB_ATOM_ATOM,
                      32, 1, &atoms_._NET_WM_WINDOW_TYPE_DIALOG);
  setCardinal(window_, atoms_._NET_WM_PID, static_cast<uint32_t>(getpid()));
  setCardinal(window_, atoms_._VRN_WINDOW_ID, 0);

  // A box keeps its size and its place in the centre.
  const auto w = static_cast<uint32_t>(width_), h = static_cast<uint32_t>(height_);
  const uint32_t sizeHints[18] = {kUSPosition | kPPosition | kPSize | kPMinSize | kPMaxSize,
                                  static_cast<uint32_t>((screen_.width_in_pixels - width_) / 2),
                                  static_cast<uint32_t>((screen_.height_in_pixels - height_) / 2),
                                  w,
                                  h,
                                  w,
                                  h,
                                  w,
                                  h};
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NORMAL_HINTS,
                      XCB_ATOM_WM_SIZE_HINTS, 32, std::size(sizeHints), sizeHints);
  const uint32_t wmHints[9] = {kInputHint | kStateHint, 1, kNormalState};
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32,
                      std::size(wmHints), wmHints);
}

bool Box::create(std::string_view text, std::string_view title, std::span<const uint32_t> buttons) {
  if (!internAtoms()) return false;
  for (uint32_t id : buttons) buttons_.push_back({id, kindOf(id)->label, 0, 0});
  closeAnswer_ = closeAnswer(buttons);

  // The font first, for the layout; the GC is made on the root, whose depth
  // the box and its buttons share.
  loadFont(screen_.root);
  layout(asLatin1(text));

  window_ = xcb_generate_id(c_);
  const uint32_t boxValues[] = {screen_.white_pixel, XCB_EVENT_MASK_EXPOSURE |
                                                         XCB_EVENT_MASK_KEY_PRESS |
                                                         XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  const int16_t x = static_cast<int16_t>((screen_.width_in_pixels - width_) / 2);
  const int16_t y = static_cast<int16_t>((screen_.height_in_pixels - height_) / 2);
  if (auto* error = xcb_request_check(
          c_,
          xcb_create_window_checked(c_, XCB_COPY_FROM_PARENT, window_, screen_.root, x, y, width_,
                                    height_, 1, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_.root_visual,
                                    XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, boxValues))) {
    std::free(error);
    window_ = 0;
    return false;
  }
  setProperties(title);

  // Each button is a window of its own, with its answer as its window ID, so
  // a guidance script finds it as it finds any control.
  const uint32_t buttonValues[] = {screen_.white_pixel, XCB_EVENT_MASK_EXPOSURE |
                                                            XCB_EVENT_MASK_BUTTON_PRESS |
                                                            XCB_EVENT_MASK_BUTTON_RELEASE};
  for (Button& b : buttons_) {
    b.window = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, b.window, window_, static_cast<int16_t>(b.x),
                      static_cast<int16_t>(buttonY_), buttonWidth_, buttonHeight_, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_.root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, buttonValues);
    setCardinal(b.window, atoms_._VRN_WINDOW_ID, b.mbid);
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, b.window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        b.label.size(), b.label.data());
  }
  loadKeys();
  xcb_map_subwindows(c_, window_);
  xcb_map_window(c_, window_);
  xcb_flush(c_);
  return true;
}

// ImageText8 takes at most 255 bytes a request.
void Box::drawString(xcb_window_t w, int x, int baseline, const std::string& s) {
  for (size_t at = 0; at < s.size(); at += 255) {
    const size_t n = std::min<size_t>(255, s.size() - at);
    xcb_image_text_8(c_, static_cast<uint8_t>(n), w, gc_,
                     static_cast<int16_t>(x + static_cast<int>(at) * charWidth_),
                     static_cast<int16_t>(baseline), s.data() + at);
  }
}

void Box::drawText() {
  const int lineHeight = ascent_ + descent_ + 2;
  for (size_t i = 0; i < lines_.size(); ++i) {
    drawString(window_, kMargin, kMargin + ascent_ + static_cast<int>(i) * lineHeight, lines_[i]);
  }
}

// A frame, a second one inside it on the default button, and the label; a
// pressed button shows a third frame and its label moved by a pixel.
void Box::drawButton(size_t i) {
  const Button& b = buttons_[i];
  const bool pressed = pressed_ == i;
  xcb_clear_area(c_, 0, b.window, 0, 0, 0, 0);
  std::vector<xcb_rectangle_t> frames{
      {0, 0, static_cast<uint16_t>(buttonWidth_ - 1), static_cast<uint16_t>(buttonHeight_ - 1)}};
  if (i == 0) {
    frames.push_back(
        {1, 1, static_cast<uint16_t>(buttonWidth_ - 3), static_cast<uint16_t>(buttonHeight_ - 3)});
  }
  if (pressed) {
    frames.push_back(
        {3, 3, static_cast<uint16_t>(buttonWidth_ - 7), static_cast<uint16_t>(buttonHeight_ - 7)});
  }
  xcb_poly_rectangle(c_, b.window, gc_, static_cast<uint32_t>(frames.size()), frames.data());
  const int shift = pressed ? 1 : 0;
  const int x = (buttonWidth_ - static_cast<int>(b.label.size()) * charWidth_) / 2 + shift;
  const int baseline = (buttonHeight_ - ascent_ - descent_) / 2 + ascent_ + shift;
  drawString(b.window, x, baseline, b.label);
}

// Called when the box is mapped and again at its first exposure: with a
// window manager the box is mapped before its frame is, so only the second
// try finds it viewable (the first then fails harmlessly).
void Box::takeFocus() {
  xcb_set_input_focus(c_, XCB_INPUT_FOCUS_PARENT, window_, XCB_CURRENT_TIME);
  xcb_client_message_event_t activate{};
  activate.response_type = XCB_CLIENT_MESSAGE;
  activate.format = 32;
  activate.window = window_;
  activate.type = atoms_._NET_ACTIVE_WINDOW;
  activate.data.data32[0] = kActivateAsUser;
  activate.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(c_, 0, screen_.root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&activate));
  xcb_flush(c_);
}

std::optional<uint32_t> Box::handle(const xcb_generic_event_t& e) {
  auto buttonAt = [&](xcb_window_t w) -> std::optional<size_t> {
    for (size_t i = 0; i < buttons_.size(); ++i) {
      if (buttons_[i].window == w) return i;
    }
    return std::nullopt;
  };
  switch (e.response_type & 0x7F) {
    case XCB_EXPOSE: {
      const auto& ev = reinterpret_cast<const xcb_expose_event_t&>(e);
      if (ev.count != 0) break;
      if (ev.window == window_) {
        drawText();
        if (!exposed_) takeFocus();
        exposed_ = true;
      } else if (auto i = buttonAt(ev.window)) {
        drawButton(*i);
      }
      xcb_flush(c_);
      break;
    }
    case XCB_MAP_NOTIFY:
      if (reinterpret_cast<const xcb_map_notify_event_t&>(e).window == window_) takeFocus();
      break;
    case XCB_BUTTON_PRESS: {
      const auto& ev = reinterpret_cast<const xcb_button_press_event_t&>(e);
      if (ev.detail != XCB_BUTTON_INDEX_1) break;
      if (auto i = buttonAt(ev.event)) {
        pressed_ = *i;
        drawButton(*i);
        xcb_flush(c_);
      }
      break;
    }
    case XCB_BUTTON_RELEASE: {
      // The press grabbed the pointer for its button, so the release comes
      // to that button wherever it happens: it answers only inside.
      const auto& ev = reinterpret_cast<const xcb_button_release_event_t&>(e);
      if (ev.detail != XCB_BUTTON_INDEX_1 || !pressed_) break;
      const size_t i = *pressed_;
      pressed_.reset();
      if (ev.event == buttons_[i].window && ev.event_x >= 0 && ev.event_x < buttonWidth_ &&
          ev.event_y >= 0 && ev.event_y < buttonHeight_) {
        return buttons_[i].mbid;
      }
      drawButton(i);
      xcb_flush(c_);
      break;
    }
    case XCB_KEY_PRESS: {
      const xcb_keycode_t key = reinterpret_cast<const xcb_key_press_event_t&>(e).detail;
      if (std::ranges::find(enterKeys_, key) != enterKeys_.end()) return buttons_[0].mbid;
      if (std::ranges::find(escapeKeys_, key) != escapeKeys_.end()) return closeAnswer_;
      break;
    }
    case XCB_CLIENT_MESSAGE: {
      const auto& ev = reinterpret_cast<const xcb_client_message_event_t&>(e);
      if (ev.type == atoms_.WM_PROTOCOLS && ev.format == 32 &&
          ev.data.data32[0] == atoms_.WM_DELETE_WINDOW) {
        return closeAnswer_;
      }
      break;
    }
    case XCB_MAPPING_NOTIFY:
      if (reinterpret_cast<const xcb_mapping_notify_event_t&>(e).request == XCB_MAPPING_KEYBOARD) {
        loadKeys();
      }
      break;
    default:  // 0: a request that failed unchecked (a focus refused); nothing to do
      break;
  }
  return std::nullopt;
}

uint32_t Box::run() {
  while (auto e = makeReply(xcb_wait_for_event(c_))) {
    if (std::optional<uint32_t> answer = handle(*e)) return *answer;
  }
  return MBID_ERROR;
}

const xcb_screen_t* screenOf(xcb_connection_t* c, int number) {
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; it.rem > 0 && i < number; ++i) xcb_screen_next(&it);
  return it.rem > 0 ? it.data : nullptr;
}

}  // namespace

uint32_t showMessageBox(const std::string& displayName, const char* text, const char* title,
                        uint32_t style) {
  const std::string_view body = text != nullptr ? text : "";
  const std::string_view caption = title != nullptr ? title : "Error";  // PM's title for none
  const std::span<const uint32_t> buttons = buttonsOf(style);

  if (const char* unattended = std::getenv("VRN_MESSAGEBOX")) {
    logUnattended(caption, body);
    return unattendedAnswer(unattended, buttons);
  }

  int screenNumber = 0;
  XcbConnection c(xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber));
  if (xcb_connection_has_error(c.get()) != 0) return MBID_ERROR;
  const xcb_screen_t* screen = screenOf(c.get(), screenNumber);
  if (screen == nullptr) return MBID_ERROR;
  Box box(c.get(), *screen);
  if (!box.create(body, caption, buttons)) return MBID_ERROR;
  return box.run();
}

}  // namespace os2::x11
