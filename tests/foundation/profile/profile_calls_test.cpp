// The profile calls on real files: names and lists, values byte for byte,
// handles, foreign files, the user profile, and many processes at once,
// some of them killed in the middle of their writes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "vrnuser/platform/profile.h"

namespace {

using namespace os2;

// Reads the bytes unchanged, zero bytes included, so two results can be compared for an untouched
// file. A file that cannot be opened gives "".
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The whole value or list, or "<missing>" with the last error's code.
std::string get(HINI hini, const char* app, const char* key) {
  // The size is asked for first, so a value of whatever length fits. The result is bounded by that
  // size and not by a zero byte: a string written as "v" comes back as two bytes.
  uint32_t size = 0;
  if (!PrfQueryProfileSize(hini, app, key, &size)) {
    return "<missing " + std::to_string(profileLastError()) + ">";
  }
  std::string out(size, '\0');
  uint32_t got = size;
  if (!PrfQueryProfileData(hini, app, key, out.data(), &got)) return "<read failed>";
  out.resize(got);
  return out;
}

const std::string kMissing = "<missing " + std::to_string(PMERR_NOT_IN_IDX) + ">";

// Each test gets a directory of its own, so the profile does not exist before SetUp opens it.
class ProfileCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = vrntest::makeTempDir();
    path = dir + "/test.db";
    hini = PrfOpenProfile(0, path.c_str());
    ASSERT_NE(hini, 0u) << profileLastError();
  }
  void TearDown() override {
    // The close must succeed, so a test that closes hini itself has to leave another open handle
    // in it, or 0.
    if (hini != 0) {
      EXPECT_TRUE(PrfCloseProfile(hini));
    }
  }
  std::string dir, path;
  HINI hini = 0;
};

TEST_F(ProfileCalls, NullNamesListAndDelete) {
  EXPECT_EQ(get(hini, nullptr, nullptr), "");  // an empty profile lists nothing
  ASSERT_TRUE(PrfWriteProfileString(hini, "Editor", "font", "Courier"));
  ASSERT_TRUE(PrfWriteProfileString(hini, "Editor", "size", "12"));
  ASSERT_TRUE(PrfWriteProfileString(hini, "Browser", "home", "about:"));
  ASSERT_TRUE(PrfWriteProfileString(hini, "Editor", "font", "Helvetica"));  // keeps its place

  // Lists hold each name with its zero byte and one more zero at the end: 7 for "Editor", 8 for
  // "Browser" and 1 make 16. The order is that of the first writes.
  EXPECT_EQ(get(hini, nullptr, nullptr), std::string("Editor\0Browser\0\0", 16));
  // With a null application the key plays no part.
  EXPECT_EQ(get(hini, nullptr, "ignored"), std::string("Editor\0Browser\0\0", 16));
  // Five bytes for each of the two names and the closing zero make 11. Had the second write of
  // "font" moved it, "size" would come first.
  EXPECT_EQ(get(hini, "Editor", nullptr), std::string("font\0size\0\0", 11));
  EXPECT_EQ(get(hini, "Editor", "font"), std::string("Helvetica\0", 10));
  EXPECT_EQ(get(hini, "Nobody", nullptr), kMissing);
  EXPECT_EQ(get(hini, "Editor", "colour"), kMissing);

  // A null value deletes the key, a null key the application.
  EXPECT_TRUE(PrfWriteProfileData(hini, "Editor", "font", nullptr, 0));
  EXPECT_EQ(get(hini, "Editor", nullptr), std::string("size\0\0", 6));
  EXPECT_TRUE(PrfWriteProfileString(hini, "Editor", nullptr, nullptr));
  EXPECT_EQ(get(hini, nullptr, nullptr), std::string("Browser\0\0", 9));
  // Deleting what is no longer there is an error, for an application here and for a single key
  // below.
  EXPECT_FALSE(PrfWriteProfileData(hini, "Editor", nullptr, nullptr, 0));
  EXPECT_EQ(profileLastError(), PMERR_NOT_IN_IDX);
  EXPECT_FALSE(PrfWriteProfileString(hini, "Browser", "away", nullptr));
  EXPECT_EQ(profileLastError(), PMERR_NOT_IN_IDX);

  // Names that are null or empty where a name is needed.
  EXPECT_FALSE(PrfWriteProfileString(hini, nullptr, "k", "v"));
  EXPECT_EQ(profileLastError(), PMERR_INVALID_PARM);
  EXPECT_FALSE(PrfWriteProfileString(hini, "", "k", "v"));
  EXPECT_FALSE(PrfWriteProfileString(hini, "A", "", "v"));
  // The refused writes must have added no application, under an empty name or otherwise.
  EXPECT_EQ(get(hini, nullptr, nullptr), std::string("Browser\0\0", 9));
}

