// The top-level windows of the X display: which of the root's children stand
// for a program's window, and the client inside each window manager's frame
// (see x11_backend.h for how they map to PM's desktop children).
//
// Every member here runs with the backend's mu_ held and asks the server on
// the backend's connection; requests are pipelined, so a walk costs a few
// round trips whatever the number of windows.
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "platform/x11/property_reading.h"
#include "platform/x11/x11_backend.h"

namespace os2::x11 {
namespace {

// How deep below a window manager's frame its client may sit.
constexpr int kFrameDepth = 4;

}  // namespace

// What the root's children are, as the first step of topLevels learns it.
struct X11Backend::Candidates {
  std::vector<xcb_window_t> windows;   // those that can be top-levels, from the top
  std::vector<bool> isClient;          // per window: it is a client, not a frame
  std::vector<bool> overrideRedirect;  // per window: a frame only by a client inside
  Reply<xcb_get_property_reply_t> listed{nullptr, &std::free};  // the manager's client list
};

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
  Candidates found = topLevelCandidates(known);
  std::vector<xcb_window_t> result = found.windows;
  clientsByList(found, result);
  clientsBySearch(found, result);
  // An override-redirect window that holds no client is a menu, a tooltip or
  // a panel, never a top-level.
  std::vector<xcb_window_t> tops;
  for (size_t i = 0; i < result.size(); ++i) {
    if (!found.overrideRedirect[i] || result[i] != found.windows[i]) tops.push_back(result[i]);
  }
  return tops;
}

X11Backend::Candidates X11Backend::topLevelCandidates(Known* known) {
  xcb_connection_t* c = conn_->raw();
  const std::vector<xcb_window_t> kids = childrenOf(conn_->root());

  // Which of root's children can be top-levels, which are clients already,
  // and whether a window manager reparents clients into frames at all
  // (every manager redirects the root's substructure; without one there are
  // no frames to look into).
  auto rootAttrs = xcb_get_window_attributes(c, conn_->root());
  auto stacking = getProperty(c, conn_->root(), conn_->atoms()._NET_CLIENT_LIST_STACKING,
                              XCB_ATOM_WINDOW, 0x10000);
  auto clientList =
      getProperty(c, conn_->root(), conn_->atoms()._NET_CLIENT_LIST, XCB_ATOM_WINDOW, 0x10000);
  std::vector<xcb_get_window_attributes_cookie_t> attrs;
  std::vector<xcb_list_properties_cookie_t> lists;
  for (xcb_window_t w : kids) {
    attrs.push_back(xcb_get_window_attributes(c, w));
    lists.push_back(xcb_list_properties(c, w));
  }
  auto root = makeReply(xcb_get_window_attributes_reply(c, rootAttrs, nullptr));
  // Managers that keep no stacking list (or an empty one) still list their
  // clients unordered; either serves, since the list only says where to look.
  auto listed = makeReply(xcb_get_property_reply(c, stacking, nullptr));
  auto unordered = makeReply(xcb_get_property_reply(c, clientList, nullptr));
  if (!listed || listed->format != 32 || xcb_get_property_value_length(listed.get()) == 0) {
    listed = std::move(unordered);
  }
  const bool manager =
      root != nullptr && (root->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT) != 0;
  std::vector<xcb_window_t> candidates;  // from the top
  std::vector<bool> isClient, overrideRedirect;
  for (size_t i = 0; i < kids.size(); ++i) {
    auto a = makeReply(xcb_get_window_attributes_reply(c, attrs[i], nullptr));
    auto l = makeReply(xcb_list_properties_reply(c, lists[i], nullptr));
    if (!a || !l || a->_class == XCB_WINDOW_CLASS_INPUT_ONLY) continue;
    const xcb_atom_t* atoms = xcb_list_properties_atoms(l.get());
    std::vector<xcb_atom_t> props(atoms, atoms + xcb_list_properties_atoms_length(l.get()));
    const bool hasState =
        std::find(props.begin(), props.end(), conn_->atoms().WM_STATE) != props.end();
    // Some managers (fluxbox, icewm) make their frames override-redirect, so
    // such a window counts when it is viewable under a manager, and only
    // through the client it carries or holds; without a manager it is never
    // a frame.
    if (a->override_redirect && (!manager || a->map_state != XCB_MAP_STATE_VIEWABLE)) continue;
    const bool client = !manager || hasState;
    candidates.push_back(kids[i]);
    isClient.push_back(client);
    overrideRedirect.push_back(a->override_redirect && !client);
    // A frame that is not viewable holds no visible client: it is left as it
    // is, and so is what it says about itself.
    if (!client && a->map_state != XCB_MAP_STATE_VIEWABLE) isClient.back() = true;
    if (known != nullptr && isClient.back()) {
      (*known)[kids[i]] = KnownWindow{a->map_state, std::move(props)};
    }
  }
  return Candidates{std::move(candidates), std::move(isClient), std::move(overrideRedirect),
                    std::move(listed)};
}

void X11Backend::clientsByList(Candidates& found, std::vector<xcb_window_t>& result) {
  xcb_connection_t* c = conn_->raw();
  const std::vector<xcb_window_t>& candidates = found.windows;
  std::vector<bool>& isClient = found.isClient;
  const Reply<xcb_get_property_reply_t>& listed = found.listed;
  // A frame stands for the client inside it. The manager's list of clients
  // says where most clients are: each one's chain of parents leads to its
  // frame. The list is only a hint (managers update it late): a client is
  // taken only when it carries WM_STATE and its chain ends in the frame, and
  // frames it does not explain are searched below.
  std::unordered_map<xcb_window_t, size_t> frameIndex;
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (!isClient[i]) frameIndex[candidates[i]] = i;
  }
  if (frameIndex.empty() || !listed || listed->format != 32) return;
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

void X11Backend::clientsBySearch(const Candidates& found, std::vector<xcb_window_t>& result) {
  xcb_connection_t* c = conn_->raw();
  const std::vector<xcb_window_t>& candidates = found.windows;
  const std::vector<bool>& isClient = found.isClient;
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

}  // namespace os2::x11
