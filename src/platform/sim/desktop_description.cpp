#include "vrnuser/platform/sim/desktop_description.h"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/pm/dialog_template.h"
#include "platform/pm/handle_table.h"
#include "platform/pm/module_resources.h"
#include "platform/util/json_check.h"
#include "vrnuser/platform/input_file.h"

namespace os2::sim {

namespace {

using nlohmann::json;

struct Window;

struct Page {
  std::unique_ptr<Window> window;          // the page's window, if it has one now
  std::optional<WindowSpec> attachOnTurn;  // created when turned to
};

struct Window {
  WindowSpec spec;
  std::optional<std::string> titleAtom;
  std::optional<uint32_t> appearAfterMs;
  bool closesWhenCaptured = false;
  bool notebook = false;
  bool refuseTurn = false;
  std::vector<Window> children;
  std::vector<Page> pages;
};

[[noreturn]] void fail(const std::string& place, const std::string& fault) {
  throw DescriptionError(place, fault);
}

[[noreturn]] void wrongType(const std::string& place, const json& v, const std::string& wanted) {
  fail(place, "expected " + wanted + ", found " + util::jsonTypeName(v));
}

int64_t integer(const json& v, const std::string& place, int64_t lo, int64_t hi) {
  const std::string wanted = "an integer from " + std::to_string(lo) + " to " + std::to_string(hi);
  if (!v.is_number_integer()) wrongType(place, v, wanted);
  if (v.is_number_unsigned() &&
      v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    fail(place, wanted + " expected, found " + v.dump());
  }
  const int64_t n = v.get<int64_t>();
  if (n < lo || n > hi) fail(place, wanted + " expected, found " + v.dump());
  return n;
}

std::string text(const json& v, const std::string& place) {
  if (!v.is_string()) wrongType(place, v, "a string");
  return v.get<std::string>();
}

bool boolean(const json& v, const std::string& place) {
  if (!v.is_boolean()) wrongType(place, v, "true or false");
  return v.get<bool>();
}

const json& array(const json& v, const std::string& place) {
  if (!v.is_array()) wrongType(place, v, "an array");
  return v;
}

void object(const json& v, const std::string& place) {
  if (!v.is_object()) wrongType(place, v, "an object");
}

// The desktop's window table holds this many windows, title bars included;
// a description that needs more is refused rather than built in part.
constexpr size_t kMaxWindows = os2::pm::HandleTable<int>::kMaxSlots;

constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

// What a window is allowed to carry where it stands.
enum class Where { TopLevel, Child, AttachOnTurn };

// Deeper trees than any dialog has are refused rather than walked, so that no
// description can exhaust the stack here or in the lookups that walk the tree.
constexpr int kMaxDepth = 64;

Window readWindow(const json& v, const std::string& place, Where where, int depth = 1) {
  object(v, place);
  if (depth > kMaxDepth) {
    fail(place, "windows nested more than " + std::to_string(kMaxDepth) + " deep");
  }
  Window w;
  bool notebookField = false;  // pages or refuseTurn given
  std::optional<bool> tabStop;
  for (const auto& [key, value] : v.items()) {
    const std::string at = place + "." + key;
    const bool attached = where == Where::AttachOnTurn;
    if (key == "name") {
      w.spec.name = text(value, at);
    } else if (key == "text") {
      w.spec.text = text(value, at);
    } else if (key == "id") {
      w.spec.id = static_cast<uint16_t>(integer(value, at, 0, 65535));
    } else if (key == "visible") {
      w.spec.visible = boolean(value, at);
    } else if (key == "rect") {
      if (!value.is_array())
        wrongType(at, value, "an array of four integers [x, y, width, height]");
      if (value.size() != 4) {
        fail(at,
             "expected four integers [x, y, width, height], found " + std::to_string(value.size()));
      }
      w.spec.x = static_cast<int32_t>(integer(value[0], at + "[0]", kInt32Min, kInt32Max));
      w.spec.y = static_cast<int32_t>(integer(value[1], at + "[1]", kInt32Min, kInt32Max));
      w.spec.width = static_cast<int32_t>(integer(value[2], at + "[2]", 0, kInt32Max));
      w.spec.height = static_cast<int32_t>(integer(value[3], at + "[3]", 0, kInt32Max));
    } else if (key == "titleAtom" && !attached) {
      w.titleAtom = text(value, at);
    } else if (key == "appearAfterMs" && where == Where::TopLevel) {
      w.appearAfterMs = static_cast<uint32_t>(integer(value, at, 0, 0xFFFFFFFF));
    } else if (key == "appearAfterMs" && !attached) {
      fail(at, "only top-level windows can appear later");
    } else if (key == "closesWhenCaptured" && where == Where::TopLevel) {
      w.closesWhenCaptured = boolean(value, at);
    } else if (key == "closesWhenCaptured" && !attached) {
      fail(at, "only top-level windows are captured");
    } else if (key == "children" && !attached) {
      const json& list = array(value, at);
      for (size_t i = 0; i < list.size(); ++i) {
        w.children.push_back(
            readWindow(list[i], at + "[" + std::to_string(i) + "]", Where::Child, depth + 1));
      }
    } else if (key == "class") {
      const std::string c = text(value, at);
      if (c == "entry") {
        w.spec.windowClass = WindowClass::Entry;
      } else if (c == "button") {
        w.spec.windowClass = WindowClass::Button;
      } else if (c == "notebook" && !attached) {
        w.notebook = true;
      } else if (c == "notebook") {
        fail(at, "a window attached on turn cannot be a notebook");
      } else {
        fail(at, "unknown class \"" + c + "\" (known: \"entry\", \"button\", \"notebook\")");
      }
    } else if (key == "tabStop") {
      tabStop = boolean(value, at);
    } else if (key == "refuseTurn" && !attached) {
      w.refuseTurn = boolean(value, at);
      notebookField = true;
    } else if (key == "pages" && !attached) {
      notebookField = true;
      const json& list = array(value, at);
      for (size_t i = 0; i < list.size(); ++i) {
        const std::string pageAt = at + "[" + std::to_string(i) + "]";
        const json& p = list[i];
        object(p, pageAt);
        Page page;
        for (const auto& [pkey, pvalue] : p.items()) {
          const std::string pat = pageAt + "." + pkey;
          if (pkey == "window") {
            if (!pvalue.is_null()) {
              page.window =
                  std::make_unique<Window>(readWindow(pvalue, pat, Where::Child, depth + 1));
            }
          } else if (pkey == "attachOnTurn") {
            page.attachOnTurn = readWindow(pvalue, pat, Where::AttachOnTurn, depth + 1).spec;
          } else {
            fail(pat, "unknown field of a page (known: window, attachOnTurn)");
          }
        }
        if (page.window && page.attachOnTurn) {
          fail(pageAt, "a page that has a window cannot attach another on turn");
        }
        w.pages.push_back(std::move(page));
      }
    } else if (attached) {
      fail(at,
           "a window attached on turn has only name, text, id, visible, rect, class and "
           "tabStop");
    } else {
      fail(at, "unknown field of a window");
    }
  }
  if (!w.notebook && notebookField) {
    fail(place, "pages and refuseTurn need \"class\": \"notebook\"");
  }
  // Entry fields and push buttons are tab stops unless told otherwise.
  w.spec.tabStop = tabStop.value_or(w.spec.windowClass != WindowClass::Plain);
  return w;
}

// The windows the desktop makes for `w`: itself, its title bar, its
// children, its pages' windows and the windows its pages attach on turn.
size_t windowCount(const Window& w) {
  size_t n = 1 + (w.titleAtom ? 1 : 0);
  for (const Window& c : w.children) n += windowCount(c);
  for (const Page& p : w.pages) {
    if (p.window) n += windowCount(*p.window);
    if (p.attachOnTurn) n += 1;
  }
  return n;
}

os2::HWND build(Desktop& desktop, os2::HWND parent, const Window& w) {
  const os2::HWND hwnd = desktop.createWindow(parent, w.spec);
  if (hwnd == 0) fail("windows", "the desktop cannot make all the windows described");
  if (w.titleAtom) desktop.setTitleAtom(hwnd, *w.titleAtom);
  if (w.appearAfterMs) desktop.showAfter(hwnd, *w.appearAfterMs);
  if (w.closesWhenCaptured) desktop.closeWhenCaptured(hwnd);
  for (const Window& child : w.children) build(desktop, hwnd, child);
  if (!w.notebook) return hwnd;
  desktop.makeNotebook(hwnd);
  desktop.setRefuseTurn(hwnd, w.refuseTurn);
  for (const Page& page : w.pages) {
    // Page windows are children of their notebook like any other.
    const os2::HWND pageWindow = page.window ? build(desktop, hwnd, *page.window) : 0;
    if (page.attachOnTurn) {
      desktop.addPage(hwnd, pageWindow, *page.attachOnTurn);
    } else {
      desktop.addPage(hwnd, pageWindow);
    }
  }
  return hwnd;
}

}  // namespace

std::unique_ptr<Desktop> buildDesktop(const std::string& source) {
  try {
    util::checkJsonDocument(source);
  } catch (const util::JsonFault& e) {
    throw DescriptionError(e.place, e.what());
  }
  const json doc = json::parse(source);

  object(doc, "top level");
  int32_t width = 1024, height = 768;
  std::vector<Window> windows;
  std::shared_ptr<const pm::ResourceSet> resources;
  for (const auto& [key, value] : doc.items()) {
    if (key == "screen") {
      object(value, "screen");
      for (const auto& [skey, svalue] : value.items()) {
        if (skey == "width") {
          width = static_cast<int32_t>(integer(svalue, "screen.width", 1, kInt32Max));
        } else if (skey == "height") {
          height = static_cast<int32_t>(integer(svalue, "screen.height", 1, kInt32Max));
        } else {
          fail("screen." + skey, "unknown field of the screen (known: width, height)");
        }
      }
    } else if (key == "windows") {
      const json& list = array(value, "windows");
      for (size_t i = 0; i < list.size(); ++i) {
        windows.push_back(
            readWindow(list[i], "windows[" + std::to_string(i) + "]", Where::TopLevel));
      }
    } else if (key == "resources") {
      // The program's own resources (module 0) while the desktop stands in
      // for its display: its dialog templates and strings.
      try {
        resources = std::make_shared<const pm::ResourceSet>(pm::readResources(value, "resources"));
      } catch (const pm::ResourceError& e) {
        fail(e.place, e.what());
      }
    } else {
      fail(key, "unknown field (known: screen, windows, resources)");
    }
  }

  size_t count = 0;
  for (const Window& w : windows) count += windowCount(w);
  if (count > kMaxWindows) {
    fail("windows", "more than " + std::to_string(kMaxWindows) + " windows (" +
                        std::to_string(count) + ", title bars included)");
  }

  auto desktop = std::make_unique<Desktop>(width, height);
  for (const Window& w : windows) build(*desktop, os2::HWND_DESKTOP, w);
  if (resources) pm::setModuleResources(0, resources);
  return desktop;
}

std::unique_ptr<Desktop> loadDesktop(const std::string& file, std::string* error) {
  std::string text, reason;
  if (!host::readRegularFile(file, kMaxDescriptionBytes, &text, &reason)) {
    if (error != nullptr) *error = file + ": cannot read: " + reason;
    return nullptr;
  }
  return buildDesktopFrom(text, file, error);
}

std::unique_ptr<Desktop> buildDesktopFrom(const std::string& text, const std::string& source,
                                          std::string* error) {
  try {
    return buildDesktop(text);
  } catch (const DescriptionError& e) {
    // A syntax error's place is line:column, written as a compiler would.
    const char* sep = !e.place.empty() && e.place[0] >= '0' && e.place[0] <= '9' ? ":" : ": ";
    if (error != nullptr) *error = source + sep + e.place + ": " + e.what();
    return nullptr;
  }
}

}  // namespace os2::sim
