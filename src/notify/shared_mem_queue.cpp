// The ring protocol of the notification segment, both ends.
#include "notify/shared_mem_queue.h"

#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/base/prefetch.h"

namespace vrn {
namespace {

static_assert(std::endian::native == std::endian::little,
              "the segment's fields are little-endian words read in place");

constexpr char kSharememPrefix[] = "\\SHAREMEM\\";
constexpr uint32_t kHeaderSize = sizeof(SharedMemQueueHeader);
constexpr uint32_t kLengthPrefix = 4;
constexpr uint32_t kCloseBeepHz = 200;
constexpr uint32_t kCloseBeepMs = 100;
// Longest pause of a reader whose event cannot be waited on either.
constexpr uint32_t kBrokenPollMs = 100;
// The bulk reader's pause between seeing records arrive and taking them. A
// reader that takes each record the moment it is posted pulls the ring's
// header, its mutex and its event out of the writer's cache on every call, and
// the writer pays a cache miss for each of them per record (a third to half of
// its call). Waiting this long first lets a burst pile up in the writer's own
// cache and be taken in one hold; a record is seen some tens of microseconds
// later, which no one reacting to a keystroke can tell.
constexpr auto kGatherUs = std::chrono::microseconds(20);

void gatherPause() { std::this_thread::sleep_for(kGatherUs); }

// Other processes change the header while we look at it; every field is read
// once into a local and written back once, so what we check is what we use.
uint32_t load(const uint32_t& field) {
  return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(field)).load(std::memory_order_acquire);
}
void store(uint32_t& field, uint32_t value) {
  std::atomic_ref<uint32_t>(field).store(value, std::memory_order_release);
}

// The two lines the next record goes to, asked for with intent to write: the
// engine read them the last time round the ring, so they sit in its cache,
// and asked for now they come while the rest of the call runs.
void prefetchNextRecord(const uint8_t* ring, uint32_t writePos, uint32_t size) {
  os2::detail::prefetchForWrite(ring + writePos);
  os2::detail::prefetchForWrite(ring + (writePos + 64) % size);
}

void closeBeep(uint32_t rc) {
  if (rc != os2::NO_ERROR) os2::DosBeep(kCloseBeepHz, kCloseBeepMs);
}

}  // namespace

SharedMemQueue::~SharedMemQueue() {
  if (header_ == nullptr) return;
  if (haveEvent_) closeBeep(os2::DosCloseEventSem(hev_));
  if (haveMutex_) closeBeep(os2::DosCloseMutexSem(hmtx_));
  closeBeep(os2::DosFreeMem(header_));
  header_ = nullptr;
  ring_ = nullptr;
}

uint8_t* SharedMemQueue::userArea() const {
  return header_ == nullptr ? nullptr : reinterpret_cast<uint8_t*>(header_) + kHeaderSize;
}

bool SharedMemQueue::enabled() const {
  if (header_ == nullptr || userSize_ < kEnableByte + 1) return false;
  std::atomic_ref<uint8_t> flags(userArea()[kEnableByte]);
  return (flags.load(std::memory_order_acquire) & kEnableMask) != 0;
}

void SharedMemQueue::setEnabled(bool on) {
  if (header_ == nullptr || userSize_ < kEnableByte + 1) return;
  std::atomic_ref<uint8_t> flags(userArea()[kEnableByte]);
  if (on) {
    flags.fetch_or(kEnableMask, std::memory_order_acq_rel);
  } else {
    flags.fetch_and(static_cast<uint8_t>(~kEnableMask), std::memory_order_acq_rel);
  }
}

// Sizes and positions as another process left them: the user area and the
// ring must lie inside what is mapped here, and the positions inside the ring.
bool SharedMemQueue::headerFits(const SharedMemQueueHeader& h) const {
  uint64_t end = uint64_t{kHeaderSize} + h.userSize + h.size;
  return h.size != 0 && end <= mapped_ && h.readPos < h.size && h.writePos < h.size &&
         h.used <= h.size;
}

