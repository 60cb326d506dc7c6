// The window tree of the X display as PM's window calls see it (see
// x11_backend.h for the mapping).
#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/atspi/accessibility_tree.h"
#include "platform/pm/screen_coordinates.h"
#include "platform/pm/text_cut.h"
#include "platform/x11/accessible_windows.h"
#include "platform/x11/x11_backend.h"

namespace os2::x11 {
namespace {

// How deep below a window manager's frame its client may sit.
constexpr int kFrameDepth = 4;
// Enough of a title for the 255 characters that take part in matching, in
// any encoding.
constexpr uint32_t kTextLongs = 256;

std::string latin1ToUtf8(const char* s, size_t n) {
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

xcb_get_property_cookie_t getProperty(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop,
                                      xcb_atom_t type, uint32_t longs) {
  return xcb_get_property(c, 0, w, prop, type, 0, longs);
}

}  // namespace

// --- Handles ----------------------------------------------------------------------

HWND X11Backend::handleOf(xcb_window_t xid, bool titleBar) {
  auto& map = titleBar ? handleOfTitleBar_ : handleOfWindow_;
  if (auto it = map.find(xid); it != map.end()) return it->second;
  HWND h = windows_.add(Entry{xid, titleBar});
  if (h == 0) return 0;
  map[xid] = h;
  if (!titleBar) {
    // Told when it is destroyed, so that its handle goes before its XID can
    // come back for another window.
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(conn_->raw(), xid, XCB_CW_EVENT_MASK, &mask);
  }
  return h;
}

void X11Backend::forget(xcb_window_t xid) {
  for (auto* map : {&handleOfWindow_, &handleOfTitleBar_}) {
    if (auto it = map->find(xid); it != map->end()) {
      facts_.erase(it->second);
      windows_.remove(it->second);
      map->erase(it);
    }
  }
  if (accessibility_) accessibility_->forgetTopLevel(xid);
}

AccessibilityTree& X11Backend::accessibility() {
  if (!accessibility_) {
    accessibleWindows_ = std::make_unique<AccessibleWindows>(*conn_);
    accessibility_ = std::make_unique<AccessibilityTree>(*accessibleWindows_);
  }
  return *accessibility_;
}

std::vector<HWND> X11Backend::accessibleChildren(xcb_window_t xid) {
  // Asked only of windows whose controls someone wants, and only where a bus
  // answers; the top-level test costs one round trip.
  if (!accessibility().available()) return {};
  std::optional<Ancestry> a = ancestry(xid);
  if (!a || !a->topLevel) return {};
  return accessibility().childrenOfTopLevel(xid);
}

void X11Backend::onEvent(const xcb_generic_event_t& e) {
  if ((e.response_type & 0x7F) == XCB_DESTROY_NOTIFY) {
    const auto& d = reinterpret_cast<const xcb_destroy_notify_event_t&>(e);
    forget(d.window);
  }
}

std::optional<X11Backend::Target> X11Backend::resolve(HWND hwnd) {
  // Destroy notices that replies read already; a fresh read of the socket
  // happens once per enumeration (beginEnumWindows).
  conn_->drainEvents(false);
  if (hwnd == HWND_DESKTOP) return Target{conn_->root(), true, false};
  const Entry* e = windows_.find(hwnd);
  if (e == nullptr) {
    pm::setLastError(PMERR_INVALID_HWND);
    return std::nullopt;
  }
  return Target{e->xid, false, e->titleBar};
}

// --- Top-level windows --------------------------------------------------------------

std::vector<xcb_window_t> X11Backend::childrenOf(xcb_window_t parent) {
  auto tree =
      makeReply(xcb_query_tree_reply(conn_->raw(), xcb_query_tree(conn_->raw(), parent), nullptr));
  if (!tree) return {};
  const xcb_window_t* kids = xcb_query_tree_children(tree.get());
  // The server lists children bottom first.
  return std::vector<xcb_window_t>(std::reverse_iterator(kids + tree->children_len),
                                   std::reverse_iterator(kids));
}

std::vector<xcb_window_t> X11Backend::topLevels(Known* known) {
  xcb_connection_t* c = conn_->raw();
  const std::vector<xcb_window_t> kids = childrenOf(conn_->root());

  // Which of root's children can be top-levels, which are clients already,
  // and whether a window manager reparents clients into frames at all
  // (every manager redirects the root's substructure; without one there are
  // no frames to look into).
  auto rootAttrs = xcb_get_window_attributes(c, conn_->root());
  auto clientList = getProperty(c, conn_->root(), conn_->atoms()._NET_CLIENT_LIST_STACKING,
                                XCB_ATOM_WINDOW, 0x10000);
  std::vector<xcb_get_window_attributes_cookie_t> attrs;
  std::vector<xcb_list_properties_cookie_t> lists;
  for (xcb_window_t w : kids) {
    attrs.push_back(xcb_get_window_attributes(c, w));
    lists.push_back(xcb_list_properties(c, w));
  }
  auto root = makeReply(xcb_get_window_attributes_reply(c, rootAttrs, nullptr));
  auto listed = makeReply(xcb_get_property_reply(c, clientList, nullptr));
  const bool manager =
      root != nullptr && (root->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT) != 0;
  std::vector<xcb_window_t> candidates;  // from the top
  std::vector<bool> isClient;
  for (size_t i = 0; i < kids.size(); ++i) {
    auto a = makeReply(xcb_get_window_attributes_reply(c, attrs[i], nullptr));
    auto l = makeReply(xcb_list_properties_reply(c, lists[i], nullptr));
    if (!a || !l || a->override_redirect || a->_class == XCB_WINDOW_CLASS_INPUT_ONLY) continue;
    const xcb_atom_t* atoms = xcb_list_properties_atoms(l.get());
    std::vector<xcb_atom_t> props(atoms, atoms + xcb_list_properties_atoms_length(l.get()));
    const bool client =
        !manager || std::find(props.begin(), props.end(), conn_->atoms().WM_STATE) != props.end();
    candidates.push_back(kids[i]);
    isClient.push_back(client);
    // A frame that is not viewable holds no visible client: it is left as it
    // is, and so is what it says about itself.
    if (!client && a->map_state != XCB_MAP_STATE_VIEWABLE) isClient.back() = true;
    if (known != nullptr && isClient.back()) {
      (*known)[kids[i]] = KnownWindow{a->map_state, std::move(props)};
    }
  }

  // A frame stands for the client inside it. The manager's list of clients
  // says where most clients are: each one's chain of parents leads to its
  // frame. The list is only a hint (managers update it late): a client is
  // taken only when it carries WM_STATE and its chain ends in the frame, and
  // frames it does not explain are searched below.
  std::vector<xcb_window_t> result = candidates;
  std::unordered_map<xcb_window_t, size_t> frameIndex;
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (!isClient[i]) frameIndex[candidates[i]] = i;
  }
  if (!frameIndex.empty() && listed && listed->format == 32) {
    const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(listed.get()));
    const int n = xcb_get_property_value_length(listed.get()) / 4;
    struct Climb {
      xcb_window_t client, at;
    };
    std::vector<Climb> climbs;
    std::vector<xcb_get_property_cookie_t> states;
    for (int i = 0; i < n; ++i) {
      climbs.push_back(Climb{ids[i], ids[i]});
      states.push_back(getProperty(c, ids[i], conn_->atoms().WM_STATE, XCB_ATOM_ANY, 0));
    }
    for (size_t i = 0; i < climbs.size(); ++i) {
      auto st = makeReply(xcb_get_property_reply(c, states[i], nullptr));
      if (!st || st->type == XCB_ATOM_NONE) climbs[i].at = 0;  // not a client (any more)
    }
    std::erase_if(climbs, [](const Climb& k) { return k.at == 0; });
    for (int depth = 0; depth < kFrameDepth && !climbs.empty(); ++depth) {
      std::vector<xcb_query_tree_cookie_t> trees;
      for (const Climb& k : climbs) trees.push_back(xcb_query_tree(c, k.at));
      std::vector<Climb> still;
      for (size_t i = 0; i < climbs.size(); ++i) {
        auto t = makeReply(xcb_query_tree_reply(c, trees[i], nullptr));
        if (!t) continue;
        if (t->parent == conn_->root()) {
          if (auto f = frameIndex.find(climbs[i].at); f != frameIndex.end()) {
            result[f->second] = climbs[i].client;
            isClient[f->second] = true;
          }
          continue;
        }
        still.push_back(Climb{climbs[i].client, t->parent});
      }
      climbs = std::move(still);
    }
  }

