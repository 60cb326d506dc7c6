// Parameter records: byte images of built pairs and packed records, lookups,
// the 16-bit limits and records that were not built here.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "vrnuser/vrn.h"

// The replacements below pair malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Counts the library's allocations and frees, to show who owns what.
namespace {
int allocations = 0;
int frees = 0;
}  // namespace

void* operator new(size_t n) {
  ++allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  ++allocations;
  return std::malloc(n ? n : 1);
}
void operator delete(void* p) noexcept {
  if (p != nullptr) ++frees;
  std::free(p);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const _VRNParms* r) {
  const auto* p = reinterpret_cast<const uint8_t*>(r);
  return Bytes(p, p + (p[0] | (p[1] << 8)));
}

// A node's pair, behind its next pointer.
Bytes pairOf(const _VRNParmPair* node) {
  const auto* p = reinterpret_cast<const uint8_t*>(node) + sizeof(void*);
  return Bytes(p, p + (p[0] | (p[1] << 8)));
}

const _VRNParmPair* nextOf(const _VRNParmPair* node) {
  const _VRNParmPair* next;
  std::memcpy(&next, node, sizeof next);
  return next;
}

_VRNParmPair* pair(const char* name, const std::string& data, _VRNParmPair* list) {
  return VRN_BuildPair(name, data.data(), static_cast<unsigned short>(data.size()), list);
}

const _VRNParms* asRecord(const Bytes& b) { return reinterpret_cast<const _VRNParms*>(b.data()); }

const Bytes kEventPair = {0x11, 0x00, 0x08, 0x00, 0x65, 0x76, 0x65, 0x6E, 0x74,
                          0x00, 0x07, 0x00, 0x6F, 0x70, 0x65, 0x6E, 0x00};
const Bytes kObjectPair = {0x12, 0x00, 0x09, 0x00, 0x6F, 0x62, 0x6A, 0x65, 0x63,
                           0x74, 0x00, 0x07, 0x00, 0x66, 0x69, 0x6C, 0x65, 0x00};

TEST(ParameterRecords, WorkedExampleByteForByte) {
  _VRNParmPair* object = VRN_BuildPair("object", "file", 5, nullptr);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(nextOf(object), nullptr);
  EXPECT_EQ(pairOf(object), kObjectPair);
  _VRNParmPair* event = VRN_BuildPair("event", "open", 5, object);
  EXPECT_EQ(nextOf(event), object);
  EXPECT_EQ(pairOf(event), kEventPair);

  int freesBefore = frees;
  _VRNParms* record = VRN_BuildParms(event);
  EXPECT_EQ(frees - freesBefore, 2);  // both nodes are gone
  Bytes expected = {0x25, 0x00};
  expected.insert(expected.end(), kEventPair.begin(), kEventPair.end());
  expected.insert(expected.end(), kObjectPair.begin(), kObjectPair.end());
  EXPECT_EQ(bytesOf(record), expected);

  const auto* base = reinterpret_cast<const uint8_t*>(record);
  EXPECT_EQ(VRN_GetParmValue(record, "event"), base + 12);
  unsigned short length = 99;
  EXPECT_EQ(VRN_GetParmData(record, "event", length), base + 14);
  EXPECT_EQ(length, 5);
  EXPECT_EQ(VRN_GetParmData(record, "object", length), base + 19 + 13);
  EXPECT_EQ(VRN_GetParmValue(record, "Event"), nullptr);
  VRN_DeleteParms(record);
}

TEST(ParameterRecords, PairImages) {
  struct Case {
    const char* name;
    std::string data;
    Bytes image;
  } cases[] = {
      {"", "v", {0x08, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 'v'}},
      {"k", "", {0x08, 0x00, 0x04, 0x00, 'k', 0x00, 0x02, 0x00}},
      {"b",
       std::string("\0\xff\0", 3),
       {0x0B, 0x00, 0x04, 0x00, 'b', 0x00, 0x05, 0x00, 0, 0xff, 0}},
  };
  for (const Case& c : cases) {
    _VRNParmPair* node = pair(c.name, c.data, nullptr);
    EXPECT_EQ(pairOf(node), c.image) << '"' << c.name << '"';
    _VRNParms* record = VRN_BuildParms(node);
    unsigned short length = 99;
    const void* data = VRN_GetParmData(record, c.name, length);
    ASSERT_NE(data, nullptr) << '"' << c.name << '"';
    EXPECT_EQ(std::string(static_cast<const char*>(data), length), c.data);
    VRN_DeleteParms(record);
  }
}

TEST(ParameterRecords, ZeroLengthDataIsNotRead) {
  _VRNParmPair* node = VRN_BuildPair2("k", nullptr, 0, nullptr);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(pairOf(node), (Bytes{0x08, 0x00, 0x04, 0x00, 'k', 0x00, 0x02, 0x00}));
  VRN_DeleteParms(VRN_BuildParms(node));
}

TEST(ParameterRecords, NullNameChangesNothing) {
  int before = allocations;
  EXPECT_EQ(VRN_BuildPair(nullptr, "x", 1, nullptr), nullptr);
  _VRNParmPair* list = pair("a", "1", nullptr);
  EXPECT_EQ(VRN_BuildPair(nullptr, "x", 1, list), list);
  EXPECT_EQ(VRN_BuildPair2(nullptr, "x", 1, list), list);
  EXPECT_EQ(allocations - before, 1);
  VRN_DeleteParms(VRN_BuildParms(list));
}