bool SharedMemQueue::loadRing(Ring& r) const {
  SharedMemQueueHeader h;
  h.readPos = load(header_->readPos);
  h.writePos = load(header_->writePos);
  h.used = load(header_->used);
  h.size = load(header_->size);
  h.userSize = load(header_->userSize);
  // The ring pointer was fixed from the user area size at open; a header that
  // moved it since, or whose count disagrees with its positions, is not ours
  // to trust.
  if (h.userSize != userSize_ || !headerFits(h)) return false;
  if ((uint64_t{h.readPos} + h.used) % h.size != h.writePos) return false;
  r = {h.readPos, h.writePos, h.used, h.size};
  return true;
}

void SharedMemQueue::storeRing(const Ring& r) {
  store(header_->readPos, r.readPos);
  store(header_->writePos, r.writePos);
  store(header_->used, r.used);
}

// Any answer but 0 is a failure. An owner that died hands the mutex over with
// its answer; the header it may have left half stored is mended, and the
// mutex given back at once so the segment does not stay locked.
bool SharedMemQueue::requestMutex() {
  uint32_t rc = os2::DosRequestMutexSem(hmtx_, kQueueMutexTimeoutMs);
  if (rc == os2::ERROR_SEM_OWNER_DIED) {
    repairRing();
    os2::DosReleaseMutexSem(hmtx_);
  }
  return rc == os2::NO_ERROR;
}

// The 4-byte length prefix at ring offset `pos`, across the wrap.
uint32_t SharedMemQueue::lengthAt(uint32_t pos, uint32_t size) const {
  uint32_t v = 0;
  for (uint32_t i = 0; i < kLengthPrefix; ++i) v |= uint32_t{ring_[(pos + i) % size]} << (8 * i);
  return v;
}

// Runs with the mutex of a party that died holding it. Every step stores the
// position it moved, then the count; a death between the two leaves exactly
// one position ahead of the count:
//  - a writer's: the record behind the unread bytes is whole (both copies
//    ran before the stores) and ends at writePos;
//  - a reader's: the record at the old read position ends at readPos.
// When exactly one of the two readings holds, its count is the true one. When
// neither or both hold, the ring is emptied: only unread bytes are lost, and
// never a record split or delivered twice.
void SharedMemQueue::repairRing() {
  SharedMemQueueHeader h;
  h.readPos = load(header_->readPos);
  h.writePos = load(header_->writePos);
  h.used = load(header_->used);
  h.size = load(header_->size);
  h.userSize = load(header_->userSize);
  // A header that does not fit was not left by a step of ours: nothing here
  // to finish, and read and write refuse it as before.
  if (h.userSize != userSize_ || !headerFits(h)) return;
  const uint32_t size = h.size;
  if ((uint64_t{h.readPos} + h.used) % size == h.writePos) return;  // holds together
  bool writerStep = false, readerStep = false;
  uint32_t writerUsed = 0, readerUsed = 0;
  if (uint64_t{h.used} + kLengthPrefix <= size) {
    uint32_t start = static_cast<uint32_t>((uint64_t{h.readPos} + h.used) % size);
    uint64_t total = uint64_t{h.used} + kLengthPrefix + lengthAt(start, size);
    if (total <= size && (uint64_t{h.readPos} + total) % size == h.writePos) {
      writerStep = true;
      writerUsed = static_cast<uint32_t>(total);
    }
  }
  if (h.used >= kLengthPrefix) {
    uint32_t oldRead = static_cast<uint32_t>((uint64_t{h.writePos} + size - h.used % size) % size);
    uint64_t taken = uint64_t{kLengthPrefix} + lengthAt(oldRead, size);
    if (taken <= h.used && (oldRead + taken) % size == h.readPos) {
      readerStep = true;
      readerUsed = static_cast<uint32_t>(h.used - taken);
    }
  }
  Ring r{h.readPos, h.writePos, 0, size};
  if (writerStep != readerStep) {
    r.used = writerStep ? writerUsed : readerUsed;
  } else {
    r.readPos = h.writePos;
  }
  storeRing(r);
}

