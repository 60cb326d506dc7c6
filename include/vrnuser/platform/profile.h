// Profile services under their OS/2 names, on SQLite.
//
// A profile holds applications (sections), each with keys, each key with a
// value of any bytes. On Linux a profile is an SQLite database in WAL mode
// with one table of (application, key, value) BLOBs, marked as ours by its
// application id (kProfileApplicationId): many processes may use one profile
// at once, each call is one transaction, and a process that dies in the middle
// of a call leaves the file whole, with every call that had answered TRUE in
// it. A file that is not a profile (a text INI file, another program's
// database, anything else) is refused before SQLite touches it and stays
// byte for byte as it was. An empty file is a new profile.
//
// Names and values. Application and key names are the bytes of their
// NUL-terminated texts, without the NUL; empty names are refused. Values are
// stored byte for byte; PrfWriteProfileString stores the text with its NUL.
// The null-name forms follow the system's conventions:
//   PrfWriteProfileData/String   key null: the whole application is deleted;
//                                value null: the key is deleted. Deleting what
//                                does not exist fails with PMERR_NOT_IN_IDX.
//   PrfQueryProfileSize/Data     application null: the list of application
//                                names; key null: the list of the application's
//                                keys. A list is each name with its NUL, in the
//                                order the names were first written, then one
//                                more NUL; an empty profile's application list
//                                is empty (size 0).
// PrfQueryProfileData fails, writing nothing and reporting size 0, when the
// value (or list) is larger than the caller's room: a caller that asked for
// the size first learns that someone changed the value in between.
//
// Handles. HINI_USERPROFILE (-1) is the user profile,
// $XDG_CONFIG_HOME/vrnuser/profile.db (else ~/.config/vrnuser/profile.db;
// the directory is made 0700, the file 0600), opened at its first use and
// kept open for the life of the process; it cannot be closed. PrfOpenProfile
// gives other handles, validated table indices; 0 is never a valid handle.
// A handle names its file by its absolute name. A file that does not exist is
// created with mode 0600.
//
// Open files. A process keeps one connection per file (by device and inode),
// shared by every handle on it and kept after the last handle is closed, so
// that opening a file the process has used before costs a few microseconds,
// not an SQLite open. Before every call the file at the handle's name is
// checked against it: a file renamed over, deleted, or deleted and made again
// is a new file, opened with every check a file new to the process gets; one
// truncated or written over in place is let go and opened again (refused when
// it is no profile any more). When the last handle on a file that was
// written through closes, the writes are copied from the WAL into the file,
// as a close would (so a program that renames another file over it leaves
// the new file nothing of the old). At most 16 files that no handle holds
// stay open, the least recently used closing first; all close at the exit of
// the process.
//
// Failure: calls answer false (PrfOpenProfile: 0) and leave a PMERR_ code and
// a reason (with the file's name where there is one) for the calling thread in
// profileLastError; success leaves them as they were.
//
// Threads and processes: any thread may use any handle; one call at a time
// runs on a connection. A forked child opens connections of its own at its
// first call; it never uses its parent's (SQLite connections must not cross
// a fork), and lets go of the copies it inherited without touching the file.
#ifndef VRNUSER_PLATFORM_PROFILE_H_
#define VRNUSER_PLATFORM_PROFILE_H_

#include <cstdint>
#include <string>

#include "vrnuser/export.h"

namespace os2 {

using HAB = uint32_t;
using HINI = uint32_t;

constexpr HINI HINI_USERPROFILE = 0xFFFFFFFFu;  // (HINI)-1

// The "PMERR_" codes of the profile calls.
constexpr uint32_t PMERR_INVALID_INI_FILE_HANDLE = 0x1115;
constexpr uint32_t PMERR_INI_FILE_IS_SYS_OR_USER = 0x1124;
constexpr uint32_t PMERR_OPENING_INI_FILE = 0x1301;
constexpr uint32_t PMERR_INI_FILE_CORRUPT = 0x1302;
constexpr uint32_t PMERR_INVALID_PARM = 0x1303;
constexpr uint32_t PMERR_NOT_IN_IDX = 0x1304;
constexpr uint32_t PMERR_INI_WRITE_FAIL = 0x1306;
constexpr uint32_t PMERR_MEMORY_ALLOC = 0x1309;

// "VRNP": the application id in the header of every profile file.
constexpr int32_t kProfileApplicationId = 0x56524E50;

// Opens (creating when missing) the profile file `fileName`; 0 on failure
// (PMERR_OPENING_INI_FILE, with the reason: not a profile, a system error).
VRN_EXPORT HINI PrfOpenProfile(HAB hab, const char* fileName);
// Closes a handle of PrfOpenProfile; the user profile answers false with
// PMERR_INI_FILE_IS_SYS_OR_USER.
VRN_EXPORT bool PrfCloseProfile(HINI hini);

// Stores `size` bytes at `data` as the value of app/key (replacing any); with
// data null the key is deleted, with key null the application.
VRN_EXPORT bool PrfWriteProfileData(HINI hini, const char* app, const char* key, const void* data,
                                    uint32_t size);
// Stores `value` with its NUL; value null deletes the key, key null the
// application.
VRN_EXPORT bool PrfWriteProfileString(HINI hini, const char* app, const char* key,
                                      const char* value);

// The size in bytes of the value (or of the list, for a null app or key).
VRN_EXPORT bool PrfQueryProfileSize(HINI hini, const char* app, const char* key, uint32_t* size);
// Copies the value (or list) into `buffer`. On entry *size is the room in
// bytes, on return the number of bytes copied (0 on failure).
VRN_EXPORT bool PrfQueryProfileData(HINI hini, const char* app, const char* key, void* buffer,
                                    uint32_t* size);

// The calling thread's last profile failure: its PMERR_ code (0 when none
// failed yet) and, in `reason`, what happened, e.g. "/home/u/x.ini: not a
// profile: not an SQLite database".
VRN_EXPORT uint32_t profileLastError(std::string* reason = nullptr);

// The path of the user profile as it is chosen above (made and checked at the
// first use of HINI_USERPROFILE, not here); empty when no home is known.
VRN_EXPORT std::string userProfilePath();

}  // namespace os2

#endif  // VRNUSER_PLATFORM_PROFILE_H_
