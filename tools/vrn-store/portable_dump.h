// Berkeley DB's portable dump format, as db_dump writes it and db_load reads
// it, for one hash database:
//
//   VERSION=3
//   format=bytevalue
//   type=hash
//   db_pagesize=4096
//   HEADER=END
//    6e616d6500          a key: a blank, then its bytes as pairs of hex digits
//    416e6e6100          its value
//   DATA=END
//
// The reader takes what db_dump writes for one database: VERSION 2 or 3,
// format bytevalue or print (printable bytes as they are, others as \HH, a
// backslash as \\), type hash or btree (their keys fit a hash file); other
// header keywords are read and left alone.
//
// Pure functions on streams; nothing is kept between calls.
#ifndef VRNUSER_TOOLS_VRN_STORE_PORTABLE_DUMP_H_
#define VRNUSER_TOOLS_VRN_STORE_PORTABLE_DUMP_H_

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace vrnstore {

struct DumpRecord {
  std::string key, value;  // raw bytes
};

struct PortableDump {
  uint32_t pageSize = 0;  // db_pagesize, 0 when the dump gives none
  std::vector<DumpRecord> records;
};

// The header, one record, the end, in the bytevalue format. pageSize 0
// leaves db_pagesize out.
void writeDumpHeader(std::ostream& out, uint32_t pageSize);
void writeDumpRecord(std::ostream& out, const void* key, size_t keySize, const void* value,
                     size_t valueSize);
void writeDumpEnd(std::ostream& out);

// Reads a whole dump. false, with "line N: what is wrong" in `error`, when the
// text is not one database's dump; `dump` is then incomplete.
bool readPortableDump(std::istream& in, PortableDump& dump, std::string& error);

}  // namespace vrnstore

#endif  // VRNUSER_TOOLS_VRN_STORE_PORTABLE_DUMP_H_
