// SharedMemDirectory: a small append-only directory in a named shared memory
// segment that the processes of the user share. A process asks for an entry
// by name or by a 32-bit key and gets the address of the entry's data area,
// zero-filled when the entry is added and found again by every later request
// from any process. SharedEventSem and SharedMutexSem (their own headers) keep
// a shared semaphore's handle in such an entry.
//
// The segment "\SHAREMEM\" + name (cut to 255 characters in all) is 20 bytes
// of header followed by the data size its creator gave. All fields are 32-bit
// little-endian; entries follow each other without alignment.
//
//   header      0 totalSize (data size + 20)  4 hmtx (the directory mutex)
//               8 freePtr  12 nameList  16 keyList
//   name entry  0 next  4 dataSize  8 name and its zero byte, then the data
//   key entry   0 next  4 dataSize  8 key  12 the data
//
// freePtr, nameList, keyList and next are byte offsets from the segment's
// start (0: none), since every process maps the segment at an address of its
// own. Entries are added at freePtr in front of their list and never removed
// or resized; a full segment refuses new entries but still finds old ones.
//
// Trust. Any process of the user can write into the segment. Every offset,
// size and name read from it is checked against the size this process has
// mapped, and a list is only followed towards the segment's start, so a
// damaged segment makes requests fail; they never touch memory outside it.
//
// Failure. Results are null pointers or an object without a segment, together
// with a 100 ms beep: 400 Hz when the segment neither exists nor could be
// made (or does not hold together), an entry does not exist, or there is no
// room (or no write access) for a new one; 800 Hz when an existing segment is
// smaller than the data size asked for; 1600 Hz when the directory mutex could
// not be had within 1000 ms, opened or created. Nothing is written to any
// stream; nothing throws.
//
// Threads. Every lookup and addition holds the directory's shared mutex, at
// most 1000 ms waited for, so any thread of any process may call them. The
// data areas are not guarded: their users synchronise on their own.
//
// Ownership. The object owns one use of the segment's mapping and the mutex
// handle it opened or created, and gives back exactly those. Addresses it
// returns are valid while it lives. Not copyable.
#ifndef VRNUSER_FOUNDATION_SHARED_MEM_DIRECTORY_H_
#define VRNUSER_FOUNDATION_SHARED_MEM_DIRECTORY_H_

#include <cstdint>

#include "vrnuser/export.h"

namespace vrn {

class VRN_EXPORT SharedMemDirectory {
 public:
  // Opens the segment, or creates it when it does not exist and `dataSize` is
  // not 0. `writable` 1 asks for read and write access, anything else for
  // read only; a read-only directory never creates a segment and refuses new
  // entries. A size below 0, or above 2^31 - 21 (the total would not fit in
  // the signed 32-bit field), is refused. An opener that finds the segment
  // still being set up by its creator waits for it up to 1000 ms; when two
  // processes create the same segment at once, one creates and the other
  // opens.
  SharedMemDirectory(const char* name, int32_t dataSize, int writable);
  ~SharedMemDirectory();
  SharedMemDirectory(const SharedMemDirectory&) = delete;
  SharedMemDirectory& operator=(const SharedMemDirectory&) = delete;

  // Whether the object holds a segment.
  bool isOpen() const { return header != nullptr; }

  // The data of the entry with exactly this name (bytes, case and length), or
  // of a new entry of `dataSize` zero bytes; an existing entry is returned
  // whatever size it has. Null when there is none and none can be added.
  void* allocByName(const char* name, int32_t dataSize);
  void* allocByKey(uint32_t key, int32_t dataSize);

  // The data of an existing entry, or null (with a 400 Hz beep). `size`, when
  // given, receives the entry's data size, 0 when there is no result.
  void* findByName(const char* name, int32_t* size = nullptr);
  void* findByKey(uint32_t key, int32_t* size = nullptr);

 private:
  friend class SharedEventSem;
  friend class SharedMutexSem;

  // How a semaphore class opens a handle found in a cell and creates a new one.
  struct SemaphoreCalls {
    uint32_t (*open)(uint32_t* handle);
    uint32_t (*create)(uint32_t* handle);
  };

  // Finds or adds the 4-byte entry of a semaphore (by name when `name` is not
  // null, else by key) and, still holding the directory mutex, opens the
  // semaphore whose handle the entry holds or creates one and stores its
  // handle there. Returns the cell with the handle now open in `*handle`, or
  // null with nothing open.
  unsigned char* bindSemaphore(const char* name, uint32_t key, const SemaphoreCalls& calls,
                               uint32_t* handle);

  bool lock();
  void unlock();
  // The data offset of an entry, 0 when there is none; must hold the mutex.
  uint32_t lookUp(const char* name, uint32_t key, uint32_t* size) const;
  // lookUp, then an addition when nothing is found and the directory may
  // write; must hold the mutex.
  uint32_t lookUpOrAdd(const char* name, uint32_t key, uint32_t dataSize, uint32_t* size);
  void* find(const char* name, uint32_t key, int32_t* size);
  void* alloc(const char* name, uint32_t key, int32_t dataSize);
  void openExisting(unsigned char* base, int32_t dataSize);
  void create(unsigned char* base, int32_t dataSize);

  unsigned char* header;  // the mapped segment, or null
  uint32_t mappedSize;    // bytes mapped at header, as this process sees them
  uint32_t hmtx;          // the directory mutex as this object opened it
  bool writable;
};

}  // namespace vrn

#endif  // VRNUSER_FOUNDATION_SHARED_MEM_DIRECTORY_H_
