// Desktop descriptions: the JSON files from which vrn-dryrun, and a process
// run with VRN_WINDOW_SYSTEM=sim and VRN_DESKTOP=FILE, build an in-memory
// desktop.
//
//   { "screen": { "width": W, "height": H },
//     "windows": [ WINDOW, ... ] }              top-level windows, topmost first
//
//   WINDOW = { "name", "text", "id", "visible", "rect": [x, y, width, height],
//              "titleAtom", "appearAfterMs" (top level only), "children": [...],
//              "class": "entry" | "button" | "notebook", "tabStop",
//              "refuseTurn", "pages": [ PAGE, ... ] (notebooks only) }
//   PAGE   = { "window": WINDOW or null, "attachOnTurn": WINDOW with only
//              name, text, id, visible, rect, class entry or button, tabStop }
//
// Every field is optional; "tabStop" defaults to true for entry fields and
// push buttons, false for other windows. A description that does not parse,
// has a field this format does not know or a field given twice, a value of
// the wrong type or range (a number the parser cannot hold included), windows
// nested more than 64 deep, or more windows than the desktop holds (65536,
// title bars and windows attached on turn counted) is refused with a
// DescriptionError that names the place and the fault; nothing of such a
// description is used.
#ifndef VRNUSER_PLATFORM_SIM_DESKTOP_DESCRIPTION_H_
#define VRNUSER_PLATFORM_SIM_DESKTOP_DESCRIPTION_H_

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

#include "vrnuser/export.h"
#include "vrnuser/platform/sim/desktop.h"

namespace os2::sim {

struct VRN_EXPORT DescriptionError : std::runtime_error {
  DescriptionError(std::string where, const std::string& fault)
      : std::runtime_error(fault), place(std::move(where)) {}
  std::string place;  // "3:14" for a syntax error, else a path: windows[0].rect
};

// Parses `text` and builds the desktop it describes (not installed yet).
VRN_EXPORT std::unique_ptr<Desktop> buildDesktop(const std::string& text);

// The largest description file that is read: a desktop of the most windows
// it may hold, each with a name, a text and a rectangle, fits several times.
constexpr size_t kMaxDescriptionBytes = 8u << 20;

// Reads and builds the description in `file`, which must be a regular file
// of at most kMaxDescriptionBytes (a FIFO, a device or a directory is refused
// before it is read). On failure: null, and `error` says "FILE: PLACE: FAULT"
// ("FILE:3:14: FAULT" for a syntax error, "FILE: cannot read: REASON" for a
// file that cannot be read: "not a regular file (a FIFO)", "larger than 8
// MiB", the system's reason).
VRN_EXPORT std::unique_ptr<Desktop> loadDesktop(const std::string& file, std::string* error);

// Builds the description `text` read from `source` (a file name, or
// "standard input"); on failure null, and `error` says "SOURCE: PLACE: FAULT"
// as above.
VRN_EXPORT std::unique_ptr<Desktop> buildDesktopFrom(const std::string& text,
                                                     const std::string& source, std::string* error);

}  // namespace os2::sim

#endif  // VRNUSER_PLATFORM_SIM_DESKTOP_DESCRIPTION_H_
