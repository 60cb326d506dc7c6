// The counterpart of a top-level: the frames of the window's process are
// gathered (name, extents) from every application of that process, and then
// one of them is chosen, by the rule in frame_choice.h. Gathering asks
// each application in one batch per step (its frames, then their names and
// places) within its deadline; an application that does not answer offers
// no frames.
#include <atspi/atspi-constants.h>
#include <dbus/dbus.h>

#include "platform/atspi/accessibility_application.h"
#include "platform/atspi/accessibility_bus.h"
#include "platform/atspi/accessibility_snapshot.h"
#include "platform/atspi/accessibility_tree.h"
#include "platform/atspi/dbus_calls.h"

namespace os2::atspi {
namespace {

constexpr const char* kRegistry = "org.a11y.atspi.Registry";
constexpr int kMaxApplications = 512;

DBusConnection* connection() {
  return static_cast<DBusConnection*>(AccessibilityBus::instance().connection());
}

}  // namespace

std::vector<FrameCandidate> AccessibilityTree::gatherFrames(uint32_t pid,
                                                            std::vector<Frame>* where) {
  std::vector<FrameCandidate> out;
  where->clear();
  DBusConnection* c = connection();
  // The applications on the bus, as the registry lists them.
  std::vector<ObjectRef> apps;
  {
    App* registry = answering(kRegistry);
    if (registry == nullptr) return out;
    Batch b(c);
    b.send(methodCall({kRegistry, kRootPath}, "org.a11y.atspi.Accessible", "GetChildren"));
    b.wait(registry->deadline);
    Outcome o;
    DBusMessage* m = b.reply(0, "a(so)", &o);
    if (m == nullptr) {
      if (o == Outcome::kNoAnswer) notAnswering(*registry);
      return out;
    }
    DBusMessageIter it;
    dbus_message_iter_init(m, &it);
    readRefs(&it, &apps);
    if (apps.size() > kMaxApplications) apps.resize(kMaxApplications);
  }
  // Their processes: asked of the bus itself, which always answers, once per
  // application (a connection's process does not change).
  {
    Batch b(c);
    std::vector<std::pair<std::string, size_t>> asked;
    for (const ObjectRef& a : apps) {
      if (pids_.count(a.bus) != 0) continue;
      Message m(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS,
                                             "GetConnectionUnixProcessID"));
      const char* name = a.bus.c_str();
      if (m) dbus_message_append_args(m.get(), DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
      asked.emplace_back(a.bus, b.send(std::move(m)));
    }
    b.wait(Clock::now() + std::chrono::milliseconds(kDeadlineMs));
    for (const auto& [bus, i] : asked) {
      Outcome o;
      if (DBusMessage* m = b.reply(i, "u", &o)) {
        dbus_uint32_t p = 0;
        dbus_message_get_args(m, nullptr, DBUS_TYPE_UINT32, &p, DBUS_TYPE_INVALID);
        pids_[bus] = p;
      }
    }
  }
  for (const ObjectRef& app : apps) {
    auto p = pids_.find(app.bus);
    // A window whose owner is not known (pid 0) may be any application's.
    if (pid != 0 && (p == pids_.end() || p->second != pid)) continue;
    App* a = answering(app.bus);
    if (a == nullptr) continue;
    Batch kids(c);
    kids.send(methodCall({app.bus, kRootPath}, "org.a11y.atspi.Accessible", "GetChildren"));
    kids.wait(a->deadline);
    Outcome o;
    DBusMessage* m = kids.reply(0, "a(so)", &o);
    if (m == nullptr) {
      if (o == Outcome::kNoAnswer) notAnswering(*a);
      continue;
    }
    std::vector<ObjectRef> frames;
    DBusMessageIter it;
    dbus_message_iter_init(m, &it);
    readRefs(&it, &frames);
    std::erase_if(frames, [&](const ObjectRef& f) { return f.bus != app.bus; });
    if (frames.size() > kMaxChildren) frames.resize(kMaxChildren);
    Batch facts(c);
    for (const ObjectRef& f : frames) {
      facts.send(propertyCall(f, "org.a11y.atspi.Accessible", "Name"));
      Message x = methodCall(f, "org.a11y.atspi.Component", "GetExtents");
      const dbus_uint32_t screen = ATSPI_COORD_TYPE_SCREEN;
      if (x) dbus_message_append_args(x.get(), DBUS_TYPE_UINT32, &screen, DBUS_TYPE_INVALID);
      facts.send(std::move(x));
    }
    facts.wait(a->deadline);
    bool answered = true;
    const size_t before = out.size();
    for (size_t i = 0; i < frames.size(); ++i) {
      FrameCandidate cand{"", std::nullopt};
      if (DBusMessage* n = facts.reply(2 * i, "v", &o)) {
        DBusMessageIter nit, v;
        dbus_message_iter_init(n, &nit);
        if (enterVariant(&nit, DBUS_TYPE_STRING, &v)) readString(&v, &cand.name);
      } else if (o == Outcome::kNoAnswer) {
        answered = false;
        break;
      }
      if (DBusMessage* x = facts.reply(2 * i + 1, "(iiii)", &o)) {
        DBusMessageIter xit, r;
        dbus_message_iter_init(x, &xit);
        dbus_message_iter_recurse(&xit, &r);
        ScreenRect e{};
        for (int32_t* v : {&e.x, &e.y, &e.width, &e.height}) {
          dbus_message_iter_get_basic(&r, v);
          dbus_message_iter_next(&r);
        }
        cand.extents = e;
      } else if (o == Outcome::kNoAnswer) {
        answered = false;
        break;
      }
      out.push_back(std::move(cand));
      where->push_back(Frame{app.bus, frames[i].path});
    }
    if (!answered) {
      notAnswering(*a);
      out.resize(before);
      where->resize(before);
    }
  }
  return out;
}

}  // namespace os2::atspi
