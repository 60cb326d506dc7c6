/*
 * Builds method calls, sends them over a libdbus connection in a sliding window and takes the
 * replies apart. A call goes from methodCall or propertyCall into send, which queues it; wait then
 * pumps the connection, collects replies and refills the window, and reply sorts out what came and
 * lends the message to the readers. The index from send names the same call throughout, so a call
 * that could not be sent still keeps its slot.
 */
#include "platform/atspi/dbus_calls.h"

#include <algorithm>
#include <cstring>

namespace os2::atspi {

Message methodCall(const ObjectRef& o, const char* interface, const char* method) {
  return Message(dbus_message_new_method_call(o.bus.c_str(), o.path.c_str(), interface, method));
}

Message propertyCall(const ObjectRef& o, const char* interface, const char* property) {
  Message m = methodCall(o, DBUS_INTERFACE_PROPERTIES, "Get");
  // libdbus takes a string argument by the address of its pointer. When appending fails, m frees
  // the half-built message, and the null result may still be passed to send.
  if (m && !dbus_message_append_args(m.get(), DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING,
                                     &property, DBUS_TYPE_INVALID)) {
    return nullptr;
  }
  return m;
}

// Open calls are cancelled here, not when wait runs out of time, so a second wait with a later
// deadline can still collect them. The connection is borrowed and must outlive the batch.
Batch::~Batch() {
  for (Call& c : calls_) {
    if (c.pending != nullptr) {
      dbus_pending_call_cancel(c.pending);
      dbus_pending_call_unref(c.pending);
    }
  }
}

size_t Batch::send(Message call) {
  Call c;
  c.call = std::move(call);
  calls_.push_back(std::move(c));
  fill();
  return calls_.size() - 1;
}

void Batch::fill() {
  // The bus limits the calls awaiting replies per connection: a window of
  // them is in flight, the next sent as each reply comes.
  while (next_ < calls_.size() && inFlight_ < kInFlight) {
    Call& c = calls_[next_++];
    Message m = std::move(c.call);
    // The batch keeps its own deadline; libdbus's time-outs need a main loop.
    if (m && dbus_connection_send_with_reply(c_, m.get(), &c.pending, DBUS_TIMEOUT_INFINITE) &&
        c.pending != nullptr) {
      ++inFlight_;
    } else {
      // A null message, lack of memory or a closed connection ends here: the call takes no place
      // in the window, is not tried again, and reply gives kNoAnswer for it.
      c.pending = nullptr;
    }
  }
}

void Batch::collect(Call& c) {
  if (c.pending != nullptr && dbus_pending_call_get_completed(c.pending)) {
    // Stealing hands the reply's reference to c.reply. Clearing pending below makes a repeated
    // collect harmless, so inFlight_ drops once per call.
    c.reply.reset(dbus_pending_call_steal_reply(c.pending));
    dbus_pending_call_unref(c.pending);
    c.pending = nullptr;
    --inFlight_;
  }
}

void Batch::wait(Clock::time_point deadline) {
  for (;;) {
    // Judged before fill runs: with 300 calls, 44 are still unsent after the first 256, so the
    // loop goes round again for them.
    bool open = next_ < calls_.size();
    for (size_t i = 0; i < next_; ++i) {
      collect(calls_[i]);
      open = open || calls_[i].pending != nullptr;
    }
    fill();
    dbus_connection_flush(c_);
    if (!open) return;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      // Past the deadline (or asked not to wait): what has come still counts.
      dbus_connection_read_write(c_, 0);
      // Reading only queues messages; a pending call completes when its reply is dispatched, so
      // this must come before the last collect.
      while (dbus_connection_dispatch(c_) == DBUS_DISPATCH_DATA_REMAINS) {
      }
      for (size_t i = 0; i < next_; ++i) collect(calls_[i]);
      return;
    }
    // Reads what has come (at most `left` ms for it) and hands it out:
    // replies to their pending calls, signals to the filter.
    if (!dbus_connection_read_write_dispatch(c_,
                                             static_cast<int>(std::min<long long>(left, 100)))) {
      return;  // disconnected
    }
    // The call above dispatches at most one message; this drains the rest before the next pass
    // collects.
    while (dbus_connection_dispatch(c_) == DBUS_DISPATCH_DATA_REMAINS) {
    }
  }
}

