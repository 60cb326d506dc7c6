// The facts of X windows an enumeration vouches for (Facts in
// x11_backend.h: viewable, hidden, ID, text, title atom): read for many
// windows at once in a few pipelined rounds, kept per handle until the last
// enumeration that listed the window ends. (atspi/window_facts.h is another
// thing: what the accessibility tree asks of a top-level.)
//
// Every member here runs with the backend's mu_ held and asks the server on
// the backend's connection.
#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/x11/property_reading.h"
#include "platform/x11/x11_backend.h"

namespace os2::x11 {
namespace {

// Enough of a title for the 255 characters that take part in matching, in
// any encoding.
constexpr uint32_t kTextLongs = 256;

}  // namespace

// A window whose facts prefetch reads, and its requests under way.
struct X11Backend::PendingWindow {
  HWND handle;
  xcb_window_t xid;
  std::optional<KnownWindow> known;
  xcb_get_window_attributes_cookie_t attrs{};
  xcb_list_properties_cookie_t list{};
  xcb_get_property_cookie_t netName{}, name{}, id{}, state{}, titleAtom{};
  bool hasNetName = false, hasName = false, hasId = false, hasState = false, hasTitleAtom = false;
};

void X11Backend::prefetch(const std::vector<HWND>& handles, bool topLevel, const Known* known) {
  std::vector<PendingWindow> ws = pendingWindows(handles, known);
  std::vector<xcb_window_t> gone;
  readPropertyLists(ws, &gone);
  askProperties(ws, topLevel);
  storeFacts(ws, topLevel);
  for (xcb_window_t w : gone) forget(w);
}

std::vector<X11Backend::PendingWindow> X11Backend::pendingWindows(const std::vector<HWND>& handles,
                                                                  const Known* known) {
  std::vector<PendingWindow> ws;
  for (HWND h : handles) {
    const Entry* e = windows_.find(h);
    if (e == nullptr || e->titleBar) continue;
    PendingWindow w{h, e->xid, std::nullopt};
    if (known != nullptr) {
      if (auto it = known->find(e->xid); it != known->end()) w.known = it->second;
    }
    ws.push_back(std::move(w));
  }
  return ws;
}

void X11Backend::readPropertyLists(std::vector<PendingWindow>& ws,
                                   std::vector<xcb_window_t>* gone) {
  xcb_connection_t* c = conn_->raw();
  // First what each window is and which properties it has, unless the walk
  // that found it knows already; then only the properties that are there.
  for (PendingWindow& w : ws) {
    if (w.known) continue;
    w.attrs = xcb_get_window_attributes(c, w.xid);
    w.list = xcb_list_properties(c, w.xid);
  }
  for (PendingWindow& w : ws) {
    if (w.known) continue;
    auto attrs = makeReply(xcb_get_window_attributes_reply(c, w.attrs, nullptr));
    auto list = makeReply(xcb_list_properties_reply(c, w.list, nullptr));
    if (!attrs || !list) {
      gone->push_back(w.xid);
      continue;
    }
    const xcb_atom_t* atoms = xcb_list_properties_atoms(list.get());
    w.known = KnownWindow{
        attrs->map_state,
        std::vector<xcb_atom_t>(atoms, atoms + xcb_list_properties_atoms_length(list.get()))};
  }
}

void X11Backend::askProperties(std::vector<PendingWindow>& ws, bool topLevel) {
  xcb_connection_t* c = conn_->raw();
  const Atoms& a = conn_->atoms();
  for (PendingWindow& w : ws) {
    if (!w.known) continue;
    auto has = [&](xcb_atom_t p) {
      return std::find(w.known->properties.begin(), w.known->properties.end(), p) !=
             w.known->properties.end();
    };
    // Both names at once: which one counts is known only from the replies.
    if ((w.hasNetName = has(a._NET_WM_NAME))) {
      w.netName = getProperty(c, w.xid, a._NET_WM_NAME, XCB_ATOM_ANY, kTextLongs);
    }
    if ((w.hasName = has(XCB_ATOM_WM_NAME))) {
      w.name = getProperty(c, w.xid, XCB_ATOM_WM_NAME, XCB_ATOM_ANY, kTextLongs);
    }
    if ((w.hasId = has(a._VRN_WINDOW_ID))) {
      w.id = getProperty(c, w.xid, a._VRN_WINDOW_ID, XCB_ATOM_CARDINAL, 1);
    }
    if ((w.hasState = topLevel && has(a._NET_WM_STATE))) {
      w.state = getProperty(c, w.xid, a._NET_WM_STATE, XCB_ATOM_ATOM, 32);
    }
    if ((w.hasTitleAtom = topLevel && has(a._VRN_TITLE_ATOM))) {
      w.titleAtom = getProperty(c, w.xid, a._VRN_TITLE_ATOM, XCB_ATOM_ANY, 64);
    }
  }
}

void X11Backend::storeFacts(std::vector<PendingWindow>& ws, bool topLevel) {
  xcb_connection_t* c = conn_->raw();
  const Atoms& a = conn_->atoms();
  auto reply = [&](bool asked, xcb_get_property_cookie_t cookie) {
    return makeReply<xcb_get_property_reply_t>(asked ? xcb_get_property_reply(c, cookie, nullptr)
                                                     : nullptr);
  };
  for (PendingWindow& w : ws) {
    if (!w.known) continue;
    auto netName = reply(w.hasNetName, w.netName);
    auto name = reply(w.hasName, w.name);
    auto id = reply(w.hasId, w.id);
    auto state = reply(w.hasState, w.state);
    auto titleAtom = reply(w.hasTitleAtom, w.titleAtom);
    Facts f;
    f.viewable = w.known->mapState == XCB_MAP_STATE_VIEWABLE;
    auto value = [](const xcb_get_property_reply_t& p) {
      return std::string_view(static_cast<const char*>(xcb_get_property_value(&p)),
                              static_cast<size_t>(xcb_get_property_value_length(&p)));
    };
    // _NET_WM_NAME counts when it is UTF-8 text (UTF8_STRING, format 8) and
    // says something; else WM_NAME, whose STRING is Latin-1 (a UTF8_STRING
    // one, as some toolkits set it, is UTF-8 already).
    if (netName && netName->type == a.UTF8_STRING && netName->format == 8 &&
        !value(*netName).empty()) {
      f.text = std::string(value(*netName));
    } else if (name && name->format == 8 && name->type != XCB_ATOM_NONE) {
      const std::string_view v = value(*name);
      f.text = name->type == a.UTF8_STRING ? std::string(v) : latin1ToUtf8(v.data(), v.size());
    }
    if (id && id->format == 32 && xcb_get_property_value_length(id.get()) >= 4) {
      uint32_t v;
      std::memcpy(&v, xcb_get_property_value(id.get()), sizeof v);
      f.id = static_cast<uint16_t>(v & 0xFFFF);
    }
    if (state && state->format == 32) {
      const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(state.get()));
      const int n = xcb_get_property_value_length(state.get()) / 4;
      f.hidden = std::find(atoms, atoms + n, a._NET_WM_STATE_HIDDEN) != atoms + n;
    }
    f.titleAtomRead = topLevel;
    if (titleAtom && titleAtom->format == 8 && titleAtom->type != XCB_ATOM_NONE) {
      f.titleAtom.emplace(static_cast<const char*>(xcb_get_property_value(titleAtom.get())),
                          static_cast<size_t>(xcb_get_property_value_length(titleAtom.get())));
    }
    auto& slot = facts_[w.handle];
    slot.first = std::move(f);
    ++slot.second;
  }
}

