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
// view of, allocates nothing.
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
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

// One mapping of this process. uses == 0: a weak view, kept for the next open.
struct Segment {
  std::string object;  // the file name
  std::string folded;  // the folded OS/2 name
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

std::vector<std::unique_ptr<Segment>>::iterator findByName(std::string_view folded) {
  return std::find_if(g_segments.begin(), g_segments.end(),
                      [&](const std::unique_ptr<Segment>& s) { return s->folded == folded; });
}

// Weak views that cannot be taken back without a probe, or that a forked
// child inherited, are let go of whenever a name is opened afresh, so dead
// segments do not stay mapped here. Caller holds g_mutex.
void dropStaleViews() {
  for (auto it = g_segments.begin(); it != g_segments.end();) {
    Segment& s = **it;
    if (s.uses == 0 && (s.mapping.epoch != detail::forkEpoch() || !detail::viewAlive(s.mapping))) {
      detail::dropView(s.mapping);
      it = g_segments.erase(it);
    } else {
      ++it;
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
  char foldedName[detail::kMaxObjectName + 1];
  size_t foldedLength = 0;
  rc = detail::foldSegmentName(name, foldedName, &foldedLength);
  if (rc != NO_ERROR) return rc;
  const std::string_view key(foldedName, foldedLength);
  detail::settleCreators();

  {
    std::lock_guard lock(g_mutex);
    auto it = findByName(key);
    if (it != g_segments.end()) {
      Segment& s = **it;
      if (s.uses > 0) return reuse(s, base, flags, mode);
      // A weak view: taken back, or given up for a fresh look (a create
      // always looks afresh, so that a living segment answers "exists").
      if (mode != detail::OpenMode::kCreate && detail::reviveObject(s.object, s.mapping)) {
        rc = revived(s, base, flags);
        if (rc == NO_ERROR) return rc;
        detail::releaseObject(s.object, s.mapping);
        g_segments.erase(it);
        return rc;
      }
      if (mode == detail::OpenMode::kCreate) detail::dropView(s.mapping);
      g_segments.erase(it);
    }
    dropStaleViews();
  }
  std::string object, folded;
  rc = detail::segmentObjectName(name, &object, &folded);
  if (rc != NO_ERROR) return rc;
  // No engine, no segment: answered without waiting for anyone's lock.
  if (mode == detail::OpenMode::kOpen && detail::objectMissing(object)) {
    return ERROR_FILE_NOT_FOUND;
  }
  // The process's own registry is not held while the user lock is waited
  // for, so one thread's wait never adds to another's.
  auto s = std::make_unique<Segment>();
  s->object = object;
  s->folded = folded;
  {
    detail::UserLock userLock;
    if (userLock.status() != NO_ERROR) return userLock.status();
    bool created = false;
    rc = detail::mapObject(object, folded, size, mode, nullptr, &s->mapping, &created);
    if (rc != NO_ERROR) return rc;
    // The creating thread's mark lets weak views see at no cost that the
    // segment lives; without it they only fall back to the exact probe.
    if (created) detail::markCreator(s->mapping);
    rc = applyAccess(*s, flags, true);
    if (rc != NO_ERROR) {
      detail::endCreator(s->mapping);
      detail::releaseObject(object, s->mapping);
      return rc;
    }
  }
  std::lock_guard lock(g_mutex);
  auto other = findByName(key);
  if (other != g_segments.end() && (*other)->uses == 0) {
    // Another thread of ours let go of its use meanwhile: its view goes.
    detail::dropView((*other)->mapping);
    g_segments.erase(other);
    other = g_segments.end();
  }
  if (other != g_segments.end()) {
    // Another thread of ours mapped it meanwhile: one base per name, so ours
    // goes (that thread's view holds the object, so this removes nothing).
    detail::endCreator(s->mapping);
    detail::releaseObject(object, s->mapping);
    return reuse(**other, base, flags, detail::OpenMode::kCreateOrOpen);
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
  detail::settleCreators();
  std::lock_guard lock(g_mutex);
  for (auto it = g_segments.begin(); it != g_segments.end(); ++it) {
    Segment& s = **it;
    if (s.uses == 0 || s.mapping.data() != base) continue;
    if (--s.uses > 0) return NO_ERROR;
    if (s.mapping.creator) {
      // Its creator lets go: every weak view of it is dropped at its next use.
      detail::endCreator(s.mapping);
    } else if (detail::weakenObject(s.object, s.mapping)) {
      return NO_ERROR;
    }
    if (s.mapping.map != nullptr || s.mapping.fd >= 0) detail::releaseObject(s.object, s.mapping);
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
    if (s->uses == 0) continue;  // a weak view is no mapping of the caller's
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