TEST(ParameterRecords, EmptyListGivesTwoByteRecord) {
  _VRNParms* record = VRN_BuildParms(nullptr);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(bytesOf(record), (Bytes{0x02, 0x00}));
  unsigned short length = 7;
  EXPECT_EQ(VRN_GetParmValue(record, ""), nullptr);
  EXPECT_EQ(VRN_GetParmData(record, "x", length), nullptr);
  EXPECT_EQ(length, 7);
  VRN_DeleteParms(record);
  VRN_DeleteParms(nullptr);
}

TEST(ParameterRecords, LookupIsExactAndFirstInRecordOrderWins) {
  _VRNParmPair* list = pair("name", "first", nullptr);
  list = pair("other", "x", list);
  list = pair("name", "second", list);
  _VRNParms* record = VRN_BuildParms(list);
  unsigned short length = 0;
  const char* data = static_cast<const char*>(VRN_GetParmData(record, "name", length));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(data, length), "second");  // built last, packed first
  for (const char* miss : {"Name", "nam", "name ", "names", ""}) {
    length = 42;
    EXPECT_EQ(VRN_GetParmValue(record, miss), nullptr) << miss;
    EXPECT_EQ(VRN_GetParmData(record, miss, length), nullptr) << miss;
    EXPECT_EQ(length, 42) << miss;
  }
  // The value lookup points at the dataLen word: 6 bytes of "second" + 2.
  const auto* value = static_cast<const uint8_t*>(VRN_GetParmValue(record, "name"));
  EXPECT_EQ(value + 2, reinterpret_cast<const uint8_t*>(data));
  EXPECT_EQ(value[0] | (value[1] << 8), 8);
  VRN_DeleteParms(record);
}

TEST(ParameterRecords, PairsBeyondSixteenBitsAreRefused) {
  std::string name(100, 'n');
  std::string data(65528 - 100, 'd');
  _VRNParmPair* fits = pair(name.c_str(), data, nullptr);
  ASSERT_NE(fits, nullptr);
  EXPECT_EQ(pairOf(fits).size(), 65535u);
  std::string oneMore = data + "d";
  std::string longName(65529, 'n');
  int before = allocations;
  EXPECT_EQ(pair(name.c_str(), oneMore, fits), fits);
  EXPECT_EQ(VRN_BuildPair(longName.c_str(), nullptr, 0, fits), fits);
  EXPECT_EQ(allocations, before);
  // A single pair of 65535 bytes cannot share a record with anything.
  _VRNParms* record = VRN_BuildParms(fits);
  EXPECT_EQ(record, nullptr);
}

TEST(ParameterRecords, RecordsBeyondSixteenBitsAreRefusedAndNodesFreed) {
  // Pairs of 65533 bytes in total fit exactly; one byte more does not.
  std::string big(65533 - 7 - 10, 'x');
  _VRNParmPair* list = pair("", big, nullptr);
  list = pair("k", std::string(2, 'y'), list);  // 10 bytes
  _VRNParms* record = VRN_BuildParms(list);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(bytesOf(record).size(), 65535u);
  unsigned short length = 0;
  EXPECT_NE(VRN_GetParmData(record, "", length), nullptr);
  EXPECT_EQ(length, big.size());
  VRN_DeleteParms(record);

  list = pair("", big, nullptr);
  list = pair("k", std::string(3, 'y'), list);
  int freesBefore = frees;
  EXPECT_EQ(VRN_BuildParms(list), nullptr);
  EXPECT_EQ(frees - freesBefore, 2);
}

TEST(ParameterRecords, LookupsStopOnRecordsNotBuiltHere) {
  EXPECT_EQ(VRN_GetParmValue(nullptr, "a"), nullptr);
  unsigned short length = 3;
  EXPECT_EQ(VRN_GetParmData(nullptr, "a", length), nullptr);
  EXPECT_EQ(length, 3);
  // A good pair "a", then a broken one; the good one is still found, nothing
  // behind the break is.
  const Bytes good = {0x09, 0x00, 0x04, 0x00, 'a', 0x00, 0x03, 0x00, 'v'};
  struct Case {
    const char* what;
    Bytes tail;
  } cases[] = {
      {"pairLen 0", {0x00, 0x00, 0x04, 0x00, 'b', 0x00, 0x02, 0x00}},
      {"pairLen past the end", {0x40, 0x00, 0x04, 0x00, 'b', 0x00, 0x02, 0x00}},
      {"nameLen past the pair", {0x08, 0x00, 0x30, 0x00, 'b', 0x00, 0x02, 0x00}},
      {"dataLen disagrees", {0x08, 0x00, 0x04, 0x00, 'b', 0x00, 0x09, 0x00}},
      {"name without its zero", {0x08, 0x00, 0x04, 0x00, 'b', 'c', 0x02, 0x00}},
      {"trailing bytes", {0x01, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    Bytes r = {0, 0};
    r.insert(r.end(), good.begin(), good.end());
    r.insert(r.end(), c.tail.begin(), c.tail.end());
    r[0] = static_cast<uint8_t>(r.size());
    EXPECT_NE(VRN_GetParmValue(asRecord(r), "a"), nullptr) << c.what;
    EXPECT_EQ(VRN_GetParmValue(asRecord(r), "b"), nullptr) << c.what;
  }
  for (Bytes r : {Bytes{0x00, 0x00}, Bytes{0x01, 0x00}}) {  // totalLen below its own word
    EXPECT_EQ(VRN_GetParmValue(asRecord(r), ""), nullptr);
  }
}

}  // namespace
