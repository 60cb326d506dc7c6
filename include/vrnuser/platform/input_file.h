// Files that a program is handed to read: desktop descriptions, scripts,
// store files.
//
// A name given by a user may name anything: a FIFO that nobody writes (an
// open for reading waits for a writer for ever), a device that never ends
// (/dev/zero), a directory. Such a file is refused before a byte of it is
// read: it is opened without waiting for a writer (O_NONBLOCK, which is taken
// off again once the descriptor is checked), and then checked on the
// descriptor, not by its name, to be a regular file. A file read whole is
// read up to a limit its reader names, and refused past it.
//
// Reasons are one line without the file's name: the system's words ("No such
// file or directory") or what the file is ("not a regular file (a FIFO)",
// "larger than 8 MiB").
//
// Functions of the file system only; any thread may call them.
#ifndef VRNUSER_PLATFORM_INPUT_FILE_H_
#define VRNUSER_PLATFORM_INPUT_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "vrnuser/export.h"

namespace os2::host {

// Opens `path` with the runtime's open `flags` (O_RDONLY or O_RDWR, with
// O_CREAT a missing file is made with `mode`); close-on-exec and "no
// controlling terminal" are added. The descriptor of a regular file, or -1
// with `reason` (and errno) set; then nothing was read and, unless O_CREAT
// made it, nothing created.
VRN_EXPORT int openRegularFile(const std::string& path, int flags, std::string* reason,
                               unsigned mode = 0600);

// The whole content of the regular file `path`, when it holds at most `limit`
// bytes; false with `reason` otherwise (a file that grows past the limit
// while it is read is refused as well).
VRN_EXPORT bool readRegularFile(const std::string& path, size_t limit, std::string* text,
                                std::string* reason);

// What a file of the type in a stat's `st_mode` is: "a FIFO", "a directory",
// "a character device", ...; and the reason for refusing it, "not a regular
// file (a FIFO)".
VRN_EXPORT std::string fileKind(unsigned stMode);
VRN_EXPORT std::string notRegularReason(unsigned stMode);

// A limit in the words of the reasons: "8 MiB", "64 KiB", "100 bytes".
VRN_EXPORT std::string byteCount(uint64_t bytes);

}  // namespace os2::host

#endif  // VRNUSER_PLATFORM_INPUT_FILE_H_
