#include "vrnuser/foundation/shared_mem_directory.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>

#include "vrnuser/platform/dos.h"

namespace vrn {
namespace {

constexpr char kSegmentPrefix[] = "\\SHAREMEM\\";
constexpr size_t kMaxFullName = 255;

// The header's fields, by their offsets from the segment's start.
constexpr uint32_t kTotalSizeAt = 0;
constexpr uint32_t kMutexAt = 4;
constexpr uint32_t kFreePtrAt = 8;
constexpr uint32_t kNameListAt = 12;
constexpr uint32_t kKeyListAt = 16;
constexpr uint32_t kHeaderSize = 20;
static_assert(kKeyListAt + 4 == kHeaderSize);

// An entry's fields, by their offsets from the entry's start.
constexpr uint32_t kNextAt = 0;
constexpr uint32_t kDataSizeAt = 4;
constexpr uint32_t kNameAt = 8;  // the name, then its zero byte, then the data
constexpr uint32_t kKeyAt = 8;
constexpr uint32_t kKeyDataAt = 12;
constexpr uint32_t kNameEntryFixed = kNameAt + 1;  // all but the name's letters and the data
static_assert(kNameEntryFixed == 9 && kKeyDataAt == 12);

// The total is kept in a signed 32-bit field by other parties' code: a data
// size whose total does not fit is refused rather than wrapped.
constexpr int32_t kMaxDataSize = INT32_MAX - static_cast<int32_t>(kHeaderSize);
constexpr uint32_t kCellBytes = 4;  // a semaphore handle

constexpr uint32_t kMutexWaitMs = 1000;
// How long an opener waits for a creator that is still setting up the header.
constexpr auto kHeaderWait = std::chrono::milliseconds(1000);
constexpr uint32_t kHeaderPollMs = 1;

constexpr uint32_t kBeepMs = 100;
constexpr uint32_t kBeepMissing = 400;     // no segment, no entry, no room
constexpr uint32_t kBeepTooSmall = 800;    // the segment is smaller than asked for
constexpr uint32_t kBeepSemaphore = 1600;  // a mutex or semaphore could not be had or made

void beep(uint32_t frequency) { os2::DosBeep(frequency, kBeepMs); }

// Cells in the segment are unaligned and may be written by other processes at
// any time: each is copied out once, and the fence keeps the compiler from
// reading it again behind the copy, so a value that was checked is the value
// that is used.
uint32_t load(const unsigned char* at) {
  unsigned char b[4];
  std::memcpy(b, at, sizeof b);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

void store(unsigned char* at, uint32_t v) {
  const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                              static_cast<unsigned char>(v >> 16),
                              static_cast<unsigned char>(v >> 24)};
  std::memcpy(at, b, sizeof b);
}

// totalSize is written last by the creator: an opener that sees it nonzero
// sees the rest of the header too. The segment's start is page-aligned, so
// the field can be accessed atomically; the fences cover a start that is not.
bool aligned(const unsigned char* at) {
  return reinterpret_cast<uintptr_t>(at) % alignof(uint32_t) == 0;
}

void publishTotal(unsigned char* base, uint32_t total) {
  if (aligned(base)) {
    unsigned char b[4];
    store(b, total);
    uint32_t raw;
    std::memcpy(&raw, b, sizeof raw);
    std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(base + kTotalSizeAt))
        .store(raw, std::memory_order_release);
  } else {
    std::atomic_thread_fence(std::memory_order_release);
    store(base + kTotalSizeAt, total);
  }
}

uint32_t publishedTotal(unsigned char* base) {
  if (aligned(base)) {
    uint32_t raw = std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(base + kTotalSizeAt))
                       .load(std::memory_order_acquire);
    unsigned char b[4];
    std::memcpy(b, &raw, sizeof b);
    return load(b);
  }
  uint32_t total = load(base + kTotalSizeAt);
  std::atomic_thread_fence(std::memory_order_acquire);
  return total;
}

