// Named objects in POSIX shared memory and the protocol that keeps them alive
// exactly as long as a living process holds them.
//
// Protocol (create and open run under the user lock below, release does not):
//  - every process that has an object mapped holds a shared flock on the
//    descriptor it mapped it through, for as long as the mapping lives; the
//    kernel drops it when the process ends, however it ends (SIGKILL too);
//  - whoever removes an object holds its exclusive flock while it unlinks it,
//    and only after making sure that it still has its name (st_nlink); so a
//    process that holds either lock on a linked object knows that the name
//    still leads to that object;
//  - a creator makes the object with O_EXCL, takes its shared lock, sizes it
//    and fills in the header page before it lets go of the user lock, so no
//    other process ever sees a half-made object;
//  - an opener that can take an exclusive flock on an existing object knows
//    that nobody holds it: a dead process left it behind (or its last
//    releaser is removing it). It removes it and answers "not found"; a
//    creator removes it and creates afresh. An opener that cannot takes the
//    shared lock, waiting out a releaser that holds the exclusive one, and
//    starts again if the object lost its name meanwhile;
//  - a releaser unmaps and turns its shared lock into the exclusive one,
//    which succeeds only for the last holder; that one unlinks the object.
//    After a fork the descriptor may be shared with the child (and with it
//    the lock), so then the releaser closes its descriptor and tries the
//    exclusive lock through a new one instead;
//  - the first use in a process also sweeps away every object of this user
//    that nobody holds, so dead namespaces of finished test runs do not pile
//    up in /dev/shm.
// The user lock is a robust process-shared mutex in one object per user
// ("/vrn.<uid>.lock"), which every thread of every process of the user
// requests alike. It is held only for a few system calls at a time, and
// waited for at most kUserLockTimeoutMs. An opener that finds no object at
// all answers "not found" without it.
//
// Every object starts with one header page (ObjectHeader); the caller's bytes
// follow it. Objects belong to the user (mode 0600); an object owned by anyone
// else is refused with ERROR_ACCESS_DENIED.
#ifndef VRN_PLATFORM_BASE_SHM_OBJECT_H_
#define VRN_PLATFORM_BASE_SHM_OBJECT_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace os2::detail {

constexpr size_t kHeaderPage = 4096;
constexpr uint32_t kObjectMagic = 0x4F4E5256;  // "VRNO"
constexpr uint32_t kObjectVersion = 1;
constexpr size_t kMaxRecordedName = 264;

struct ObjectHeader {
  uint32_t magic;
  uint32_t version;
  uint64_t size;  // bytes behind the header page
  uint32_t nameLength;
  uint32_t reserved;
  char name[kMaxRecordedName];               // the folded name, for telling hashed names apart
  alignas(64) unsigned char kindData[1024];  // for the kind of object (locks, flags)
  unsigned char pad[kHeaderPage - 1344];
};
static_assert(sizeof(ObjectHeader) == kHeaderPage);
static_assert(offsetof(ObjectHeader, size) == 8);
static_assert(offsetof(ObjectHeader, name) == 24);
static_assert(offsetof(ObjectHeader, kindData) == 320);

// One mapping of an object in this process. Not copyable; release() ends it.
struct MappedObject {
  int fd = -1;
  unsigned char* map = nullptr;  // the header page; the caller's bytes follow
  size_t mapLength = 0;
  uint64_t size = 0;  // usable bytes behind the header page
  dev_t dev = 0;
  ino_t ino = 0;
  uint32_t forks = 0;  // forkCount() when fd was opened

  ObjectHeader* header() const { return reinterpret_cast<ObjectHeader*>(map); }
  unsigned char* data() const { return map + kHeaderPage; }
};

// How long anyone waits for the user lock. Its holders keep it for a few
// system calls; a holder that was stopped (SIGSTOP, a debugger) must not stop
// everyone else for good, so a wait this long ends in ERROR_TIMEOUT.
constexpr uint32_t kUserLockTimeoutMs = 1000;

// RAII holder of the user lock. status() is 0 when it is held, ERROR_TIMEOUT
// when it could not be had within the time-out.
class UserLock {
 public:
  explicit UserLock(uint32_t timeoutMs = kUserLockTimeoutMs);
  ~UserLock();
  UserLock(const UserLock&) = delete;
  UserLock& operator=(const UserLock&) = delete;
  uint32_t status() const { return status_; }

 private:
  uint32_t status_;
};

enum class OpenMode { kCreate, kOpen, kCreateOrOpen };

// Creates or opens `object` (shm_open name) with `size` usable bytes (create)
// and maps it read/write. `onCreate` runs on a new object before anyone else
// can see it. `*created` tells which happened. The caller holds a UserLock.
// Codes: ERROR_ALREADY_EXISTS (kCreate, live object), ERROR_FILE_NOT_FOUND
// (kOpen, none or a dead one), ERROR_INVALID_NAME (a different name hashed to
// this object), ERROR_ACCESS_DENIED (not ours, or not one of our objects).
uint32_t mapObject(const std::string& object, const std::string& folded, uint64_t size,
                   OpenMode mode, const std::function<void(MappedObject&)>& onCreate,
                   MappedObject* out, bool* created);

// True when no object of that name exists at all: the one answer an opener
// may give without the user lock (a creator makes its object under the lock,
// but an absent name stays absent to anyone who asks first).
bool objectMissing(const std::string& object);

// Ends a mapping and removes the object when this was its last holder. Needs
// no UserLock.
void releaseObject(const std::string& object, MappedObject& m);

}  // namespace os2::detail

#endif  // VRN_PLATFORM_BASE_SHM_OBJECT_H_
