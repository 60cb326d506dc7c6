#include "platform/pm/dialog_template.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>

#include "platform/util/json_check.h"

namespace os2::pm {
namespace {

using nlohmann::json;

constexpr std::array<StyleName, 33> kStyleNames{{
    {"WS_VISIBLE", WS_VISIBLE},
    {"WS_DISABLED", WS_DISABLED},
    {"WS_CLIPCHILDREN", WS_CLIPCHILDREN},
    {"WS_CLIPSIBLINGS", WS_CLIPSIBLINGS},
    {"WS_PARENTCLIP", WS_PARENTCLIP},
    {"WS_SAVEBITS", WS_SAVEBITS},
    {"WS_SYNCPAINT", WS_SYNCPAINT},
    {"WS_TABSTOP", WS_TABSTOP},
    {"WS_GROUP", WS_GROUP},
    {"FS_ICON", FS_ICON},
    {"FS_ACCELTABLE", FS_ACCELTABLE},
    {"FS_SHELLPOSITION", FS_SHELLPOSITION},
    {"FS_TASKLIST", FS_TASKLIST},
    {"FS_NOBYTEALIGN", FS_NOBYTEALIGN},
    {"FS_NOMOVEWITHOWNER", FS_NOMOVEWITHOWNER},
    {"FS_SYSMODAL", FS_SYSMODAL},
    {"FS_DLGBORDER", FS_DLGBORDER},
    {"FS_BORDER", FS_BORDER},
    {"FS_SCREENALIGN", FS_SCREENALIGN},
    {"FS_MOUSEALIGN", FS_MOUSEALIGN},
    {"FS_SIZEBORDER", FS_SIZEBORDER},
    {"SS_TEXT", SS_TEXT},
    {"SS_GROUPBOX", SS_GROUPBOX},
    {"ES_LEFT", ES_LEFT},
    {"ES_AUTOSCROLL", ES_AUTOSCROLL},
    {"ES_MARGIN", ES_MARGIN},
    {"ES_READONLY", ES_READONLY},
    {"BS_PUSHBUTTON", BS_PUSHBUTTON},
    {"BS_CHECKBOX", BS_CHECKBOX},
    {"BS_AUTOCHECKBOX", BS_AUTOCHECKBOX},
    {"BS_RADIOBUTTON", BS_RADIOBUTTON},
    {"BS_AUTORADIOBUTTON", BS_AUTORADIOBUTTON},
    {"BS_DEFAULT", BS_DEFAULT},
}};

constexpr std::array<StyleName, 18> kFrameFlagNames{{
    {"FCF_TITLEBAR", FCF_TITLEBAR},
    {"FCF_SYSMENU", FCF_SYSMENU},
    {"FCF_MENU", FCF_MENU},
    {"FCF_SIZEBORDER", FCF_SIZEBORDER},
    {"FCF_MINBUTTON", FCF_MINBUTTON},
    {"FCF_MAXBUTTON", FCF_MAXBUTTON},
    {"FCF_MINMAX", FCF_MINMAX},
    {"FCF_VERTSCROLL", FCF_VERTSCROLL},
    {"FCF_HORZSCROLL", FCF_HORZSCROLL},
    {"FCF_DLGBORDER", FCF_DLGBORDER},
    {"FCF_BORDER", FCF_BORDER},
    {"FCF_SHELLPOSITION", FCF_SHELLPOSITION},
    {"FCF_TASKLIST", FCF_TASKLIST},
    {"FCF_NOBYTEALIGN", FCF_NOBYTEALIGN},
    {"FCF_NOMOVEWITHOWNER", FCF_NOMOVEWITHOWNER},
    {"FCF_ICON", FCF_ICON},
    {"FCF_ACCELTABLE", FCF_ACCELTABLE},
    {"FCF_STANDARD", FCF_STANDARD},
}};

constexpr bool uniqueNames(const auto& table) {
  for (size_t i = 0; i < table.size(); ++i) {
    for (size_t j = i + 1; j < table.size(); ++j) {
      if (table[i].name == table[j].name) return false;
    }
  }
  return true;
}
static_assert(uniqueNames(kStyleNames), "each style name once");
static_assert(uniqueNames(kFrameFlagNames), "each frame flag name once");
static_assert(kStyleNames[0].value == 0x80000000 && kStyleNames[32].value == 0x0400,
              "WS_VISIBLE first, BS_DEFAULT last");

// The classes a template may name: the words of the format, and PM's own
// names; a check box is a button with its own style.
struct ClassName {
  std::string_view word;
  const char* pmName;
  uint32_t style;  // or'ed into the control's style
  bool tabStop;    // a tab stop unless told otherwise
};
constexpr std::array<ClassName, 5> kClasses{{
    {"static", WC_STATIC, 0, false},
    {"entryfield", WC_ENTRYFIELD, 0, true},
    {"button", WC_BUTTON, 0, true},
    {"checkbox", WC_BUTTON, BS_AUTOCHECKBOX, true},
    {"notebook", WC_NOTEBOOK, 0, true},
}};

[[noreturn]] void fail(const std::string& place, const std::string& fault) {
  throw ResourceError(place, fault);
}

[[noreturn]] void wrongType(const std::string& place, const json& v, const std::string& wanted) {
  fail(place, "expected " + wanted + ", found " + util::jsonTypeName(v));
}

int64_t integer(const json& v, const std::string& place, int64_t lo, int64_t hi) {
  const std::string wanted = "an integer from " + std::to_string(lo) + " to " + std::to_string(hi);
  if (!v.is_number_integer()) wrongType(place, v, wanted);
  if (v.is_number_unsigned() &&
      v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    fail(place, "expected " + wanted + ", found " + v.dump());
  }
  const int64_t n = v.get<int64_t>();
  if (n < lo || n > hi) fail(place, "expected " + wanted + ", found " + v.dump());
  return n;
}

// Text for PM calls, which end a string at its first NUL.
std::string text(const json& v, const std::string& place) {
  if (!v.is_string()) wrongType(place, v, "a string");
  std::string s = v.get<std::string>();
  if (s.find('\0') != std::string::npos) fail(place, "expected a string without NUL characters");
  return s;
}

bool boolean(const json& v, const std::string& place) {
  if (!v.is_boolean()) wrongType(place, v, "true or false");
  return v.get<bool>();
}

void object(const json& v, const std::string& place, const char* what = "an object") {
  if (!v.is_object()) wrongType(place, v, what);
}

// An ID written as the key of an object: decimal digits only.
uint32_t idKey(const std::string& key, const std::string& place, uint32_t lo) {
  const std::string wanted =
      "an ID of decimal digits from " + std::to_string(lo) + " to 65535, found \"" + key + "\"";
  if (key.empty() || key.size() > 9 || key.find_first_not_of("0123456789") != std::string::npos) {
    fail(place, "expected " + wanted);
  }
  const uint32_t n = static_cast<uint32_t>(std::stoul(key));
  if (n < lo || n > 65535) fail(place, "expected " + wanted);
  return n;
}

template <size_t N>
uint32_t bits(const json& v, const std::string& place, const std::array<StyleName, N>& names,
              const char* kind) {
  const std::string wanted =
      std::string("an integer or an array of integers and ") + kind + " names";
  if (v.is_number_integer()) return static_cast<uint32_t>(integer(v, place, 0, 0xFFFFFFFF));
  if (!v.is_array()) wrongType(place, v, wanted);
  uint32_t value = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    const std::string at = place + "[" + std::to_string(i) + "]";
    const json& item = v[i];
    if (item.is_number_integer()) {
      value |= static_cast<uint32_t>(integer(item, at, 0, 0xFFFFFFFF));
    } else if (item.is_string()) {
      const std::string name = item.get<std::string>();
      const StyleName* found = nullptr;
      for (const StyleName& n : names) {
        if (n.name == name) found = &n;
      }
      if (found == nullptr)
        fail(at, std::string("expected a ") + kind + " name, found \"" + name + "\"");
      value |= found->value;
    } else {
      wrongType(at, item, std::string("an integer or a ") + kind + " name");
    }
  }
  return value;
}

void rect(const json& v, const std::string& place, int32_t* x, int32_t* y, int32_t* cx,
          int32_t* cy) {
  constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  if (!v.is_array()) wrongType(place, v, "an array of four integers [x, y, width, height]");
  if (v.size() != 4) {
    fail(place, "expected four integers [x, y, width, height], found " + std::to_string(v.size()));
  }
  *x = static_cast<int32_t>(integer(v[0], place + "[0]", kMin, kMax));
  *y = static_cast<int32_t>(integer(v[1], place + "[1]", kMin, kMax));
  *cx = static_cast<int32_t>(integer(v[2], place + "[2]", 0, kMax));
  *cy = static_cast<int32_t>(integer(v[3], place + "[3]", 0, kMax));
}

uint32_t settle(uint32_t style, uint32_t bit, std::optional<bool> given, bool otherwise) {
  const bool on = given.value_or(otherwise || (style & bit) != 0);
  return on ? (style | bit) : (style & ~bit);
}

ControlTemplate readControl(const json& v, const std::string& place) {
  object(v, place);
  ControlTemplate c;
  const ClassName* cls = nullptr;
  bool haveRect = false;
  std::optional<bool> visible, tabStop, group;
  for (const auto& [key, value] : v.items()) {
    const std::string at = place + "." + key;
    if (key == "class") {
      const std::string name = text(value, at);
      for (const ClassName& k : kClasses) {
        // "#3" names the button class; a check box is asked for by its word.
        if (k.word == name || (name == k.pmName && k.style == 0)) cls = &k;
      }
      if (cls == nullptr) {
        fail(at,
             "expected a class: \"static\", \"entryfield\", \"button\", \"checkbox\", "
             "\"notebook\" or \"#5\", \"#6\", \"#3\", \"#40\"; found \"" +
                 name + "\"");
      }
    } else if (key == "id") {
      c.id = static_cast<uint16_t>(integer(value, at, 0, 65535));
    } else if (key == "text") {
      c.text = text(value, at);
    } else if (key == "style") {
      c.style = bits(value, at, kStyleNames, "style");
    } else if (key == "rect") {
      rect(value, at, &c.x, &c.y, &c.cx, &c.cy);
      haveRect = true;
    } else if (key == "visible") {
      visible = boolean(value, at);
    } else if (key == "tabStop") {
      tabStop = boolean(value, at);
    } else if (key == "group") {
      group = boolean(value, at);
    } else {
      fail(at,
           "unknown field of a control (known: class, id, text, style, rect, visible, "
           "tabStop, group)");
    }
  }
  if (cls == nullptr) fail(place, "a control needs a \"class\"");
  if (!haveRect) fail(place, "a control needs a \"rect\": [x, y, width, height]");
  c.className = cls->pmName;
  c.style |= cls->style;
  c.style = settle(c.style, WS_VISIBLE, visible, true);
  c.style = settle(c.style, WS_TABSTOP, tabStop, cls->tabStop);
  c.style = settle(c.style, WS_GROUP, group, false);
  return c;
}

DialogTemplate readDialog(const json& v, const std::string& place, uint16_t id) {
  object(v, place);
  DialogTemplate d;
  d.id = id;
  bool haveRect = false;
  std::optional<bool> visible;
  for (const auto& [key, value] : v.items()) {
    const std::string at = place + "." + key;
    if (key == "title") {
      d.title = text(value, at);
    } else if (key == "style") {
      d.style = bits(value, at, kStyleNames, "style");
    } else if (key == "frame") {
      d.frameFlags = bits(value, at, kFrameFlagNames, "frame flag");
    } else if (key == "rect") {
      rect(value, at, &d.x, &d.y, &d.cx, &d.cy);
      haveRect = true;
    } else if (key == "visible") {
      visible = boolean(value, at);
    } else if (key == "controls") {
      if (!value.is_array()) wrongType(at, value, "an array of controls");
      for (size_t i = 0; i < value.size(); ++i) {
        d.controls.push_back(readControl(value[i], at + "[" + std::to_string(i) + "]"));
      }
    } else {
      fail(at, "unknown field of a dialog (known: title, style, frame, rect, visible, controls)");
    }
  }
  if (!haveRect) fail(place, "a dialog needs a \"rect\": [x, y, width, height]");
  d.style = settle(d.style, WS_VISIBLE, visible, true);
  return d;
}

}  // namespace

