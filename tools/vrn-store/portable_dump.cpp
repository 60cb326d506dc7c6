// Writing and reading the portable dump format.
#include "portable_dump.h"

#include <cstdlib>
#include <istream>
#include <ostream>
#include <streambuf>

namespace vrnstore {

namespace {

// Turns keys and values into lines of hex text and parses such text back into bytes. Writing keeps
// no state: header, records and end go straight to the stream in the order of the calls. Reading
// does: readHeader must succeed before next is called, because the format it finds decides how
// next decodes a line and how long that line may be. Both take their text from readLine, which
// leaves it in line_ and keeps the count that fail puts into messages.
constexpr char kHex[] = "0123456789abcdef";

// An empty item still gives a line holding just the blank, which next reads back as an empty
// string.
void writeItem(std::ostream& out, const void* bytes, size_t size) {
  std::string line(1, ' ');
  line.reserve(1 + 2 * size + 1);
  // The bytes must be unsigned: with a signed char, 0x80 and above would give a negative index
  // into kHex.
  const auto* p = static_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < size; ++i) {
    line += kHex[p[i] >> 4];
    line += kHex[p[i] & 0xF];
  }
  line += '\n';
  out << line;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One data line without its leading blank.
bool decodeByteValue(const std::string& text, std::string& bytes) {
  // Empty text passes here and decodes to an empty item.
  if (text.size() % 2 != 0) return false;
  bytes.clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    int high = hexDigit(text[i]), low = hexDigit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    // For "6e" this is 6 << 4 | 14 = 110, the letter n.
    bytes += static_cast<char>(high << 4 | low);
  }
  return true;
}

bool decodePrint(const std::string& text, std::string& bytes) {
  bytes.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      bytes += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '\\') {
      bytes += '\\';
      ++i;
      continue;
    }
    // Both digits must exist: "\0a" (size 3, i = 0) decodes to byte 10, while "\0" ends too early
    // and is refused.
    if (i + 2 >= text.size()) return false;
    int high = hexDigit(text[i + 1]), low = hexDigit(text[i + 2]);
    if (high < 0 || low < 0) return false;
    bytes += static_cast<char>(high << 4 | low);
    i += 2;
  }
  return true;
}

}  // namespace

void writeDumpHeader(std::ostream& out, uint32_t pageSize) {
  out << "VERSION=3\nformat=bytevalue\ntype=hash\n";
  if (pageSize != 0) out << "db_pagesize=" << pageSize << "\n";
  out << "HEADER=END\n";
}

void writeDumpRecord(std::ostream& out, const void* key, size_t keySize, const void* value,
                     size_t valueSize) {
  writeItem(out, key, keySize);
  writeItem(out, value, valueSize);
}

void writeDumpEnd(std::ostream& out) { out << "DATA=END\n"; }

// Counts a line in number_ only when it returns kLine. After kEnd or kTooLong the callers add one
// themselves, so that the message names the line that failed.
DumpReader::Line DumpReader::readLine(size_t limit) {
  line_.clear();
  std::streambuf* in = in_.rdbuf();
  for (;;) {
    int c = in->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      if (line_.empty()) return Line::kEnd;
      break;  // a last line without its line end
    }
    if (c == '\n') break;
    // Tested after the line end, so a line of exactly `limit` characters still passes.
    if (line_.size() == limit) return Line::kTooLong;
    line_ += static_cast<char>(c);
  }
  ++number_;
  return Line::kLine;
}

// Returns false in every case, so readHeader can return its result directly; next ignores it and
// returns kBad.
bool DumpReader::fail(const std::string& what, std::string& error) const {
  error = "line " + std::to_string(number_) + ": " + what;
  return false;
}

