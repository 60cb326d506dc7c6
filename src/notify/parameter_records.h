// The byte layout of parameter records, for the code that builds, walks and
// prints them (the lookups, the notification channel and the engine-side
// monitor).
//
// Everything here is inline and works on plain bytes: a record is a 16-bit
// little-endian totalLen followed by pairs; a pair is pairLen, nameLen, the
// name and its zero byte, dataLen, the data. RecordWalker steps through the
// pairs of a record it did not build and stops at the first pair whose
// lengths do not hold together, so nothing is read outside the totalLen
// bytes of the record. No function here allocates or throws.
#ifndef VRN_NOTIFY_PARAMETER_RECORDS_H_
#define VRN_NOTIFY_PARAMETER_RECORDS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vrn {

// Sizes of the layout: a length word, the fixed part of a pair (three words
// and the name's zero byte), and the 16-bit ceilings of a pair and a record.
constexpr size_t kLengthWord = 2;
constexpr size_t kPairOverhead = 7;
constexpr size_t kMaxPairLength = 0xFFFF;
constexpr size_t kMaxRecordLength = 0xFFFF;
constexpr size_t kMaxPairPayload = kMaxPairLength - kPairOverhead;  // 65528
constexpr size_t kMaxPairsLength = kMaxRecordLength - kLengthWord;  // 65533
static_assert(kMaxPairPayload == 65528 && kMaxPairsLength == 65533);

inline uint16_t loadWord(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline void storeWord(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// One pair seen inside a record.
struct PairView {
  const uint8_t* start;    // the pairLen word
  const uint8_t* name;     // the name's first byte
  size_t nameLength;       // bytes before the name's zero byte
  const uint8_t* dataLen;  // the dataLen word
  const uint8_t* data;     // the first data byte
  size_t dataLength;
};

// Walks the pairs of a record in record order. `next` answers false at the
// end of the record and at the first pair that does not hold together:
// pairLen shorter than a pair can be or longer than what remains, nameLen or
// dataLen that do not add up to pairLen, or a name that is not one run of
// non-zero bytes closed by a zero byte. `wellFormed` tells the two apart
// once `next` has answered false.
class RecordWalker {
 public:
  // `available` is how many bytes the caller knows to be readable at
  // `record`; the walk never goes past it nor past the record's totalLen.
  RecordWalker(const uint8_t* record, size_t available) {
    if (record == nullptr || available < kLengthWord) return;
    size_t total = loadWord(record);
    if (total < kLengthWord || total > available) return;
    pos_ = record + kLengthWord;
    end_ = record + total;
    ok_ = true;
  }

  bool next(PairView& pair) {
    if (!ok_ || pos_ == end_) return false;
    size_t remaining = static_cast<size_t>(end_ - pos_);
    if (remaining < kPairOverhead) return fail();
    size_t pairLen = loadWord(pos_);
    size_t nameLen = loadWord(pos_ + 2);
    if (pairLen < kPairOverhead || pairLen > remaining || nameLen < 3) return fail();
    if (2 + nameLen + kLengthWord > pairLen) return fail();
    size_t dataLen = loadWord(pos_ + 2 + nameLen);
    if (dataLen < kLengthWord || 2 + nameLen + dataLen != pairLen) return fail();
    const uint8_t* name = pos_ + 4;
    size_t nameLength = nameLen - 3;
    if (name[nameLength] != 0 || std::memchr(name, 0, nameLength) != nullptr) return fail();
    pair.start = pos_;
    pair.name = name;
    pair.nameLength = nameLength;
    pair.dataLen = pos_ + 2 + nameLen;
    pair.data = pair.dataLen + kLengthWord;
    pair.dataLength = dataLen - kLengthWord;
    pos_ += pairLen;
    return true;
  }

  // True when the walk reached the record's end on a pair boundary.
  bool wellFormed() const { return ok_ && pos_ == end_; }

 private:
  bool fail() {
    ok_ = false;
    return false;
  }

  const uint8_t* pos_ = nullptr;
  const uint8_t* end_ = nullptr;
  bool ok_ = false;
};

// The record's totalLen word (the record must have at least two bytes).
inline uint16_t recordLength(const void* record) {
  return loadWord(static_cast<const uint8_t*>(record));
}

}  // namespace vrn

#endif  // VRN_NOTIFY_PARAMETER_RECORDS_H_