ResourceSet readResources(const json& doc, const std::string& place) {
  object(doc, place);
  const std::string prefix = place == "top level" ? "" : place + ".";
  ResourceSet set;
  for (const auto& [key, value] : doc.items()) {
    const std::string at = prefix + key;
    if (key == "strings") {
      object(value, at, "an object of \"ID\": \"text\"");
      for (const auto& [skey, svalue] : value.items()) {
        const std::string sat = at + "." + skey;
        const uint32_t id = idKey(skey, sat, 0);
        if (!set.strings.emplace(id, text(svalue, sat)).second) {
          fail(sat, "string " + std::to_string(id) + " given twice");
        }
      }
    } else if (key == "dialogs") {
      object(value, at, "an object of \"ID\": dialog");
      for (const auto& [dkey, dvalue] : value.items()) {
        const std::string dat = at + "." + dkey;
        const uint32_t id = idKey(dkey, dat, 1);
        if (set.dialogs.count(id) != 0) fail(dat, "dialog " + std::to_string(id) + " given twice");
        set.dialogs.emplace(id, readDialog(dvalue, dat, static_cast<uint16_t>(id)));
      }
    } else {
      fail(at, "unknown field of the resources (known: strings, dialogs)");
    }
  }
  return set;
}

ResourceSet parseResources(const std::string& source) {
  try {
    util::checkJsonDocument(source);
  } catch (const util::JsonFault& e) {
    throw ResourceError(e.place, e.what());
  }
  return readResources(json::parse(source), "top level");
}

bool loadResourceFile(const std::string& file, ResourceSet* resources, std::string* error) {
  std::error_code ec;
  if (std::filesystem::is_directory(file, ec)) {
    // Opening a directory succeeds and reading it gives nothing: say why.
    if (error != nullptr) *error = file + ": cannot read: " + std::strerror(EISDIR);
    return false;
  }
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  if (in) content << in.rdbuf();
  if (!in || in.bad()) {
    if (error != nullptr) *error = file + ": cannot read: " + std::strerror(errno);
    return false;
  }
  try {
    ResourceSet set = parseResources(content.str());
    if (resources != nullptr) *resources = std::move(set);
    return true;
  } catch (const ResourceError& e) {
    // A syntax error's place is line:column, written as a compiler would.
    const char* sep = !e.place.empty() && e.place[0] >= '0' && e.place[0] <= '9' ? ":" : ": ";
    if (error != nullptr) *error = file + sep + e.place + ": " + e.what();
    return false;
  }
}

}  // namespace os2::pm
