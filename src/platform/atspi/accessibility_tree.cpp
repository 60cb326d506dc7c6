#include "platform/atspi/accessibility_tree.h"

#include <atspi/atspi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

#include "platform/atspi/accessibility_atspi.h"
#include "platform/atspi/accessibility_bus.h"
#include "platform/atspi/accessibility_roles.h"
#include "platform/atspi/frame_choice.h"
#include "platform/atspi/toolkit_quirks.h"
#include "platform/pm/backend.h"
#include "platform/pm/screen_coordinates.h"

namespace os2::atspi {
namespace {

using Clock = std::chrono::steady_clock;

// Bounds of the walks, so that an application that publishes nonsense
// cannot make one endless.
constexpr int kMaxApplications = 512;
constexpr int kMaxChildren = 4096;
std::recursive_mutex& busLock() { return AccessibilityBus::instance().lock(); }

}  // namespace

// --- References -----------------------------------------------------------------------

ObjectRef::~ObjectRef() {
  if (p_ != nullptr) {
    std::lock_guard lock(busLock());
    g_object_unref(p_);
  }
}

ObjectRef& ObjectRef::operator=(ObjectRef&& o) noexcept {
  if (this != &o) {
    ObjectRef previous(std::exchange(p_, std::exchange(o.p_, nullptr)));
  }
  return *this;
}

// --- The table of objects -------------------------------------------------------------------

AccessibilityTree::AccessibilityTree(WindowFacts& windows) : windows_(windows) {}

AccessibilityTree::~AccessibilityTree() {
  std::lock_guard lock(busLock());
  frames_.clear();
  nodes_.forEach([](uint32_t, Node& n) { n.object = ObjectRef(); });
}

bool AccessibilityTree::available() { return AccessibilityBus::instance().reachable(windows_); }

AccessibilityTree::Node* AccessibilityTree::lookup(HWND h) {
  Node* n = nodes_.find(h);
  if (n == nullptr) pm::setLastError(PMERR_INVALID_HWND);
  return n;
}

HWND AccessibilityTree::handleOf(void* object, TopLevel top) {
  ObjectRef ref(object);
  if (auto it = handleOfObject_.find(object); it != handleOfObject_.end()) {
    return it->second;  // `ref` was one reference too many
  }
  HWND h = nodes_.add(Node{std::move(ref), top});
  if (h != 0) handleOfObject_[object] = h;
  return h;
}

void AccessibilityTree::drop(HWND h) {
  if (Node* n = nodes_.find(h)) {
    handleOfObject_.erase(n->object.get());
    nodes_.remove(h);
  }
}

bool AccessibilityTree::appHung(void* app) {
  auto it = hungUntil_.find(app);
  if (it == hungUntil_.end()) return false;
  if (Clock::now() < it->second) return true;
  hungUntil_.erase(it);
  return false;
}

bool AccessibilityTree::hung(const Node& n) {
  if (!appHung(atspi(n.object.get())->parent.app)) return false;
  pm::setLastError(PMERR_INVALID_HWND);
  return true;
}

bool AccessibilityTree::timedOut(void* app, Clock::time_point started) {
  // A call that ran into the time-out: the application is not answering.
  if (Clock::now() - started <
      std::chrono::milliseconds(AccessibilityBus::kCallTimeoutMs * 9 / 10)) {
    return false;
  }
  hungUntil_[app] = Clock::now() + std::chrono::milliseconds(kHungPauseMs);
  return true;
}

bool AccessibilityTree::failed(HWND h, Clock::time_point started) {
  if (Node* n = nodes_.find(h)) {
    // Not answering is no proof of being gone; anything else is.
    if (!timedOut(atspi(n->object.get())->parent.app, started)) drop(h);
  }
  pm::setLastError(PMERR_INVALID_HWND);
  return false;
}

bool AccessibilityTree::valid(HWND h) { return showing(h).has_value(); }

void AccessibilityTree::forgetTopLevel(TopLevel top) {
  std::lock_guard lock(busLock());
  frames_.erase(top);
  reportedBare_.erase(top);
  relativeFrames_.erase(top);
  std::vector<HWND> gone;
  nodes_.forEach([&](uint32_t h, Node& n) {
    if (n.top == top) gone.push_back(h);
  });
  for (HWND h : gone) drop(h);
}

// --- Counterparts -------------------------------------------------------------------------

void* AccessibilityTree::frameFor(TopLevel top, std::string* why) {
  if (auto it = frames_.find(top); it != frames_.end()) {
    void* app = atspi(it->second.get())->parent.app;
    if (appHung(app)) return nullptr;
    const auto started = Clock::now();
    std::optional<uint64_t> s = statesOf(atspi(it->second.get()));
    if (s && !hasState(*s, ATSPI_STATE_DEFUNCT)) return it->second.get();
    if (!s && timedOut(app, started)) return nullptr;  // hung, not gone: no new search
    frames_.erase(it);
  }
  const std::optional<TopLevelFacts> facts = windows_.factsOf(top, why);
  if (!facts) return nullptr;
  const uint32_t pid = facts->pid;

  AccessibilityBus::instance().pump();
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (desktop == nullptr) return nullptr;
  ObjectRef desktopRef(desktop);
  CallError e;
  const int apps = std::min(atspi_accessible_get_child_count(desktop, e.out()), kMaxApplications);
  std::vector<FrameCandidate> candidates;
  std::vector<ObjectRef> objects;
  for (int i = 0; i < apps; ++i) {
    CallError ae;
    ObjectRef app(atspi_accessible_get_child_at_index(desktop, i, ae.out()));
    if (app.get() == nullptr || appHung(atspi(app.get())->parent.app)) continue;
    // A window whose owner is not known (pid 0) may be any application's.
    if (pid != 0 &&
        (atspi_accessible_get_process_id(atspi(app.get()), ae.out()) != pid || ae.e != nullptr)) {
      continue;
    }
    const int frames =
        std::min(atspi_accessible_get_child_count(atspi(app.get()), ae.out()), kMaxChildren);
    for (int j = 0; j < frames; ++j) {
      CallError fe;
      ObjectRef frame(atspi_accessible_get_child_at_index(atspi(app.get()), j, fe.out()));
      if (frame.get() == nullptr) continue;
      gchar* name = atspi_accessible_get_name(atspi(frame.get()), fe.out());
      FrameCandidate c{name != nullptr ? name : "", std::nullopt};
      g_free(name);
      if (AtspiComponent* comp = atspi_accessible_get_component_iface(atspi(frame.get()))) {
        const auto started = Clock::now();
        CallError xe;
        AtspiRect* r = atspi_component_get_extents(comp, ATSPI_COORD_TYPE_SCREEN, xe.out());
        g_object_unref(comp);
        if (r == nullptr && timedOut(atspi(app.get())->parent.app, started)) break;
        if (r != nullptr) c.extents = ScreenRect{r->x, r->y, r->width, r->height};
        g_free(r);
      }
      candidates.push_back(std::move(c));
      objects.push_back(std::move(frame));
    }
  }
  const std::optional<FrameChoice> chosen = chooseFrame(candidates, *facts);
  if (!chosen) {
    *why = pid != 0 ? "no accessible frame of its process " + std::to_string(pid) +
                          (facts->windowRelative ? " is named as its title" : " lies where it does")
                    : "no accessible frame is named as its title";
    return nullptr;
  }
  if (!chosen->windowRelative) {
    relativeFrames_.erase(top);
  } else if (relativeFrames_.insert(top).second) {
    AccessibilityBus::say("the accessible frame of " + windows_.nameOf(top) +
                          " reports its extents relative to the window: found by its title \"" +
                          facts->title + "\", its controls placed with the window's origin");
  }
  void* frame = objects[chosen->index].get();
  frames_[top] = std::move(objects[chosen->index]);
  return frame;
}

// --- The objects' children ------------------------------------------------------------------

std::optional<std::vector<void*>> AccessibilityTree::childObjects(void* object) {
  CallError e;
  const int n = atspi_accessible_get_child_count(atspi(object), e.out());
  if (e.e != nullptr) return std::nullopt;
  std::vector<void*> kids;
  for (int i = 0; i < std::min(n, kMaxChildren); ++i) {
    CallError ce;
    if (AtspiAccessible* k = atspi_accessible_get_child_at_index(atspi(object), i, ce.out())) {
      kids.push_back(k);
    }
  }
  return kids;
}

std::vector<HWND> AccessibilityTree::childrenOfTopLevel(TopLevel top) {
  if (!available()) return {};
  std::lock_guard lock(busLock());
  std::string why;
  void* frame = frameFor(top, &why);
  if (frame == nullptr) {
    if (!why.empty() && reportedBare_.insert(top).second) {
      AccessibilityBus::say("no accessible counterpart of " + windows_.nameOf(top) + " (" + why +
                            "): its controls are not seen");
    }
    return {};
  }
  std::optional<std::vector<void*>> kids = childObjects(frame);
  if (!kids) {
    frames_.erase(top);
    return {};
  }
  std::vector<HWND> out;
  for (void* k : *kids) {
    if (HWND h = handleOf(k, top)) out.push_back(h);
  }
  return out;
}

std::optional<std::vector<HWND>> AccessibilityTree::children(HWND h) {
  std::lock_guard lock(busLock());
  Node* n = lookup(h);
  if (n == nullptr || hung(*n)) return std::nullopt;
  const auto started = Clock::now();
  std::optional<std::vector<void*>> kids = childObjects(n->object.get());
  if (!kids) {
    failed(h, started);
    return std::nullopt;
  }
  const TopLevel top = n->top;
  std::vector<HWND> out;
  for (void* k : *kids) {
    if (HWND kh = handleOf(k, top)) out.push_back(kh);
  }
  return out;
}

// --- Questions about one object --------------------------------------------------------------

std::optional<bool> AccessibilityTree::showing(HWND h) {
  std::lock_guard lock(busLock());
  AccessibilityBus::instance().pump();
  Node* n = lookup(h);
  if (n == nullptr || hung(*n)) return std::nullopt;
  const auto started = Clock::now();
  std::optional<uint64_t> s = statesOf(atspi(n->object.get()));
  if (!s || hasState(*s, ATSPI_STATE_DEFUNCT)) {
    failed(h, s ? Clock::now() : started);  // defunct: gone
    return std::nullopt;
  }
  if (hasState(*s, ATSPI_STATE_SHOWING)) return true;
  // GTK 4 sets SHOWING on its frames only; below them a control that is
  // VISIBLE and has an area is taken as on the screen (a page never shown
  // yet reports an empty one, a grouping without a place none). A page that
  // was on top and no longer is keeps its size: GTK 4.8 does not tell it.
  void* object = n->object.get();
  if (!hasState(*s, ATSPI_STATE_VISIBLE) || !showingUnreported(object)) return false;
  // Its size, whether or not the window's origin is known.
  AtspiComponent* comp = atspi_accessible_get_component_iface(atspi(object));
  if (comp == nullptr) return true;
  CallError e;
  AtspiRect* r = atspi_component_get_extents(comp, ATSPI_COORD_TYPE_SCREEN, e.out());
  g_object_unref(comp);
  const bool area = r != nullptr && r->width > 0 && r->height > 0;
  g_free(r);
  if (e.e != nullptr) {
    failed(h, started);
    return std::nullopt;
  }
  return area;
}

bool AccessibilityTree::showingUnreported(void* object) {
  // By the application's name on the bus, which is never given to another.
  const AtspiApplication* app = atspi(object)->parent.app;
  if (app == nullptr || app->bus_name == nullptr) return false;
  const std::string bus = app->bus_name;
  if (auto it = showingUnreported_.find(bus); it != showingUnreported_.end()) return it->second;
  // The application's root object answers for its toolkit.
  CallError ae, e, ve;
  ObjectRef root(atspi_accessible_get_application(atspi(object), ae.out()));
  if (root.get() == nullptr) return false;
  gchar* name = atspi_accessible_get_toolkit_name(atspi(root.get()), e.out());
  gchar* version = atspi_accessible_get_toolkit_version(atspi(root.get()), ve.out());
  const bool unreported =
      gtk4Toolkit(name != nullptr ? name : "", version != nullptr ? version : "");
  g_free(name);
  g_free(version);
  if (e.e == nullptr && ve.e == nullptr) showingUnreported_[bus] = unreported;
  return unreported;
}

std::optional<uint16_t> AccessibilityTree::windowId(HWND h) {
  std::lock_guard lock(busLock());
  Node* n = lookup(h);
  if (n == nullptr || hung(*n)) return std::nullopt;
  const auto started = Clock::now();
  CallError e;
  const AtspiRole role = atspi_accessible_get_role(atspi(n->object.get()), e.out());
  if (e.e != nullptr) {
    failed(h, started);
    return std::nullopt;
  }
  CallError ie;
  gchar* id = atspi_accessible_get_accessible_id(atspi(n->object.get()), ie.out());
  const uint16_t v = accessibleWindowId(id != nullptr ? id : "", static_cast<uint32_t>(role));
  g_free(id);
  return v;
}

std::optional<std::string> AccessibilityTree::text(HWND h) {
  std::lock_guard lock(busLock());
  Node* n = lookup(h);
  if (n == nullptr || hung(*n)) return std::nullopt;
  AtspiAccessible* o = atspi(n->object.get());
  const auto started = Clock::now();
  // An entry field's text is what it holds, as PM's entry fields answer.
  if (AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(o)) {
    g_object_unref(editable);
    if (AtspiText* t = atspi_accessible_get_text_iface(o)) {
      CallError e;
      const int count = atspi_text_get_character_count(t, e.out());
      gchar* s = e.e == nullptr ? atspi_text_get_text(t, 0, count, e.out()) : nullptr;
      g_object_unref(t);
      if (s != nullptr) {
        std::string v(s);
        g_free(s);
        return v;
      }
    }
  }
  CallError e;
  gchar* name = atspi_accessible_get_name(o, e.out());
  if (e.e != nullptr) {
    g_free(name);
    failed(h, started);
    return std::nullopt;
  }
  std::string v = name != nullptr ? name : "";
  g_free(name);
  return v;
}

std::optional<std::string> AccessibilityTree::roleName(HWND h) {
  std::lock_guard lock(busLock());
  Node* n = lookup(h);
  if (n == nullptr || hung(*n)) return std::nullopt;
  const auto started = Clock::now();
  CallError e;
  gchar* name = atspi_accessible_get_role_name(atspi(n->object.get()), e.out());
  if (e.e != nullptr || name == nullptr) {
    g_free(name);
    failed(h, started);
    return std::nullopt;
  }
  std::string v(name);
  g_free(name);
  return v;
}

std::optional<TopLevel> AccessibilityTree::topLevelOf(HWND h) {
  std::lock_guard lock(busLock());
  Node* n = lookup(h);
  if (n == nullptr) return std::nullopt;
  return n->top;
}

std::optional<AccessibilityTree::Extents> AccessibilityTree::extents(HWND h) {
  return extentsOf(h, true);
}

std::optional<AccessibilityTree::Extents> AccessibilityTree::size(HWND h) {
  std::optional<Extents> x = extentsOf(h, false);
  if (x) x->x = x->y = 0;
  return x;
}

std::optional<AccessibilityTree::Extents> AccessibilityTree::extentsOf(HWND h, bool placed) {
  std::lock_guard lock(busLock());
  Node* n = lookup(h);
  if (n == nullptr || hung(*n)) return std::nullopt;
  // Where the frame counts from its window, so do its controls: they are
  // placed with the window's origin, which the window system must know.
  int32_t originX = 0, originY = 0;
  if (placed && relativeFrames_.count(n->top) != 0) {
    std::string why;
    const std::optional<TopLevelFacts> facts = windows_.factsOf(n->top, &why);
    if (!facts || !facts->placed) {
      pm::setLastError(PMERR_INVALID_HWND);
      return std::nullopt;
    }
    originX = facts->rect.x;
    originY = facts->rect.y;
  }
  const auto started = Clock::now();
  AtspiComponent* comp = atspi_accessible_get_component_iface(atspi(n->object.get()));
  if (comp == nullptr) {
    // Objects without a place on the screen (rare) sit at the origin.
    return Extents{0, 0, 0, 0};
  }
  CallError e;
  AtspiRect* r = atspi_component_get_extents(comp, ATSPI_COORD_TYPE_SCREEN, e.out());
  g_object_unref(comp);
  if (r == nullptr || e.e != nullptr) {
    g_free(r);
    failed(h, started);
    return std::nullopt;
  }
  // The lower left corner: the row below the object's last one, counted from
  // the bottom of the screen.
  // Objects that are not shown report INT32_MIN as their place.
  const int64_t top = int64_t{r->y} + originY;
  const Extents x{pm::saturate(int64_t{r->x} + originX),
                  pm::saturate(int64_t{windows_.screenHeight()} - (top + r->height)),
                  std::max(r->width, 0), std::max(r->height, 0)};
  g_free(r);
  return x;
}

bool AccessibilityTree::grabFocus(HWND h, bool* refused) {
  if (refused != nullptr) *refused = false;
  std::lock_guard lock(busLock());
  Node* n = lookup(h);
  if (n == nullptr || hung(*n)) return false;
  const auto started = Clock::now();
  AtspiComponent* comp = atspi_accessible_get_component_iface(atspi(n->object.get()));
  if (comp == nullptr) return true;  // nothing that could take it: refused
  CallError e;
  atspi_component_grab_focus(comp, e.out());
  g_object_unref(comp);
  if (e.e == nullptr) return true;
  // GTK 4 answers every grab with an error; an object that still answers
  // is there and has refused. A click gives a text field the focus and
  // does nothing else, so the caller may mend the refusal of one that way
  // (a click on a button would press it).
  std::optional<uint64_t> s = statesOf(atspi(n->object.get()));
  if (!s || hasState(*s, ATSPI_STATE_DEFUNCT)) return failed(h, started);
  if (AtspiEditableText* editable =
          atspi_accessible_get_editable_text_iface(atspi(n->object.get()))) {
    g_object_unref(editable);
    if (refused != nullptr) *refused = true;
  }
  return true;
}

HWND AccessibilityTree::related(HWND h, int32_t relation, bool* parentIsTop) {
  *parentIsTop = false;
  std::lock_guard lock(busLock());
  Node* n = lookup(h);
  if (n == nullptr || hung(*n)) return 0;
  const TopLevel top = n->top;
  void* object = n->object.get();
  const auto started = Clock::now();
  if (relation == QW_TOP || relation == QW_BOTTOM) {
    std::optional<std::vector<HWND>> kids = children(h);
    if (!kids || kids->empty()) return 0;
    return relation == QW_TOP ? kids->front() : kids->back();
  }
  CallError e;
  ObjectRef parent(atspi_accessible_get_parent(atspi(object), e.out()));
  if (e.e != nullptr) {
    failed(h, started);
    return 0;
  }
  if (parent.get() == nullptr) return 0;
  auto frame = frames_.find(top);
  const bool ofFrame = frame != frames_.end() && frame->second.get() == parent.get();
  if (relation == QW_PARENT) {
    if (ofFrame) {
      *parentIsTop = true;
      return 0;
    }
    void* p = parent.get();
    g_object_ref(p);
    return handleOf(p, top);
  }
  if (relation != QW_NEXT && relation != QW_PREV) {
    pm::setLastError(PMERR_PARAMETER_OUT_OF_RANGE);
    return 0;
  }
  const int index = atspi_accessible_get_index_in_parent(atspi(object), e.out());
  if (e.e != nullptr || index < 0) return 0;
  CallError se;
  void* sibling = atspi_accessible_get_child_at_index(
      atspi(parent.get()), index + (relation == QW_NEXT ? 1 : -1), se.out());
  return sibling != nullptr ? handleOf(sibling, top) : 0;
}

}  // namespace os2::atspi