  // The rest: search each frame's subtree one level at a time, all frames at
  // once.
  struct Search {
    size_t index;
    std::vector<xcb_window_t> level;
  };
  std::vector<Search> open;
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (!isClient[i]) open.push_back(Search{i, {candidates[i]}});
  }
  for (int depth = 0; depth < kFrameDepth && !open.empty(); ++depth) {
    std::vector<std::vector<xcb_query_tree_cookie_t>> trees(open.size());
    for (size_t i = 0; i < open.size(); ++i) {
      for (xcb_window_t w : open[i].level) trees[i].push_back(xcb_query_tree(c, w));
    }
    std::vector<std::vector<xcb_window_t>> next(open.size());
    for (size_t i = 0; i < open.size(); ++i) {
      for (auto& cookie : trees[i]) {
        auto t = makeReply(xcb_query_tree_reply(c, cookie, nullptr));
        if (!t) continue;
        const xcb_window_t* k = xcb_query_tree_children(t.get());
        for (int j = t->children_len - 1; j >= 0; --j) next[i].push_back(k[j]);
      }
    }
    std::vector<std::vector<xcb_get_property_cookie_t>> props(open.size());
    for (size_t i = 0; i < open.size(); ++i) {
      for (xcb_window_t w : next[i]) {
        props[i].push_back(getProperty(c, w, conn_->atoms().WM_STATE, XCB_ATOM_ANY, 0));
      }
    }
    std::vector<Search> still;
    for (size_t i = 0; i < open.size(); ++i) {
      bool found = false;
      for (size_t j = 0; j < props[i].size(); ++j) {
        auto p = makeReply(xcb_get_property_reply(c, props[i][j], nullptr));
        if (!found && p && p->type != XCB_ATOM_NONE) {
          result[open[i].index] = next[i][j];
          found = true;
        }
      }
      if (!found && !next[i].empty()) still.push_back(Search{open[i].index, std::move(next[i])});
    }
    open = std::move(still);
  }
  return result;
}

