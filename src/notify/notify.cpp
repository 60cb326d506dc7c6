// The VRN_Notify family: deliver one parameter record into the guidance
// engine's segment. Every call opens the segment, writes, and lets go of it
// again before it returns; what the platform keeps between calls (weak views
// and weak opens) holds nothing alive.
#include <cstring>
#include <new>

#include "notify/parameter_records.h"
#include "notify/shared_mem_queue.h"
#include "vrnuser/vrn.h"

namespace {

// The full name, so that open builds no name of its own.
constexpr char kEngineSegment[] = "\\SHAREMEM\\RECOGDLL";

constexpr int32_t kNotifyDone = 0;
constexpr int32_t kNotifyRefused = -2;
constexpr int32_t kNotifyNoEngine = -3;
constexpr int32_t kNotifyNoRecord = -4;

int32_t notifyRecord(const _VRNParms* record) {
  if (record == nullptr) return kNotifyNoRecord;
  vrn::SharedMemQueue queue;
  // Ring size 0: the engine creates the segment, never we.
  queue.open(kEngineSegment, 0, 0);
  if (queue.state() == vrn::SharedMemQueue::kNotOpen) return kNotifyNoEngine;
  if (!queue.enabled()) return kNotifyRefused;
  int32_t written = queue.write(record, vrn::recordLength(record));
  return written >= 0 ? kNotifyDone : written;
}

// Puts a text and its zero byte in front of the list as a pair; false when
// the text cannot be carried in a pair (the list is then left as it was).
bool addTextPair(const char* name, const char* text, _VRNParmPair*& list) {
  size_t length = std::strlen(text) + 1;
  if (length > vrn::kMaxPairPayload) return false;
  _VRNParmPair* head = VRN_BuildPair(name, text, static_cast<unsigned short>(length), list);
  if (head == list) return false;
  list = head;
  return true;
}

// The "event" and "object" pairs, then the caller's pairs, as one new record;
// null when the record would not fit its 16-bit length or memory runs out.
_VRNParms* buildEventRecord(const char* event, const char* object, const _VRNParms* record) {
  _VRNParmPair* list = nullptr;
  bool built = (object == nullptr || addTextPair("object", object, list)) &&
               (event == nullptr || addTextPair("event", event, list));
  _VRNParms* packed = VRN_BuildParms(list);  // frees the nodes in any case
  if (!built) {
    VRN_DeleteParms(packed);
    return nullptr;
  }
  if (packed == nullptr || record == nullptr) return packed;
  size_t packedLength = vrn::recordLength(packed);
  size_t recordLength = vrn::recordLength(record);
  size_t total = packedLength + recordLength - vrn::kLengthWord;
  if (recordLength < vrn::kLengthWord || total > vrn::kMaxRecordLength) {
    VRN_DeleteParms(packed);
    return nullptr;
  }
  auto* merged = static_cast<uint8_t*>(::operator new(total, std::nothrow));
  if (merged != nullptr) {
    vrn::storeWord(merged, static_cast<uint16_t>(total));
    const auto* packedBytes = reinterpret_cast<const uint8_t*>(packed);
    const auto* recordBytes = reinterpret_cast<const uint8_t*>(record);
    std::memcpy(merged + vrn::kLengthWord, packedBytes + vrn::kLengthWord,
                packedLength - vrn::kLengthWord);
    std::memcpy(merged + packedLength, recordBytes + vrn::kLengthWord,
                recordLength - vrn::kLengthWord);
  }
  VRN_DeleteParms(packed);
  return reinterpret_cast<_VRNParms*>(merged);
}

int32_t notifyEvent(const char* event, const char* object, const _VRNParms* record) {
  if (event == nullptr && object == nullptr) return notifyRecord(record);
  _VRNParms* full = buildEventRecord(event, object, record);
  // A record that cannot be built is answered like one that cannot be sent.
  if (full == nullptr) return kNotifyNoRecord;
  int32_t result = notifyRecord(full);
  VRN_DeleteParms(full);
  return result;
}

}  // namespace

VRN_EXPORT int32_t VRN_Notify(const _VRNParms* record) { return notifyRecord(record); }

VRN_EXPORT int32_t VRN_Notify(const char* event, const char* object, const _VRNParms* record) {
  return notifyEvent(event, object, record);
}

extern "C" VRN_EXPORT int32_t VRN_Notify0(const _VRNParms* record) { return notifyRecord(record); }

extern "C" VRN_EXPORT int32_t VRN_Notify3(const char* event, const char* object,
                                          const _VRNParms* record) {
  return notifyEvent(event, object, record);
}

extern "C" VRN_EXPORT int32_t VRN_NotifyDel0(_VRNParms* record) {
  int32_t result = notifyRecord(record);
  VRN_DeleteParms(record);
  return result;
}

extern "C" VRN_EXPORT int32_t VRN_NotifyDel3(const char* event, const char* object,
                                             _VRNParms* record) {
  int32_t result = notifyEvent(event, object, record);
  VRN_DeleteParms(record);
  return result;
}
