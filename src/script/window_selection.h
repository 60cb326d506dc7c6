// Window selection: finding a visible top-level window by its title.
//
// VORNA_SELECT_WINDOW searches the desktop's top-level windows in z-order
// from the top and selects the first visible one whose text matches a
// pattern with '*' wildcards; VORNA_DROP_WINDOW forgets the selection. The
// helpers below are what the search is made of; the control lookup and the
// focus, notebook, key and mouse commands work inside the window selected.
//
// Thread safety: the helpers hold no state. The selection itself
// (selectedWindow) is one unlocked variable per process.
#ifndef VRN_SCRIPT_WINDOW_SELECTION_H_
#define VRN_SCRIPT_WINDOW_SELECTION_H_

#include <cstdint>
#include <string>

#include "vrnuser/platform/win.h"

namespace vrn::script {

// Size of the buffer a window's text is read into for matching: at most 255
// characters of a title take part.
constexpr uint32_t kWindowTextLength = 256;

// Time between two searches while VORNA_SELECT_WINDOW waits.
constexpr uint32_t kSelectPollMs = 500;

// The first visible top-level window whose text matches `pattern`, or 0.
os2::HWND findTopLevelWindow(const char* pattern);

// Fills `buffer` (of `length` bytes) with the window's text as matching sees
// it: the window text, and when the window's title bar names an atom of the
// system atom table, " - " and that atom's name. Never writes past `length`
// bytes; the result is always terminated when `length` is nonzero.
void queryWindowText(os2::HWND window, char* buffer, uint32_t length);

// 0 when `text` matches `pattern`, nonzero otherwise. Both are compared in
// their normalised form (normalizeBlanks). A pattern without '*' must equal
// the text; otherwise '*' stands for any run of characters and each literal
// piece takes its leftmost occurrence after the previous one, never going
// back to try a later one (title_pattern.h holds the rule).
int matchText(const char* text, const char* pattern);

// The words of `text` (runs of characters other than blank, tab, line feed,
// vertical tab, form feed and carriage return) joined by single blanks.
std::string normalizeBlanks(const char* text);

// With VRN_DEBUG set (to anything but "" or "0"), the reason of a selection
// that found nothing, one line on standard error: no visible top-level
// window matches, and when a piece of the pattern took the first of several
// occurrences in a title, which pattern would match (title_pattern.h).
void explainFailedSelection(const char* pattern);

// Whether a window is selected and still exists. One that was destroyed
// since it was selected (its application closed it) counts as no selection,
// so that the window functions answer 10 instead of sending keys and clicks
// to whatever has the focus or lies under the pointer now.
bool windowSelected();

// Whether a search that started at `start` still has time for another
// attempt at `now` (both WinGetCurrentTime readings) within `timeoutMs`. A
// timeout of 0 or less allows no further attempt.
bool beforeDeadline(uint32_t start, uint32_t now, int32_t timeoutMs);

}  // namespace vrn::script

#endif  // VRN_SCRIPT_WINDOW_SELECTION_H_