// The bytes below which entries may lie: the recorded total, but never more
// than this process has mapped. 0 when the header does not hold together.
uint32_t usableEnd(const unsigned char* base, uint32_t mapped) {
  uint32_t total = std::min(load(base + kTotalSizeAt), mapped);
  return total >= kHeaderSize ? total : 0;
}

}  // namespace

SharedMemDirectory::SharedMemDirectory(const char* name, int32_t dataSize, int writableFlag)
    : header(nullptr), mappedSize(0), hmtx(0), writable(writableFlag == 1) {
  if (name == nullptr || dataSize < 0 || dataSize > kMaxDataSize) {
    beep(kBeepMissing);
    return;
  }
  std::string fullName = std::string(kSegmentPrefix) + name;
  if (fullName.size() > kMaxFullName) fullName.resize(kMaxFullName);
  const uint32_t access = os2::PAG_READ | (writable ? os2::PAG_WRITE : 0);

  // Opening and creating race with other processes doing the same: a segment
  // that appears between a failed open and the creation is opened instead,
  // and one that disappears again is looked for anew, for a bounded time.
  const auto deadline = std::chrono::steady_clock::now() + kHeaderWait;
  for (;;) {
    void* base = nullptr;
    uint32_t rc = os2::DosGetNamedSharedMem(&base, fullName.c_str(), access);
    if (rc == os2::NO_ERROR) {
      openExisting(static_cast<unsigned char*>(base), dataSize);
      return;
    }
    // A read-only directory cannot fill in the header of a segment it makes.
    if (rc != os2::ERROR_FILE_NOT_FOUND || dataSize == 0 || !writable) {
      beep(kBeepMissing);
      return;
    }
    rc = os2::DosAllocSharedMem(&base, fullName.c_str(),
                                static_cast<uint32_t>(dataSize) + kHeaderSize,
                                access | os2::PAG_COMMIT);
    if (rc == os2::NO_ERROR) {
      create(static_cast<unsigned char*>(base), dataSize);
      return;
    }
    if (rc != os2::ERROR_ALREADY_EXISTS || std::chrono::steady_clock::now() >= deadline) {
      beep(kBeepMissing);
      return;
    }
    os2::DosSleep(kHeaderPollMs);
  }
}

void SharedMemDirectory::openExisting(unsigned char* base, int32_t dataSize) {
  uint32_t mapped = 0, flags = 0;
  uint32_t total = 0;
  if (os2::DosQueryMem(base, &mapped, &flags) == os2::NO_ERROR && mapped >= kHeaderSize) {
    // The creator may still be setting up the header.
    const auto deadline = std::chrono::steady_clock::now() + kHeaderWait;
    while ((total = publishedTotal(base)) == 0 && std::chrono::steady_clock::now() < deadline) {
      os2::DosSleep(kHeaderPollMs);
    }
  }
  if (total < kHeaderSize || total > mapped) {
    os2::DosFreeMem(base);
    beep(kBeepMissing);
    return;
  }
  if (dataSize != 0 && total < static_cast<uint32_t>(dataSize)) {
    os2::DosFreeMem(base);
    beep(kBeepTooSmall);
    return;
  }
  os2::HMTX mutex = load(base + kMutexAt);
  if (mutex == 0 || os2::DosOpenMutexSem(nullptr, &mutex) != os2::NO_ERROR) {
    os2::DosFreeMem(base);
    beep(kBeepSemaphore);
    return;
  }
  header = base;
  mappedSize = mapped;
  hmtx = mutex;
}