TEST_F(ProfileCalls, ValuesAreKeptByteForByte) {
  std::string all;
  // Every byte value once, then two zeros and 0xff: 259 bytes. Code that stops at a zero byte or
  // treats 8-bit characters specially would change them.
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  all += std::string("\0\0\xff", 3);
  ASSERT_TRUE(PrfWriteProfileData(hini, "Bin", "all", all.data(), all.size()));
  // A length of 0 with a non-null pointer stores an empty value. Only a null pointer deletes.
  ASSERT_TRUE(PrfWriteProfileData(hini, "Bin", "empty", "x", 0));
  // Names are bytes too, 8-bit ones included.
  ASSERT_TRUE(PrfWriteProfileString(hini,
                                    "Gr\xfc\xdf"
                                    "e",
                                    "Schl\xfcssel", "Wert"));

  // Read back through a second, independent opening after the first closed.
  ASSERT_TRUE(PrfCloseProfile(hini));
  // The new handle goes into hini so that TearDown has an open one to close.
  hini = PrfOpenProfile(0, path.c_str());
  ASSERT_NE(hini, 0u);
  EXPECT_EQ(get(hini, "Bin", "all"), all);
  EXPECT_EQ(get(hini, "Bin", "empty"), "");  // present, and empty
  EXPECT_EQ(get(hini,
                "Gr\xfc\xdf"
                "e",
                "Schl\xfcssel"),
            std::string("Wert\0", 5));

  // Too little room: nothing written, size 0, false.
  char buffer[8];
  // The fill makes even a partial copy visible in the check after the failed call.
  std::memset(buffer, '#', sizeof buffer);
  uint32_t size = sizeof buffer;
  EXPECT_FALSE(PrfQueryProfileData(hini, "Bin", "all", buffer, &size));
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(std::string(buffer, 8), "########");
  // The file holds the one table, marked as a profile.
  EXPECT_EQ(readFile(path).substr(0, 16), std::string("SQLite format 3\0", 16));
}

TEST_F(ProfileCalls, Handles) {
  uint32_t size = 0;
  // 0 is what a failed open returns, so a caller that did not check it gets an error here and no
  // data.
  EXPECT_FALSE(PrfQueryProfileSize(0, "A", "k", &size));
  EXPECT_EQ(profileLastError(), PMERR_INVALID_INI_FILE_HANDLE);
  EXPECT_FALSE(PrfCloseProfile(HINI_USERPROFILE));
  EXPECT_EQ(profileLastError(), PMERR_INI_FILE_IS_SYS_OR_USER);

  // A second handle on the same file sees the same data and outlives the first.
  HINI second = PrfOpenProfile(0, path.c_str());
  ASSERT_NE(second, 0u);
  EXPECT_NE(second, hini);
  ASSERT_TRUE(PrfWriteProfileString(hini, "A", "k", "v"));
  EXPECT_EQ(get(second, "A", "k"), std::string("v\0", 2));
  ASSERT_TRUE(PrfCloseProfile(hini));
  // A second close of the same handle fails and must not disturb the other handle on the file,
  // which is read again below.
  EXPECT_FALSE(PrfCloseProfile(hini));
  EXPECT_EQ(profileLastError(), PMERR_INVALID_INI_FILE_HANDLE);
  EXPECT_FALSE(PrfWriteProfileString(hini, "A", "k", "w"));
  EXPECT_EQ(get(second, "A", "k"), std::string("v\0", 2));
  // TearDown closes hini, and the old value is no longer a valid handle.
  hini = second;

  // A reopened slot gets a new handle: the old one stays invalid.
  HINI third = PrfOpenProfile(0, path.c_str());
  ASSERT_NE(third, 0u);
  ASSERT_TRUE(PrfCloseProfile(third));
  HINI fourth = PrfOpenProfile(0, path.c_str());
  // If the number were used again at once, a stale copy of third would reach the file opened as
  // fourth.
  EXPECT_NE(fourth, third);
  EXPECT_FALSE(PrfQueryProfileSize(third, "A", "k", &size));
  EXPECT_TRUE(PrfCloseProfile(fourth));
}

