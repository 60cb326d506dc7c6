// The process's open profile files: one connection per file (by device and
// inode), kept open after the last handle on it is closed, so that a program
// that opens a profile for every read pays SQLite's open, the application-id
// check and the WAL set-up once per file, not once per read.
//
// A kept connection is checked on every use against the file now at the name
// (see Connection::serves): a file renamed over or deleted and made again is
// another file, opened with the checks a file new to the process gets; one
// truncated or written over in place is let go without a checkpoint and
// opened again. Before a file is opened, every kept connection whose own name
// no longer leads to it is closed, since its WAL and journal are named after
// a file that is now another one (a connection that no handle holds has
// its own writes copied out of its WAL already: Connection::settle). At most
// kKeptIdle connections that no handle holds are kept; the least recently
// used go first. All are closed at
// the exit of the process. A forked child never uses its parent's: it lets
// them go (Connection::abandonInChild) and opens its own.
//
// Thread safety: any thread may call; the cache's lock is held only for its
// table, never while a file is opened, checked or closed.
#ifndef VRN_PLATFORM_BASE_PROFILE_CACHE_H_
#define VRN_PLATFORM_BASE_PROFILE_CACHE_H_

#include <string>

#include "platform/base/profile_connection.h"

namespace os2::profile {

// The checked connection of the file now at `path` (created empty when
// missing); null with the failure recorded.
ConnectionPtr connect(const std::string& path);

// The absolute form of `path` (relative to the working directory now), so
// that a handle keeps naming the file it was opened on.
std::string absolutePath(const std::string& path);

}  // namespace os2::profile

#endif  // VRN_PLATFORM_BASE_PROFILE_CACHE_H_
