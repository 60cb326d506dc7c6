// The record buffer: its printed form, and what its assignments own and free.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "vrnuser/store.h"

// Every pointer handed to the global operator delete while `recordFrees` is
// set, so a test can see which buffers a Dbt released.
namespace {
bool recordFrees = false;
std::vector<void*> freed;
void noteFree(void* p) {
  if (recordFrees && p != nullptr) {
    recordFrees = false;  // push_back may allocate and free on its own
    freed.push_back(p);
    recordFrees = true;
  }
}
}  // namespace

// The allocations are replaced with them, so that both sides stay one pair
// (malloc and free) for the sanitizers.
void* operator new(std::size_t n) {
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return std::malloc(n == 0 ? 1 : n);
}
// These deletes pair with the replaced operator new above, which takes its
// memory from malloc; the compiler cannot see that pairing where it inlines
// them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
  noteFree(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  noteFree(p);
  std::free(p);
}
#pragma GCC diagnostic pop

namespace {

using vrn::Dbt;

std::string printed(const Dbt& d) {
  std::ostringstream os;
  os << d;
  return os.str();
}

std::string bytes(const Dbt& d) { return std::string(static_cast<const char*>(d.data), d.size); }

TEST(DbtPrintedForm, Cases) {
  char raw[] = {'a', 0, 'b', 'c'};
  struct Case {
    const char* what;
    Dbt d;
    std::string expected;
  };
  Case cases[] = {
      {"text", Dbt("abc"), "Dbt(\"abc\", 4)"},
      {"empty text", Dbt(""), "Dbt(\"\", 1)"},
      {"null data", Dbt(nullptr, 7), "Dbt(\"\", 7)"},
      {"size 0", Dbt(raw, 0), "Dbt(\"\", 0)"},
      {"zero byte inside", Dbt(raw, 4), std::string("Dbt(\"a\0b\", 4)", 13)},
  };
  for (const Case& c : cases) EXPECT_EQ(printed(c.d), c.expected) << c.what;
}

TEST(DbtPrintedForm, SizeFollowsTheStreamsSettingsAndBytesNeedAGoodStream) {
  Dbt d(std::string(30, 'x').c_str());
  std::ostringstream hex;
  hex << std::hex << std::uppercase << d;
  EXPECT_EQ(hex.str(), "Dbt(\"" + std::string(30, 'x') + "\", 1F)");

  // Width and fill belong to the size, not to the leading text.
  std::ostringstream padded;
  padded << std::setw(8) << std::setfill('0') << Dbt("abc");
  EXPECT_EQ(padded.str(), "Dbt(\"abc\", 00000004)");
  std::ostringstream wide;
  wide << std::setw(3) << Dbt("abc") << "|" << Dbt("abc");
  EXPECT_EQ(wide.str(), "Dbt(\"abc\",   4)|Dbt(\"abc\", 4)");  // width is used once

  std::ostringstream bad;
  bad.setstate(std::ios::failbit);
  bad << d;
  EXPECT_EQ(bad.str(), "");
}

TEST(DbtAssignment, TextCopiesWithItsZeroAndOwnsTheCopy) {
  char text[] = "abc";
  Dbt d;
  d = text;
  ASSERT_EQ(d.size, 4u);
  EXPECT_NE(d.data, static_cast<void*>(text));
  EXPECT_EQ(std::memcmp(d.data, "abc", 4), 0);
  EXPECT_EQ(d.owned & 1, 1);
  text[0] = 'X';
  EXPECT_EQ(bytes(d), std::string("abc", 4));
}

TEST(DbtAssignment, ReleasesOwnedDataButNeverBorrowedData) {
  Dbt d("first");
  void* first = d.data;
  freed.clear();
  recordFrees = true;
  d = "second";
  recordFrees = false;
  EXPECT_EQ(freed, std::vector<void*>{first});
  EXPECT_EQ(bytes(d), std::string("second", 7));

  Dbt source("third");
  void* second = d.data;
  freed.clear();
  recordFrees = true;
  d = source;
  recordFrees = false;
  EXPECT_EQ(freed, std::vector<void*>{second});
  EXPECT_NE(d.data, source.data);
  EXPECT_EQ(bytes(d), bytes(source));

  // A borrowed buffer belongs to someone else: assigning over it frees nothing.
  char mine[] = "mine";
  Dbt view(mine, sizeof mine);
  freed.clear();
  recordFrees = true;
  view = "other";
  recordFrees = false;
  EXPECT_TRUE(freed.empty());
  EXPECT_STREQ(mine, "mine");

  // Destruction releases what the Dbt owns.
  void* owned;
  freed.clear();
  {
    Dbt scoped("scoped");
    owned = scoped.data;
    recordFrees = true;
  }
  recordFrees = false;
  EXPECT_EQ(freed, std::vector<void*>{owned});
}

TEST(DbtAssignment, SelfAliasNullAndCopies) {
  Dbt d("self");
  void* before = d.data;
  Dbt& alias = d;
  d = alias;
  EXPECT_EQ(d.data, before);
  EXPECT_EQ(bytes(d), std::string("self", 5));

  // A view into the Dbt's own bytes is copied before the old bytes go.
  d = Dbt(static_cast<char*>(d.data) + 2, 3);
  EXPECT_EQ(bytes(d), std::string("lf", 3));
  d = static_cast<const char*>(d.data);
  EXPECT_EQ(bytes(d), std::string("lf", 3));

  d = static_cast<const char*>(nullptr);
  EXPECT_EQ(d.data, nullptr);
  EXPECT_EQ(d.size, 0u);
  EXPECT_EQ(d.owned & 1, 0);

  d = "again";
  d = Dbt(nullptr, 9);
  EXPECT_EQ(d.data, nullptr);
  EXPECT_EQ(d.size, 9u);
  EXPECT_EQ(d.owned & 1, 0);

  Dbt original("copied");
  Dbt copy(original);
  EXPECT_NE(copy.data, original.data);
  EXPECT_EQ(bytes(copy), bytes(original));
  EXPECT_EQ(copy.owned & 1, 1);
}

// A Dbt that owns its bytes may be handed to get and seq as their output: on
// a hit it gives up what it owned and borrows the database's bytes; on a miss
// it keeps what it had. The database's own buffers are never freed by a Dbt.
TEST(DbtFromTheDatabase, OwnedOutputsGiveUpTheirBytesOnlyOnAHit) {
  std::string dir = vrntest::makeTempDir();
  std::string file = dir + "/records.db";
  vrn::GuardedDatabase db;
  ASSERT_EQ(db.open(file.c_str(), O_RDWR | O_CREAT, 0600, nullptr), 0);
  Dbt name("name"), anna("Anna");
  ASSERT_EQ(db.put(&name, &anna, 0), 0);

  Dbt value("owned before");
  void* before = value.data;
  freed.clear();
  recordFrees = true;
  int rc = db.get(&name, &value, 0);
  recordFrees = false;
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(freed, std::vector<void*>{before});
  EXPECT_EQ(value.owned & 1, 0);
  EXPECT_EQ(bytes(value), std::string("Anna", 5));

  // A miss leaves the output as it was, still owning its bytes.
  Dbt missing("missing"), kept("kept");
  void* keptData = kept.data;
  freed.clear();
  recordFrees = true;
  EXPECT_EQ(db.get(&missing, &kept, 0), 1);
  recordFrees = false;
  EXPECT_TRUE(freed.empty());
  EXPECT_EQ(kept.data, keptData);
  EXPECT_EQ(kept.owned & 1, 1);
  EXPECT_EQ(bytes(kept), std::string("kept", 5));

  // seq: both the key and the value, and at the end both stay as they were.
  Dbt key("old key"), data("old data");
  void* oldKey = key.data;
  void* oldData = data.data;
  freed.clear();
  recordFrees = true;
  rc = db.seq(&key, &data, R_FIRST);
  recordFrees = false;
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(freed.size(), 2u);
  EXPECT_NE(std::find(freed.begin(), freed.end(), oldKey), freed.end());
  EXPECT_NE(std::find(freed.begin(), freed.end(), oldData), freed.end());
  EXPECT_EQ(key.owned & 1, 0);
  EXPECT_EQ(data.owned & 1, 0);
  EXPECT_EQ(bytes(key), std::string("name", 5));
  EXPECT_EQ(bytes(data), std::string("Anna", 5));

  key = "mine";
  data = "also mine";
  void* mineKey = key.data;
  void* mineData = data.data;
  ASSERT_EQ(db.seq(&key, &data, R_FIRST), 0);  // borrowed again
  key = "mine";
  data = "also mine";
  mineKey = key.data;
  mineData = data.data;
  EXPECT_EQ(db.seq(&key, &data, R_NEXT), 1);  // no more records
  EXPECT_EQ(key.data, mineKey);
  EXPECT_EQ(data.data, mineData);
  EXPECT_EQ(key.owned & 1, 1);
  EXPECT_EQ(bytes(data), std::string("also mine", 10));
  EXPECT_EQ(db.close(), 0);
  // The Dbts are destroyed after the database: each frees only its own.
}

}  // namespace