// Writes an SQLite database of another program with the sqlite3 library.
std::string integrityCheck(const std::string& path) {
  sqlite3* db = nullptr;
  // Opened read-only, so the check cannot create a file that is missing.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    return "cannot open";
  }
  std::string result;
  // SQLite calls back once for each row and the texts are run together. A sound database gives the
  // single row "ok".
  sqlite3_exec(
      db, "PRAGMA integrity_check",
      [](void* out, int, char** values, char**) {
        *static_cast<std::string*>(out) += values[0] != nullptr ? values[0] : "";
        // Anything but 0 would make SQLite stop at this row.
        return 0;
      },
      &result, nullptr);
  sqlite3_close(db);
  return result;
}

void makeForeignDatabase(const std::string& path, int applicationId) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // An id of 0 is also SQLite's default, so a database made with it counts as one without an
  // application id.
  std::string sql = "PRAGMA application_id = " + std::to_string(applicationId) +
                    "; CREATE TABLE t (x); INSERT INTO t VALUES ('theirs');";
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

TEST(ProfileFiles, ForeignFilesAreRefusedAndLeftAsTheyWere) {
  std::string dir = vrntest::makeTempDir();
  struct Case {
    const char* name;
    std::string content;  // "" with `sqliteId`: a database of that application id
    int sqliteId;
    const char* reason;
  };
  std::string garbage;
  // The fixed seed gives the same garbage on every run.
  std::mt19937 random(7);
  for (int i = 0; i < 5000; ++i) garbage.push_back(static_cast<char>(random()));
  const Case cases[] = {
      {"text.ini", "[Editor]\nfont=Courier\n", 0, "not a profile: not an SQLite database"},
      {"garbage.bin", garbage, 0, "not a profile: not an SQLite database"},
      {"short.db", std::string("SQLite format 3\0", 16), 0, "not a profile: not an SQLite"},
      {"other.db", "", 0, "another program (no application id)"},
      {"marked.db", "", 0x46534C31, "another program (application id 0x46534c31)"},
  };
  for (const Case& c : cases) {
    std::string path = dir + "/" + c.name;
    // Empty content is the mark for a case whose file SQLite has to make.
    if (c.content.empty()) {
      makeForeignDatabase(path, c.sqliteId);
    } else {
      // The stream is a temporary, closed at the end of this statement, so the whole content is on
      // file before it is read below.
      std::ofstream(path, std::ios::binary) << c.content;
    }
    const std::string before = readFile(path);
    EXPECT_EQ(PrfOpenProfile(0, path.c_str()), 0u) << c.name;
    std::string reason;
    EXPECT_EQ(profileLastError(&reason), PMERR_OPENING_INI_FILE) << c.name;
    EXPECT_NE(reason.find(path + ": "), std::string::npos) << reason;
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    EXPECT_EQ(readFile(path), before) << c.name;
    // Merely looking at a foreign database must not leave SQLite's side files next to it.
    for (const char* side : {"-wal", "-shm", "-journal"}) {
      EXPECT_FALSE(exists(path + side)) << c.name << side;
    }
  }
  EXPECT_EQ(PrfOpenProfile(0, dir.c_str()), 0u);  // a directory
  std::string reason;
  profileLastError(&reason);
  EXPECT_NE(reason.find(dir + ": Is a directory"), std::string::npos) << reason;
  // Opening makes a missing file but not the directories above it.
  EXPECT_EQ(PrfOpenProfile(0, (dir + "/no/such/dir.db").c_str()), 0u);
  profileLastError(&reason);
  EXPECT_NE(reason.find("No such file or directory"), std::string::npos) << reason;
}