// A reader that cannot use the ring still keeps its time-out, so that a loop
// around read sleeps instead of spinning on kQueueNothing.
void SharedMemQueue::waitOut(int32_t timeoutMs) {
  if (timeoutMs == 0) return;
  uint32_t rc = os2::DosWaitEventSem(hev_, static_cast<uint32_t>(timeoutMs));
  if (rc == os2::NO_ERROR) {
    os2::DosResetEventSem(hev_, nullptr);
  } else if (rc != os2::ERROR_TIMEOUT) {
    os2::DosSleep(static_cast<uint32_t>(timeoutMs) < kBrokenPollMs ? timeoutMs : kBrokenPollMs);
  }
}

void SharedMemQueue::releaseMutex() { os2::DosReleaseMutexSem(hmtx_); }

uint32_t SharedMemQueue::open(const char* name, int32_t ringSize, int32_t userSize) {
  if (state_ != kNotOpen) return os2::NO_ERROR;
  if (name == nullptr) return os2::ERROR_INVALID_NAME;
  uint32_t ring = ringSize < 0 ? 0 : static_cast<uint32_t>(ringSize);
  uint32_t user = userSize < 0 ? 0 : static_cast<uint32_t>(userSize);
  std::string fullName;
  if (name[0] != '\\') {
    fullName = std::string(kSharememPrefix) + name;
    name = fullName.c_str();
  }

  void* base = nullptr;
  uint32_t rc = os2::DosGetNamedSharedMem(&base, name, os2::PAG_READ | os2::PAG_WRITE);
  if (rc == os2::NO_ERROR) {
    header_ = static_cast<SharedMemQueueHeader*>(base);
    // Whoever wrote or read last has the header's line, and a writer will
    // change it: asked for now, it comes once while the semaphores open.
    os2::detail::prefetchForWrite(header_);
    uint32_t flags = 0;
    rc = os2::DosQueryMem(base, &mapped_, &flags);
    if (rc != os2::NO_ERROR) return rc;
    if (mapped_ < kHeaderSize) return os2::ERROR_INVALID_PARAMETER;
    SharedMemQueueHeader h;
    h.readPos = load(header_->readPos);
    h.writePos = load(header_->writePos);
    h.used = load(header_->used);
    h.size = load(header_->size);
    h.userSize = load(header_->userSize);
    if (!headerFits(h)) return os2::ERROR_INVALID_PARAMETER;
    userSize_ = h.userSize;
    ring_ = reinterpret_cast<uint8_t*>(base) + kHeaderSize + userSize_;
    prefetchNextRecord(ring_, h.writePos, h.size);
    os2::HEV hev = load(header_->hev);
    rc = os2::DosOpenEventSem(nullptr, &hev);
    if (rc != os2::NO_ERROR) return rc;
    hev_ = hev;
    haveEvent_ = true;
    os2::HMTX hmtx = load(header_->hmtx);
    rc = os2::DosOpenMutexSem(nullptr, &hmtx);
    if (rc != os2::NO_ERROR) return rc;
    hmtx_ = hmtx;
    haveMutex_ = true;
    state_ = kOpened;
    return os2::NO_ERROR;
  }
  if (rc != os2::ERROR_FILE_NOT_FOUND || ring == 0) return rc;

  uint64_t total = uint64_t{kHeaderSize} + user + ring;
  if (total > UINT32_MAX) return os2::ERROR_NOT_ENOUGH_MEMORY;
  rc = os2::DosAllocSharedMem(&base, name, static_cast<uint32_t>(total),
                              os2::PAG_COMMIT | os2::PAG_READ | os2::PAG_WRITE);
  if (rc != os2::NO_ERROR) return rc;
  header_ = static_cast<SharedMemQueueHeader*>(base);
  mapped_ = static_cast<uint32_t>(total);
  userSize_ = user;
  ring_ = reinterpret_cast<uint8_t*>(base) + kHeaderSize + user;
  store(header_->writePos, 0);
  store(header_->readPos, 0);
  store(header_->used, 0);
  store(header_->size, ring);
  store(header_->hev, 0);
  store(header_->hmtx, 0);
  store(header_->userSize, user);
  os2::HEV hev = 0;
  rc = os2::DosCreateEventSem(nullptr, &hev, os2::DC_SEM_SHARED, 0);
  if (rc != os2::NO_ERROR) return rc;
  hev_ = hev;
  haveEvent_ = true;
  store(header_->hev, hev);
  os2::HMTX hmtx = 0;
  rc = os2::DosCreateMutexSem(nullptr, &hmtx, os2::DC_SEM_SHARED, 0);
  if (rc != os2::NO_ERROR) return rc;
  hmtx_ = hmtx;
  haveMutex_ = true;
  store(header_->hmtx, hmtx);
  state_ = kCreated;
  return os2::NO_ERROR;
}