bool DumpReader::readHeader(std::string& error) {
  bool haveVersion = false, haveFormat = false;
  for (;;) {
    Line got = readLine(kMaxHeaderLineBytes);
    if (got == Line::kTooLong) {
      ++number_;
      return fail("a header line longer than " + std::to_string(kMaxHeaderLineBytes >> 10) + " KiB",
                  error);
    }
    if (got == Line::kEnd) {
      ++number_;
      return fail("the dump ends inside its header", error);
    }
    if (line_ == "HEADER=END") {
      // Reached only when HEADER=END is the very first line, since any other keyword before
      // VERSION is refused below.
      if (!haveVersion) return fail("no VERSION in the header", error);
      if (!haveFormat) return fail("no format in the header", error);
      return true;
    }
    // Splits at the first equals sign; later ones stay in the value.
    size_t equals = line_.find('=');
    if (equals == std::string::npos) return fail("not a header line", error);
    std::string keyword = line_.substr(0, equals), value = line_.substr(equals + 1);
    if (!haveVersion && keyword != "VERSION") {
      return fail("the dump must begin with VERSION", error);
    }
    if (keyword == "VERSION") {
      if (value != "2" && value != "3") return fail("VERSION " + value + " is not 2 or 3", error);
      haveVersion = true;
    } else if (keyword == "format") {
      if (value != "bytevalue" && value != "print") return fail("unknown format " + value, error);
      printFormat_ = value == "print";
      haveFormat = true;
    } else if (keyword == "type") {
      if (value != "hash" && value != "btree") {
        return fail("type " + value + " has no keys of its own; the store needs hash or btree",
                    error);
      }
    } else if (keyword == "db_pagesize") {
      char* end = nullptr;
      unsigned long size = std::strtoul(value.c_str(), &end, 10);
      // 4096 & 4095 is 0, but 4097 & 4096 is not. Zero passes this test too and is refused by the
      // lower bound.
      bool powerOfTwo = (size & (size - 1)) == 0;
      if (value.empty() || *end != '\0' || size < 512 || size > 65536 || !powerOfTwo) {
        return fail("db_pagesize " + value + " is no page size", error);
      }
      pageSize_ = static_cast<uint32_t>(size);
    }
    // Other keywords describe the database; the store keeps its own.
  }
}

// On kBad the record may already hold the new key, or part of an item, so its content must not be
// used.
DumpReader::Next DumpReader::next(DumpRecord& record, std::string& error) {
  // A blank and two hex digits a byte, or in the print format at most a
  // backslash and two hex digits a byte.
  const size_t lineLimit = 1 + (printFormat_ ? 3 : 2) * kMaxItemBytes;
  const std::string tooLarge =
      "a key or value of more than " + std::to_string(kMaxItemBytes >> 20) + " MiB";
  for (int item = 0; item < 2; ++item) {
    Line got = readLine(lineLimit);
    if (got == Line::kTooLong) {
      ++number_;
      fail(tooLarge, error);
      return Next::kBad;
    }
    if (got == Line::kEnd) {
      ++number_;
      fail("the dump ends without DATA=END", error);
      return Next::kBad;
    }
    // Cannot be confused with an item, whose line starts with a blank.
    if (line_ == "DATA=END") {
      if (item == 1) {
        fail("a key without a value", error);
        return Next::kBad;
      }
      // Even an empty line after DATA=END counts as further content.
      Line after = readLine(kMaxHeaderLineBytes);
      if (after != Line::kEnd) {
        if (after == Line::kTooLong) ++number_;
        fail("more than one database in the dump", error);
        return Next::kBad;
      }
      return Next::kEnd;
    }
    if (line_.empty() || line_[0] != ' ') {
      fail("not a data line", error);
      return Next::kBad;
    }
    std::string& bytes = item == 0 ? record.key : record.value;
    const std::string text = line_.substr(1);
    bool decoded = printFormat_ ? decodePrint(text, bytes) : decodeByteValue(text, bytes);
    if (!decoded) {
      fail(printFormat_ ? "a bad \\ escape" : "not pairs of hex digits", error);
      return Next::kBad;
    }
    // Needed for the print format, where the line limit allows three characters a byte: a line of
    // plain characters can decode to almost three times kMaxItemBytes.
    if (bytes.size() > kMaxItemBytes) {
      fail(tooLarge, error);
      return Next::kBad;
    }
  }
  return Next::kRecord;
}

}  // namespace vrnstore