// A profile as its creator's first commit leaves it, before the switch to WAL.
void makeProfileInRollbackMode(const std::string& path) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // No journal mode is set, so SQLite stays with its default rollback journal. Table and ids are
  // those of a finished profile.
  const std::string sql = "PRAGMA application_id = " + std::to_string(kProfileApplicationId) +
                          "; PRAGMA user_version = 1; CREATE TABLE profile (app BLOB NOT NULL, "
                          "key BLOB NOT NULL, value BLOB NOT NULL, UNIQUE (app, key));";
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

void expectUsable(const std::string& path) {
  HINI h = PrfOpenProfile(0, path.c_str());
  std::string reason;
  // The reason is fetched before the check so that a failed open can show it.
  profileLastError(&reason);
  ASSERT_NE(h, 0u) << reason;
  EXPECT_TRUE(PrfWriteProfileString(h, "After", "key", "value"));
  EXPECT_EQ(get(h, "After", "key"), std::string("value") + '\0');
  EXPECT_TRUE(PrfCloseProfile(h));
  // The check runs after the close, on the file as the profile calls left it.
  EXPECT_EQ(integrityCheck(path), "ok");
}

// The state a creator killed in the middle of its first commit leaves: the
// new profile's pages are in the file, and beside it a hot journal that says
// the file was empty before.
TEST(ProfileFiles, AFirstCommitCutShortIsRolledBackAndTheFileMadeAProfile) {
  // The database is closed before the journal is written, so SQLite first meets the journal when
  // expectUsable opens the file.
  const std::string path = vrntest::makeTempDir() + "/cut.db";
  makeProfileInRollbackMode(path);
  // Journal header: magic, no pages recorded, nonce, original size 0 pages,
  // sector size, page size; padded to one sector.
  std::string journal = "\xd9\xd5\x05\xf9\x20\xa1\x63\xd7";
  // The fields are stored with the highest byte first: 512 becomes 00 00 02 00. With the 8 bytes
  // of magic, the five fields make 28 bytes before the padding.
  for (uint32_t field : {0u, 0x5eed5eedu, 0u, 512u, 4096u}) {
    for (int shift = 24; shift >= 0; shift -= 8)
      journal.push_back(static_cast<char>(field >> shift));
  }
  journal.resize(512, '\0');
  std::ofstream(path + "-journal", std::ios::binary) << journal;
  // Playing the journal back cuts the file to nothing, so the open has to create the profile again
  // and not just accept the file.
  expectUsable(path);
}

// The switch to WAL reads, then upgrades to the write lock, and SQLite does
// not wait for a reader's upgrade while another process holds the write lock
// (as a second process opening the same new profile does); the open must wait.
TEST(ProfileFiles, TheSwitchToWalWaitsForAnotherProcesssWrite) {
  const std::string path = vrntest::makeTempDir() + "/switch.db";
  makeProfileInRollbackMode(path);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t reader = fork();
  if (reader == 0) {
    // The child opens its connection after the fork, since an SQLite connection must not be
    // carried across one.
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
      _exit(1);
    }
    // Sent only once the write lock is held, so the parent cannot open the profile too early.
    if (write(ready[1], "r", 1) != 1) _exit(2);
    // The lock is kept for 0.3 seconds after the signal, so that the parent's open runs into it.
    usleep(300000);
    _exit(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK ? 0 : 3);
  }
  // With its own writing end closed, the parent reads end of file if the child fails before
  // signalling, and does not wait for ever.
  close(ready[1]);
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  expectUsable(path);
  int status = 0;
  waitpid(reader, &status, 0);
  // A status of 0 also shows that the child's COMMIT succeeded while the parent was waiting.
  EXPECT_EQ(status, 0);
}

