// Host names of the library's named objects.
//
// Every named object of a namespace is a file of the namespace's object
// directory (object_directory.h), named
//   <kind>.<name>
// where <kind> tells segments ("m"), the shared data area ("d"), the
// semaphore table ("s") and the namespace lock ("lock") apart, so that no
// segment name can ever reach another kind's object (pipes use "p" and "l"). A segment name is
// folded to lower case (OS/2 names are case-insensitive) and every byte outside [a-z0-9_.-] is
// written as %XX, so a
// '/', '\' or ".." in a name is only ever text, never a path. A name whose
// escaped form would not fit into one file name keeps a readable prefix and
// ends in a 128-bit hash of the full folded name ("m~" instead of "m."); the
// object records the full folded name, so a hash collision is refused rather
// than shared.
#ifndef VRN_PLATFORM_BASE_NAMES_H_
#define VRN_PLATFORM_BASE_NAMES_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace os2::detail {

// Longest OS/2 object name, "\SHAREMEM\" included (CCHMAXPATH less its NUL).
constexpr size_t kMaxObjectName = 259;

// What the file names of this namespace's objects start with inside the
// object directory: nothing, as every namespace has a directory of its own.
// Fixes the namespace on first use.
const std::string& objectPrefix();

// The namespace lock's file ("lock").
std::string userLockName();

// Maps a "\SHAREMEM\..." name to its file name and its folded form (what
// the object records). ERROR_INVALID_NAME for anything else.
uint32_t segmentObjectName(const char* name, std::string* object, std::string* folded);

// The folded form alone, into `out` (kMaxObjectName + 1 bytes, NUL-ended),
// without allocating: what a process compares to find its own views.
// ERROR_INVALID_NAME as above.
uint32_t foldSegmentName(const char* name, char* out, size_t* length);

// Whether `file` names one of the kinds of object this layer maps (segments,
// the shared data area, the semaphore table): what a sweep may judge.
bool mappedObjectFile(std::string_view file);

// Whether `name`, an entry of the user's directory, can be a namespace's
// directory: what objectNamespace() makes of any name (letters, digits, '-',
// '_' and '%' escapes; never a '.'). Other entries there are shared by all
// namespaces and are no sweep's to judge.
bool namespaceDirectoryName(std::string_view name);

// For other kinds of names (pipes): a folded name escaped as above, and the
// 128-bit hash (32 hex digits) that stands for one too long to carry.
std::string escapedObjectName(std::string_view folded);
std::string objectNameHash(std::string_view folded);

}  // namespace os2::detail

#endif  // VRN_PLATFORM_BASE_NAMES_H_
