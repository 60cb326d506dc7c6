// Desktop descriptions: the JSON files from which vrn-dryrun builds its
// in-memory desktop.
//
//   { "screen": { "width": W, "height": H },
//     "windows": [ WINDOW, ... ] }              top-level windows, topmost first
//
//   WINDOW = { "name", "text", "id", "visible", "rect": [x, y, width, height],
//              "titleAtom", "appearAfterMs" (top level only), "children": [...],
//              "class": "notebook", "refuseTurn", "pages": [ PAGE, ... ] }
//   PAGE   = { "window": WINDOW or null, "attachOnTurn": WINDOW without
//              children }
//
// Every field is optional. A description that does not parse, has a field
// this format does not know, or a value of the wrong type or range is refused
// with a DescriptionError that names the place and the fault; nothing of such
// a description is used.
#ifndef VRN_TOOLS_DRYRUN_DESKTOP_DESCRIPTION_H_
#define VRN_TOOLS_DRYRUN_DESKTOP_DESCRIPTION_H_

#include <memory>
#include <stdexcept>
#include <string>

#include "platform/sim/desktop.h"

namespace vrn::dryrun {

struct DescriptionError : std::runtime_error {
  DescriptionError(std::string where, const std::string& fault)
      : std::runtime_error(fault), place(std::move(where)) {}
  std::string place;  // "3:14" for a syntax error, else a path: windows[0].rect
};

// Parses `text` and builds the desktop it describes (not installed yet).
std::unique_ptr<os2::sim::Desktop> buildDesktop(const std::string& text);

}  // namespace vrn::dryrun

#endif  // VRN_TOOLS_DRYRUN_DESKTOP_DESCRIPTION_H_
