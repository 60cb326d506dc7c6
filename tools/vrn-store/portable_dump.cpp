// Writing and reading the portable dump format.
#include "portable_dump.h"

#include <cstdlib>
#include <istream>
#include <ostream>

namespace vrnstore {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Builds the whole line before writing it: a blank, two lowercase hex digits per byte, a newline.
// The bytes 0x61 0x00 become " 6100". An item of size zero still gets its line, a lone blank,
// which the reader decodes back to an empty item.
void writeItem(std::ostream& out, const void* bytes, size_t size) {
  std::string line(1, ' ');
  line.reserve(1 + 2 * size + 1);
  // Unsigned, so that the shift below yields 0 to 15 for bytes from 0x80 up too and stays inside
  // kHex.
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
  // An even length also keeps text[i + 1] in range in the loop.
  if (text.size() % 2 != 0) return false;
  bytes.clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    int high = hexDigit(text[i]), low = hexDigit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes += static_cast<char>(high << 4 | low);
  }
  return true;
}

// A backslash starts either a doubled backslash, which stands for one, or two hex digits: "a\0a"
// gives 0x61 0x0a. Other characters stand for themselves. On false, bytes holds what was decoded
// so far.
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
    // Both digits must be there before they are read; a text ending in "\0" fails here.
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

// Reads line by line through stages that only move forward. Records are appended to dump as they
// are decoded, so after a failure it may be partly filled and the caller must not use it.
bool readPortableDump(std::istream& in, PortableDump& dump, std::string& error) {
  enum class Stage { kHeader, kData, kDone } stage = Stage::kHeader;
  bool printFormat = false, haveVersion = false, haveFormat = false;
  std::string line, item, key;
  bool haveKey = false;
  long number = 0;
  auto fail = [&](const std::string& what) {
    error = "line " + std::to_string(number) + ": " + what;
    return false;
  };
  while (std::getline(in, line)) {
    ++number;
    if (stage == Stage::kDone) return fail("more than one database in the dump");
    if (stage == Stage::kHeader) {
      // Tested before the split at '=', which would otherwise take HEADER for a keyword.
      if (line == "HEADER=END") {
        if (!haveVersion) return fail("no VERSION in the header");
        if (!haveFormat) return fail("no format in the header");
        stage = Stage::kData;
        continue;
      }
      size_t equals = line.find('=');
      if (equals == std::string::npos) return fail("not a header line");
      std::string keyword = line.substr(0, equals), value = line.substr(equals + 1);
      if (!haveVersion && keyword != "VERSION") return fail("the dump must begin with VERSION");
      if (keyword == "VERSION") {
        if (value != "2" && value != "3") return fail("VERSION " + value + " is not 2 or 3");
        haveVersion = true;
      } else if (keyword == "format") {
        if (value != "bytevalue" && value != "print") return fail("unknown format " + value);
        printFormat = value == "print";
        haveFormat = true;
      } else if (keyword == "type") {
        if (value != "hash" && value != "btree") {
          return fail("type " + value + " has no keys of its own; the store needs hash or btree");
        }
      } else if (keyword == "db_pagesize") {
        char* end = nullptr;
        unsigned long size = std::strtoul(value.c_str(), &end, 10);
        // 4096 & 4095 is 0, while 1000 & 999 is 992. Zero passes this test as well, and the lower
        // bound below refuses it.
        bool powerOfTwo = (size & (size - 1)) == 0;
        if (value.empty() || *end != '\0' || size < 512 || size > 65536 || !powerOfTwo) {
          return fail("db_pagesize " + value + " is no page size");
        }
        dump.pageSize = static_cast<uint32_t>(size);
      }
      continue;  // other keywords describe the database; the store keeps its own
    }
    if (line == "DATA=END") {
      if (haveKey) return fail("a key without a value");
      stage = Stage::kDone;
      continue;
    }
    if (line.empty() || line[0] != ' ') return fail("not a data line");
    std::string text = line.substr(1);
    bool decoded = printFormat ? decodePrint(text, item) : decodeByteValue(text, item);
    if (!decoded) return fail(printFormat ? "a bad \\ escape" : "not pairs of hex digits");
    if (!haveKey) {
      // Keys and values alternate, and the next line overwrites item, so the key is copied until
      // its value arrives.
      key = item;
      haveKey = true;
    } else {
      dump.records.push_back({key, item});
      haveKey = false;
    }
  }
  ++number;
  if (stage == Stage::kHeader) return fail("the dump ends inside its header");
  // A dump cut off between two records is noticed only by its missing end line.
  if (stage == Stage::kData) return fail("the dump ends without DATA=END");
  return true;
}

}  // namespace vrnstore
