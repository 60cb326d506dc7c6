#include "platform/atspi/accessibility_snapshot.h"

#include <atspi/atspi-constants.h>

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <utility>

namespace os2::atspi {

static_assert(ATSPI_STATE_DEFUNCT == kStateDefunct);
static_assert(ATSPI_STATE_SELECTED == kStateSelected);
static_assert(ATSPI_STATE_SHOWING == kStateShowing);
static_assert(ATSPI_STATE_VISIBLE == kStateVisible);

namespace {

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kComponentInterface = "org.a11y.atspi.Component";
// Decorations and focus rings may reach a pixel or two past their parent.
constexpr int kSlack = 2;

// Waits for `b` and notes whether every call got an answer of its type
// (checked by the caller through reply()).
void await(Batch& b, Waiting* w) { b.wait(w->deadline); }

// The reply of call `i`, or null; a missing or mistyped reply makes the
// application not answering.
DBusMessage* replyOf(Batch& b, size_t i, const char* signature, Waiting* w) {
  Outcome o;
  DBusMessage* m = b.reply(i, signature, &o);
  if (o == Outcome::kNoAnswer) w->answered = false;
  return m;
}

// Whether the object shows, as the application tells it (see the header for
// GTK 4).
bool shows(const Snapshot& s, const Item& item) {
  return hasState(item.states, kStateShowing) ||
         (s.showingOnFramesOnly && hasState(item.states, kStateVisible));
}

bool readInterfaces(DBusMessageIter* it, uint32_t* out) {
  if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_ARRAY) return false;
  DBusMessageIter a;
  dbus_message_iter_recurse(it, &a);
  uint32_t bits = kInterfacesKnown;
  std::string name;
  while (readString(&a, &name)) bits |= interfaceBit(name);
  dbus_message_iter_next(it);
  *out = bits;
  return true;
}

bool readInt(DBusMessageIter* it, int32_t* out) {
  if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_INT32) return false;
  dbus_int32_t v;
  dbus_message_iter_get_basic(it, &v);
  *out = v;
  dbus_message_iter_next(it);
  return true;
}

// One entry of GetItems: ((so)(so)(so)iiassusau).
bool readCacheItem(DBusMessageIter* entry, std::string* path, Item* item, int32_t* index) {
  DBusMessageIter s;
  dbus_message_iter_recurse(entry, &s);
  ObjectRef self, app, parent;
  int32_t count = 0;
  uint32_t role = 0;
  std::string description;
  if (!readRef(&s, &self) || !readRef(&s, &app) || !readRef(&s, &parent) || !readInt(&s, index) ||
      !readInt(&s, &count) || !readInterfaces(&s, &item->interfaces) ||
      !readString(&s, &item->name) || dbus_message_iter_get_arg_type(&s) != DBUS_TYPE_UINT32) {
    return false;
  }
  dbus_message_iter_get_basic(&s, &role);
  dbus_message_iter_next(&s);
  if (!readString(&s, &description) || !readStates(&s, &item->states)) return false;
  *path = self.path;
  item->role = role;
  // A parent in another application (a plug) is no parent here.
  item->parent = parent.bus == self.bus ? parent.path : "";
  item->children.resize(static_cast<size_t>(std::clamp(count, 0, kMaxChildren)));
  return true;
}

