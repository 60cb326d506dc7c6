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
// Limits: one key or one value is at most kMaxItemBytes (so a data line, in
// either format, is bounded too), a header line at most kMaxHeaderLineBytes.
// A line past its limit is refused as soon as it is seen, so that endless
// input without a line end (from /dev/zero) is refused after one line's
// limit, not read to the end of the memory.
//
// Writing: functions on streams. Reading: DumpReader, one record at a time,
// so a dump of any length needs the memory of one record.
#ifndef VRNUSER_TOOLS_VRN_STORE_PORTABLE_DUMP_H_
#define VRNUSER_TOOLS_VRN_STORE_PORTABLE_DUMP_H_

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace vrnstore {

constexpr size_t kMaxItemBytes = 16u << 20;
constexpr size_t kMaxHeaderLineBytes = 64u << 10;

struct DumpRecord {
  std::string key, value;  // raw bytes
};

// The header, one record, the end, in the bytevalue format. pageSize 0
// leaves db_pagesize out.
void writeDumpHeader(std::ostream& out, uint32_t pageSize);
void writeDumpRecord(std::ostream& out, const void* key, size_t keySize, const void* value,
                     size_t valueSize);
void writeDumpEnd(std::ostream& out);

// Reads one database's dump from a stream: the header first, then the
// records one by one. Errors are "line N: what is wrong"; after one the
// reader is of no further use. Not copyable; single-threaded.
class DumpReader {
 public:
  explicit DumpReader(std::istream& in) : in_(in) {}
  DumpReader(const DumpReader&) = delete;
  DumpReader& operator=(const DumpReader&) = delete;

  // Reads through HEADER=END. false with `error` when the text is no dump's
  // header.
  bool readHeader(std::string& error);
  // db_pagesize of the header, 0 when it gives none.
  uint32_t pageSize() const { return pageSize_; }

  enum class Next { kRecord, kEnd, kBad };
  // The next record into `record`; kEnd once DATA=END was read and nothing
  // follows it; kBad with `error`.
  Next next(DumpRecord& record, std::string& error);

 private:
  enum class Line { kLine, kEnd, kTooLong };
  Line readLine(size_t limit);
  bool fail(const std::string& what, std::string& error) const;

  std::istream& in_;
  std::string line_;
  long number_ = 0;  // of the line last read
  bool printFormat_ = false;
  uint32_t pageSize_ = 0;
};

}  // namespace vrnstore

#endif  // VRNUSER_TOOLS_VRN_STORE_PORTABLE_DUMP_H_
