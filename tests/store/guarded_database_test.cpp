// The guarded handle against real database files in a temporary directory,
// and its mutex against real threads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "vrnuser/platform/dos.h"
#include "vrnuser/store.h"

namespace {

using vrn::Dbt;
using vrn::GuardedDatabase;
using Clock = std::chrono::steady_clock;

std::string bytes(const Dbt& d) { return std::string(static_cast<const char*>(d.data), d.size); }

// Every record of an open handle, by a full sequential scan.
std::map<std::string, std::string> records(GuardedDatabase& db) {
  std::map<std::string, std::string> all;
  Dbt key, value;
  for (int rc = db.seq(&key, &value, R_FIRST); rc == 0; rc = db.seq(&key, &value, R_NEXT)) {
    all[bytes(key)] = bytes(value);
  }
  return all;
}

std::map<std::string, std::string> fileRecords(const std::string& path) {
  GuardedDatabase db;
  EXPECT_EQ(db.open(path.c_str(), O_RDONLY, 0, nullptr), 0) << path;
  return records(db);
}

int putText(GuardedDatabase& db, const std::string& k, const std::string& v, unsigned flags = 0) {
  Dbt key(k.data(), k.size()), value(v.data(), v.size());
  return db.put(&key, &value, flags);
}

long msSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Holds a handle's mutex on a thread of its own until told to let go.
class Holder {
 public:
  explicit Holder(vrn::MutexSem& sem) {
    thread_ = std::thread([this, &sem] {
      sem.request();
      held_ = true;
      while (!letGo_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      sem.release();
    });
    while (!held_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Holder() {
    letGo_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> held_{false}, letGo_{false};
  std::thread thread_;
};

class GuardedDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = vrntest::makeTempDir();
    os2::clearBeepLog();
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::string dir_;
};

TEST_F(GuardedDatabaseTest, EmptyHandleAnswersAtOnceWithoutTheMutex) {
  GuardedDatabase db;
  Holder holder(db);  // any request from here would wait a second and beep
  Dbt key("k"), value("v");
  auto start = Clock::now();
  EXPECT_EQ(db.get(&key, &value, 0), -1);
  EXPECT_EQ(db.put(&key, &value, 0), -1);
  EXPECT_EQ(db.del(&key, 0), -1);
  EXPECT_EQ(db.seq(&key, &value, R_FIRST), -1);
  EXPECT_EQ(db.sync(0), -1);
  EXPECT_EQ(db.fd(), -1);
  EXPECT_EQ(db.close(), -1);
  EXPECT_EQ(db.copyTo(0, path("never").c_str()), 0);
  EXPECT_LT(msSince(start), 500);
  EXPECT_TRUE(os2::beepLog().empty());
  EXPECT_NE(access(path("never").c_str(), F_OK), 0);
}

TEST_F(GuardedDatabaseTest, CloseEmptiesTheHandle) {
  GuardedDatabase db;
  ASSERT_EQ(db.open(path("a.db").c_str(), O_RDWR | O_CREAT, 0600, nullptr), 0);
  EXPECT_GE(db.fd(), 0);
  EXPECT_EQ(db.close(), 0);
  EXPECT_EQ(db.close(), -1);
  Dbt key("k"), value;
  EXPECT_EQ(db.get(&key, &value, 0), -1);
}

TEST_F(GuardedDatabaseTest, OpenFailureLeavesTheHandleEmpty) {
  GuardedDatabase db;
  errno = 0;
  EXPECT_EQ(db.open(path("missing.db").c_str(), O_RDWR, 0600, nullptr), 1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(db.sync(0), -1);
  EXPECT_NE(access(path("missing.db").c_str(), F_OK), 0);  // no O_CREAT, no file

  // Not a database file.
  std::string junk = vrntest::writeTempFile("junk.db", std::string(300, 'j'));
  EXPECT_EQ(db.open(junk.c_str(), O_RDONLY, 0, nullptr), 1);
  EXPECT_EQ(db.sync(0), -1);
}

TEST_F(GuardedDatabaseTest, AnonymousDatabaseNeedsNoFlagsFromTheCaller) {
  GuardedDatabase db;
  // O_RDONLY from the caller: the handle adds O_RDWR | O_CREAT | O_EXCL.
  ASSERT_EQ(db.open(nullptr, O_RDONLY, 0, nullptr), 0);
  EXPECT_EQ(putText(db, "key", "value"), 0);
  Dbt key("key", 3), value;
  ASSERT_EQ(db.get(&key, &value, 0), 0);
  EXPECT_EQ(bytes(value), "value");
  EXPECT_EQ(db.close(), 0);
}

TEST_F(GuardedDatabaseTest, OpenOnAnOpenHandleClosesTheOldDatabaseFirst) {
  GuardedDatabase db;
  ASSERT_EQ(db.open(path("old.db").c_str(), O_RDWR | O_CREAT, 0600, nullptr), 0);
  ASSERT_EQ(putText(db, "kept", "on disk"), 0);
  ASSERT_EQ(db.open(path("new.db").c_str(), O_RDWR | O_CREAT, 0600, nullptr), 0);
  ASSERT_EQ(putText(db, "other", "file"), 0);
  // The old database was closed, so its record reached its file.
  EXPECT_EQ(fileRecords(path("old.db")), (std::map<std::string, std::string>{{"kept", "on disk"}}));
  EXPECT_EQ(records(db), (std::map<std::string, std::string>{{"other", "file"}}));
}

TEST_F(GuardedDatabaseTest, BinaryRecordsRoundTrip) {
  GuardedDatabase db;
  ASSERT_EQ(db.open(path("bin.db").c_str(), O_RDWR | O_CREAT, 0600, nullptr), 0);
  std::map<std::string, std::string> expected;
  for (int i = 0; i < 300; ++i) {
    std::string k = std::string("\0\xff", 2) + std::to_string(i) + std::string(1, '\0');
    std::string v(static_cast<size_t>(i % 37) * 50, static_cast<char>(i));
    expected[k] = v;
    ASSERT_EQ(putText(db, k, v), 0);
  }
  expected[""] = std::string("\0", 1);  // an empty key holds a lone zero
  ASSERT_EQ(putText(db, "", std::string("\0", 1)), 0);
  EXPECT_EQ(records(db), expected);

  Dbt key, value;
  std::string k7 = std::string("\0\xff", 2) + "7" + std::string(1, '\0');
  key = Dbt(k7.data(), k7.size());
  ASSERT_EQ(db.get(&key, &value, 0), 0);
  EXPECT_EQ(bytes(value), expected[k7]);
  EXPECT_EQ(db.del(&key, 0), 0);
  EXPECT_EQ(db.get(&key, &value, 0), 1);
  EXPECT_EQ(db.del(&key, 0), 1);
  expected.erase(k7);

  // R_NOOVERWRITE keeps a present value; flags 0 replaces it.
  std::string k8 = std::string("\0\xff", 2) + "8" + std::string(1, '\0');
  EXPECT_EQ(putText(db, k8, "new", R_NOOVERWRITE), 1);
  EXPECT_EQ(putText(db, k7, "back", R_NOOVERWRITE), 0);
  expected[k7] = "back";
  EXPECT_EQ(db.sync(0), 0);
  EXPECT_EQ(records(db), expected);
  EXPECT_EQ(putText(db, k8, "new"), 0);
  expected[k8] = "new";

  ASSERT_EQ(db.close(), 0);
  EXPECT_EQ(fileRecords(path("bin.db")), expected);
}

TEST_F(GuardedDatabaseTest, CopyTo) {
  GuardedDatabase source;
  ASSERT_EQ(source.open(nullptr, 0, 0, nullptr), 0);
  // An empty source still creates the target, owner only.
  EXPECT_EQ(source.copyTo(0, path("empty.db").c_str()), 1);
  EXPECT_TRUE(fileRecords(path("empty.db")).empty());
  struct stat st;
  ASSERT_EQ(stat(path("empty.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  for (auto [k, v] : {std::pair{"a", "1"}, {"b", "2"}, {"c", "3"}}) putText(source, k, v);
  EXPECT_EQ(source.copyTo(0, path("new.db").c_str()), 1);
  EXPECT_EQ(fileRecords(path("new.db")),
            (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}, {"c", "3"}}));

  {
    GuardedDatabase existing;
    ASSERT_EQ(existing.open(path("old.db").c_str(), O_RDWR | O_CREAT, 0600, nullptr), 0);
    putText(existing, "b", "old");
    putText(existing, "z", "only here");
  }
  EXPECT_EQ(source.copyTo(0, path("old.db").c_str()), 1);
  EXPECT_EQ(
      fileRecords(path("old.db")),
      (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}, {"c", "3"}, {"z", "only here"}}));

  EXPECT_EQ(source.copyTo(0, path("no/such/dir.db").c_str()), 0);
  EXPECT_EQ(source.copyTo(0, dir_.c_str()), 0);  // a directory is no database
  // The source is unchanged by copying, and its mutex is free again.
  EXPECT_EQ(records(source).size(), 3u);
  EXPECT_TRUE(os2::beepLog().empty());
}

// The handle's waits: a busy handle beeps about once a second until it is free.
TEST_F(GuardedDatabaseTest, BusyHandleBeepsUntilItIsFree) {
  GuardedDatabase db;
  ASSERT_EQ(db.open(nullptr, 0, 0, nullptr), 0);
  ASSERT_EQ(putText(db, "k", "v"), 0);
  std::atomic<bool> held{false};
  Clock::time_point releasedAt;
  std::thread holder([&] {
    db.request();
    held = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    releasedAt = Clock::now();
    db.release();
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto start = Clock::now();
  Dbt key("k", 1), value;
  int rc = db.get(&key, &value, 0);
  Clock::time_point gotAt = Clock::now();
  long waited = msSince(start);
  holder.join();
  EXPECT_EQ(rc, 0);
  EXPECT_GE(gotAt, releasedAt);  // not a moment before the holder let go
  EXPECT_GE(waited, 3400);       // the holder's 3.5 s, less what passed before we asked
  EXPECT_LT(waited, 6000);
  auto beeps = os2::beepLog();
  ASSERT_EQ(beeps.size(), 3u);
  for (const os2::Beep& b : beeps) {
    EXPECT_EQ(b.frequency, 400u);
    EXPECT_EQ(b.ms, 100u);
  }
}

TEST_F(GuardedDatabaseTest, AThreadHoldsTheMutexAcrossOperations) {
  GuardedDatabase db;
  ASSERT_EQ(db.open(nullptr, 0, 0, nullptr), 0);
  db.request();
  EXPECT_EQ(putText(db, "k", "v"), 0);  // requested again by the owner: no wait
  Dbt key("k", 1), value;
  EXPECT_EQ(db.get(&key, &value, 0), 0);
  EXPECT_EQ(db.release(), 0u);
  EXPECT_EQ(db.release(), os2::ERROR_NOT_OWNER);
  EXPECT_TRUE(os2::beepLog().empty());
}

TEST_F(GuardedDatabaseTest, MutexOfAnEndedOwnerPassesOn) {
  GuardedDatabase db;
  ASSERT_EQ(db.open(nullptr, 0, 0, nullptr), 0);
  std::thread([&] { db.request(); }).join();  // ends without releasing
  auto start = Clock::now();
  EXPECT_EQ(putText(db, "k", "v"), 0);
  // Taken over once and given back once: another thread finds it free.
  std::thread([&] { EXPECT_EQ(putText(db, "k2", "v2"), 0); }).join();
  EXPECT_LT(msSince(start), 900);
  EXPECT_TRUE(os2::beepLog().empty());
}

// A handle whose mutex is gone (or never was) refuses instead of waiting forever.
class LostMutex : public GuardedDatabase {
 public:
  void loseMutex() { os2::DosCloseMutexSem(hmtx); }
  void forgetMutex() {
    loseMutex();
    hmtx = 0;
  }
};

TEST_F(GuardedDatabaseTest, HandleWithoutAMutexRefusesAtOnce) {
  LostMutex db;
  ASSERT_EQ(db.open(path("lost.db").c_str(), O_RDWR | O_CREAT, 0600, nullptr), 0);
  db.loseMutex();
  auto start = Clock::now();
  Dbt key("k"), value("v");
  errno = 0;
  EXPECT_EQ(db.put(&key, &value, 0), -1);
  EXPECT_EQ(errno, ENOLCK);
  EXPECT_EQ(db.copyTo(0, path("copy.db").c_str()), 0);
  db.request();
  EXPECT_NE(db.release(), 0u);
  EXPECT_LT(msSince(start), 500);
  EXPECT_TRUE(os2::beepLog().empty());

  LostMutex never;
  never.forgetMutex();
  EXPECT_EQ(never.open(path("never.db").c_str(), O_RDWR | O_CREAT, 0600, nullptr), 1);
  EXPECT_EQ(errno, ENOLCK);
  EXPECT_EQ(never.release(), os2::ERROR_INVALID_HANDLE);
}

TEST_F(GuardedDatabaseTest, ThreadsShareOneHandle) {
  constexpr int kThreads = 8, kPerThread = 400;
  auto keyOf = [](int t, int i) { return "t" + std::to_string(t) + "-" + std::to_string(i); };
  auto valueOf = [](int t, int i) {
    return std::string(static_cast<size_t>(i % 50) + 1, static_cast<char>('a' + t));
  };
  GuardedDatabase db;
  ASSERT_EQ(db.open(path("shared.db").c_str(), O_RDWR | O_CREAT, 0600, nullptr), 0);
  std::atomic<int> mismatches{0}, failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        std::string k = keyOf(t, i), v = valueOf(t, i);
        if (putText(db, k, v) != 0) ++failures;
        // The value points into the database until the next call: hold the
        // mutex until it has been compared.
        db.request();
        Dbt key(k.data(), k.size()), value;
        if (db.get(&key, &value, 0) != 0 || bytes(value) != v) ++mismatches;
        db.release();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(mismatches, 0);

  std::map<std::string, std::string> expected;
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kPerThread; ++i) expected[keyOf(t, i)] = valueOf(t, i);
  EXPECT_EQ(records(db), expected);
  ASSERT_EQ(db.close(), 0);
  ASSERT_EQ(db.open(path("shared.db").c_str(), O_RDONLY, 0, nullptr), 0);
  EXPECT_EQ(records(db), expected);
}

}  // namespace