// The cache's objects, or nullopt (with `refused` when it offers none).
std::optional<Snapshot> fromCache(DBusConnection* c, const std::string& bus, Waiting* w,
                                  bool* refused) {
  Batch b(c);
  b.send(methodCall({bus, "/org/a11y/atspi/cache"}, "org.a11y.atspi.Cache", "GetItems"));
  await(b, w);
  Outcome o;
  DBusMessage* m = b.reply(0, "a((so)(so)(so)iiassusau)", &o);
  if (m == nullptr) {
    *refused = o == Outcome::kRefused;
    if (o == Outcome::kNoAnswer) w->answered = false;
    return std::nullopt;
  }
  Snapshot s;
  DBusMessageIter it, a;
  dbus_message_iter_init(m, &it);
  dbus_message_iter_recurse(&it, &a);
  struct Placed {
    std::string path, parent;
    int32_t index;
  };
  std::vector<Placed> placed;
  while (dbus_message_iter_get_arg_type(&a) == DBUS_TYPE_STRUCT) {
    std::string path;
    Item item;
    int32_t index = -1;
    if (readCacheItem(&a, &path, &item, &index)) {
      placed.push_back({path, item.parent, index});
      s.items.emplace(std::move(path), std::move(item));
    }
    dbus_message_iter_next(&a);
  }
  // The root is not in the cache of every toolkit.
  s.items.try_emplace(kRootPath);
  // Children by their index in the parent; a child the cache lacks (below
  // an object that manages its descendants, or one GTK 4 has not put on the
  // bus yet) leaves its parent to be asked.
  std::vector<const Placed*> unplaced;
  for (const Placed& p : placed) {
    auto parent = s.items.find(p.parent);
    if (parent == s.items.end() || p.path == p.parent) continue;
    auto& kids = parent->second.children;
    if (p.index >= 0 && static_cast<size_t>(p.index) < kids.size() && kids[p.index].empty()) {
      kids[p.index] = p.path;
    } else {
      unplaced.push_back(&p);
    }
  }
  // A child whose parent counts fewer children than it has (GTK 4's
  // application root counts none) comes after the ones placed, by index.
  std::stable_sort(unplaced.begin(), unplaced.end(),
                   [](const Placed* a, const Placed* b) { return a->index < b->index; });
  for (const Placed* p : unplaced) {
    auto& kids = s.items[p->parent].children;
    if (kids.size() < kMaxChildren && std::find(kids.begin(), kids.end(), p->path) == kids.end()) {
      kids.push_back(p->path);
    }
  }
  s.complete = true;
  for (auto& [path, item] : s.items) {
    const size_t before = item.children.size();
    std::erase(item.children, std::string());
    item.childrenKnown = item.children.size() == before;
    if (!item.childrenKnown) s.complete = false;
  }
  return s;
}

// Shown objects below shown ancestors, from the root, in pre-order; each once.
std::vector<std::string> shownObjects(const Snapshot& s) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen{kRootPath};
  std::vector<std::pair<std::string, int>> stack{{kRootPath, 0}};
  while (!stack.empty()) {
    auto [path, depth] = std::move(stack.back());
    stack.pop_back();
    auto it = s.items.find(path);
    if (it == s.items.end()) continue;
    if (path != kRootPath) out.push_back(path);
    if (depth >= kMaxDepth) continue;
    const auto& kids = it->second.children;
    for (auto k = kids.rbegin(); k != kids.rend(); ++k) {
      auto kid = s.items.find(*k);
      if (kid == s.items.end() || !shows(s, kid->second)) continue;
      if (seen.insert(*k).second) stack.emplace_back(*k, depth + 1);
    }
  }
  return out;
}

// Objects whose place can hide what lies below them.
bool scrollsOrPopsUp(uint32_t role) {
  return role == ATSPI_ROLE_SCROLL_PANE || role == ATSPI_ROLE_VIEWPORT ||
         role == ATSPI_ROLE_COMBO_BOX || role == ATSPI_ROLE_MENU;
}

// Asks the places of `paths` in one batch.
bool askPlaces(DBusConnection* c, const std::string& bus, Snapshot* s,
               const std::vector<std::string>& paths, Waiting* w);

// Whether visibility needs the place of `path` (see the header): a frame, an
// object at or below a scroll pane, viewport, combo box or menu, and in
// GTK 4 any.
bool placeWanted(const Snapshot& s, const std::string& path) {
  if (path == kRootPath) return false;
  if (s.showingOnFramesOnly) return true;
  auto it = s.items.find(path);
  if (it == s.items.end()) return false;
  if (it->second.parent == kRootPath) return true;
  std::string p = path;
  for (int depth = 0; depth < kMaxDepth && !p.empty(); ++depth) {
    auto up = s.items.find(p);
    if (up == s.items.end()) return false;
    if (scrollsOrPopsUp(up->second.role)) return true;
    p = up->second.parent;
  }
  return false;
}

// The places visibility needs (see the header), in one batch.
bool fetchPlaces(DBusConnection* c, const std::string& bus, Snapshot* s, Waiting* w) {
  std::vector<std::string> wanted;
  {
    std::unordered_set<std::string> seen{kRootPath};
    std::vector<std::pair<std::string, bool>> stack{{kRootPath, false}};
    while (!stack.empty()) {
      auto [path, below] = std::move(stack.back());
      stack.pop_back();
      auto it = s->items.find(path);
      if (it == s->items.end()) continue;
      const bool clipping = below || scrollsOrPopsUp(it->second.role);
      // The frames' places are their windows': what their controls lie in.
      // In GTK 4 every place tells whether the object shows at all.
      if (path != kRootPath &&
          (clipping || it->second.parent == kRootPath || s->showingOnFramesOnly)) {
        wanted.push_back(path);
      }
      if (wanted.size() >= kMaxChildren) break;
      for (const std::string& k : it->second.children) {
        auto kid = s->items.find(k);
        if (kid == s->items.end() || !shows(*s, kid->second)) continue;
        if (seen.insert(k).second) stack.emplace_back(k, clipping);
      }
    }
  }
  return askPlaces(c, bus, s, wanted, w);
}