std::optional<X11Backend::Ancestry> X11Backend::ancestry(xcb_window_t xid) {
  xcb_connection_t* c = conn_->raw();
  auto tree = xcb_query_tree(c, xid);
  auto state = getProperty(c, xid, conn_->atoms().WM_STATE, XCB_ATOM_ANY, 0);
  auto t = makeReply(xcb_query_tree_reply(c, tree, nullptr));
  auto s = makeReply(xcb_get_property_reply(c, state, nullptr));
  if (!t) return std::nullopt;
  return Ancestry{t->parent, (s && s->type != XCB_ATOM_NONE) || t->parent == conn_->root()};
}

xcb_window_t X11Backend::topLevelOf(xcb_window_t xid) {
  for (int hops = 0; hops < 64 && xid != 0; ++hops) {
    std::optional<Ancestry> a = ancestry(xid);
    if (!a) return 0;
    if (a->topLevel) return xid;
    xid = a->parent;
  }
  return 0;
}

// --- Facts ----------------------------------------------------------------------------

void X11Backend::prefetch(const std::vector<HWND>& handles, bool topLevel, const Known* known) {
  xcb_connection_t* c = conn_->raw();
  const Atoms& a = conn_->atoms();
  struct Window {
    HWND handle;
    xcb_window_t xid;
    std::optional<KnownWindow> known;
    xcb_get_window_attributes_cookie_t attrs{};
    xcb_list_properties_cookie_t list{};
    xcb_get_property_cookie_t netName{}, name{}, id{}, state{}, titleAtom{};
    bool hasNetName = false, hasName = false, hasId = false, hasState = false, hasTitleAtom = false;
  };
  std::vector<Window> ws;
  for (HWND h : handles) {
    const Entry* e = windows_.find(h);
    if (e == nullptr || e->titleBar) continue;
    Window w{h, e->xid, std::nullopt};
    if (known != nullptr) {
      if (auto it = known->find(e->xid); it != known->end()) w.known = it->second;
    }
    ws.push_back(std::move(w));
  }
  // First what each window is and which properties it has, unless the walk
  // that found it knows already; then only the properties that are there.
  for (Window& w : ws) {
    if (w.known) continue;
    w.attrs = xcb_get_window_attributes(c, w.xid);
    w.list = xcb_list_properties(c, w.xid);
  }
  std::vector<xcb_window_t> gone;
  for (Window& w : ws) {
    if (w.known) continue;
    auto attrs = makeReply(xcb_get_window_attributes_reply(c, w.attrs, nullptr));
    auto list = makeReply(xcb_list_properties_reply(c, w.list, nullptr));
    if (!attrs || !list) {
      gone.push_back(w.xid);
      continue;
    }
    const xcb_atom_t* atoms = xcb_list_properties_atoms(list.get());
    w.known = KnownWindow{
        attrs->map_state,
        std::vector<xcb_atom_t>(atoms, atoms + xcb_list_properties_atoms_length(list.get()))};
  }
  for (Window& w : ws) {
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
  auto reply = [&](bool asked, xcb_get_property_cookie_t cookie) {
    return makeReply<xcb_get_property_reply_t>(asked ? xcb_get_property_reply(c, cookie, nullptr)
                                                     : nullptr);
  };
  for (Window& w : ws) {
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
  for (xcb_window_t w : gone) forget(w);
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

// --- Enumerations -----------------------------------------------------------------------

HENUM X11Backend::beginEnumWindows(HWND parent) {
  // Own windows and object windows: from the model of own windows.
  if (parent == HWND_OBJECT || isOwn(parent)) return beginOwnEnum(parent);

  std::lock_guard lock(mu_);
  conn_->drainEvents(true);
  std::vector<xcb_window_t> kids;
  Known known;
  bool top = false;
  if (parent == HWND_OBJECT) {
    // Object windows are a PM notion; X has none to list.
  } else if (!AccessibilityTree::isHandle(parent)) {
    std::optional<Target> t = resolve(parent);
    if (!t) return 0;
    if (t->desktop) {
      kids = topLevels(&known);
      top = true;
    } else if (!t->titleBar) {
      kids = childrenOf(t->xid);
    }
  }
  Enumeration e;
  for (xcb_window_t w : kids) {
    if (HWND h = handleOf(w)) e.windows.push_back(h);
  }
  std::vector<HWND> accessible;
  if (AccessibilityTree::isHandle(parent)) {
    std::optional<std::vector<HWND>> k = accessibility().children(parent);
    if (!k) return 0;
    accessible = std::move(*k);
  } else if (!top && parent != HWND_OBJECT) {
    if (const Entry* p = windows_.find(parent); p != nullptr && !p->titleBar) {
      accessible = accessibleChildren(p->xid);
    }
  }
  // What the walk will ask of each window, in one round.
  prefetch(e.windows, top, &known);
  e.windows.insert(e.windows.end(), accessible.begin(), accessible.end());
  HENUM h = enums_.add(std::move(e));
  if (h == 0) pm::setLastError(PMERR_PARAMETER_OUT_OF_RANGE);
  return h;
}

HWND X11Backend::getNextWindow(HENUM henum) {
  std::lock_guard lock(mu_);
  conn_->drainEvents(false);
  Enumeration* e = enums_.find(henum);
  if (e == nullptr) {
    pm::setLastError(PMERR_PARAMETER_OUT_OF_RANGE);
    return 0;
  }
  while (e->next < e->windows.size()) {
    HWND h = e->windows[e->next++];
    // Skips windows destroyed since.
    if (windows_.find(h) != nullptr || (accessibility_ && accessibility_->known(h))) return h;
  }
  return 0;
}

bool X11Backend::endEnumWindows(HENUM henum) {
  std::lock_guard lock(mu_);
  Enumeration* e = enums_.find(henum);
  if (e == nullptr) {
    pm::setLastError(PMERR_PARAMETER_OUT_OF_RANGE);
    return false;
  }
  for (HWND h : e->windows) {
    auto it = facts_.find(h);
    if (it != facts_.end() && --it->second.second <= 0) facts_.erase(it);
  }
  enums_.remove(henum);
  return true;
}

// --- Questions about one window ------------------------------------------------------------

bool X11Backend::isWindowVisible(HWND hwnd) {
  if (isOwn(hwnd)) return nodeVisible(hwnd);

  std::lock_guard lock(mu_);
  if (AccessibilityTree::isHandle(hwnd)) return accessibility().showing(hwnd).value_or(false);
  std::optional<Target> t = resolve(hwnd);
  if (!t) return false;
  if (t->desktop) return true;
  if (const Facts* f = t->titleBar ? nullptr : factsOf(hwnd)) return f->viewable && !f->hidden;
  std::optional<Ancestry> a = ancestry(t->xid);
  std::optional<Facts> f = readFacts(t->xid, a && a->topLevel);
  if (!f) {
    pm::setLastError(PMERR_INVALID_HWND);
    return false;
  }
  return f->viewable && !f->hidden;
}

bool X11Backend::showWindow(HWND hwnd, bool show) {
  if (isOwn(hwnd)) return showOwn(hwnd, show);

  std::lock_guard lock(mu_);
  // Other programs' controls are theirs to show and hide.
  std::optional<Target> t = AccessibilityTree::isHandle(hwnd) ? std::nullopt : resolve(hwnd);
  if (!t || t->desktop || t->titleBar) {
    pm::setLastError(PMERR_INVALID_HWND);
    return false;
  }
  xcb_void_cookie_t ck = show ? xcb_map_window_checked(conn_->raw(), t->xid)
                              : xcb_unmap_window_checked(conn_->raw(), t->xid);
  if (xcb_generic_error_t* err = xcb_request_check(conn_->raw(), ck)) {
    std::free(err);
    forget(t->xid);
    pm::setLastError(PMERR_INVALID_HWND);
    return false;
  }
  facts_.erase(hwnd);
  return true;
}

int32_t X11Backend::queryWindowText(HWND hwnd, int32_t length, char* buffer) {
  if (isOwn(hwnd)) {
    if (length <= 0 || buffer == nullptr) return 0;
    return static_cast<int32_t>(copyOut(nodeText(hwnd), buffer, static_cast<uint32_t>(length)));
  }

  std::lock_guard lock(mu_);
  const bool accessible = AccessibilityTree::isHandle(hwnd);
  std::optional<Target> t = accessible ? Target{} : resolve(hwnd);
  if (!t) return 0;
  std::string text;
  if (accessible) {
    std::optional<std::string> s = accessibility().text(hwnd);
    if (!s) return 0;
    text = std::move(*s);
  } else if (!t->desktop && !t->titleBar) {
    if (const Facts* f = factsOf(hwnd)) {
      text = f->text;
    } else if (std::optional<Facts> live = readFacts(t->xid, false)) {
      text = live->text;
    } else {
      pm::setLastError(PMERR_INVALID_HWND);
      return 0;
    }
  }
  return pm::copyCut(text, buffer, length);
}

bool X11Backend::setWindowText(HWND hwnd, const char* text) {
  if (isOwn(hwnd)) return setOwnText(hwnd, text);

  std::lock_guard lock(mu_);
  std::optional<Target> t = AccessibilityTree::isHandle(hwnd) ? std::nullopt : resolve(hwnd);
  if (!t || t->desktop || t->titleBar) {
    pm::setLastError(PMERR_INVALID_HWND);
    return false;
  }
  const std::string s = text == nullptr ? "" : text;
  const auto n = static_cast<uint32_t>(s.size());
  xcb_change_property(conn_->raw(), XCB_PROP_MODE_REPLACE, t->xid, conn_->atoms()._NET_WM_NAME,
                      conn_->atoms().UTF8_STRING, 8, n, s.data());
  xcb_void_cookie_t ck =
      xcb_change_property_checked(conn_->raw(), XCB_PROP_MODE_REPLACE, t->xid, XCB_ATOM_WM_NAME,
                                  conn_->atoms().UTF8_STRING, 8, n, s.data());
  if (xcb_generic_error_t* err = xcb_request_check(conn_->raw(), ck)) {
    std::free(err);
    forget(t->xid);
    pm::setLastError(PMERR_INVALID_HWND);
    return false;
  }
  facts_.erase(hwnd);
  return true;
}

HWND X11Backend::windowFromId(HWND parent, uint32_t id) {
  if (isOwn(parent)) return ownWindowFromId(parent, id);

  std::lock_guard lock(mu_);
  auto accessibleWithId = [&](const std::vector<HWND>& kids) -> HWND {
    for (HWND h : kids) {
      if (accessibility().windowId(h) == id) return h;
    }
    return 0;
  };
  if (AccessibilityTree::isHandle(parent)) {
    std::optional<std::vector<HWND>> kids = accessibility().children(parent);
    return kids ? accessibleWithId(*kids) : 0;
  }
  std::optional<Target> t = resolve(parent);
  if (!t) return 0;
  if (t->titleBar) return 0;
  if (id == FID_TITLEBAR && !t->desktop) {
    // A frame of ours names its title in a property; its title bar is drawn
    // by the window manager, so the handle stands for the frame's title.
    return titleAtomName(t->xid) ? handleOf(t->xid, true) : 0;
  }
  std::vector<HWND> kids;
  for (xcb_window_t w : t->desktop ? topLevels() : childrenOf(t->xid)) {
    if (HWND h = handleOf(w)) kids.push_back(h);
  }
  std::vector<std::pair<HWND, uint16_t>> ids;
  prefetch(kids, false);
  for (HWND h : kids) {
    auto it = facts_.find(h);
    if (it == facts_.end()) continue;
    ids.emplace_back(h, it->second.first.id);
    if (--it->second.second <= 0) facts_.erase(it);
  }
  for (auto [h, wid] : ids) {
    if (wid == id) return h;
  }
  return t->desktop ? 0 : accessibleWithId(accessibleChildren(t->xid));
}

uint16_t X11Backend::queryWindowUShort(HWND hwnd, int32_t index) {
  if (isOwn(hwnd)) return index == QWS_ID ? nodeId(hwnd) : queryOwnUShort(hwnd, index);

  std::lock_guard lock(mu_);
  const bool accessible = AccessibilityTree::isHandle(hwnd);
  std::optional<Target> t = accessible ? Target{} : resolve(hwnd);
  if (!t) return 0;
  if (index != QWS_ID) {
    pm::setLastError(PMERR_PARAMETER_OUT_OF_RANGE);
    return 0;
  }
  if (accessible) return accessibility().windowId(hwnd).value_or(0);
  if (t->desktop) return 0;
  if (t->titleBar) return static_cast<uint16_t>(FID_TITLEBAR);
  if (const Facts* f = factsOf(hwnd)) return f->id;
  std::optional<Facts> f = readFacts(t->xid, false);
  if (!f) {
    pm::setLastError(PMERR_INVALID_HWND);
    return 0;
  }
  return f->id;
}

HWND X11Backend::queryWindow(HWND hwnd, int32_t relation) {
  if (isOwn(hwnd)) return ownQueryWindow(hwnd, relation);

  std::lock_guard lock(mu_);
  if (AccessibilityTree::isHandle(hwnd)) {
    if (relation == QW_OWNER) return 0;
    bool parentIsTop = false;
    HWND h = accessibility().related(hwnd, relation, &parentIsTop);
    if (!parentIsTop) return h;
    std::optional<xcb_window_t> top = accessibility().topLevelOf(hwnd);
    return top ? handleOf(*top) : 0;
  }
  std::optional<Target> t = resolve(hwnd);
  if (!t) return 0;
  auto first = [&](const std::vector<xcb_window_t>& v, bool last) -> HWND {
    if (v.empty()) return 0;
    return handleOf(last ? v.back() : v.front());
  };
  auto children = [&]() -> std::vector<xcb_window_t> {
    if (t->titleBar) return {};
    return t->desktop ? topLevels() : childrenOf(t->xid);
  };
  auto siblings = [&](int step) -> HWND {
    if (t->desktop || t->titleBar) return 0;
    std::optional<Ancestry> a = ancestry(t->xid);
    if (!a) return 0;
    const std::vector<xcb_window_t> s = a->topLevel ? topLevels() : childrenOf(a->parent);
    auto it = std::find(s.begin(), s.end(), t->xid);
    if (it == s.end()) return 0;
    ptrdiff_t i = (it - s.begin()) + step;
    return i >= 0 && i < static_cast<ptrdiff_t>(s.size()) ? handleOf(s[static_cast<size_t>(i)]) : 0;
  };
  switch (relation) {
    case QW_TOP:
      if (HWND h = first(children(), false)) return h;
      if (t->desktop || t->titleBar) return 0;
      if (std::vector<HWND> a = accessibleChildren(t->xid); !a.empty()) return a.front();
      return 0;
    case QW_BOTTOM:
      if (!t->desktop && !t->titleBar) {
        if (std::vector<HWND> a = accessibleChildren(t->xid); !a.empty()) return a.back();
      }
      return first(children(), true);
    case QW_NEXT:
      return siblings(1);
    case QW_PREV:
      return siblings(-1);
    case QW_OWNER:
      return 0;  // other programs' windows have no PM owner
    case QW_PARENT: {
      if (t->desktop) return 0;
      if (t->titleBar) return handleOf(t->xid);
      std::optional<Ancestry> a = ancestry(t->xid);
      if (!a) {
        forget(t->xid);
        pm::setLastError(PMERR_INVALID_HWND);
        return 0;
      }
      return a->topLevel ? HWND_DESKTOP : handleOf(a->parent);
    }
    default:
      pm::setLastError(PMERR_PARAMETER_OUT_OF_RANGE);
      return 0;
  }
}

bool X11Backend::isWindow(HAB, HWND hwnd) {
  if (isOwn(hwnd)) return true;

  std::lock_guard lock(mu_);
  if (AccessibilityTree::isHandle(hwnd)) return accessibility().valid(hwnd);
  std::optional<Target> t = resolve(hwnd);
  if (!t) return false;
  if (t->desktop) return true;
  auto a = makeReply(xcb_get_window_attributes_reply(
      conn_->raw(), xcb_get_window_attributes(conn_->raw(), t->xid), nullptr));
  if (!a) forget(t->xid);
  return a != nullptr;
}

std::optional<X11Backend::Placement> X11Backend::placement(const Target& t) {
  if (t.desktop) return Placement{0, 0, conn_->width(), conn_->height()};
  xcb_connection_t* c = conn_->raw();
  auto geometry = xcb_get_geometry(c, t.xid);
  auto translated = xcb_translate_coordinates(c, t.xid, conn_->root(), 0, 0);
  auto g = makeReply(xcb_get_geometry_reply(c, geometry, nullptr));
  auto tr = makeReply(xcb_translate_coordinates_reply(c, translated, nullptr));
  if (!g || !tr) {
    forget(t.xid);
    pm::setLastError(PMERR_INVALID_HWND);
    return std::nullopt;
  }
  // The lower left corner: the row below the window's last one, counted from
  // the bottom of the screen.
  const int32_t bottom = conn_->height() - (int32_t{tr->dst_y} + g->height);
  return Placement{tr->dst_x, bottom, g->width, g->height};
}

std::optional<X11Backend::Placement> X11Backend::placementOf(HWND hwnd) {
  if (AccessibilityTree::isHandle(hwnd)) {
    std::optional<AccessibilityTree::Extents> e = accessibility().extents(hwnd);
    if (!e) return std::nullopt;
    return Placement{e->x, e->y, e->width, e->height};
  }
  std::optional<Target> t = resolve(hwnd);
  if (!t) return std::nullopt;
  return placement(*t);
}

bool X11Backend::queryWindowRect(HWND hwnd, RECTL* rect) {
  if (isOwn(hwnd)) {
    int32_t x = 0, y = 0, cx = 0, cy = 0;
    if (rect == nullptr || !nodeRect(hwnd, &x, &y, &cx, &cy)) {
      pm::setLastError(PMERR_PARAMETER_OUT_OF_RANGE);
      return false;
    }
    *rect = RECTL{0, 0, cx, cy};
    return true;
  }

  std::lock_guard lock(mu_);
  if (rect == nullptr) {
    pm::setLastError(PMERR_PARAMETER_OUT_OF_RANGE);
    return false;
  }
  std::optional<Placement> p = placementOf(hwnd);
  if (!p) return false;
  *rect = RECTL{0, 0, p->width, p->height};
  return true;
}

bool X11Backend::mapWindowPoints(HWND from, HWND to, POINTL* points, int32_t count) {
  // Between own windows and the desktop the model answers, without a round
  // trip to a server that may not have placed them yet.
  if ((isOwn(from) || isOwn(to)) && (isOwn(from) || from == HWND_DESKTOP) &&
      (isOwn(to) || to == HWND_DESKTOP)) {
    return ownMapPoints(from, to, points, count);
  }

  std::lock_guard lock(mu_);
  if (count < 0 || (count > 0 && points == nullptr)) {
    pm::setLastError(PMERR_PARAMETER_OUT_OF_RANGE);
    return false;
  }
  std::optional<Placement> pa = placementOf(from);
  if (!pa) return false;
  std::optional<Placement> pb = placementOf(to);
  if (!pa || !pb) return false;
  for (int32_t i = 0; i < count; ++i) {
    points[i].x = pm::saturate(int64_t{points[i].x} + pa->x - pb->x);
    points[i].y = pm::saturate(int64_t{points[i].y} + pa->y - pb->y);
  }
  return true;
}

int32_t X11Backend::queryClassName(HWND hwnd, int32_t length, char* buffer) {
  if (isOwn(hwnd)) return WindowCore::queryClassName(hwnd, length, buffer);

  std::lock_guard lock(mu_);
  std::string name;
  if (AccessibilityTree::isHandle(hwnd)) {
    std::optional<std::string> role = accessibility().roleName(hwnd);
    if (!role) return 0;
    name = std::move(*role);
  } else {
    std::optional<Target> t = resolve(hwnd);
    if (!t) return 0;
    if (!t->desktop && !t->titleBar) {
      // WM_CLASS holds the instance name, then the class name, each ended by
      // a zero byte.
      auto p = makeReply(xcb_get_property_reply(
          conn_->raw(), getProperty(conn_->raw(), t->xid, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 64),
          nullptr));
      if (!p) {
        forget(t->xid);
        pm::setLastError(PMERR_INVALID_HWND);
        return 0;
      }
      if (p->format == 8) {
        const std::string v(static_cast<const char*>(xcb_get_property_value(p.get())),
                            static_cast<size_t>(xcb_get_property_value_length(p.get())));
        const size_t end = v.find('\0');
        if (end != std::string::npos) {
          name = latin1ToUtf8(v.data() + end + 1, std::strlen(v.c_str() + end + 1));
        }
      }
    }
  }
  return pm::copyCut(name, buffer, length);
}

}  // namespace os2::x11
