#include "platform/x11/accessible_windows.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/x11/connection.h"

namespace os2::x11 {
namespace {

std::optional<atspi::ScreenRect> screenRectOf(xcb_connection_t* c, xcb_window_t root,
                                              xcb_window_t w) {
  auto g = makeReply(xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr));
  auto t = makeReply(
      xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, root, 0, 0), nullptr));
  if (!g || !t) return std::nullopt;
  return atspi::ScreenRect{t->dst_x, t->dst_y, g->width, g->height};
}

std::string textProperty(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property) {
  auto p = makeReply(xcb_get_property_reply(
      c, xcb_get_property(c, 0, w, property, XCB_ATOM_ANY, 0, 256), nullptr));
  if (!p || p->format != 8) return "";
  return std::string(static_cast<const char*>(xcb_get_property_value(p.get())),
                     static_cast<size_t>(xcb_get_property_value_length(p.get())));
}

}  // namespace

std::optional<atspi::TopLevelFacts> AccessibleWindows::factsOf(atspi::TopLevel top,
                                                               std::string* why) {
  xcb_connection_t* c = conn_.raw();
  if (wmPid_ == XCB_ATOM_NONE) {
    auto a = makeReply(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 11, "_NET_WM_PID"), nullptr));
    if (a) wmPid_ = a->atom;
  }
  auto pidReply = makeReply(xcb_get_property_reply(
      c, xcb_get_property(c, 0, top, wmPid_, XCB_ATOM_CARDINAL, 0, 1), nullptr));
  if (!pidReply || pidReply->format != 32 || xcb_get_property_value_length(pidReply.get()) < 4) {
    *why = "it has no _NET_WM_PID";
    return std::nullopt;
  }
  atspi::TopLevelFacts facts;
  facts.pid = *static_cast<const uint32_t*>(xcb_get_property_value(pidReply.get()));
  // 0 would stand for "any process" (window_facts.h): no process has it.
  if (facts.pid == 0) {
    *why = "its _NET_WM_PID is 0";
    return std::nullopt;
  }
  const std::optional<atspi::ScreenRect> rect = screenRectOf(c, conn_.root(), top);
  if (!rect) return std::nullopt;
  facts.rect = *rect;
  facts.title = textProperty(c, top, conn_.atoms()._NET_WM_NAME);
  if (facts.title.empty()) facts.title = textProperty(c, top, XCB_ATOM_WM_NAME);
  return facts;
}

std::string AccessibleWindows::nameOf(atspi::TopLevel top) {
  char window[32];
  std::snprintf(window, sizeof window, "the X window 0x%x", top);
  return window;
}

int32_t AccessibleWindows::screenHeight() { return conn_.height(); }

std::string AccessibleWindows::busAddressOnDisplay() {
  xcb_connection_t* c = conn_.raw();
  auto atom = makeReply(xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, 10, "AT_SPI_BUS"), nullptr));
  if (!atom || atom->atom == XCB_ATOM_NONE) return "";
  auto p = makeReply(xcb_get_property_reply(
      c, xcb_get_property(c, 0, conn_.root(), atom->atom, XCB_ATOM_STRING, 0, 1024), nullptr));
  if (!p || p->format != 8 || xcb_get_property_value_length(p.get()) <= 0) return "";
  return std::string(static_cast<const char*>(xcb_get_property_value(p.get())),
                     static_cast<size_t>(xcb_get_property_value_length(p.get())));
}

}  // namespace os2::x11
