// Named objects as files of the user's object directory (object_directory.h),
// and the protocol that keeps them alive exactly as long as a living process
// holds them.
//
// Where: each object is a plain file of the namespace's directory, opened
// relative to the checked directory descriptor with O_NOFOLLOW, mode 0600.
// Nobody but the user can reach that directory, so nobody else can squat,
// swap or flood a name; a file there that is not a regular file of the user
// is refused all the same (ERROR_ACCESS_DENIED).
//
// Protocol (create and open run under the namespace's lock below, release
// does not):
//  - every process that has an object mapped holds a shared flock on the
//    descriptor it mapped it through, for as long as the mapping lives; the
//    kernel drops it when the process ends, however it ends (SIGKILL too);
//  - whoever removes an object holds its exclusive flock while it unlinks it,
//    and only after making sure that it still has its name (st_nlink) and
//    that no view slot is in use (below); so a process that holds either lock
//    on a linked object knows that the name still leads to that object;
//  - a creator makes the object with O_EXCL, takes its shared lock, sizes it
//    and fills in the header page before it lets go of the namespace lock, so
//    no other process ever sees a half-made object;
//  - an opener that can take an exclusive flock on an existing object and
//    finds no view slot in use knows that nobody holds it: a dead process
//    left it behind (or its last releaser is removing it). It removes it and
//    answers "not found"; a creator removes it and creates afresh. An opener
//    that cannot takes the shared lock, waiting out a releaser that holds the
//    exclusive one, and starts again if the object lost its name meanwhile;
//  - a releaser unmaps and turns its shared lock into the exclusive one,
//    which succeeds only for the last holder; that one unlinks the object.
//    After a fork the descriptor may be shared with the child (and with it
//    the lock), so then the releaser closes its descriptor and tries the
//    exclusive lock through a new one instead;
//  - nothing another process made is mapped before its size is known
//    (fstat): a file too short for its header page, or shorter than its
//    header says, is no object. Nobody holds one whose creator was killed
//    before it sized and filled it in, so it is removed like any dead
//    object; one that somebody holds is refused (ERROR_ACCESS_DENIED);
//  - the first use in a process sweeps away every object of its namespace
//    that nobody holds (those never finished too), the pipes of servers that
//    have ended (named_pipes.h), and every namespace of the user that no
//    living process uses any more (see the namespace lock), so dead
//    namespaces of finished test runs do not pile up.
//
// Weak views (segments): a process that frees its last use of a segment may
// keep the mapping as a weak view, which does not count as a holder: it owns
// a view slot in the header page (an open-file-description byte lock that the
// kernel drops at its death, and an in-use word) and lets go of its flock.
// While the view is in use again its in-use word is set, and every judge of
// "nobody holds it" counts it as a holder. Taking a view back into use costs
// no system call while the segment's creator lives: the creating thread
// holds a robust mutex in the header page, whose word the kernel marks when
// that thread dies, and the creator marks the header "closing" before it
// frees its last use. When that quick test fails, an exact probe decides
// (can anyone else's flock be seen); a view whose segment died, was freed by
// its creator, or was made anew under its name is dropped and the name
// opened afresh. A forked child never uses its parent's views.
//
// The namespace lock is a robust process-shared mutex in the file "lock" of
// the namespace's directory, which every thread of every process of the
// namespace requests alike. It is held only for a few system calls at a
// time, and waited for at most kUserLockTimeoutMs. An opener that finds no
// object at all answers "not found" without it. A namespace whose directory
// nobody holds (object_directory.h) has no living user, and a sweep clears
// and removes it.
//
// Every object starts with one header page (ObjectHeader); the caller's bytes
// follow it.
#ifndef VRN_PLATFORM_BASE_SHM_OBJECT_H_
#define VRN_PLATFORM_BASE_SHM_OBJECT_H_

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace os2::detail {

constexpr size_t kHeaderPage = 4096;
constexpr uint32_t kObjectMagic = 0x4F4E5256;  // "VRNO"
constexpr uint32_t kObjectVersion = 2;         // 2: view table, in the object directory
constexpr size_t kMaxRecordedName = 264;
constexpr uint32_t kViewSlots = 128;

// One process's weak view of an object. `inUse` is 1 while that process uses
// the view as a holder; it counts only while the slot's byte lock is held.
struct ViewSlot {
  std::atomic<uint32_t> inUse;
  std::atomic<uint32_t> pid;  // for people looking at the object; never trusted
};
static_assert(sizeof(ViewSlot) == 8);

// A mutex in a fixed 64-byte cell, so the layout does not move with the C library.
union alignas(64) CreatorCell {
  pthread_mutex_t m;
  unsigned char raw[64];
};
static_assert(sizeof(CreatorCell) == 64);

struct ViewTable {
  CreatorCell creator;               // held by the creating thread while it holds the object
  std::atomic<uint32_t> creatorTid;  // 0: no creator mark (not a segment, or none yet)
  std::atomic<uint32_t> closing;     // set once the creator frees it or a remover judges it
  uint32_t reserved[14];
  ViewSlot slots[kViewSlots];
};
static_assert(offsetof(ViewTable, creatorTid) == 64);
static_assert(offsetof(ViewTable, slots) == 128);

struct ObjectHeader {
  uint32_t magic;
  uint32_t version;
  uint64_t size;  // bytes behind the header page
  uint32_t nameLength;
  uint32_t reserved;
  char name[kMaxRecordedName];               // the folded name, for telling hashed names apart
  alignas(64) unsigned char kindData[1024];  // for the kind of object (locks, flags)
  ViewTable views;
  unsigned char pad[kHeaderPage - 1344 - sizeof(ViewTable)];
};
static_assert(sizeof(ObjectHeader) == kHeaderPage);
static_assert(offsetof(ObjectHeader, size) == 8);
static_assert(offsetof(ObjectHeader, name) == 24);
static_assert(offsetof(ObjectHeader, kindData) == 320);
static_assert(offsetof(ObjectHeader, views) == 1344);

// One mapping of an object in this process. Not copyable; release() ends it.
struct MappedObject {
  int fd = -1;
  unsigned char* map = nullptr;  // the header page; the caller's bytes follow
  size_t mapLength = 0;
  uint64_t size = 0;  // usable bytes behind the header page
  dev_t dev = 0;
  ino_t ino = 0;
  uint32_t forks = 0;    // forkCount() when fd was opened
  uint32_t epoch = 0;    // forkEpoch() when fd was opened: another value means a forked child
  int slot = -1;         // the view slot this description holds, or -1
  bool weak = false;     // a weak view: no flock held; counts only while its slot is in use
  bool creator = false;  // this thread holds views.creator (see markCreator)
  uint32_t creatorTid = 0;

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

// Opens `name` in the namespace's object directory: openat relative to its
// checked descriptor, O_NOFOLLOW and O_CLOEXEC added, mode 0600 when `flags`
// create it. -1 with errno on failure (EACCES when the directory is refused,
// which is reported once on standard error in words naming the place).
int openObjectFile(const char* name, int flags);

// Removes `name` from the namespace's object directory (unlinkat).
int unlinkObjectFile(const char* name);

// Creates or opens `object` (a file name of the object directory) with `size` usable bytes (create)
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
// no UserLock. Works on weak views too (a view in use counts as a holder).
void releaseObject(const std::string& object, MappedObject& m);

// --- Weak views (segments) ---------------------------------------------------
// None of these needs the UserLock; the caller serialises its own calls on one
// MappedObject.

// Marks the calling thread as the creator of a new object (before anyone uses
// it): it locks views.creator until endCreator.
uint32_t markCreator(MappedObject& m);

// The creator frees its last use: marks the object closing (every weak view
// of it is dropped at its next use) and lets go of the creator mutex.
void endCreator(MappedObject& m);

// Whether a weak view could be taken back into use with no system call: the
// object is not closing and its creating thread still lives and holds it.
bool viewAlive(const MappedObject& m);

// The last use of a held mapping ends. Keeps it as a weak view when the
// object's creator lives on (true), else releases it as releaseObject does
// (false; `m` is then ended).
bool weakenObject(const std::string& object, MappedObject& m);

// Takes a weak view back into use. True: it counts as a holder again (no
// system call while its creator lives). False: the view was dropped (its
// object died, was freed by its creator, or the view belongs to the parent
// of this forked child); open the name afresh.
bool reviveObject(const std::string& object, MappedObject& m);

// Ends a view without judging the object (a forked child's copy of its
// parent's view; a view given up before a create).
void dropView(MappedObject& m);

// The creator mutexes that a thread other than their locker could not let go
// of are let go of by that thread (at its next call, at its end).
void settleCreators();

}  // namespace os2::detail

#endif  // VRN_PLATFORM_BASE_SHM_OBJECT_H_
