// Named shared memory: "\SHAREMEM\..." segments on POSIX shared memory.
//
// A process maps each segment once: asking for it again gives the same base
// address and counts one more use, as OS/2 does, and DosFreeMem unmaps it when
// the last use is freed. Creating, opening and unmapping follow the protocol
// of shm_object.h, which makes a segment disappear with its last holder.
#include <sys/mman.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/dos.h"
#include "platform/base/errors.h"
#include "platform/base/host_ids.h"
#include "platform/base/names.h"
#include "platform/base/shm_object.h"

namespace os2 {
namespace {

using detail::MappedObject;

constexpr uint32_t kAccessFlags = PAG_READ | PAG_WRITE | PAG_EXECUTE;
constexpr uint32_t kKnownFlags = kAccessFlags | PAG_COMMIT | OBJ_TILE | OBJ_GETTABLE | OBJ_GIVEABLE;

struct Segment {
  std::string object;
  MappedObject mapping;
  uint32_t uses = 0;
  bool writable = false;
};

std::mutex g_mutex;  // taken before the user lock, never after
std::vector<std::unique_ptr<Segment>> g_segments;
[[maybe_unused]] const int g_forkLock = detail::registerForkLock(detail::kSegmentsLock, &g_mutex);

uint32_t checkFlags(uint32_t flags) {
  if ((flags & ~kKnownFlags) != 0 || (flags & kAccessFlags) == 0) return ERROR_INVALID_PARAMETER;
  return NO_ERROR;
}

Segment* findByObject(const std::string& object) {
  for (auto& s : g_segments) {
    if (s->object == object) return s.get();
  }
  return nullptr;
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

// One more use of a segment this process has mapped already. Caller holds g_mutex.
uint32_t reuse(Segment& s, void** base, uint32_t flags, detail::OpenMode mode) {
  if (mode == detail::OpenMode::kCreate) return ERROR_ALREADY_EXISTS;
  if (s.uses == UINT32_MAX) return ERROR_TOO_MANY_OPENS;
  uint32_t rc = applyAccess(s, flags, false);
  if (rc != NO_ERROR) return rc;
  ++s.uses;
  *base = s.mapping.data();
  return NO_ERROR;
}

uint32_t mapSegment(void** base, const char* name, uint32_t size, uint32_t flags,
                    detail::OpenMode mode) {
  if (base == nullptr) return ERROR_INVALID_PARAMETER;
  uint32_t rc = checkFlags(flags);
  if (rc != NO_ERROR) return rc;
  std::string object, folded;
  rc = detail::segmentObjectName(name, &object, &folded);
  if (rc != NO_ERROR) return rc;

  {
    std::lock_guard lock(g_mutex);
    if (Segment* s = findByObject(object)) return reuse(*s, base, flags, mode);
  }
  // No engine, no segment: answered without waiting for anyone's lock.
  if (mode == detail::OpenMode::kOpen && detail::objectMissing(object)) {
    return ERROR_FILE_NOT_FOUND;
  }
  // The process's own registry is not held while the user lock is waited
  // for, so one thread's wait never adds to another's.
  auto s = std::make_unique<Segment>();
  s->object = object;
  {
    detail::UserLock userLock;
    if (userLock.status() != NO_ERROR) return userLock.status();
    bool created = false;
    rc = detail::mapObject(object, folded, size, mode, nullptr, &s->mapping, &created);
    if (rc != NO_ERROR) return rc;
    rc = applyAccess(*s, flags, true);
    if (rc != NO_ERROR) {
      detail::releaseObject(object, s->mapping);
      return rc;
    }
  }
  std::lock_guard lock(g_mutex);
  if (Segment* other = findByObject(object)) {
    // Another thread of ours mapped it meanwhile: one base per name, so ours
    // goes (that thread's view holds the object, so this removes nothing).
    detail::releaseObject(object, s->mapping);
    return reuse(*other, base, flags, detail::OpenMode::kCreateOrOpen);
  }
  s->uses = 1;
  *base = s->mapping.data();
  g_segments.push_back(std::move(s));
  return NO_ERROR;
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
  std::lock_guard lock(g_mutex);
  for (auto it = g_segments.begin(); it != g_segments.end(); ++it) {
    Segment& s = **it;
    if (s.mapping.data() != base) continue;
    if (--s.uses > 0) return NO_ERROR;
    detail::releaseObject(s.object, s.mapping);
    g_segments.erase(it);
    return NO_ERROR;
  }
  return ERROR_INVALID_ADDRESS;
}

uint32_t DosQueryMem(const void* base, uint32_t* size, uint32_t* flags) {
  if (size == nullptr || flags == nullptr) return ERROR_INVALID_PARAMETER;
  auto* p = static_cast<const unsigned char*>(base);
  std::lock_guard lock(g_mutex);
  for (auto& s : g_segments) {
    const unsigned char* begin = s->mapping.data();
    const unsigned char* end = begin + s->mapping.size;
    if (p < begin || p >= end) continue;
    uint64_t left = static_cast<uint64_t>(end - p);
    *size = left > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(left);
    *flags = PAG_READ | PAG_COMMIT | (s->writable ? PAG_WRITE : 0);
    return NO_ERROR;
  }
  return ERROR_INVALID_ADDRESS;
}

}  // namespace os2
