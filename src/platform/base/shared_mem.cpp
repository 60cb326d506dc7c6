// Named shared memory: "\SHAREMEM\..." segments, files of the user's object
// directory mapped shared.
//
// A process maps each segment once: asking for it again gives the same base
// address and counts one more use, as OS/2 does. When the last use is freed,
// the mapping may stay as a weak view (shm_object.h): it no longer holds the
// segment, and the next DosGetNamedSharedMem of the name takes it back into
// use after a liveness test that costs no system call while the segment's
// creator lives; otherwise it is unmapped. Creating, opening and releasing
// follow the protocol of shm_object.h, which makes a segment disappear with
// its last holder. Finding a segment this process has mapped, or has a weak
// view of, allocates nothing and takes no process-wide lock: each mapping sits
// in a slot of its own, with its own guard (local_guard.h).
#include <sys/mman.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "platform/base/errors.h"
#include "platform/base/host_ids.h"
#include "platform/base/local_guard.h"
#include "platform/base/names.h"
#include "platform/base/shm_object.h"
#include "vrnuser/platform/dos.h"

namespace os2 {
namespace {

using detail::GuardWord;
using detail::MappedObject;

constexpr uint32_t kAccessFlags = PAG_READ | PAG_WRITE | PAG_EXECUTE;
constexpr uint32_t kKnownFlags = kAccessFlags | PAG_COMMIT | OBJ_TILE | OBJ_GETTABLE | OBJ_GIVEABLE;

// One mapping of this process, in a slot that lasts as long as the process
// (slots are used again, never freed), so that a call can find a mapping by
// name or address without g_mutex: `base`, `end` and `nameKey` say which
// slots to look at, and the guard is taken before anything else is read.
// uses == 0: a weak view, kept for the next open.
struct Segment {
  GuardWord guard;                                  // everything below changes under it
  std::atomic<const unsigned char*> base{nullptr};  // the caller's bytes; null: a vacant slot
  std::atomic<const unsigned char*> end{nullptr};
  std::atomic<uint64_t> nameKey{0};
  std::string object;  // the file name
  std::string folded;  // the folded OS/2 name
  MappedObject mapping;
  uint32_t uses = 0;
  bool writable = false;
};

constexpr uint32_t kSlotsPerChunk = 16;
constexpr uint32_t kMaxChunks = 4096;  // 65 536 segments at once
struct Chunk {
  Segment slots[kSlotsPerChunk];
};

// Taken by whoever makes a slot live (one base per name), before the user
// lock and before a slot's guard, never after.
std::mutex g_mutex;
std::atomic<Chunk*> g_chunks[kMaxChunks];
std::atomic<uint32_t> g_slotCount{0};  // slots made so far; published after their chunk
[[maybe_unused]] const int g_forkLock = detail::registerForkLock(detail::kSegmentsLock, &g_mutex);

Segment& slotAt(uint32_t i) {
  return g_chunks[i / kSlotsPerChunk].load(std::memory_order_acquire)->slots[i % kSlotsPerChunk];
}

uint32_t slotCount() { return g_slotCount.load(std::memory_order_acquire); }

bool live(const Segment& s) { return s.base.load(std::memory_order_relaxed) != nullptr; }

// Whether the slot's bytes start at `p` (or, with `inside`, contain it).
bool covers(const Segment& s, const unsigned char* p, bool inside) {
  const unsigned char* begin = s.base.load(std::memory_order_relaxed);
  if (begin == nullptr) return false;
  return inside ? p >= begin && p < s.end.load(std::memory_order_relaxed) : p == begin;
}

// A cheap mark of a folded name: its length and its last sixteen bytes.
uint64_t keyOf(std::string_view folded) {
  uint64_t key = folded.size() * 0x9E3779B97F4A7C15u;
  const char* p = folded.data();
  if (folded.size() >= 16) {
    uint64_t a, b;
    std::memcpy(&a, p + folded.size() - 16, 8);
    std::memcpy(&b, p + folded.size() - 8, 8);
    return key ^ a ^ std::rotl(b, 29);
  }
  for (size_t i = 0; i < folded.size(); ++i)
    key = std::rotl(key, 8) ^ static_cast<unsigned char>(p[i]);
  return key;
}

// The slot in use under `folded`, its guard held by `held`; null when none.
Segment* lockByName(std::string_view folded, uint64_t key, std::unique_lock<GuardWord>& held) {
  for (uint32_t i = 0, n = slotCount(); i < n; ++i) {
    Segment& s = slotAt(i);
    if (!live(s) || s.nameKey.load(std::memory_order_relaxed) != key) continue;
    std::unique_lock lock(s.guard);
    if (live(s) && s.folded == folded) {
      held = std::move(lock);
      return &s;
    }
  }
  return nullptr;
}

// The slot in use whose caller's bytes start at `p` (or, with `inside`,
// contain it), its guard held by `held`; null when none.
Segment* lockByAddress(const unsigned char* p, bool inside, std::unique_lock<GuardWord>& held) {
  for (uint32_t i = 0, n = slotCount(); i < n; ++i) {
    Segment& s = slotAt(i);
    if (!covers(s, p, inside)) continue;
    std::unique_lock lock(s.guard);
    if (s.uses > 0 && covers(s, p, inside)) {
      held = std::move(lock);
      return &s;
    }
  }
  return nullptr;
}

// The slot is no mapping any more. Caller holds its guard.
void vacate(Segment& s) {
  s.base.store(nullptr, std::memory_order_relaxed);
  s.end.store(nullptr, std::memory_order_relaxed);
  s.uses = 0;
  s.writable = false;
  s.mapping = MappedObject{};
}

// A slot for a new mapping, its guard held by `held`: a vacant one, or one
// made anew; null when the process has as many as it may. Caller holds g_mutex.
Segment* vacantSlot(std::unique_lock<GuardWord>& held) {
  const uint32_t n = slotCount();
  for (uint32_t i = 0; i < n; ++i) {
    Segment& s = slotAt(i);
    if (live(s)) continue;
    std::unique_lock lock(s.guard);
    if (live(s)) continue;
    held = std::move(lock);
    return &s;
  }
  if (n / kSlotsPerChunk >= kMaxChunks) return nullptr;
  if (n % kSlotsPerChunk == 0) {
    auto* chunk = new (std::nothrow) Chunk;
    if (chunk == nullptr) return nullptr;
    g_chunks[n / kSlotsPerChunk].store(chunk, std::memory_order_release);
  }
  g_slotCount.store(n + 1, std::memory_order_release);
  Segment& s = slotAt(n);
  held = std::unique_lock(s.guard);
  return &s;
}

uint32_t checkFlags(uint32_t flags) {
  if ((flags & ~kKnownFlags) != 0 || (flags & kAccessFlags) == 0) return ERROR_INVALID_PARAMETER;
  return NO_ERROR;
}

// Weak views that cannot be taken back without a probe, or that a forked
// child inherited, are let go of whenever a name is opened afresh, so dead
// segments do not stay mapped here.
void dropStaleViews() {
  for (uint32_t i = 0, n = slotCount(); i < n; ++i) {
    Segment& s = slotAt(i);
    if (!live(s)) continue;
    std::lock_guard lock(s.guard);
    if (!live(s) || s.uses != 0) continue;
    if (s.mapping.epoch != detail::forkEpoch() || !detail::viewAlive(s.mapping)) {
      detail::dropView(s.mapping);
      vacate(s);
    }
  }
}

// Shared memory is never mapped executable, whatever PAG_EXECUTE asks for:
// other processes write into it.
uint32_t applyAccess(Segment& s, uint32_t flags, bool fresh) {
  bool writable = s.writable || (flags & PAG_WRITE) != 0;
  if (writable == s.writable && !fresh) return NO_ERROR;
  if (writable && fresh) {  // mapped read/write already
    s.writable = true;
    return NO_ERROR;
  }
  int prot = PROT_READ | (writable ? PROT_WRITE : 0);
  if (mprotect(s.mapping.map + detail::kHeaderPage, s.mapping.mapLength - detail::kHeaderPage,
               prot) != 0) {
    return detail::hostError(errno, detail::HostArea::kMemory);
  }
  s.writable = writable;
  return NO_ERROR;
}

// A weak view back in use, with the access a fresh open would give it.
uint32_t revived(Segment& s, void** base, uint32_t flags) {
  bool writable = (flags & PAG_WRITE) != 0;
  if (writable != s.writable) {
    int prot = PROT_READ | (writable ? PROT_WRITE : 0);
    if (mprotect(s.mapping.data(), s.mapping.mapLength - detail::kHeaderPage, prot) != 0) {
      return detail::hostError(errno, detail::HostArea::kMemory);
    }
    s.writable = writable;
  }
  s.uses = 1;
  *base = s.mapping.data();
  return NO_ERROR;
}

// One more use of a segment this process has mapped already. Caller holds its guard.
uint32_t reuse(Segment& s, void** base, uint32_t flags, detail::OpenMode mode) {
  if (mode == detail::OpenMode::kCreate) return ERROR_ALREADY_EXISTS;
  if (s.uses == UINT32_MAX) return ERROR_TOO_MANY_OPENS;
  uint32_t rc = applyAccess(s, flags, false);
  if (rc != NO_ERROR) return rc;
  ++s.uses;
  *base = s.mapping.data();
  return NO_ERROR;
}

// A mapping made afresh that is not kept: its creator mark ends and, when no
// one else holds it, so does the object.
void abandon(Segment& fresh) {
  detail::endCreator(fresh.mapping);
  detail::releaseObject(fresh.object, fresh.mapping);
}

// A mapping made afresh goes into a slot. Another thread of ours may have
// mapped the name meanwhile: one base per name, so then ours goes.
uint32_t enter(Segment& fresh, std::string_view folded, uint64_t key, void** base, uint32_t flags) {
  std::lock_guard lock(g_mutex);
  std::unique_lock<GuardWord> held;
  if (Segment* other = lockByName(folded, key, held)) {
    if (other->uses > 0) {
      abandon(fresh);  // that thread's view holds the object, so this removes nothing
      return reuse(*other, base, flags, detail::OpenMode::kCreateOrOpen);
    }
    // A weak view: that thread let go of its use meanwhile.
    detail::dropView(other->mapping);
    vacate(*other);
    held.unlock();
  }
  Segment* s = vacantSlot(held);
  if (s == nullptr) {
    abandon(fresh);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  s->object = std::move(fresh.object);
  s->folded = std::move(fresh.folded);
  s->mapping = fresh.mapping;
  s->uses = 1;
  s->writable = fresh.writable;
  const unsigned char* data = s->mapping.data();
  s->nameKey.store(key, std::memory_order_relaxed);
  s->end.store(data + s->mapping.size, std::memory_order_relaxed);
  s->base.store(data, std::memory_order_release);  // live from here on
  *base = s->mapping.data();
  return NO_ERROR;
}

uint32_t mapSegment(void** base, const char* name, uint32_t size, uint32_t flags,
                    detail::OpenMode mode) {
  if (base == nullptr) return ERROR_INVALID_PARAMETER;
  uint32_t rc = checkFlags(flags);
  if (rc != NO_ERROR) return rc;
  char foldedName[detail::kMaxObjectName + 1];
  size_t foldedLength = 0;
  rc = detail::foldSegmentName(name, foldedName, &foldedLength);
  if (rc != NO_ERROR) return rc;
  const std::string_view folded(foldedName, foldedLength);
  const uint64_t key = keyOf(folded);
  detail::settleCreators();

  {
    std::unique_lock<GuardWord> held;
    if (Segment* s = lockByName(folded, key, held)) {
      if (s->uses > 0) return reuse(*s, base, flags, mode);
      // A weak view: taken back, or given up for a fresh look (a create
      // always looks afresh, so that a living segment answers "exists").
      if (mode != detail::OpenMode::kCreate && detail::reviveObject(s->object, s->mapping)) {
        rc = revived(*s, base, flags);
        if (rc == NO_ERROR) return rc;
        detail::releaseObject(s->object, s->mapping);
        vacate(*s);
        return rc;
      }
      if (mode == detail::OpenMode::kCreate) detail::dropView(s->mapping);
      vacate(*s);
    }
  }
  dropStaleViews();
  Segment fresh;
  rc = detail::segmentObjectName(name, &fresh.object, &fresh.folded);
  if (rc != NO_ERROR) return rc;
  // No engine, no segment: answered without waiting for anyone's lock.
  if (mode == detail::OpenMode::kOpen && detail::objectMissing(fresh.object)) {
    return ERROR_FILE_NOT_FOUND;
  }
  {
    // Nothing of this process is held while the user lock is waited for, so
    // one thread's wait never adds to another's.
    detail::UserLock userLock;
    if (userLock.status() != NO_ERROR) return userLock.status();
    bool created = false;
    rc = detail::mapObject(fresh.object, fresh.folded, size, mode, nullptr, &fresh.mapping,
                           &created);
    if (rc != NO_ERROR) return rc;
    // The creating thread's mark lets weak views see at no cost that the
    // segment lives; without it they only fall back to the exact probe.
    if (created) detail::markCreator(fresh.mapping);
    rc = applyAccess(fresh, flags, true);
    if (rc != NO_ERROR) {
      abandon(fresh);
      return rc;
    }
  }
  return enter(fresh, folded, key, base, flags);
}

}  // namespace

uint32_t DosAllocSharedMem(void** base, const char* name, uint32_t size, uint32_t flags) {
  if (size == 0) return ERROR_INVALID_PARAMETER;
  return mapSegment(base, name, size, flags, detail::OpenMode::kCreate);
}

uint32_t DosGetNamedSharedMem(void** base, const char* name, uint32_t flags) {
  return mapSegment(base, name, 0, flags, detail::OpenMode::kOpen);
}

uint32_t DosFreeMem(void* base) {
  detail::settleCreators();
  std::unique_lock<GuardWord> held;
  Segment* s = lockByAddress(static_cast<const unsigned char*>(base), false, held);
  if (s == nullptr) return ERROR_INVALID_ADDRESS;
  if (--s->uses > 0) return NO_ERROR;
  if (s->mapping.creator) {
    // Its creator lets go: every weak view of it is dropped at its next use.
    detail::endCreator(s->mapping);
  } else if (detail::weakenObject(s->object, s->mapping)) {
    return NO_ERROR;
  }
  if (s->mapping.map != nullptr || s->mapping.fd >= 0) {
    detail::releaseObject(s->object, s->mapping);
  }
  vacate(*s);
  return NO_ERROR;
}

uint32_t DosQueryMem(const void* base, uint32_t* size, uint32_t* flags) {
  if (size == nullptr || flags == nullptr) return ERROR_INVALID_PARAMETER;
  auto* p = static_cast<const unsigned char*>(base);
  std::unique_lock<GuardWord> held;
  Segment* s = lockByAddress(p, true, held);  // a weak view is no mapping of the caller's
  if (s == nullptr) return ERROR_INVALID_ADDRESS;
  uint64_t left = static_cast<uint64_t>(s->mapping.data() + s->mapping.size - p);
  *size = left > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(left);
  *flags = PAG_READ | PAG_COMMIT | (s->writable ? PAG_WRITE : 0);
  return NO_ERROR;
}

}  // namespace os2
