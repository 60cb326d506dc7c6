// What vrn-store asks of the dependency through its native interface.
//
// The historic interface the store uses trusts what it reads: a damaged page
// can make it write to the file, loop or crash. Berkeley DB's verifier
// (DB->verify) is built to read damaged files, so vrn-store runs it before
// the historic interface opens a file. A new database is made here as well:
// the historic interface, handed the empty file the tool created and locked,
// makes the database but first complains on standard error that the file is
// of no known type, and it cannot be told to keep quiet.
//
// This translation unit is the only one of the tool that sees <db.h>, whose
// DB and DBT are not those of <db_185.h>; it is the same library. The
// dependency's messages are caught, never printed. Not thread-safe (they are
// collected in one place); the tool is single-threaded.
#ifndef VRNUSER_TOOLS_VRN_STORE_NATIVE_DATABASE_H_
#define VRNUSER_TOOLS_VRN_STORE_NATIVE_DATABASE_H_

#include <cstdint>
#include <string>

namespace vrnstore {

// Verifies the hash database file at `path`, and opens it once, without
// writing to it. true when it is sound; otherwise false with the
// dependency's first complaint in `reason` (one line, `path` not in it).
bool verifyStoreFile(const std::string& path, std::string& reason);

// Makes an empty hash database in the empty file at `path`, with pages of
// `pageSize` bytes (0: the dependency's default). false with the
// dependency's complaint in `reason`.
bool createStoreFile(const std::string& path, uint32_t pageSize, std::string& reason);

}  // namespace vrnstore

#endif  // VRNUSER_TOOLS_VRN_STORE_NATIVE_DATABASE_H_