bool askPlaces(DBusConnection* c, const std::string& bus, Snapshot* s,
               const std::vector<std::string>& paths, Waiting* w) {
  Batch b(c);
  std::vector<std::pair<Item*, size_t>> asked;
  for (const std::string& path : paths) {
    Item& item = s->items[path];
    item.extentsAsked = true;
    if ((item.interfaces & kInterfacesKnown) != 0 && (item.interfaces & kComponent) == 0) continue;
    Message m = methodCall({bus, path}, kComponentInterface, "GetExtents");
    const dbus_uint32_t screen = ATSPI_COORD_TYPE_SCREEN;
    if (m) dbus_message_append_args(m.get(), DBUS_TYPE_UINT32, &screen, DBUS_TYPE_INVALID);
    asked.emplace_back(&item, b.send(std::move(m)));
  }
  if (asked.empty()) return true;
  await(b, w);
  for (const auto& [item, i] : asked) {
    if (DBusMessage* m = replyOf(b, i, "(iiii)", w)) {
      DBusMessageIter it, r;
      dbus_message_iter_init(m, &it);
      dbus_message_iter_recurse(&it, &r);
      ScreenRect x{};
      if (readInt(&r, &x.x) && readInt(&r, &x.y) && readInt(&r, &x.width) &&
          readInt(&r, &x.height)) {
        item->extents = x;
      }
    }
  }
  return w->answered;
}

struct Clip {
  int64_t x0, y0, x1, y1;
};

// Objects whose children lie elsewhere on the screen: a page tab's page lies
// below the tab, a combo box's or menu's items in a list that pops up.
bool clipsChildren(uint32_t role) {
  switch (role) {
    case ATSPI_ROLE_PAGE_TAB:
    case ATSPI_ROLE_COMBO_BOX:
    case ATSPI_ROLE_MENU:
    case ATSPI_ROLE_MENU_BAR:
    case ATSPI_ROLE_MENU_ITEM:
      return false;
    default:
      return true;
  }
}

// Whether the centre of `r` lies in `clip` (with slack), or for an object
// with children, whether it overlaps it; narrows `clip` to the part the object covers when
// `narrow`.
bool placedWithin(const std::optional<ScreenRect>& r, bool leaf, bool narrow, Clip* clip) {
  if (!r || r->width <= 0 || r->height <= 0) return true;
  const int64_t x0 = r->x, y0 = r->y, x1 = x0 + r->width, y1 = y0 + r->height;
  if (leaf) {
    // Its centre, where the pointer goes and clicks land, must be in view.
    const int64_t cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    if (cx < clip->x0 - kSlack || cy < clip->y0 - kSlack || cx >= clip->x1 + kSlack ||
        cy >= clip->y1 + kSlack) {
      return false;
    }
  } else if (x1 <= clip->x0 || y1 <= clip->y0 || x0 >= clip->x1 || y0 >= clip->y1) {
    return false;
  }
  if (!narrow) return true;
  *clip = Clip{std::max(clip->x0, x0), std::max(clip->y0, y0), std::min(clip->x1, x1),
               std::min(clip->y1, y1)};
  return true;
}

// Which objects are visible, top-down from the root. The walk also makes
// the objects a tree: a child listed by an object it is not the first seen
// child of (itself, an ancestor, an object met before) is taken off that
// list, and below kMaxDepth nothing is listed.
void markVisible(Snapshot* s) {
  for (auto& [path, item] : s->items) item.visible = false;
  struct Step {
    std::string path;
    Clip clip;
    int depth;
    bool visible;
  };
  const Clip all{INT64_MIN / 4, INT64_MIN / 4, INT64_MAX / 4, INT64_MAX / 4};
  std::vector<Step> stack{{kRootPath, all, 0, true}};
  std::unordered_set<std::string> seen{kRootPath};
  while (!stack.empty()) {
    Step step = std::move(stack.back());
    stack.pop_back();
    auto it = s->items.find(step.path);
    if (it == s->items.end()) continue;
    std::vector<std::string>& kids = it->second.children;
    if (step.depth >= kMaxDepth) {
      kids.clear();
      continue;
    }
    std::erase_if(kids, [&](const std::string& k) { return !seen.insert(k).second; });
    for (auto k = kids.rbegin(); k != kids.rend(); ++k) {
      auto kid = s->items.find(*k);
      if (kid == s->items.end()) continue;
      Item& item = kid->second;
      Clip clip = step.clip;
      const bool leaf = item.childrenKnown && item.children.empty();
      // Shown by VISIBLE alone (GTK 4): with an area, or without a place.
      const bool sized = hasState(item.states, kStateShowing) || !item.extents ||
                         (item.extents->width > 0 && item.extents->height > 0);
      item.visible = step.visible && shows(*s, item) && sized &&
                     placedWithin(item.extents, leaf, clipsChildren(item.role), &clip);
      stack.push_back({*k, clip, step.depth + 1, item.visible});
    }
  }
}