const X11Backend::Facts* X11Backend::factsOf(HWND hwnd) const {
  auto it = facts_.find(hwnd);
  return it == facts_.end() ? nullptr : &it->second.first;
}

std::optional<X11Backend::Facts> X11Backend::readFacts(xcb_window_t xid, bool topLevel) {
  HWND h = handleOf(xid);
  if (h == 0) return std::nullopt;
  const bool vouched = facts_.count(h) != 0;
  if (vouched) return facts_[h].first;
  prefetch({h}, topLevel);
  auto it = facts_.find(h);
  if (it == facts_.end()) return std::nullopt;
  Facts f = std::move(it->second.first);
  facts_.erase(it);
  return f;
}

std::optional<std::string> X11Backend::titleAtomName(xcb_window_t frame) {
  // The selection asks this of every window it matches: what an open
  // enumeration read answers at once.
  if (auto h = handleOfWindow_.find(frame); h != handleOfWindow_.end()) {
    if (const Facts* f = factsOf(h->second); f != nullptr && f->titleAtomRead) return f->titleAtom;
  }
  auto p = makeReply(xcb_get_property_reply(
      conn_->raw(),
      getProperty(conn_->raw(), frame, conn_->atoms()._VRN_TITLE_ATOM, XCB_ATOM_ANY, 64), nullptr));
  if (!p || p->type == XCB_ATOM_NONE || p->format != 8) return std::nullopt;
  return std::string(static_cast<const char*>(xcb_get_property_value(p.get())),
                     static_cast<size_t>(xcb_get_property_value_length(p.get())));
}

}  // namespace os2::x11
