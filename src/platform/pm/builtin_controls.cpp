#include "platform/pm/builtin_controls.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/pm/utf8_assembler.h"
#include "platform/pm/window_core.h"

namespace os2::pm {
namespace {

uint16_t idOf(HWND hwnd) { return WinQueryWindowUShort(hwnd, QWS_ID); }

HWND ownerOf(HWND hwnd) { return WinQueryWindow(hwnd, QW_OWNER); }

void notifyOwner(HWND hwnd, uint16_t code, MPARAM mp2) {
  const HWND owner = ownerOf(hwnd);
  if (owner != 0) WinSendMsg(owner, WM_CONTROL, idOf(hwnd) | (uint32_t{code} << 16), mp2);
}

std::string textOf(HWND hwnd) {
  char buffer[4096];
  WinQueryWindowText(hwnd, sizeof buffer, buffer);
  return buffer;
}

int16_t lowSigned(MPARAM mp) { return static_cast<int16_t>(mp & 0xFFFF); }
int16_t highSigned(MPARAM mp) { return static_cast<int16_t>((mp >> 16) & 0xFFFF); }

bool inside(HWND hwnd, MPARAM point) {
  RECTL r{};
  if (!WinQueryWindowRect(hwnd, &r)) return false;
  const int32_t x = lowSigned(point), y = highSigned(point);
  return x >= r.xLeft && x < r.xRight && y >= r.yBottom && y < r.yTop;
}

// --- Frames -------------------------------------------------------------------------

MRESULT frameProc(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_SIZE) {
    const int32_t cx = lowSigned(mp2), cy = highSigned(mp2);
    const uint32_t style = WinQueryWindowULong(hwnd, QWL_STYLE);
    const int32_t border = (style & FS_SIZEBORDER)  ? kSizeBorder
                           : (style & FS_DLGBORDER) ? kDialogFrame
                           : (style & FS_BORDER)    ? kThinBorder
                                                    : 0;
    int32_t top = cy - border;
    if (const HWND bar = WinWindowFromID(hwnd, FID_TITLEBAR)) {
      const int32_t h = std::min(kTitleBarHeight, std::max(top - border, 0));
      WinSetWindowPos(bar, 0, border, top - h, std::max(cx - 2 * border, 0), h,
                      SWP_MOVE | SWP_SIZE | SWP_NOADJUST);
      top -= h;
    }
    if (const HWND client = WinWindowFromID(hwnd, FID_CLIENT)) {
      WinSetWindowPos(client, 0, border, border, std::max(cx - 2 * border, 0),
                      std::max(top - border, 0), SWP_MOVE | SWP_SIZE | SWP_NOADJUST);
    }
    return 0;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// --- Entry fields ------------------------------------------------------------------------

// The UTF-8 sequences under way, per entry field: text arrives one byte per
// WM_CHAR press, and a field takes a character only when it is whole.
struct EntryState {
  std::mutex mu;
  std::unordered_map<HWND, Utf8Assembler> sequences;
};

EntryState& entries() {
  static EntryState* s = new EntryState;  // windows may die during exit
  return *s;
}

// What a typed byte adds to the field's text. In a UTF-8 locale that is the
// character the byte completes, else nothing (a sequence under way, or bytes
// that make no character, which are dropped); in any other locale each
// byte is a character of its own.
std::string typedText(HWND hwnd, unsigned char byte) {
  const bool utf8 = byte >= 0x80 && environmentCodesetIsUtf8();
  std::lock_guard<std::mutex> l(entries().mu);
  auto& sequences = entries().sequences;
  if (!utf8) {
    sequences.erase(hwnd);  // an ASCII byte cuts a sequence under way short
    return std::string(1, static_cast<char>(byte));
  }
  std::string text;
  if (const std::optional<char32_t> cp = sequences[hwnd].press(byte)) {
    appendUtf8(text, *cp);
    sequences.erase(hwnd);
  }
  return text;
}

MRESULT entryProc(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_CHAR: {
      const uint32_t flags = mp1 & 0xFFFF;
      if ((flags & KC_KEYUP) == 0) {
        const uint32_t vk = (flags & KC_VIRTUALKEY) ? (mp2 >> 16) & 0xFFFF : 0;
        const uint32_t ch = (flags & KC_CHAR) ? mp2 & 0xFFFF : 0;
        if (vk == VK_BACKSPACE) {
          std::string text = textOf(hwnd);
          if (!text.empty()) {
            eraseLastCharacter(text);
            WinSetWindowText(hwnd, text.c_str());
          }
          return 1;
        }
        if (const int c = typedCharacter(flags, ch, vk); c >= 0) {
          if ((WinQueryWindowULong(hwnd, QWL_STYLE) & ES_READONLY) == 0) {
            const std::string typed = typedText(hwnd, static_cast<unsigned char>(c));
            if (!typed.empty()) WinSetWindowText(hwnd, (textOf(hwnd) + typed).c_str());
          }
          return 1;
        }
      }
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
    case WM_BUTTON1DOWN:
      WinSetFocus(HWND_DESKTOP, hwnd);
      return 1;
    case WM_SETFOCUS:
      notifyOwner(hwnd, mp2 != 0 ? EN_SETFOCUS : EN_KILLFOCUS, hwnd);
      return 0;
    case WM_DESTROY: {
      std::lock_guard<std::mutex> l(entries().mu);
      entries().sequences.erase(hwnd);
      return 0;
    }
    default:
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

// --- Buttons --------------------------------------------------------------------------------

struct ButtonState {
  std::mutex mu;
  std::unordered_map<HWND, bool> down;     // button 1 went down on it
  std::unordered_map<HWND, bool> checked;  // check boxes
};

ButtonState& buttons() {
  static ButtonState* s = new ButtonState;  // windows may die during exit
  return *s;
}

void pressButton(HWND hwnd) {
  const uint32_t kind = WinQueryWindowULong(hwnd, QWL_STYLE) & 0xF;
  if (kind == BS_PUSHBUTTON) {
    const HWND owner = ownerOf(hwnd);
    if (owner != 0) WinPostMsg(owner, WM_COMMAND, idOf(hwnd), CMDSRC_PUSHBUTTON);
    return;
  }
  if (kind == BS_AUTOCHECKBOX || kind == BS_AUTORADIOBUTTON) {
    std::lock_guard<std::mutex> l(buttons().mu);
    bool& c = buttons().checked[hwnd];
    c = kind == BS_AUTORADIOBUTTON ? true : !c;
  }
  notifyOwner(hwnd, BN_CLICKED, hwnd);
}

MRESULT buttonProc(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_CHAR: {
      const uint32_t flags = mp1 & 0xFFFF;
      const uint32_t vk = (flags & KC_VIRTUALKEY) ? (mp2 >> 16) & 0xFFFF : 0;
      if ((flags & KC_KEYUP) == 0 && (vk == VK_SPACE || vk == VK_ENTER || vk == VK_NEWLINE)) {
        pressButton(hwnd);
        return 1;
      }
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
    case WM_BUTTON1DOWN: {
      {
        std::lock_guard<std::mutex> l(buttons().mu);
        buttons().down[hwnd] = true;
      }
      WinSetFocus(HWND_DESKTOP, hwnd);
      return 1;
    }
    case WM_BUTTON1UP: {
      bool wasDown = false;
      {
        std::lock_guard<std::mutex> l(buttons().mu);
        wasDown = std::exchange(buttons().down[hwnd], false);
      }
      if (wasDown && inside(hwnd, mp1)) pressButton(hwnd);
      return 1;
    }
    case BM_CLICK:
      pressButton(hwnd);
      return 0;
    case BM_QUERYCHECK: {
      std::lock_guard<std::mutex> l(buttons().mu);
      return buttons().checked[hwnd] ? 1 : 0;
    }
    case BM_SETCHECK: {
      std::lock_guard<std::mutex> l(buttons().mu);
      const bool was = buttons().checked[hwnd];
      buttons().checked[hwnd] = mp1 != 0;
      return was ? 1 : 0;
    }
    case WM_DESTROY: {
      std::lock_guard<std::mutex> l(buttons().mu);
      buttons().down.erase(hwnd);
      buttons().checked.erase(hwnd);
      return 0;
    }
    default:
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

// --- Notebooks -------------------------------------------------------------------------------

struct Page {
  uint32_t id = 0;
  HWND window = 0;
};
struct Book {
  std::vector<Page> pages;
  uint32_t top = 0;  // page id turned to, 0 none
  uint32_t nextId = 0x101;
};
struct Books {
  std::mutex mu;
  std::unordered_map<HWND, Book> books;
};

Books& books() {
  static Books* b = new Books;
  return *b;
}

// Shows the top page's window and hides the others. Called without the lock.
void showTop(HWND notebook) {
  std::vector<std::pair<HWND, bool>> windows;
  {
    std::lock_guard<std::mutex> l(books().mu);
    const Book& b = books().books[notebook];
    for (const Page& p : b.pages) {
      if (p.window != 0) windows.emplace_back(p.window, p.id == b.top);
    }
  }
  for (const auto& [w, show] : windows) WinShowWindow(w, show);
}

MRESULT notebookProc(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) {
  std::unique_lock<std::mutex> l(books().mu);
  Book& b = books().books[hwnd];
  auto indexOf = [&](MPARAM id) -> long {
    for (size_t i = 0; i < b.pages.size(); ++i) {
      if (b.pages[i].id == id) return static_cast<long>(i);
    }
    return -1;
  };
  switch (msg) {
    case BKM_INSERTPAGE: {
      // mp1: the page to insert next to; mp2: the page style (low 16 bits)
      // and where (high 16 bits): BKA_FIRST, BKA_LAST, BKA_NEXT, BKA_PREV.
      const uint32_t order = (mp2 >> 16) & 0xFFFF;
      size_t at = b.pages.size();
      if (order == BKA_FIRST) {
        at = 0;
      } else if (order == BKA_NEXT || order == BKA_PREV) {
        const long i = indexOf(mp1);
        if (i < 0) return 0;
        at = static_cast<size_t>(i) + (order == BKA_NEXT ? 1 : 0);
      } else if (order != BKA_LAST) {
        return 0;
      }
      const uint32_t id = b.nextId++;
      b.pages.insert(b.pages.begin() + static_cast<long>(at), Page{id, 0});
      if (b.top == 0) b.top = id;  // a notebook shows its first page
      return id;
    }
    case BKM_SETPAGEWINDOWHWND: {
      const long i = indexOf(mp1);
      if (i < 0) return 0;
      b.pages[static_cast<size_t>(i)].window = static_cast<HWND>(mp2);
      l.unlock();
      showTop(hwnd);
      return 1;
    }
    case BKM_QUERYPAGEID: {
      const uint32_t order = mp2 & 0xFFFF;
      if (order == BKA_FIRST) return b.pages.empty() ? 0 : b.pages.front().id;
      if (order == BKA_LAST) return b.pages.empty() ? 0 : b.pages.back().id;
      if (order == BKA_TOP) return b.top;
      const long i = indexOf(mp1);
      if (i < 0 || (order != BKA_NEXT && order != BKA_PREV)) return BOOKERR_INVALID_PARAMETERS;
      const long j = order == BKA_NEXT ? i + 1 : i - 1;
      return j >= 0 && j < static_cast<long>(b.pages.size()) ? b.pages[static_cast<size_t>(j)].id
                                                             : 0;
    }
    case BKM_QUERYPAGEWINDOWHWND: {
      const long i = indexOf(mp1);
      if (i < 0) return BOOKERR_INVALID_PARAMETERS;
      return b.pages[static_cast<size_t>(i)].window;
    }
    case BKM_QUERYPAGECOUNT:
      // Pages carry no major or minor tabs here: every count is of all pages.
      return b.pages.size();
    case BKM_TURNTOPAGE: {
      if (indexOf(mp1) < 0) return 0;
      const uint32_t from = b.top;
      b.top = static_cast<uint32_t>(mp1);
      l.unlock();
      showTop(hwnd);
      PAGESELECTNOTIFY n{hwnd, from, static_cast<uint32_t>(mp1)};
      notifyOwner(hwnd, BKN_PAGESELECTED, reinterpret_cast<MPARAM>(&n));
      return 1;
    }
    case WM_DESTROY:
      books().books.erase(hwnd);
      return 0;
    default:
      l.unlock();
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

MRESULT plainProc(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) {
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

constexpr std::array<BuiltinClass, 7> kBuiltins{{
    {"#1", frameProc, CS_FRAME, 4},
    {"#3", buttonProc, 0, 0},
    {"#4", plainProc, 0, 0},
    {"#5", plainProc, 0, 0},
    {"#6", entryProc, 0, 0},
    {"#9", plainProc, 0, 0},
    {"#40", notebookProc, 0, 0},
}};
static_assert(kBuiltins[0].cbWindowData == 4, "frames carry QWL_USER");

}  // namespace

std::span<const BuiltinClass> builtinClasses() { return kBuiltins; }

void builtinTextChanged(HWND hwnd, const std::string& className) {
  if (className == WC_ENTRYFIELD) {
    notifyOwner(hwnd, EN_CHANGE, hwnd);
  } else if (className == WC_FRAME) {
    if (const HWND bar = WinWindowFromID(hwnd, FID_TITLEBAR)) {
      WinSetWindowText(bar, textOf(hwnd).c_str());
    }
  }
}

void eraseLastCharacter(std::string& text) {
  if (text.empty()) return;
  size_t lead = text.size() - 1;
  while (lead > 0 && text.size() - lead < 4 &&
         (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) {
    --lead;
  }
  const auto b = static_cast<unsigned char>(text[lead]);
  const size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  text.erase(lead + length == text.size() ? lead : text.size() - 1);
}

int typedCharacter(uint32_t flags, uint32_t character, uint32_t virtualKey) {
  // Control and alt combinations are accelerators, control characters type
  // nothing; a virtual key decides over its character half, and only the
  // space bar types.
  if ((flags & (KC_CTRL | KC_ALT)) != 0) return -1;
  if ((flags & KC_VIRTUALKEY) != 0) return virtualKey == VK_SPACE ? ' ' : -1;
  if ((flags & KC_CHAR) == 0 || character < 0x20 || character == 0x7F || character > 0xFF) {
    return -1;
  }
  return static_cast<int>(character);
}

}  // namespace os2::pm