// The children of `parents` (GetChildren), then the facts of every child
// not yet known; the new children, or nullopt when one did not answer.
bool addFacts(DBusConnection* c, const std::string& bus, Snapshot* s,
              const std::vector<std::string>& paths, Waiting* w) {
  Batch b(c);
  for (const std::string& path : paths) {
    const ObjectRef ref{bus, path};
    b.send(methodCall(ref, kAccessible, "GetState"));
    b.send(methodCall(ref, kAccessible, "GetRole"));
    b.send(propertyCall(ref, kAccessible, "Name"));
    b.send(methodCall(ref, kAccessible, "GetInterfaces"));
    b.send(propertyCall(ref, kAccessible, "Parent"));
  }
  await(b, w);
  for (size_t i = 0; i < paths.size(); ++i) {
    DBusMessage* state = replyOf(b, 5 * i, "au", w);
    if (state == nullptr) continue;  // gone (or not answering: noted)
    Item item;
    DBusMessageIter it, v;
    dbus_message_iter_init(state, &it);
    readStates(&it, &item.states);
    if (DBusMessage* m = replyOf(b, 5 * i + 1, "u", w)) {
      dbus_message_get_args(m, nullptr, DBUS_TYPE_UINT32, &item.role, DBUS_TYPE_INVALID);
    }
    if (DBusMessage* m = replyOf(b, 5 * i + 2, "v", w)) {
      dbus_message_iter_init(m, &it);
      if (enterVariant(&it, DBUS_TYPE_STRING, &v)) readString(&v, &item.name);
    }
    if (DBusMessage* m = replyOf(b, 5 * i + 3, "as", w)) {
      dbus_message_iter_init(m, &it);
      readInterfaces(&it, &item.interfaces);
    }
    if (DBusMessage* m = replyOf(b, 5 * i + 4, "v", w)) {
      dbus_message_iter_init(m, &it);
      ObjectRef parent;
      if (enterVariant(&it, DBUS_TYPE_STRUCT, &v) && readRef(&v, &parent) && parent.bus == bus) {
        item.parent = parent.path;
      }
    }
    auto [slot, added] = s->items.try_emplace(paths[i], std::move(item));
    if (!added) {
      // Known already as somebody's child: keep its children.
      std::vector<std::string> kids = std::move(slot->second.children);
      const bool known = slot->second.childrenKnown;
      slot->second = std::move(item);
      slot->second.children = std::move(kids);
      slot->second.childrenKnown = known;
    }
  }
  return w->answered;
}

// The children of each of `parents`, set in the snapshot; the ones not yet
// in it.
std::vector<std::string> addChildren(DBusConnection* c, const std::string& bus, Snapshot* s,
                                     const std::vector<std::string>& parents, Waiting* w) {
  Batch b(c);
  for (const std::string& p : parents) b.send(methodCall({bus, p}, kAccessible, "GetChildren"));
  await(b, w);
  std::vector<std::string> fresh;
  for (size_t i = 0; i < parents.size(); ++i) {
    Item& parent = s->items[parents[i]];
    DBusMessage* m = replyOf(b, i, "a(so)", w);
    if (m == nullptr) continue;
    std::vector<ObjectRef> kids;
    DBusMessageIter it;
    dbus_message_iter_init(m, &it);
    readRefs(&it, &kids);
    if (kids.size() > kMaxChildren) kids.resize(kMaxChildren);
    parent.children.clear();
    parent.childrenKnown = true;
    for (ObjectRef& k : kids) {
      if (k.bus != bus || k.path == parents[i]) continue;
      parent.children.push_back(k.path);
      if (s->items.find(k.path) == s->items.end()) {
        s->items[k.path].parent = parents[i];
        fresh.push_back(std::move(k.path));
      }
    }
  }
  std::sort(fresh.begin(), fresh.end());
  fresh.erase(std::unique(fresh.begin(), fresh.end()), fresh.end());
  return fresh;
}

}  // namespace

