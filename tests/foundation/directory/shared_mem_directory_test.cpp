/*
 * Exercises the named shared-memory directory through its public calls and, beside them, through
 * the raw bytes of the same segment. A segment is a 20-byte header (total size, mutex, freePtr,
 * head of the name list, head of the key list) followed by packed entries linked by offsets from
 * the segment's base. The tests open a directory, add or look up entries, then compare pointers,
 * header fields and the log of beeps, which tells how a call failed. Child processes and threads
 * supply the cases one object cannot: a creator still at work, a race to create, and a segment
 * overwritten during lookups.
 */
#include "vrnuser/foundation/shared_mem_directory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/directory/child.h"
#include "vrnuser/platform/dos.h"

namespace {

using vrn::SharedMemDirectory;
using vrntest::Child;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kRW = os2::PAG_READ | os2::PAG_WRITE;

// Reduces the beep log to its frequencies. In these tests 400 accompanies a refused or failed call
// and 800 an existing segment that is too small. The log accumulates, so a test clears it before
// the call it wants to observe.
std::vector<uint32_t> beeps() {
  std::vector<uint32_t> out;
  for (const auto& b : os2::beepLog()) out.push_back(b.frequency);
  return out;
}

// The segment as this process maps it, for looking at the bytes themselves.
class RawSegment {
 public:
  // Opens an existing segment and never creates one. The return code is kept rather than asserted,
  // because it also decides whether the size is queried and whether the destructor has a mapping
  // to free.
  explicit RawSegment(const std::string& name, uint32_t flags = kRW) {
    void* p = nullptr;
    rc_ = os2::DosGetNamedSharedMem(&p, ("\\SHAREMEM\\" + name).c_str(), flags);
    base_ = static_cast<unsigned char*>(p);
    uint32_t f = 0;
    if (rc_ == 0) os2::DosQueryMem(base_, &size_, &f);
  }
  ~RawSegment() {
    if (rc_ == 0) os2::DosFreeMem(base_);
  }
  uint32_t rc() const { return rc_; }
  unsigned char* base() const { return base_; }
  uint32_t size() const { return size_; }
  // Copies through memcpy because entries are packed without padding: an entry can start at 51,
  // where a direct 32-bit read would be misaligned. There is no bounds check, so the caller must
  // keep at + 4 within the segment.
  uint32_t field(uint32_t at) const {
    uint32_t v;
    std::memcpy(&v, base_ + at, sizeof v);
    return v;
  }
  void set(uint32_t at, uint32_t v) { std::memcpy(base_ + at, &v, sizeof v); }
  long offset(const void* p) const { return static_cast<const unsigned char*>(p) - base_; }