int32_t SharedMemQueue::write(const void* data, uint32_t length) {
  if (state_ == kNotOpen) return kQueueNotOpen;
  if (!requestMutex()) return kQueueBusy;
  // The header is read and then written: asked for as to be written, its line
  // comes from the last writer's cache in one transfer instead of two.
  os2::detail::prefetchForWrite(header_);
  Ring r;
  if (!loadRing(r)) {
    releaseMutex();
    return kQueueNothing;
  }
  // A record that fills the ring exactly is accepted.
  if (uint64_t{r.used} + kLengthPrefix + length > r.size || length > INT32_MAX) {
    releaseMutex();
    return kQueueTooLarge;
  }
  const uint8_t prefix[kLengthPrefix] = {
      static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
      static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
  putBytes(r, prefix, kLengthPrefix);
  putBytes(r, static_cast<const uint8_t*>(data), length);
  storeRing(r);
  releaseMutex();
  prefetchNextRecord(ring_, r.writePos, r.size);
  // An event that is already posted stays posted; nothing to learn here.
  os2::DosPostEventSem(hev_);
  return static_cast<int32_t>(length);
}

// Waits up to timeoutMs for unread bytes. 0 with the mutex held and `r`
// loaded with a non-empty ring, or the result to give (mutex not held).
int32_t SharedMemQueue::awaitRecords(Ring& r, int32_t timeoutMs, bool gather) {
  if (state_ == kNotOpen) return kQueueNotOpen;
  if (gather && gatherNext_) gatherPause();
  if (!requestMutex()) return kQueueBusy;
  if (!loadRing(r)) {
    releaseMutex();
    waitOut(timeoutMs);
    return kQueueNothing;
  }
  while (r.used == 0) {
    releaseMutex();
    if (timeoutMs == 0) return kQueueNothing;
    // The count is only a hint here; the ring is touched under the mutex.
    while (load(header_->used) == 0) {
      if (os2::DosWaitEventSem(hev_, static_cast<uint32_t>(timeoutMs)) != os2::NO_ERROR) {
        return kQueueNothing;
      }
      os2::DosResetEventSem(hev_, nullptr);
    }
    if (gather) gatherPause();
    if (!requestMutex()) return kQueueBusy;
    if (!loadRing(r)) {
      releaseMutex();
      waitOut(timeoutMs);
      return kQueueNothing;
    }
  }
  return 0;
}

// The length of the next record, taking its prefix out of `r`; false (and
// the ring emptied) for a record that runs past the unread bytes, which only
// a writer that died between its two copies leaves: what is left unread
// belongs to that record alone.
bool SharedMemQueue::takeLength(Ring& r, uint32_t* length) {
  bool torn = r.used < kLengthPrefix;
  if (!torn) {
    uint8_t prefix[kLengthPrefix];
    getBytes(r, prefix, kLengthPrefix);
    *length = prefix[0] | (prefix[1] << 8) | (prefix[2] << 16) | (uint32_t{prefix[3]} << 24);
    torn = *length > r.used || *length > INT32_MAX;
  }
  if (torn) {
    r.readPos = r.writePos;
    r.used = 0;
  }
  return !torn;
}

int32_t SharedMemQueue::takeAll(void* buffer, uint32_t bufferLength, int32_t timeoutMs) {
  Ring r;
  // Told after the wait, which gathers first when the last take took records;
  // a take that found the ring a quarter full or more is falling behind, and
  // the next one looks at once.
  const int32_t rc = awaitRecords(r, timeoutMs, true);
  gatherNext_ = rc == 0 && r.used < r.size / 4;
  if (rc != 0) return rc;
  auto* out = static_cast<uint8_t*>(buffer);
  uint32_t taken = 0;
  int32_t result = 0;
  while (r.used != 0) {
    Ring before = r;
    uint32_t length = 0;
    if (!takeLength(r, &length)) {  // emptied: the rest was a dead writer's
      if (taken == 0) result = kQueueNothing;
      break;
    }
    uint64_t need = uint64_t{kLengthPrefix} + length;
    if (taken + need > bufferLength) {
      if (taken != 0) {  // stays for the next call
        r = before;
        break;
      }
      getBytes(r, nullptr, length);  // the first record could never fit
      result = kQueueTooLarge;
      break;
    }
    r = before;
    getBytes(r, out + taken, static_cast<uint32_t>(need));
    taken += static_cast<uint32_t>(need);
  }
  storeRing(r);
  releaseMutex();
  return result < 0 ? result : static_cast<int32_t>(taken);
}

int32_t SharedMemQueue::read(void* buffer, int32_t bufferLength, int32_t timeoutMs) {
  Ring r;
  if (int32_t rc = awaitRecords(r, timeoutMs, false)) return rc;
  uint32_t length = 0;
  if (!takeLength(r, &length)) {
    storeRing(r);
    releaseMutex();
    return kQueueNothing;
  }
  uint32_t room = bufferLength < 0 ? 0 : static_cast<uint32_t>(bufferLength);
  int32_t result = static_cast<int32_t>(length);
  if (room < length) {
    getBytes(r, static_cast<uint8_t*>(buffer), room);
    getBytes(r, nullptr, length - room);
    result = kQueueTooLarge;
  } else {
    getBytes(r, static_cast<uint8_t*>(buffer), length);
  }
  storeRing(r);
  releaseMutex();
  return result;
}

// Both copies run under the mutex on a validated ring, with n no larger than
// the free (put) or unread (get) bytes, so they wrap at most once.
void SharedMemQueue::putBytes(Ring& r, const uint8_t* src, uint32_t n) {
  r.used += n;
  uint32_t room = r.size - r.writePos;
  if (room <= n) {
    std::memcpy(ring_ + r.writePos, src, room);
    r.writePos = 0;
    src += room;
    n -= room;
  }
  if (n != 0) {
    std::memcpy(ring_ + r.writePos, src, n);
    r.writePos += n;
  }
}

void SharedMemQueue::getBytes(Ring& r, uint8_t* dst, uint32_t n) {
  r.used -= n;
  uint32_t room = r.size - r.readPos;
  if (room <= n) {
    if (dst != nullptr) {
      std::memcpy(dst, ring_ + r.readPos, room);
      dst += room;
    }
    r.readPos = 0;
    n -= room;
  }
  if (n != 0) {
    if (dst != nullptr) std::memcpy(dst, ring_ + r.readPos, n);
    r.readPos += n;
  }
}

}  // namespace vrn
