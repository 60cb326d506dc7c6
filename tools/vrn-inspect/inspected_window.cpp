#include "inspected_window.h"

#include <unordered_map>

#include "script/control_lookup.h"
#include "script/window_selection.h"

namespace vrninspect {
namespace {

// Control texts are shown whole as far as a line allows; titles take part
// in the matching only up to the selection's own buffer.
constexpr int32_t kControlTextLength = 1024;
constexpr int32_t kClassNameLength = 256;

std::string windowText(os2::HWND window) {
  char text[kControlTextLength];
  if (os2::WinQueryWindowText(window, sizeof text, text) == 0) return {};
  text[sizeof text - 1] = '\0';
  return text;
}

// PM's "#n" for its public classes, a registered class's name, WM_CLASS on
// X, an accessible role's name; empty when the window system does not say.
std::string className(os2::HWND window) {
  char name[kClassNameLength];
  if (os2::WinQueryClassName(window, sizeof name, name) <= 0) return {};
  name[sizeof name - 1] = '\0';
  return name;
}

std::optional<ScreenRect> screenRect(os2::HWND window) {
  os2::RECTL r{};
  if (!os2::WinQueryWindowRect(window, &r)) return std::nullopt;
  os2::POINTL corner{r.xLeft, r.yBottom};
  if (!os2::WinMapWindowPoints(window, os2::HWND_DESKTOP, &corner, 1)) return std::nullopt;
  return ScreenRect{corner.x, corner.y, r.xRight - r.xLeft, r.yTop - r.yBottom};
}

struct Counted {
  uint32_t id;
  uint32_t occurrence;
};

// Walks the tree of `window` in the lookup's order, hidden windows too when
// asked; a window the lookup counted gets its specification from `counted`.
void walk(os2::HWND window, uint32_t depth, const std::unordered_map<os2::HWND, Counted>& counted,
          const ListingOptions& options, std::vector<InspectedControl>& out) {
  InspectedControl c;
  c.window = window;
  c.depth = depth;
  c.visible = os2::WinIsWindowVisible(window);
  if (!c.visible && !options.all) return;
  if (auto it = counted.find(window); it != counted.end()) {
    c.id = static_cast<uint16_t>(it->second.id);
    c.occurrence = it->second.occurrence;
    c.spec = controlSpec(it->second.id, it->second.occurrence);
  } else {
    c.id = os2::WinQueryWindowUShort(window, os2::QWS_ID);
  }
  // A window that came up after the lookup's walk cannot be named reliably
  // yet; it is shown only with the hidden ones.
  if (c.spec.empty() && !options.all) return;
  c.className = className(window);
  c.text = windowText(window);
  if (options.nameOf) c.name = options.nameOf(window);
  c.rect = screenRect(window);
  out.push_back(std::move(c));

  if (os2::WinQueryWindow(window, os2::QW_TOP) == 0) return;
  const os2::HENUM henum = os2::WinBeginEnumWindows(window);
  for (os2::HWND child; (child = os2::WinGetNextWindow(henum)) != 0;) {
    walk(child, depth + 1, counted, options, out);
  }
  os2::WinEndEnumWindows(henum);
}

std::vector<InspectedControl> controlsOf(os2::HWND top, const ListingOptions& options) {
  // The lookup's own collection decides every specification.
  std::unordered_map<os2::HWND, Counted> counted;
  {
    vrn::script::ControlList list(0, vrn::PointerArrayMode::Ordered);
    if (vrn::script::collectControls(top, list)) {
      for (uint32_t i = 0; i < list.present(); ++i) {
        const vrn::script::ControlEntry* e = list.at(i);
        counted.emplace(e->window, Counted{e->id, e->occurrence});
      }
    }
  }
  std::vector<InspectedControl> out;
  walk(top, 0, counted, options, out);
  return out;
}

}  // namespace

std::string controlSpec(uint32_t id, uint32_t occurrence) {
  if (occurrence == 1) return std::to_string(id);
  return std::to_string(id) + ":" + std::to_string(occurrence);
}

std::vector<InspectedWindow> listWindows(const char* pattern, const ListingOptions& options) {
  std::vector<InspectedWindow> found;
  const os2::HENUM henum = os2::WinBeginEnumWindows(os2::HWND_DESKTOP);
  char text[vrn::script::kWindowTextLength];
  for (os2::HWND w; (w = os2::WinGetNextWindow(henum)) != 0;) {
    const bool visible = os2::WinIsWindowVisible(w);
    if (!visible && !options.all) continue;
    vrn::script::queryWindowText(w, text, sizeof text);
    if (vrn::script::matchText(text, pattern) != 0) continue;
    found.push_back(InspectedWindow{w, text, visible, false, {}});
  }
  os2::WinEndEnumWindows(henum);

  // Which one a script selects is the selection's own answer.
  const os2::HWND chosen = vrn::script::findTopLevelWindow(pattern);
  for (InspectedWindow& w : found) {
    w.selected = w.window == chosen;
    w.controls = controlsOf(w.window, options);
  }
  return found;
}

}  // namespace vrninspect