 private:
  uint32_t rc_ = 0;
  unsigned char* base_ = nullptr;
  uint32_t size_ = 0;
};

// Probes by opening the segment, then frees that mapping at once, so that the probe itself does
// not keep the named segment alive.
bool segmentExists(const std::string& name) {
  void* p = nullptr;
  if (os2::DosGetNamedSharedMem(&p, ("\\SHAREMEM\\" + name).c_str(), os2::PAG_READ) != 0) {
    return false;
  }
  os2::DosFreeMem(p);
  return true;
}

class Directory : public testing::Test {
 protected:
  void SetUp() override { os2::clearBeepLog(); }
};

TEST_F(Directory, TheSegmentHoldsTheDocumentedLayoutWithOffsetLinks) {
  // 100 is the room for entries; the 20 header bytes come on top, hence the total of 120 below.
  SharedMemDirectory dir("Layout", 100, 1);
  ASSERT_TRUE(dir.isOpen());
  RawSegment raw("Layout");
  ASSERT_EQ(raw.rc(), 0u);
  EXPECT_EQ(raw.size(), 120u);
  EXPECT_EQ(raw.field(0), 120u);
  EXPECT_NE(raw.field(4), 0u);  // the directory mutex
  EXPECT_EQ(raw.field(8), 20u);
  EXPECT_EQ(raw.field(12), 0u);
  EXPECT_EQ(raw.field(16), 0u);

  void* a = dir.allocByName("ab", 3);
  void* k = dir.allocByKey(0xCAFE0001u, 5);
  void* c = dir.allocByName("c", 1);
  ASSERT_TRUE(a && k && c);
  // Entries follow each other without gaps. "ab" starts at 20, its data at 31 and ends at 34; the
  // key entry starts there, has its data at 46 and ends at 51; "c" has its data at 61 and ends at
  // 62, the new freePtr.
  EXPECT_EQ(raw.offset(a), 20 + 8 + 3);  // next, dataSize, "ab\0"
  EXPECT_EQ(raw.offset(k), 34 + 12);
  EXPECT_EQ(raw.offset(c), 51 + 8 + 2);
  EXPECT_EQ(raw.field(8), 62u);   // freePtr
  // New entries go to the head of their list, so the head is the latest one, at 51, and its link
  // leads back to 20. Offset 0 ends a list, which is unambiguous because the header occupies that
  // place.
  EXPECT_EQ(raw.field(12), 51u);  // nameList: "c", then "ab"
  EXPECT_EQ(raw.field(51), 20u);
  EXPECT_EQ(raw.field(20), 0u);
  EXPECT_EQ(raw.field(24), 3u);
  EXPECT_EQ(std::memcmp(raw.base() + 28, "ab", 3), 0);
  EXPECT_EQ(raw.field(16), 34u);  // keyList
  EXPECT_EQ(raw.field(38), 5u);
  EXPECT_EQ(raw.field(42), 0xCAFE0001u);
  EXPECT_TRUE(beeps().empty());
}

TEST_F(Directory, OpeningAMissingSegmentWithoutASizeCreatesNothing) {
  SharedMemDirectory dir("Missing", 0, 1);
  EXPECT_FALSE(dir.isOpen());
  EXPECT_EQ(beeps(), std::vector<uint32_t>{400});
  EXPECT_FALSE(segmentExists("Missing"));
  // Starts at a nonzero value so that the check below proves a failed lookup writes 0 instead of
  // leaving the variable alone.
  int32_t size = 5;
  os2::clearBeepLog();
  EXPECT_EQ(dir.findByName("x", &size), nullptr);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(dir.allocByName("x", 4), nullptr);
  EXPECT_EQ(dir.allocByKey(1, 4), nullptr);
  EXPECT_TRUE(beeps().empty());  // an object without a segment answers quietly
}

TEST_F(Directory, EntriesAreFoundAgainByExactNameOrKeyOnly) {
  SharedMemDirectory dir("Entries", 1000, 1);
  ASSERT_TRUE(dir.isOpen());
  auto* a = static_cast<unsigned char*>(dir.allocByName("Alpha", 16));
  ASSERT_NE(a, nullptr);
  for (int i = 0; i < 16; ++i) ASSERT_EQ(a[i], 0);
  std::memset(a, 0x11, 16);
  EXPECT_EQ(dir.allocByName("Alpha", 500), a);  // the second size is ignored
  int32_t size = 0;
  EXPECT_EQ(dir.findByName("Alpha", &size), a);
  EXPECT_EQ(size, 16);

  // Another object on the same segment finds the same entry.
  SharedMemDirectory again("entries", 0, 1);
  ASSERT_TRUE(again.isOpen());
  auto* seen = static_cast<unsigned char*>(again.findByName("Alpha"));
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(seen[15], 0x11);

  // Near misses: other case, one character short, one too many, and the empty name, which is a
  // valid name of its own. Each must first be missing and then yield an entry distinct from
  // "Alpha", so neither prefixes nor case-folding may match.
  for (const char* other : {"alpha", "Alph", "Alphaa", ""}) {
    os2::clearBeepLog();
    EXPECT_EQ(dir.findByName(other, &size), nullptr) << other;
    EXPECT_EQ(size, 0) << other;
    EXPECT_EQ(beeps(), std::vector<uint32_t>{400}) << other;
    void* made = dir.allocByName(other, 2);
    EXPECT_NE(made, nullptr) << other;
    EXPECT_NE(made, a) << other;
  }

  auto* k = dir.allocByKey(42, 8);
  ASSERT_NE(k, nullptr);
  // Asking for a known key returns the old entry with its old size; the 1 is ignored, and the next
  // lookup still says 8.
  EXPECT_EQ(dir.allocByKey(42, 1), k);
  EXPECT_EQ(dir.findByKey(42, &size), k);
  EXPECT_EQ(size, 8);
  os2::clearBeepLog();
  EXPECT_EQ(dir.findByKey(43, &size), nullptr);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(beeps(), std::vector<uint32_t>{400});
}

TEST_F(Directory, AnExistingSegmentSmallerThanAskedForIsLetGo) {
  SharedMemDirectory dir("Small", 100, 1);
  ASSERT_TRUE(dir.isOpen());
  os2::clearBeepLog();
  SharedMemDirectory larger("Small", 121, 1);  // the total, 120, is compared with 121
  EXPECT_FALSE(larger.isOpen());
  EXPECT_EQ(beeps(), std::vector<uint32_t>{800});
  // The size asked for is compared with the total including the header, so 120 is accepted
  // although only 100 bytes are there for entries. A size of 0 accepts the segment at whatever
  // size it has.
  SharedMemDirectory fits("Small", 120, 1);
  EXPECT_TRUE(fits.isOpen());
  SharedMemDirectory any("Small", 0, 1);
  EXPECT_TRUE(any.isOpen());
}

TEST_F(Directory, AnEntryThatFitsExactlyFillsTheSegmentAndLaterOnesAreRefused) {
  SharedMemDirectory dir("Exact", 100, 1);
  ASSERT_TRUE(dir.isOpen());
  RawSegment raw("Exact");
  void* key = dir.allocByKey(9, 46);  // 12 + 46 bytes: 42 left after it
  ASSERT_NE(key, nullptr);
  os2::clearBeepLog();
  EXPECT_EQ(dir.allocByName("abc", 31), nullptr);  // 3 + 9 + 31 = 43
  EXPECT_EQ(beeps(), std::vector<uint32_t>{400});
  // The refused entry must leave no trace: freePtr is still 20 + 58 = 78 and the name list is
  // still empty.
  EXPECT_EQ(raw.field(8), 78u);
  EXPECT_EQ(raw.field(12), 0u);
  // One byte less fits: 8 for link and size, 4 for "abc" with its terminator and 30 of data make
  // 42, taking freePtr from 78 to 120. After that even an entry without data is refused, since its
  // own header needs room.
  void* fits = dir.allocByName("abc", 30);
  ASSERT_NE(fits, nullptr);
  EXPECT_EQ(raw.field(8), 120u);  // freePtr at the segment's end
  EXPECT_EQ(dir.allocByKey(10, 0), nullptr);
  EXPECT_EQ(dir.allocByName("", 0), nullptr);
  EXPECT_EQ(dir.findByName("abc"), fits);  // old entries are still found
  EXPECT_EQ(dir.findByKey(9), key);
}

TEST_F(Directory, NegativeAndOversizedSizesAreRefused) {
  // The last value is the smallest that overflows: INT32_MAX - 19 plus the 20 header bytes is one
  // more than a signed 32-bit integer holds.
  for (int32_t size : {-1, INT32_MIN, INT32_MAX, INT32_MAX - 19}) {
    os2::clearBeepLog();
    SharedMemDirectory dir("Sizes", size, 1);
    EXPECT_FALSE(dir.isOpen()) << size;
    EXPECT_EQ(beeps(), std::vector<uint32_t>{400}) << size;
    EXPECT_FALSE(segmentExists("Sizes")) << size;
  }

  SharedMemDirectory dir("Sizes", 64, 1);
  ASSERT_TRUE(dir.isOpen());
  RawSegment raw("Sizes");
  // Sizes whose entry length would wrap in 32 bits, signed or not.
  for (int32_t size : {-1, -9, INT32_MIN, INT32_MAX, INT32_MAX - 8}) {
    os2::clearBeepLog();
    EXPECT_EQ(dir.allocByName("n", size), nullptr) << size;
    EXPECT_EQ(dir.allocByKey(1, size), nullptr) << size;
    EXPECT_EQ(beeps(), (std::vector<uint32_t>{400, 400})) << size;
  }
  EXPECT_EQ(raw.field(8), 20u);
  EXPECT_EQ(raw.field(12), 0u);
  EXPECT_EQ(raw.field(16), 0u);
}

TEST_F(Directory, FullNamesAreCutTo255Characters) {
  const std::string stem(245, 'n');  // "\SHAREMEM\" and these make 255
  SharedMemDirectory first((stem + "first").c_str(), 64, 1);
  ASSERT_TRUE(first.isOpen());
  void* entry = first.allocByName("e", 4);
  SharedMemDirectory second((stem + "second").c_str(), 0, 1);
  ASSERT_TRUE(second.isOpen());
  // Both names are cut to the same 255 characters and so open one segment, which this process sees
  // at one address; that is why the pointers themselves can be compared. One character less in the
  // stem gives 254 and a different name.
  EXPECT_EQ(second.findByName("e"), entry);
  SharedMemDirectory shorter(stem.substr(1).c_str(), 0, 1);
  EXPECT_FALSE(shorter.isOpen());
}

TEST_F(Directory, AReadOnlyDirectoryFindsEntriesButNeverWrites) {
  // The last argument 0 asks for read-only access. It also rules out creation, even though a size
  // is given.
  SharedMemDirectory none("ReadOnlyNew", 64, 0);
  EXPECT_FALSE(none.isOpen());
  EXPECT_FALSE(segmentExists("ReadOnlyNew"));

  // Another process keeps the segment, so this process maps it read-only.
  Child holder("hold", "ReadOnly");
  // The report comes after the child has made its entry and its event, so waiting for it
  // guarantees that "present" exists before this process opens the segment.
  ASSERT_EQ(holder.report(), "held");
  SharedMemDirectory dir("ReadOnly", 0, 0);
  ASSERT_TRUE(dir.isOpen());
  int32_t size = 0;
  void* present = dir.findByName("present", &size);
  ASSERT_NE(present, nullptr);
  EXPECT_EQ(size, 4);
  // Allocating a name that exists is just a lookup, so it succeeds without write access.
  EXPECT_EQ(dir.allocByName("present", 4), present);
  os2::clearBeepLog();
  EXPECT_EQ(dir.allocByName("absent", 4), nullptr);  // a write here would fault
  EXPECT_EQ(dir.allocByKey(5, 4), nullptr);
  EXPECT_EQ(beeps(), (std::vector<uint32_t>{400, 400}));
  EXPECT_EQ(holder.finish(), 0);
}

// A creator that has made the segment but not yet filled in its header.
TEST_F(Directory, AnOpenerWaitsForTheCreatorToFinishTheHeader) {
  void* p = nullptr;
  ASSERT_EQ(os2::DosAllocSharedMem(&p, "\\SHAREMEM\\Slow", 84, kRW | os2::PAG_COMMIT), 0u);
  auto* base = static_cast<unsigned char*>(p);
  os2::HMTX mutex = 0;
  ASSERT_EQ(os2::DosCreateMutexSem(nullptr, &mutex, os2::DC_SEM_SHARED, 0), 0u);
  std::thread creator([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const uint32_t fields[] = {0, mutex, 20, 0, 0};
    // Fills in mutex, freePtr and both list heads first, skipping the unused first element. The
    // size is stored last with release order: an opener that sees it nonzero with an acquiring
    // load also sees the other fields. Storing it earlier would let an opener use a mutex handle
    // of 0.
    std::memcpy(base + 4, fields + 1, 16);
    std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(base))
        .store(84, std::memory_order_release);
  });
  const auto start = Clock::now();
  SharedMemDirectory dir("Slow", 64, 1);
  const auto waited = Clock::now() - start;
  creator.join();
  EXPECT_TRUE(dir.isOpen());
  // The creator sleeps for 300 ms, but its thread starts before the clock is read, so the bound
  // leaves 50 ms of slack.
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  EXPECT_NE(dir.allocByName("after", 4), nullptr);
  EXPECT_TRUE(beeps().empty());