TEST(ProfileFiles, TheUserProfileIsMadePrivateWhereTheEnvironmentSays) {
  std::string home = vrntest::makeTempDir();
  struct Case {
    std::string config;  // XDG_CONFIG_HOME; "-" for unset
    std::string expected;
  };
  const Case cases[] = {
      {home + "/xdg", home + "/xdg/vrnuser/profile.db"},
      {"-", home + "/.config/vrnuser/profile.db"},
      {"relative/dir", home + "/.config/vrnuser/profile.db"},  // not absolute: ignored
  };
  for (const Case& c : cases) {
    // In a child: a process opens the user profile once and keeps it.
    auto r = vrntest::runInChild([&] {
      // The environment is changed in the child only, so one case cannot affect the next. The
      // separate exit codes 10 to 12 tell which step failed.
      setenv("HOME", home.c_str(), 1);
      if (c.config == "-") {
        unsetenv("XDG_CONFIG_HOME");
      } else {
        setenv("XDG_CONFIG_HOME", c.config.c_str(), 1);
      }
      if (userProfilePath() != c.expected) return 10;
      if (!PrfWriteProfileString(HINI_USERPROFILE, "App", "key", "value")) return 11;
      // Five characters and the zero byte that the string call stores make 6.
      uint32_t size = 0;
      if (!PrfQueryProfileSize(HINI_USERPROFILE, "App", "key", &size) || size != 6) return 12;
      return 0;
    });
    ASSERT_EQ(r.exitCode, 0) << c.config << " " << r.err;
    struct stat file, directory;
    ASSERT_EQ(stat(c.expected.c_str(), &file), 0) << c.expected;
    std::string parent = c.expected.substr(0, c.expected.rfind('/'));
    ASSERT_EQ(stat(parent.c_str(), &directory), 0);
    // The mask drops the file type bits. What is left says that only the owner may read or write
    // the file, and below that only the owner may enter its directory.
    EXPECT_EQ(file.st_mode & 0777, 0600u) << c.expected;
    EXPECT_EQ(directory.st_mode & 0777, 0700u) << parent;
  }
}

// --- Many processes ---------------------------------------------------------------

pid_t startChild(const std::function<int()>& body) {
  // _exit keeps the child from returning into the test runner or running the parent's exit
  // handlers and flushing its copied buffers.
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  return pid;
}

int waitFor(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  // A death by signal is put above 128, as shells do: SIGKILL, 9, gives 137. That cannot be
  // mistaken for the small codes the bodies return.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(ProfileCalls, EightWritersAtOnceLoseNothing) {
  // Eight times 60 gives 480 different keys in the one shared application.
  constexpr int kWriters = 8, kKeys = 60;
  ASSERT_TRUE(PrfWriteProfileString(hini, "Start", "k", "v"));  // children inherit this handle
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    children.push_back(startChild([&, w] {
      for (int k = 0; k < kKeys; ++k) {
        std::string key = "w" + std::to_string(w) + "k" + std::to_string(k);
        // The lengths vary but follow from k, so the parent can build the same value again: k = 13
        // adds 481 characters, k = 14 only 18.
        std::string value = key + std::string(static_cast<size_t>(k * 37 % 500), 'x');
        if (!PrfWriteProfileString(hini, "Shared", key.c_str(), value.c_str())) return 1;
        // This key is overwritten in every pass, so the value left at the end must be the writer's
        // last one, such as "w0k59".
        if (!PrfWriteProfileString(hini, ("Own" + std::to_string(w)).c_str(), "last",
                                   key.c_str())) {
          return 2;
        }
      }
      return 0;
    }));
  }
  // All writers must have ended before the values are read back.
  for (pid_t pid : children) EXPECT_EQ(waitFor(pid), 0);
  for (int w = 0; w < kWriters; ++w) {
    for (int k = 0; k < kKeys; ++k) {
      std::string key = "w" + std::to_string(w) + "k" + std::to_string(k);
      std::string value = key + std::string(static_cast<size_t>(k * 37 % 500), 'x');
      ASSERT_EQ(get(hini, "Shared", key.c_str()), value + '\0') << key;
    }
    std::string last = "w" + std::to_string(w) + "k" + std::to_string(kKeys - 1);
    EXPECT_EQ(get(hini, ("Own" + std::to_string(w)).c_str(), "last"), last + '\0');
  }
  std::string keys = get(hini, "Shared", nullptr);
  // One zero byte for each of the 480 names and one to close the list: 481. A lost or doubled key
  // would change the count.
  EXPECT_EQ(std::count(keys.begin(), keys.end(), '\0'), kWriters * kKeys + 1);
}