void SharedMemDirectory::create(unsigned char* base, int32_t dataSize) {
  const uint32_t total = static_cast<uint32_t>(dataSize) + kHeaderSize;
  store(base + kMutexAt, 0);
  store(base + kFreePtrAt, kHeaderSize);
  store(base + kNameListAt, 0);
  store(base + kKeyListAt, 0);
  os2::HMTX mutex = 0;
  if (os2::DosCreateMutexSem(nullptr, &mutex, os2::DC_SEM_SHARED, 0) != os2::NO_ERROR) {
    os2::DosFreeMem(base);
    beep(kBeepSemaphore);
    return;
  }
  store(base + kMutexAt, mutex);
  publishTotal(base, total);  // last: openers wait for it
  uint32_t mapped = 0, flags = 0;
  if (os2::DosQueryMem(base, &mapped, &flags) != os2::NO_ERROR) mapped = total;
  header = base;
  mappedSize = std::min(mapped, total);
  hmtx = mutex;
}

SharedMemDirectory::~SharedMemDirectory() {
  if (header == nullptr) return;
  if (hmtx != 0) os2::DosCloseMutexSem(hmtx);
  os2::DosFreeMem(header);
  header = nullptr;
}

bool SharedMemDirectory::lock() {
  const uint32_t rc = os2::DosRequestMutexSem(hmtx, kMutexWaitMs);
  // A holder that died left at worst some room unused: an entry is linked
  // only after it is complete and freePtr has passed it, and every list is
  // checked as it is walked. The mutex is ours either way.
  if (rc == os2::NO_ERROR || rc == os2::ERROR_SEM_OWNER_DIED) return true;
  beep(kBeepSemaphore);
  return false;
}

void SharedMemDirectory::unlock() { os2::DosReleaseMutexSem(hmtx); }

uint32_t SharedMemDirectory::lookUp(const char* name, uint32_t key, uint32_t* size) const {
  const unsigned char* base = header;
  const uint32_t end = mappedSize;
  const size_t nameLength = name != nullptr ? std::strlen(name) : 0;
  // Entries are added at increasing offsets, so each link points below the
  // entry that holds it; a link that does not ends the walk, and so does
  // every walk after at most one step per byte.
  uint32_t at = load(base + (name != nullptr ? kNameListAt : kKeyListAt));
  uint64_t below = end;
  while (at != 0 && at >= kHeaderSize && at < below) {
    const uint64_t fixed = name != nullptr ? kNameAt : kKeyDataAt;
    if (at + fixed > end) break;
    const uint32_t next = load(base + at + kNextAt);
    const uint64_t dataSize = load(base + at + kDataSizeAt);
    if (name != nullptr) {
      const uint64_t data = uint64_t{at} + kNameEntryFixed + nameLength;
      if (data <= end && std::memcmp(base + at + kNameAt, name, nameLength) == 0 &&
          base[at + kNameAt + nameLength] == 0) {
        if (data + dataSize > end || dataSize > static_cast<uint64_t>(INT32_MAX)) break;
        *size = static_cast<uint32_t>(dataSize);
        return static_cast<uint32_t>(data);
      }
    } else if (load(base + at + kKeyAt) == key) {
      const uint64_t data = uint64_t{at} + kKeyDataAt;
      if (data + dataSize > end || dataSize > static_cast<uint64_t>(INT32_MAX)) break;
      *size = static_cast<uint32_t>(dataSize);
      return static_cast<uint32_t>(data);
    }
    below = at;
    at = next;
  }
  *size = 0;
  return 0;
}