  // A header that is never finished is given up after about a second.
  void* q = nullptr;
  ASSERT_EQ(os2::DosAllocSharedMem(&q, "\\SHAREMEM\\Stuck", 84, kRW | os2::PAG_COMMIT), 0u);
  const auto again = Clock::now();
  SharedMemDirectory stuck("Stuck", 0, 1);
  const auto gaveUp = Clock::now() - again;
  EXPECT_FALSE(stuck.isOpen());
  EXPECT_GE(gaveUp, std::chrono::milliseconds(900));
  EXPECT_LT(gaveUp, std::chrono::milliseconds(5000));
  EXPECT_EQ(beeps(), std::vector<uint32_t>{400});
  os2::DosFreeMem(q);
  os2::DosFreeMem(p);
  os2::DosCloseMutexSem(mutex);
}

// Parses a report such as "offsets 31 46" into its numbers. A line with another first word gives
// an empty vector, so a child that reports a failure shows up as a mismatch in the offsets.
std::vector<long> numbers(const std::string& line, const std::string& word) {
  std::istringstream in(line);
  std::string first;
  in >> first;
  std::vector<long> out;
  if (first != word) return out;
  long v;
  while (in >> v) out.push_back(v);
  return out;
}

TEST_F(Directory, EightRacingProcessesMakeOneSegmentAndOneEntryPerName) {
  for (int round = 0; round < 20; ++round) {
    const std::string name = "Race" + std::to_string(round);
    std::vector<std::unique_ptr<Child>> children;
    for (int i = 0; i < 8; ++i) children.push_back(std::make_unique<Child>("race", name));
    for (auto& c : children) ASSERT_EQ(c->report(), "ready");
    // The start lies 50 ms ahead so that the cue can reach all eight children before the moment
    // comes. They are sent it only after each has reported ready.
    const auto start = Clock::now() + std::chrono::milliseconds(50);
    for (auto& c : children) c->say("go " + std::to_string(start.time_since_epoch().count()));
    std::vector<std::vector<long>> offsets;
    for (auto& c : children) offsets.push_back(numbers(c->report(), "offsets"));
    // After this report the children only wait for their input to end. They still hold the
    // segment, so it can be inspected without concurrent writes until finish() is called below.
    for (auto& c : children) ASSERT_EQ(c->report(), "counted");

    ASSERT_EQ(offsets[0].size(), 20u);
    // A child reports a null pointer as -1, so this also proves that none of its twenty
    // allocations failed. Offsets are compared instead of addresses because each process may map
    // the segment elsewhere.
    for (long o : offsets[0]) EXPECT_GT(o, 0);
    for (size_t i = 1; i < offsets.size(); ++i) EXPECT_EQ(offsets[i], offsets[0]) << i;

    // Walk the lists as they are in the segment: every name and key once.
    RawSegment raw(name, os2::PAG_READ);
    ASSERT_EQ(raw.rc(), 0u);
    EXPECT_EQ(raw.field(0), 4116u);
    std::map<std::string, int> names;
    for (uint32_t at = raw.field(12); at != 0; at = raw.field(at)) {
      ++names[reinterpret_cast<const char*>(raw.base() + at + 8)];
    }
    EXPECT_EQ(names.size(), 12u);  // entry-0..9, "lock", "counter"
    for (const auto& [n, count] : names) EXPECT_EQ(count, 1) << n;
    std::map<uint32_t, int> keys;
    for (uint32_t at = raw.field(16); at != 0; at = raw.field(at)) ++keys[raw.field(at + 8)];
    EXPECT_EQ(keys.size(), 10u);
    for (const auto& [k, count] : keys) EXPECT_EQ(count, 1) << k;

    // One mutex for all: no increment was lost.
    const std::string counter = "counter";
    uint32_t at = raw.field(12);
    while (at != 0 && counter != reinterpret_cast<const char*>(raw.base() + at + 8)) {
      at = raw.field(at);
    }
    ASSERT_NE(at, 0u);
    // The data follows 8 bytes of link and size and the 8 bytes of "counter" with its terminator.
    // Eight children adding 500 each must leave 4000; a smaller value would mean that two held the
    // lock at once.
    EXPECT_EQ(raw.field(at + 8 + 8), 8u * 500u);
    for (auto& c : children) EXPECT_EQ(c->finish(), 0);
  }
}