TEST(ProfileFiles, WritersKilledMidWriteLeaveAWholeFileWithEveryAcknowledgedWrite) {
  const std::string path = vrntest::makeTempDir() + "/killed.db";
  std::mt19937 random(12345);
  std::set<std::string> acknowledged;
  for (int round = 0; round < 12; ++round) {
    // Two writers at once, each reporting every write that answered TRUE.
    int fds[2];
    // A new pipe for each round, shared by its two writers.
    ASSERT_EQ(pipe(fds), 0);
    std::vector<pid_t> writers;
    for (int w = 0; w < 2; ++w) {
      writers.push_back(startChild([&, w] {
        close(fds[0]);
        HINI h = PrfOpenProfile(0, path.c_str());
        if (h == 0) {
          std::string reason;
          os2::profileLastError(&reason);
          std::fprintf(stderr, "open failed: %s\n", reason.c_str());
          return 1;
        }
        // The letter follows from the round, so the check at the end can work out the value from
        // the key alone.
        std::string big(3000, static_cast<char>('a' + round % 26));  // spans pages
        // The loop has no end of its own: a writer runs until it is killed or a call fails.
        for (int k = 0;; ++k) {
          std::string key =
              "r" + std::to_string(round) + "w" + std::to_string(w) + "k" + std::to_string(k);
          std::string value = key + big;
          if (!PrfWriteProfileString(h, "Killed", key.c_str(), value.c_str())) {
            std::string reason;
            os2::profileLastError(&reason);
            std::fprintf(stderr, "write failed: %s\n", reason.c_str());
            return 2;
          }
          // The key is reported only after the write answered TRUE. A kill between the two leaves
          // a value that nobody asks for later, never a reported one that was not acknowledged.
          std::string line = key + "\n";
          // Such short writes to a pipe are atomic, so the lines of the two writers do not mix and
          // a kill leaves no half line.
          if (write(fds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            return 3;
          }
        }
      }));
    }
    // While the parent held a writing end, the read loop below would never see end of file.
    close(fds[1]);
    // Between 20 and 80 milliseconds, so the kills fall at different points of the writers' work.
    usleep(20000 + random() % 60000);
    for (pid_t pid : writers) kill(pid, SIGKILL);
    // A writer that stopped by itself after a failed open or write gives 1, 2 or 3 here and not
    // 137.
    for (pid_t pid : writers) EXPECT_EQ(waitFor(pid), 128 + SIGKILL);
    std::string reported;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) reported.append(buffer, n);
    close(fds[0]);
    std::istringstream lines(reported);
    // Keys carry round, writer and counter, so those of different rounds do not collide in the
    // set.
    for (std::string key; std::getline(lines, key);) acknowledged.insert(key);
  }
  // Without this the checks below could pass with next to nothing to check.
  ASSERT_GT(acknowledged.size(), 12u);  // the writers did get to write
  EXPECT_EQ(integrityCheck(path), "ok");
  HINI h = PrfOpenProfile(0, path.c_str());
  ASSERT_NE(h, 0u);
  for (const std::string& key : acknowledged) {
    // stoul stops at the first character that is no digit: "r11w1k5" gives 11, and so the letter
    // 'l'.
    size_t round = std::stoul(key.substr(1));
    std::string expected = key + std::string(3000, static_cast<char>('a' + round % 26)) + '\0';
    // Compares the whole value, so one with only some of its pages written would show as well as a
    // missing one.
    ASSERT_EQ(get(h, "Killed", key.c_str()), expected) << key;
  }
  EXPECT_TRUE(PrfCloseProfile(h));
}

}  // namespace
