// What the head of a store file looks like, and what else a file may be.
#include "header_check.h"

namespace vrnstore {

namespace {

// The meta page's leading fields, as the dependency lays them out.
constexpr size_t kMagicAt = 12;
constexpr size_t kVersionAt = 16;
constexpr size_t kPageSizeAt = 20;
constexpr size_t kEncryptionAt = 24;
constexpr size_t kPageTypeAt = 25;
static_assert(kPageTypeAt < kHeaderBytes);

constexpr uint32_t kHashMagic = 0x061561;
constexpr uint8_t kHashMetaPage = 8;
constexpr uint32_t kMinPageSize = 512;
constexpr uint32_t kMaxPageSize = 65536;
static_assert(kMinPageSize <= kHeaderBytes);

// A page's header, as the dependency lays it out.
constexpr size_t kEntriesAt = 20;
constexpr size_t kFreeOffsetAt = 22;
constexpr size_t kPageHeaderBytes = 26;
constexpr uint8_t kHashPage = 13;
constexpr uint8_t kUnsortedHashPage = 2;
static_assert(kPageHeaderBytes <= kMinPageSize);
static_assert(kFreeOffsetAt + 2 <= kPageHeaderBytes);

// The other access methods' magic numbers, to say what a file is instead.
struct OtherKind {
  uint32_t magic;
  const char* name;
};
constexpr OtherKind kOtherKinds[] = {
    {0x053162, "a Berkeley DB btree or recno file"},
    {0x042253, "a Berkeley DB queue file"},
    {0x074582, "a Berkeley DB heap file"},
};
constexpr bool othersDiffer() {
  for (const OtherKind& other : kOtherKinds) {
    if (other.magic == kHashMagic) return false;
  }
  return true;
}
static_assert(othersDiffer());

uint32_t little(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint32_t big(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

HeaderCheck no(std::string reason) {
  HeaderCheck check;
  check.reason = std::move(reason);
  return check;
}

// The hash files of Berkeley DB 1.85 and 1.86 begin with the magic number
// and version 2 or 3, in either byte order.
bool oldHashFile(const unsigned char* head, size_t length) {
  if (length < 8) return false;
  for (auto read : {little, big}) {
    uint32_t version = read(head + 4);
    if (read(head) == kHashMagic && (version == 2 || version == 3)) return true;
  }
  return false;
}

}  // namespace

HeaderCheck checkHeader(const unsigned char* head, size_t length, uint64_t fileSize) {
  if (fileSize == 0) return no("not a store file (empty)");
  if (oldHashFile(head, length)) {
    return no(
        "a hash file of Berkeley DB 1.85/1.86, not of this store's format; convert it with: "
        "db_dump185 OLD | db_load -t hash NEW");
  }
  if (length < kMinPageSize) return no("not a store file (too short)");
  // The dependency writes its pages in the byte order of the machine that
  // made the file; the magic number tells which.
  uint32_t (*read)(const unsigned char*) = nullptr;
  if (little(head + kMagicAt) == kHashMagic) read = little;
  if (big(head + kMagicAt) == kHashMagic) read = big;
  if (read == nullptr) {
    for (const OtherKind& other : kOtherKinds) {
      if (little(head + kMagicAt) == other.magic || big(head + kMagicAt) == other.magic) {
        return no(std::string("not a store file (") + other.name + ", not a hash file)");
      }
    }
    return no("not a store file");
  }
  uint32_t version = read(head + kVersionAt);
  if (version != 8 && version != 9) {
    return no("not a store file (hash version " + std::to_string(version) +
              "; the store reads versions 8 and 9)");
  }
  uint32_t pageSize = read(head + kPageSizeAt);
  bool powerOfTwo = (pageSize & (pageSize - 1)) == 0;
  if (pageSize < kMinPageSize || pageSize > kMaxPageSize || !powerOfTwo) {
    return no("a damaged store file (page size " + std::to_string(pageSize) + ")");
  }
  if (head[kPageTypeAt] != kHashMetaPage) return no("a damaged store file (no hash meta page)");
  if (head[kEncryptionAt] != 0) return no("not a store file (encrypted)");
  if (fileSize < pageSize) return no("a damaged store file (shorter than one page)");
  HeaderCheck check;
  check.store = true;
  check.pageSize = pageSize;
  check.bigEndian = read == big;
  return check;
}

std::string checkPage(const unsigned char* page, uint32_t pageSize, bool bigEndian) {
  if (pageSize < kPageHeaderBytes) return "page too small";
  uint8_t type = page[kPageTypeAt];
  if (type != kHashPage && type != kUnsortedHashPage) return "";
  auto read16 = [&](size_t at) {
    return bigEndian ? uint32_t{page[at]} << 8 | page[at + 1]
                     : uint32_t{page[at]} | uint32_t{page[at + 1]} << 8;
  };
  uint32_t entries = read16(kEntriesAt), freeOffset = read16(kFreeOffsetAt);
  // The index of entries grows up from the header, the items down from the
  // end; the free space lies between them.
  if (freeOffset > pageSize || kPageHeaderBytes + 2 * entries > freeOffset) {
    return "free space of a hash page outside the page";
  }
  return "";
}

}  // namespace vrnstore