// The message returned stays the batch's: the caller must not unref it or use it after the batch
// is gone.
DBusMessage* Batch::reply(size_t i, const char* signature, Outcome* outcome) {
  *outcome = Outcome::kNoAnswer;
  if (i >= calls_.size()) return nullptr;
  Call& c = calls_[i];
  collect(c);
  if (!c.reply) return nullptr;
  if (dbus_message_get_type(c.reply.get()) == DBUS_MESSAGE_TYPE_ERROR) {
    const char* name = dbus_message_get_error_name(c.reply.get());
    // The bus's own word that the application did not answer in time.
    if (name != nullptr && (std::strcmp(name, DBUS_ERROR_NO_REPLY) == 0 ||
                            std::strcmp(name, DBUS_ERROR_TIMEOUT) == 0 ||
                            std::strcmp(name, DBUS_ERROR_LIMITS_EXCEEDED) == 0)) {
      return nullptr;
    }
    *outcome = Outcome::kRefused;
    return nullptr;
  }
  if (signature != nullptr && !dbus_message_has_signature(c.reply.get(), signature)) {
    return nullptr;
  }
  *outcome = Outcome::kAnswer;
  return c.reply.get();
}

// Does not collect by itself, so wait or reply must have run first. A normal reply has no error
// name and gives "".
std::string Batch::errorName(size_t i) {
  if (i >= calls_.size() || !calls_[i].reply) return "";
  const char* name = dbus_message_get_error_name(calls_[i].reply.get());
  return name != nullptr ? name : "";
}

bool readString(DBusMessageIter* it, std::string* out) {
  const int t = dbus_message_iter_get_arg_type(it);
  if (t != DBUS_TYPE_STRING && t != DBUS_TYPE_OBJECT_PATH) return false;
  const char* s = nullptr;
  dbus_message_iter_get_basic(it, &s);
  *out = s != nullptr ? s : "";
  dbus_message_iter_next(it);
  return true;
}

bool readRef(DBusMessageIter* it, ObjectRef* out) {
  if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_STRUCT) return false;
  DBusMessageIter s;
  dbus_message_iter_recurse(it, &s);
  if (!readString(&s, &out->bus) || !readString(&s, &out->path)) return false;
  dbus_message_iter_next(it);
  return true;
}

// Appends to `out` without clearing it; on failure the references read so far remain there.
bool readRefs(DBusMessageIter* it, std::vector<ObjectRef>* out) {
  if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_ARRAY) return false;
  DBusMessageIter a;
  dbus_message_iter_recurse(it, &a);
  while (dbus_message_iter_get_arg_type(&a) == DBUS_TYPE_STRUCT) {
    ObjectRef r;
    if (!readRef(&a, &r)) return false;
    out->push_back(std::move(r));
  }
  dbus_message_iter_next(it);
  return true;
}

bool readStates(DBusMessageIter* it, uint64_t* out) {
  if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_ARRAY ||
      dbus_message_iter_get_element_type(it) != DBUS_TYPE_UINT32) {
    return false;
  }
  DBusMessageIter words;
  dbus_message_iter_recurse(it, &words);
  uint64_t bits = 0;
  for (int word = 0; word < 2 && dbus_message_iter_get_arg_type(&words) == DBUS_TYPE_UINT32;
       ++word) {
    dbus_uint32_t v;
    dbus_message_iter_get_basic(&words, &v);
    // Widened before the shift, since shifting 32 bits by 32 is undefined. The words 5 and 1 give
    // 0x100000005; a missing word counts as 0, and a third is ignored.
    bits |= uint64_t{v} << (32 * word);
    dbus_message_iter_next(&words);
  }
  *out = bits;
  dbus_message_iter_next(it);
  return true;
}

bool enterVariant(DBusMessageIter* it, int type, DBusMessageIter* inner) {
  if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_VARIANT) return false;
  dbus_message_iter_recurse(it, inner);
  // The outer iterator moves on even when the type then proves wrong; `inner` has its own position
  // and is unaffected.
  dbus_message_iter_next(it);
  return dbus_message_iter_get_arg_type(inner) == type;
}

}  // namespace os2::atspi
