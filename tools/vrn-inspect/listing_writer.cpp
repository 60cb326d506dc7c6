#include "listing_writer.h"

#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string_view>

#include "common/printable.h"
#include "vrnuser/platform/win.h"

namespace vrninspect {
namespace {

using vrntools::printable;

std::string rectText(const std::optional<ScreenRect>& r) {
  if (!r) return "-";
  return std::to_string(r->x) + "," + std::to_string(r->y) + " " + std::to_string(r->width) + "x" +
         std::to_string(r->height);
}

// The specification column: indented by depth, so the tree shows, and "-"
// for a window that no specification names.
std::string specColumn(const InspectedControl& c) {
  return std::string(2 * c.depth, ' ') + (c.spec.empty() ? "-" : c.spec);
}

// PM names its public classes by number; people know them by these words.
struct PublicClass {
  std::string_view number;
  std::string_view word;
};
constexpr PublicClass kPublicClasses[] = {
    {os2::WC_FRAME, "frame"},
    {os2::WC_BUTTON, "button"},
    {os2::WC_MENU, "menu"},
    {os2::WC_STATIC, "static"},
    {os2::WC_ENTRYFIELD, "entryfield"},
    {os2::WC_TITLEBAR, "titlebar"},
    {os2::WC_NOTEBOOK, "notebook"},
};
static_assert(std::size(kPublicClasses) == 7, "one word for each public class of win.h");

// The class in brackets, as a class or role name may hold blanks, with the
// word for a public class after its number; "-" when the window system does
// not say.
std::string classColumn(const InspectedControl& c) {
  if (c.className.empty()) return "-";
  for (const PublicClass& p : kPublicClasses) {
    if (c.className == p.number) {
      return "[" + std::string(p.number) + " " + std::string(p.word) + "]";
    }
  }
  return "[" + printable(c.className) + "]";
}

void pad(std::string& line, size_t width) {
  if (line.size() < width) line.append(width - line.size(), ' ');
}

}  // namespace

std::string writeListing(const std::vector<InspectedWindow>& windows) {
  std::string out;
  for (const InspectedWindow& w : windows) {
    if (!out.empty()) out += '\n';
    out += "window " + vrntools::quoted(w.title);
    if (w.selected) out += " selected";
    if (!w.visible) out += " hidden";
    out += '\n';
    size_t specWidth = 0, rectWidth = 0, classWidth = 0;
    for (const InspectedControl& c : w.controls) {
      specWidth = std::max(specWidth, specColumn(c).size());
      rectWidth = std::max(rectWidth, rectText(c.rect).size());
      classWidth = std::max(classWidth, classColumn(c).size());
    }
    for (const InspectedControl& c : w.controls) {
      std::string line = "  " + specColumn(c);
      pad(line, 2 + specWidth + 2);
      line += rectText(c.rect);
      pad(line, 2 + specWidth + 2 + rectWidth + 2);
      line += c.visible ? "visible  " : "hidden   ";
      line += classColumn(c);
      pad(line, 2 + specWidth + 2 + rectWidth + 2 + 9 + classWidth + 2);
      line += vrntools::quoted(c.text);
      if (!c.name.empty()) line += " name=" + printable(c.name);
      out += line + '\n';
    }
  }
  return out;
}

std::string listingJson(const std::string& pattern, const std::vector<InspectedWindow>& windows) {
  using json = nlohmann::ordered_json;
  json doc{{"pattern", pattern}, {"windows", json::array()}};
  for (const InspectedWindow& w : windows) {
    json controls = json::array();
    for (const InspectedControl& c : w.controls) {
      json control{{"spec", c.spec.empty() ? json(nullptr) : json(c.spec)},
                   {"id", c.id},
                   {"occurrence", c.occurrence == 0 ? json(nullptr) : json(c.occurrence)},
                   {"depth", c.depth},
                   {"class", c.className.empty() ? json(nullptr) : json(c.className)},
                   {"text", c.text},
                   {"visible", c.visible}};
      control["rect"] = c.rect ? json{{"x", c.rect->x},
                                      {"y", c.rect->y},
                                      {"width", c.rect->width},
                                      {"height", c.rect->height}}
                               : json(nullptr);
      if (!c.name.empty()) control["name"] = c.name;
      controls.push_back(std::move(control));
    }
    doc["windows"].push_back(json{{"title", w.title},
                                  {"selected", w.selected},
                                  {"visible", w.visible},
                                  {"controls", std::move(controls)}});
  }
  return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace vrninspect
