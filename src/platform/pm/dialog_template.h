// Resources of a module: dialog templates and strings, read from a resource
// file (JSON, UTF-8).
//
//   { "strings": { "ID": "text", ... },
//     "dialogs": { "ID": DIALOG, ... } }
//
//   DIALOG  = { "title": "text", "style": STYLE, "frame": FLAGS, "visible": true,
//               "rect": [x, y, width, height], "controls": [ CONTROL, ... ] }
//   CONTROL = { "class": CLASS, "id": N, "text": "text", "style": STYLE,
//               "rect": [x, y, width, height], "visible": true, "tabStop": B,
//               "group": B }
//   CLASS   = "static" | "entryfield" | "button" | "checkbox" | "notebook",
//             or PM's own name of the class: "#5", "#6", "#3", "#40"
//   STYLE, FLAGS = an integer, or an array of integers and names
//             ("WS_VISIBLE", "BS_DEFAULT", "FCF_TITLEBAR", ...; the table
//             kStyleNames), or'ed together
//
// IDs are decimal text of 0 to 65535 (dialogs 1 to 65535), each given once
// ("7" and "07" are the same ID). Rectangles are in pels, in PM coordinates:
// x and y are the lower left corner, a dialog's in its parent's coordinates
// and a control's in the dialog's, y growing upwards. Controls are made in
// the order given: the first is the topmost and the first in tab order.
//
// Only "rect" (and a control's "class") must be given. Defaults: a dialog's
// frame flags FCF_TITLEBAR | FCF_SYSMENU | FCF_DLGBORDER, style 0 and no
// title; a control's id 0, no text, style 0. "visible" (default true) decides
// WS_VISIBLE. "tabStop" and "group" decide WS_TABSTOP and WS_GROUP when given;
// otherwise the style decides, and entry fields, buttons, check boxes and
// notebooks are tab stops anyway. "checkbox" is WC_BUTTON with
// BS_AUTOCHECKBOX.
//
// A file that does not parse, has a field this format does not know, a field
// or ID given twice, a value of the wrong type or range, or a string holding
// a NUL character is refused as a whole with a ResourceError that names the
// place ("3:14" for a syntax error, else a path such as
// dialogs.100.controls[2].rect) and what was expected there.
//
// Thread safety: the functions keep no state; a ResourceSet is a value.
#ifndef VRN_PLATFORM_PM_DIALOG_TEMPLATE_H_
#define VRN_PLATFORM_PM_DIALOG_TEMPLATE_H_

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vrnuser/export.h"
#include "vrnuser/platform/win.h"

namespace os2::pm {

struct ControlTemplate {
  std::string className;  // PM's "#n" name of the class
  uint16_t id = 0;
  std::string text;
  uint32_t style = 0;  // WS_VISIBLE, WS_TABSTOP and WS_GROUP settled
  int32_t x = 0, y = 0, cx = 0, cy = 0;
};

struct DialogTemplate {
  uint16_t id = 0;
  std::string title;
  uint32_t style = 0;  // WS_VISIBLE settled
  uint32_t frameFlags = FCF_TITLEBAR | FCF_SYSMENU | FCF_DLGBORDER;
  int32_t x = 0, y = 0, cx = 0, cy = 0;
  std::vector<ControlTemplate> controls;
};

struct ResourceSet {
  std::map<uint32_t, DialogTemplate> dialogs;
  std::map<uint32_t, std::string> strings;
};

struct ResourceError : std::runtime_error {
  ResourceError(std::string where, const std::string& fault)
      : std::runtime_error(fault), place(std::move(where)) {}
  std::string place;  // "3:14" for a syntax error, else a path
};

// A name that STYLE and FLAGS may use, and its value.
struct StyleName {
  std::string_view name;
  uint32_t value;
};

// Parses the text of a resource file. Throws ResourceError.
ResourceSet parseResources(const std::string& text);

// Reads a resource set from a JSON value that is already parsed (a desktop
// description's "resources" member); `place` is the value's path, the start
// of every place an error names. The document must have been parsed with
// duplicate fields refused (nlohmann keeps the last of them silently).
// Throws ResourceError.
ResourceSet readResources(const nlohmann::json& value, const std::string& place);

// Reads and parses `file`. On failure: false, and `error` says "FILE: PLACE:
// FAULT" ("FILE:3:14: FAULT" for a syntax error, "FILE: cannot read: REASON"
// for a file that cannot be read).
bool loadResourceFile(const std::string& file, ResourceSet* resources, std::string* error);

}  // namespace os2::pm

#endif  // VRN_PLATFORM_PM_DIALOG_TEMPLATE_H_
