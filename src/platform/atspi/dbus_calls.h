// Method calls on the accessibility bus through libdbus, for the .cpp files
// of the accessibility code only (D-Bus stays out of the backend's headers).
//
// A Batch sends its calls before it waits for any reply, so that N
// questions to one application cost one round trip, not N (at most
// kInFlight await their replies at a time, as the bus allows); it waits until
// every call has its reply or the deadline has passed, whichever comes
// first, with no main loop of its own: the waiting reads the connection
// itself (dbus_connection_read_write_dispatch), and the bus's signals that
// arrive meanwhile go to the connection's filter (accessibility_bus.cpp).
// Calls still open at the deadline are cancelled: an application that
// answers later answers nobody.
//
// Readers take a reply apart only when its signature is the one asked for;
// a reply of another type is no answer (Outcome::kNoAnswer), as is a reply
// that did not come.
#ifndef VRN_PLATFORM_ATSPI_DBUS_CALLS_H_
#define VRN_PLATFORM_ATSPI_DBUS_CALLS_H_

#include <dbus/dbus.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace os2::atspi {

using Clock = std::chrono::steady_clock;

struct UnrefMessage {
  void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
using Message = std::unique_ptr<DBusMessage, UnrefMessage>;

// An object on the bus: the application's unique name and the object's path.
struct ObjectRef {
  std::string bus;
  std::string path;
  bool operator==(const ObjectRef& o) const { return bus == o.bus && path == o.path; }
};

// What became of one call.
enum class Outcome {
  kAnswer,    // a reply of the type asked for
  kNoAnswer,  // none before the deadline, or one of another type: not answering
  kRefused,   // an error reply: the object or the method is not there
};

Message methodCall(const ObjectRef& o, const char* interface, const char* method);
// Properties.Get(interface, property).
Message propertyCall(const ObjectRef& o, const char* interface, const char* property);

class Batch {
 public:
  explicit Batch(DBusConnection* c) : c_(c) {}
  ~Batch();
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  // Sends `call` (at once while fewer than kInFlight are open); its index
  // among the batch's calls.
  size_t send(Message call);
  // Waits until every call sent has its reply, or until `deadline`.
  void wait(Clock::time_point deadline);
  size_t size() const { return calls_.size(); }

  // The reply of call `i` when it came and its signature is `signature`
  // (nullptr: any); `outcome` says what became of it.
  DBusMessage* reply(size_t i, const char* signature, Outcome* outcome);
  // The name of the error that call `i` was answered with, or "".
  std::string errorName(size_t i);

 private:
  static constexpr size_t kInFlight = 256;
  struct Call {
    Message call;  // until it is sent
    DBusPendingCall* pending = nullptr;
    Message reply;
    bool taken = false;
  };
  void collect(Call& c);
  void fill();

  DBusConnection* c_;
  std::vector<Call> calls_;
  size_t next_ = 0;  // the first call not yet sent
  size_t inFlight_ = 0;
};

// Readers of reply arguments; each leaves `it` on the next argument.
bool readString(DBusMessageIter* it, std::string* out);
bool readRef(DBusMessageIter* it, ObjectRef* out);                // (so)
bool readRefs(DBusMessageIter* it, std::vector<ObjectRef>* out);  // a(so)
bool readStates(DBusMessageIter* it, uint64_t* out);              // au
// A variant holding the type `type` (a DBUS_TYPE_* code): enters it.
bool enterVariant(DBusMessageIter* it, int type, DBusMessageIter* inner);

}  // namespace os2::atspi

#endif  // VRN_PLATFORM_ATSPI_DBUS_CALLS_H_