uint32_t SharedMemDirectory::lookUpOrAdd(const char* name, uint32_t key, uint32_t dataSize,
                                         uint32_t* size) {
  const uint32_t found = lookUp(name, key, size);
  if (found != 0 || !writable) return found;

  unsigned char* base = header;
  const uint32_t end = usableEnd(base, mappedSize);
  const uint32_t freePtr = load(base + kFreePtrAt);
  if (end == 0 || freePtr < kHeaderSize || freePtr > end) return 0;
  const size_t nameLength = name != nullptr ? std::strlen(name) : 0;
  const uint64_t fixed = name != nullptr ? kNameEntryFixed + uint64_t{nameLength} : kKeyDataAt;
  const uint64_t needed = fixed + dataSize;
  if (needed > end - freePtr) return 0;

  // Built completely, then claimed (freePtr), then linked: a writer that dies
  // half-way leaves unused room, never a linked entry that is not whole.
  const uint32_t listAt = name != nullptr ? kNameListAt : kKeyListAt;
  unsigned char* entry = base + freePtr;
  store(entry + kNextAt, load(base + listAt));
  store(entry + kDataSizeAt, dataSize);
  if (name != nullptr) {
    std::memcpy(entry + kNameAt, name, nameLength + 1);
  } else {
    store(entry + kKeyAt, key);
  }
  std::memset(entry + fixed, 0, dataSize);
  store(base + kFreePtrAt, freePtr + static_cast<uint32_t>(needed));
  store(base + listAt, freePtr);
  *size = dataSize;
  return freePtr + static_cast<uint32_t>(fixed);
}

void* SharedMemDirectory::alloc(const char* name, uint32_t key, int32_t dataSize) {
  if (header == nullptr) return nullptr;
  if (dataSize < 0) {
    beep(kBeepMissing);
    return nullptr;
  }
  if (!lock()) return nullptr;
  uint32_t size = 0;
  const uint32_t data = lookUpOrAdd(name, key, static_cast<uint32_t>(dataSize), &size);
  unlock();
  if (data == 0) {
    beep(kBeepMissing);
    return nullptr;
  }
  return header + data;
}

void* SharedMemDirectory::find(const char* name, uint32_t key, int32_t* size) {
  if (size != nullptr) *size = 0;
  if (header == nullptr) return nullptr;
  if (!lock()) return nullptr;
  uint32_t found = 0;
  const uint32_t data = lookUp(name, key, &found);
  unlock();
  if (data == 0) {
    beep(kBeepMissing);
    return nullptr;
  }
  if (size != nullptr) *size = static_cast<int32_t>(found);
  return header + data;
}

void* SharedMemDirectory::allocByName(const char* name, int32_t dataSize) {
  if (header != nullptr && name == nullptr) {
    beep(kBeepMissing);
    return nullptr;
  }
  return alloc(name, 0, dataSize);
}

void* SharedMemDirectory::allocByKey(uint32_t key, int32_t dataSize) {
  return alloc(nullptr, key, dataSize);
}

void* SharedMemDirectory::findByName(const char* name, int32_t* size) {
  if (header != nullptr && name == nullptr) {
    if (size != nullptr) *size = 0;
    beep(kBeepMissing);
    return nullptr;
  }
  return find(name, 0, size);
}

void* SharedMemDirectory::findByKey(uint32_t key, int32_t* size) {
  return find(nullptr, key, size);
}

unsigned char* SharedMemDirectory::bindSemaphore(const char* name, uint32_t key,
                                                 const SemaphoreCalls& calls, uint32_t* handle) {
  *handle = 0;
  if (header == nullptr) return nullptr;
  if (!lock()) return nullptr;
  uint32_t size = 0;
  const uint32_t data = lookUpOrAdd(name, key, kCellBytes, &size);
  unsigned char* cell = data != 0 && size >= kCellBytes ? header + data : nullptr;
  bool creationFailed = false;
  if (cell != nullptr) {
    uint32_t h = load(cell);
    if (h == 0 || calls.open(&h) != os2::NO_ERROR) {
      // The handle is stale (or there is none yet): a new semaphore takes the
      // cell. A read-only directory cannot store one.
      h = 0;
      if (writable) {
        if (calls.create(&h) != os2::NO_ERROR) {
          h = 0;
          creationFailed = true;
        }
        store(cell, h);
      }
    }
    *handle = h;
    if (h == 0) cell = nullptr;
  }
  unlock();
  if (creationFailed) {
    beep(kBeepSemaphore);
  } else if (cell == nullptr) {
    beep(kBeepMissing);
  }
  return cell;
}

}  // namespace vrn