uint32_t interfaceBit(const std::string& name) {
  if (name == "org.a11y.atspi.Component") return kComponent;
  if (name == "org.a11y.atspi.Text") return kText;
  if (name == "org.a11y.atspi.EditableText") return kEditableText;
  if (name == "org.a11y.atspi.Selection") return kSelection;
  if (name == "org.a11y.atspi.Action") return kAction;
  return 0;
}

bool fetchIds(DBusConnection* c, const std::string& bus, Snapshot* s, const std::string& path,
              Waiting* w) {
  const std::vector<std::string> order = shownObjects(*s);
  auto from = std::find(order.begin(), order.end(), path);
  std::vector<std::string> wanted{path};
  for (auto it = from; it != order.end() && wanted.size() < s->idBatch; ++it) {
    if (*it != path && !s->items[*it].idAsked) wanted.push_back(*it);
  }
  s->idBatch = std::min<size_t>(s->idBatch * 2, kMaxChildren);
  Batch b(c);
  for (const std::string& p : wanted) b.send(propertyCall({bus, p}, kAccessible, "AccessibleId"));
  await(b, w);
  for (size_t i = 0; i < wanted.size(); ++i) {
    Item& item = s->items[wanted[i]];
    item.idAsked = true;
    if (DBusMessage* m = replyOf(b, i, "v", w)) {
      DBusMessageIter it, v;
      dbus_message_iter_init(m, &it);
      std::string id;
      if (enterVariant(&it, DBUS_TYPE_STRING, &v) && readString(&v, &id)) item.accessibleId = id;
    }
  }
  return w->answered;
}

bool addObjects(DBusConnection* c, const std::string& bus, Snapshot* s,
                const std::vector<std::string>& paths, Waiting* w) {
  if (paths.empty()) return true;
  if (!addFacts(c, bus, s, paths, w)) return false;
  // Their places where visibility needs them, as a snapshot's first walk
  // asks them.
  std::vector<std::string> placed;
  for (const std::string& p : paths) {
    auto it = s->items.find(p);
    if (it != s->items.end() && !it->second.extentsAsked && placeWanted(*s, p)) placed.push_back(p);
  }
  if (!placed.empty() && !askPlaces(c, bus, s, placed, w)) return false;
  markVisible(s);
  return true;
}

bool expandChildren(DBusConnection* c, const std::string& bus, Snapshot* s, const std::string& path,
                    Waiting* w) {
  const std::vector<std::string> fresh = addChildren(c, bus, s, {path}, w);
  if (!w->answered) return false;
  return addObjects(c, bus, s, fresh, w);
}

std::optional<Toolkit> askToolkit(DBusConnection* c, const std::string& bus, Waiting* w) {
  Batch b(c);
  const ObjectRef root{bus, kRootPath};
  b.send(propertyCall(root, "org.a11y.atspi.Application", "ToolkitName"));
  b.send(propertyCall(root, "org.a11y.atspi.Application", "Version"));
  await(b, w);
  Toolkit t;
  std::string* fields[] = {&t.name, &t.version};
  for (size_t i = 0; i < 2; ++i) {
    if (DBusMessage* m = replyOf(b, i, "v", w)) {
      DBusMessageIter it, v;
      dbus_message_iter_init(m, &it);
      if (enterVariant(&it, DBUS_TYPE_STRING, &v)) readString(&v, fields[i]);
    }
  }
  if (!w->answered) return std::nullopt;
  return t;
}

std::optional<Snapshot> takeSnapshot(DBusConnection* c, const std::string& bus,
                                     bool showingOnFramesOnly, Waiting* w) {
  bool refused = false;
  std::optional<Snapshot> s = fromCache(c, bus, w, &refused);
  if (!s && !refused) return std::nullopt;
  if (s) s->showingOnFramesOnly = showingOnFramesOnly;
  if (!s) {
    // No cache: level by level, the children of every object of a level
    // that shows (and of the root) in one batch, their facts in the next.
    s.emplace();
    s->showingOnFramesOnly = showingOnFramesOnly;
    s->items[kRootPath];
    std::vector<std::string> level{kRootPath};
    for (int depth = 0; depth < kMaxDepth && !level.empty(); ++depth) {
      std::vector<std::string> fresh = addChildren(c, bus, &*s, level, w);
      if (!w->answered || !addFacts(c, bus, &*s, fresh, w)) return std::nullopt;
      level.clear();
      for (std::string& p : fresh) {
        if (shows(*s, s->items[p])) level.push_back(std::move(p));
      }
    }
  }
  if (!fetchPlaces(c, bus, &*s, w)) return std::nullopt;
  markVisible(&*s);
  return s;
}

}  // namespace os2::atspi