// Any process of the user can write into the segment: garbage in the header
// and the entries, also while lookups run, leads to failures, never outside
// the mapping (checked under AddressSanitizer).
TEST_F(Directory, DamagedSegmentsNeverLeadOutsideTheMapping) {
  // The segment ends at a page's end, so a read past it faults.
  SharedMemDirectory dir("Damaged", 4076, 1);
  ASSERT_TRUE(dir.isOpen());
  RawSegment raw("Damaged");
  ASSERT_EQ(raw.size(), 4096u);
  for (int i = 0; i < 20; ++i) {
    ASSERT_NE(dir.allocByName(("n" + std::to_string(i)).c_str(), i), nullptr);
    ASSERT_NE(dir.allocByKey(static_cast<uint32_t>(i), i), nullptr);
  }
  // Remembered while the header is still intact, because the thread below overwrites this field
  // and the openers at the end need the real handle back.
  const uint32_t mutex = raw.field(4);
  // Accepts a pointer only if it lies behind the header and its data ends within the segment. The
  // negative size the callers start with makes a found entry count as outside when the lookup
  // failed to set its size.
  const auto inside = [&](const void* p, int32_t size) {
    const auto* b = static_cast<const unsigned char*>(p);
    return b >= raw.base() + 20 && size >= 0 && b + size <= raw.base() + raw.size();
  };

  std::atomic<bool> stop{false};
  std::atomic<int> outside{0};
  // Values near the segment's size reach deeper than arbitrary ones.
  const uint32_t end = raw.size();
  // Besides arbitrary values it yields offsets around and just past the end, values that wrap when
  // a small header length is added (0xFFFFFFF8 + 8 is 0), offsets in the last bytes, where an
  // entry's header no longer fits, and small ones that point into the segment's own header.
  auto randomValue = [end](std::mt19937& rng) -> uint32_t {
    switch (rng() % 5) {
      case 0:
        return rng();
      case 1:
        return rng() % (end + 32);
      case 2:
        return 0xFFFFFFFFu - rng() % 64;
      case 3:
        return end - rng() % 24;
      default:
        return rng() % 32;
    }
  };
  std::thread vandal([&] {
    std::mt19937 rng(1);
    while (!stop.load()) {
      // Half of the writes start in the 20 header bytes, at any alignment. The others start at
      // 4092 at most, so that the four bytes written stay within the 4096.
      const uint32_t at = rng() % 2 == 0 ? rng() % 20 : rng() % (raw.size() - 3);
      raw.set(at, randomValue(rng));
      if (rng() % 8 == 0) raw.base()[rng() % raw.size()] = static_cast<unsigned char>(rng());
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> users;
  for (int t = 0; t < 8; ++t) {
    users.emplace_back([&, t] {
      std::mt19937 rng(100 + t);
      for (int i = 0; i < 12; ++i) {
        int32_t size = -1;
        // Only 0 to 19 were added at first, so numbers up to 23 also exercise misses and new
        // entries.
        const std::string n = "n" + std::to_string(rng() % 24);
        if (void* p = dir.findByName(n.c_str(), &size); p && !inside(p, size)) ++outside;
        if (void* p = dir.findByKey(rng() % 24, &size); p && !inside(p, size)) ++outside;
        const int32_t want = static_cast<int32_t>(rng() % 40);
        // The entry may be an old one with a size of its own, so only the start of the data is
        // checked and not the size wanted.
        if (void* p = dir.allocByName(n.c_str(), want); p && !inside(p, 0)) ++outside;
        if (void* p = dir.allocByKey(rng() % 24, want); p && !inside(p, 0)) ++outside;
      }
    });
  }
  // The users are joined before the vandal is stopped, so that the damage continues during all of
  // their calls.
  for (auto& u : users) u.join();
  stop = true;
  vandal.join();
  EXPECT_EQ(outside.load(), 0);

  // One to three faults at a time in a whole directory reach further into
  // the walks than a segment that is garbage throughout.
  SharedMemDirectory good("Damaged2", 4076, 1);
  ASSERT_TRUE(good.isOpen());
  RawSegment clean("Damaged2");
  for (int i = 0; i < 20; ++i) {
    ASSERT_NE(good.allocByName(("n" + std::to_string(i)).c_str(), i), nullptr);
    ASSERT_NE(good.allocByKey(static_cast<uint32_t>(i), i), nullptr);
  }
  // Collects the places worth damaging while the lists can still be walked: header fields other
  // than the mutex, and in each entry the link, the size and the four bytes behind them, which
  // hold the key or the start of the name. Damage there can also remove a short name's terminator.
  std::vector<uint32_t> fields = {0, 8, 12, 16};
  for (uint32_t list : {12u, 16u}) {
    for (uint32_t at = clean.field(list); at != 0; at = clean.field(at)) {
      for (uint32_t f : {0u, 4u, 8u}) fields.push_back(at + f);
    }
  }
  const std::vector<unsigned char> whole(clean.base(), clean.base() + clean.size());
  const auto insideClean = [&](const void* p, int32_t size) {
    const auto* b = static_cast<const unsigned char*>(p);
    return b >= clean.base() + 20 && size >= 0 && b + size <= clean.base() + clean.size();
  };
  std::mt19937 rounds(11);
  for (int round = 0; round < 100; ++round) {
    // Starts each round from the intact image, so faults do not add up and entries made in the
    // last round vanish. This plain copy is sound only because that round's threads have been
    // joined.
    std::memcpy(clean.base(), whole.data(), whole.size());
    for (int k = 1 + static_cast<int>(rounds() % 3); k > 0; --k) {
      clean.set(fields[rounds() % fields.size()], randomValue(rounds));
    }
    std::vector<std::thread> lookups;
    for (int t = 0; t < 6; ++t) {
      // Drawn here and captured by value, because the generator is not synchronized and must not
      // be used from the lookup threads.
      const uint32_t pick = rounds() % 24;
      lookups.emplace_back([&, t, pick] {
        int32_t size = -1;
        const std::string n = "n" + std::to_string(pick);
        void* p = nullptr;
        switch (t) {
          case 0:
            p = good.findByName(n.c_str(), &size);
            break;
          case 1:
            p = good.findByKey(pick, &size);
            break;
          case 2:
            // These names are not in the restored image, so this normally takes the path that adds
            // an entry; the full 8 bytes must then lie inside.
            p = good.allocByName(("new" + n).c_str(), 8);
            size = 8;
            break;
          case 3:
            p = good.allocByKey(100 + pick, 8);
            size = 8;
            break;
          case 4:
            // Mostly finds an existing entry, whose size this call does not report, so only the
            // pointer is checked.
            p = good.allocByName(n.c_str(), 0);
            size = 0;
            break;
          default:
            p = good.allocByKey(pick, 0);
            size = 0;
        }
        if (p != nullptr && !insideClean(p, size)) ++outside;
      });
    }
    for (auto& l : lookups) l.join();
  }
  EXPECT_EQ(outside.load(), 0);

  // Openers read the damaged header too (the mutex field kept, so that they
  // get past it).
  std::mt19937 rng(7);
  for (int i = 0; i < 12; ++i) {
    for (uint32_t at : {0u, 8u, 12u, 16u}) raw.set(at, randomValue(rng));
    if (raw.field(0) == 0) raw.set(0, 1);  // not a header being filled: no second's wait
    raw.set(4, mutex);
    SharedMemDirectory opener("Damaged", static_cast<int32_t>(rng() % 3000), 1);
    // Refusing the segment is a valid outcome, as a damaged total may be smaller than the size
    // asked for. Only an opener that accepts the header has its pointers checked.
    if (!opener.isOpen()) continue;
    int32_t size = -1;
    if (void* p = opener.findByName("n3", &size)) {
      EXPECT_TRUE(inside(p, size));
    }
    if (void* p = opener.allocByName("fresh", 8)) {
      EXPECT_TRUE(inside(p, 8));
    }
    if (void* p = opener.allocByKey(77, 8)) {
      EXPECT_TRUE(inside(p, 8));
    }
  }
}

}  // namespace
