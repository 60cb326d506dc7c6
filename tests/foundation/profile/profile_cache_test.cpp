// A process keeps its profile files open after their handles are closed:
// what that must not change. A file replaced under the process is seen as
// the new file, a forked child works on connections of its own (and loses
// nothing when its parent leaves first), and the files are left whole and
// closed at exit.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "vrnuser/platform/profile.h"

namespace {

using namespace os2;

// The value of app/key with its NUL cut off, or "<missing>".
std::string get(HINI hini, const char* app, const char* key) {
  char buffer[64];
  uint32_t size = sizeof buffer;
  if (!PrfQueryProfileData(hini, app, key, buffer, &size) || size == 0) return "<missing>";
  return std::string(buffer, size - 1);
}

// A profile with App/k = `value`, made by SQLite alone (no WAL, nothing of
// it open in this process), as another program's copy of a profile is.
void makeProfile(const std::string& path, const std::string& value) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  const std::string sql = "PRAGMA application_id = " + std::to_string(kProfileApplicationId) +
                          "; PRAGMA user_version = 1; CREATE TABLE profile (app BLOB NOT NULL, "
                          "key BLOB NOT NULL, value BLOB NOT NULL, UNIQUE (app, key)); "
                          "INSERT INTO profile VALUES (CAST('App' AS BLOB), CAST('k' AS BLOB), "
                          "CAST('" +
                          value + "' AS BLOB) || x'00');";
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

// What App/key holds in a process of its own, which has nothing open.
std::string getElsewhere(const std::string& path, const char* key) {
  std::string value;
  auto r = vrntest::runInChild([&] {
    HINI h = PrfOpenProfile(0, path.c_str());
    if (h == 0) return 1;
    std::printf("%s", get(h, "App", key).c_str());
    return 0;
  });
  return r.exitCode == 0 ? r.out : "<failed " + r.err + ">";
}

TEST(ProfileCache, AFileReplacedUnderTheProcessIsTheNewFileForOldAndNewHandles) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> replace;
    const char* expected;  // App/k afterwards
  };
  const Case cases[] = {
      {"renamed over",
       [](const std::string& path) {
         makeProfile(path + ".new", "new");
         ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
       },
       "new"},
      {"deleted and made again",
       [](const std::string& path) {
         ASSERT_EQ(unlink(path.c_str()), 0);
         makeProfile(path, "new");
       },
       "new"},
      {"deleted", [](const std::string& path) { ASSERT_EQ(unlink(path.c_str()), 0); }, "<missing>"},
      {"truncated", [](const std::string& path) { ASSERT_EQ(truncate(path.c_str(), 0), 0); },
       "<missing>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = vrntest::makeTempDir() + "/replaced.db";
    HINI held = PrfOpenProfile(0, path.c_str());
    ASSERT_NE(held, 0u);
    ASSERT_TRUE(PrfWriteProfileString(held, "App", "k", "old"));
    HINI closed = PrfOpenProfile(0, path.c_str());  // its connection outlives it
    ASSERT_EQ(get(closed, "App", "k"), "old");
    ASSERT_TRUE(PrfCloseProfile(closed));

    c.replace(path);

    HINI fresh = PrfOpenProfile(0, path.c_str());
    ASSERT_NE(fresh, 0u) << profileLastError();
    EXPECT_EQ(get(fresh, "App", "k"), c.expected);
    EXPECT_EQ(get(held, "App", "k"), c.expected);
    // Writes through either handle go into the file that is there now.
    EXPECT_TRUE(PrfWriteProfileString(held, "App", "held", "1"));
    EXPECT_TRUE(PrfWriteProfileString(fresh, "App", "fresh", "2"));
    EXPECT_EQ(getElsewhere(path, "held"), "1");
    EXPECT_EQ(getElsewhere(path, "fresh"), "2");
    EXPECT_EQ(getElsewhere(path, "k"), c.expected);
    EXPECT_TRUE(PrfCloseProfile(fresh));
    EXPECT_TRUE(PrfCloseProfile(held));
  }
}

// A file kept open without a handle is renamed over by another program: a
// third process that opens the new file meets this process's WAL index under
// the same names, and must find no pages of the old file in it.
TEST(ProfileCache, AnIdleFileRenamedOverLeavesNothingOfItselfToTheNewOne) {
  const std::string path = vrntest::makeTempDir() + "/idle.db";
  HINI h = PrfOpenProfile(0, path.c_str());
  ASSERT_NE(h, 0u);
  ASSERT_TRUE(PrfWriteProfileString(h, "App", "k", "old"));
  ASSERT_TRUE(PrfCloseProfile(h));  // kept open, idle
  makeProfile(path + ".new", "new");
  ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
  EXPECT_EQ(getElsewhere(path, "k"), "new");
}

// A file that was a profile and is now something else is refused, and left as
// it is, also by a handle that had it open.
TEST(ProfileCache, AProfileWrittenOverInPlaceIsRefusedAndLeftAlone) {
  const std::string path = vrntest::makeTempDir() + "/overwritten.db";
  HINI held = PrfOpenProfile(0, path.c_str());
  ASSERT_NE(held, 0u);
  ASSERT_TRUE(PrfWriteProfileString(held, "App", "k", "old"));
  const std::string text(5000, 'x');  // same inode, new content
  {
    int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
  }
  EXPECT_EQ(get(held, "App", "k"), "<missing>");
  std::string reason;
  EXPECT_EQ(profileLastError(&reason), PMERR_OPENING_INI_FILE);
  EXPECT_NE(reason.find("not a profile: not an SQLite database"), std::string::npos) << reason;
  EXPECT_FALSE(PrfWriteProfileString(held, "App", "k", "again"));
  EXPECT_EQ(PrfOpenProfile(0, path.c_str()), 0u);
  EXPECT_TRUE(PrfCloseProfile(held));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, static_cast<off_t>(text.size()));
}

// The parent's connection stays the parent's: a child forked after the
// parent used the file opens its own, with real locks of its own, so that
// the parent closing the file at its exit (the last closer copies the WAL
// into the file and removes it) cannot take the WAL away under the child's
// later writes.
TEST(ProfileCache, AForkedChildOpensItsOwnAndLosesNothingWhenTheParentLeavesFirst) {
  const std::string path = vrntest::makeTempDir() + "/forked.db";
  int done[2];  // the grandchild's end: closed when it is done
  ASSERT_EQ(pipe(done), 0);
  auto parent = vrntest::runInChild([&] {
    close(done[0]);
    HINI h = PrfOpenProfile(0, path.c_str());
    if (h == 0 || !PrfWriteProfileString(h, "App", "parent", "p")) return 1;
    PrfCloseProfile(h);  // the connection stays open in this process
    int started[2], left[2];
    if (pipe(started) != 0 || pipe(left) != 0) return 2;
    pid_t child = fork();
    if (child == 0) {
      close(started[0]);
      close(left[1]);
      HINI c = PrfOpenProfile(0, path.c_str());
      bool ok = c != 0 && PrfWriteProfileString(c, "App", "before", "b");
      close(started[1]);
      char byte;
      while (read(left[0], &byte, 1) > 0) {
      }  // the parent has left
      ok = ok && PrfWriteProfileString(c, "App", "after", "a");
      if (write(done[1], ok ? "y" : "n", 1) != 1) _exit(3);
      _exit(0);  // nothing closed: the file holds what the calls left
    }
    close(started[1]);
    close(left[0]);
    char byte;
    while (read(started[0], &byte, 1) > 0) {
    }
    std::exit(0);  // closes the profile at exit, and `left` with it
  });
  close(done[1]);
  ASSERT_EQ(parent.exitCode, 0) << parent.err;
  char answer = 0;
  ASSERT_EQ(read(done[0], &answer, 1), 1);
  close(done[0]);
  EXPECT_EQ(answer, 'y');
  EXPECT_EQ(getElsewhere(path, "parent"), "p");
  EXPECT_EQ(getElsewhere(path, "before"), "b");
  EXPECT_EQ(getElsewhere(path, "after"), "a");
}

// Threads opening, reading, writing and closing handles on a few files while
// one of the files is renamed over again and again: every call answers, and
// every read gives a whole value of one of the files.
TEST(ProfileCache, ThreadsShareTheFilesWhileOneIsReplaced) {
  const std::string dir = vrntest::makeTempDir();
  const std::string files[] = {dir + "/a.db", dir + "/b.db", dir + "/c.db"};
  for (const std::string& f : files) {
    HINI h = PrfOpenProfile(0, f.c_str());
    ASSERT_TRUE(PrfWriteProfileString(h, "App", "k", "first"));
    ASSERT_TRUE(PrfCloseProfile(h));
  }
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 150; ++i) {
        const std::string& f = files[(t + i) % 3];
        HINI h = PrfOpenProfile(0, f.c_str());
        const std::string value = h != 0 ? get(h, "App", "k") : "<no handle>";
        if (value != "first" && value != "new") ++failures;
        const std::string key = "t" + std::to_string(t);
        if (h == 0 || !PrfWriteProfileString(h, "App", key.c_str(), "x") || !PrfCloseProfile(h)) {
          ++failures;
        }
      }
    });
  }
  for (int round = 0; round < 10; ++round) {
    makeProfile(files[0] + ".new", "new");
    ASSERT_EQ(rename((files[0] + ".new").c_str(), files[0].c_str()), 0);
    usleep(2000);
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(getElsewhere(files[0], "k"), "new");
  EXPECT_EQ(getElsewhere(files[1], "k"), "first");
}

// Descriptors this process has open on files in `dir`.
int descriptorsInto(const std::string& dir) {
  int n = 0;
  DIR* fds = opendir("/proc/self/fd");
  for (dirent* e; fds != nullptr && (e = readdir(fds)) != nullptr;) {
    char target[4096];
    ssize_t len = readlinkat(dirfd(fds), e->d_name, target, sizeof target - 1);
    if (len > 0 && std::string(target, len).rfind(dir + "/", 0) == 0) ++n;
  }
  if (fds != nullptr) closedir(fds);
  return n;
}

TEST(ProfileCache, FilesAreClosedAtExitAndFewAreKeptWithoutHandles) {
  const std::string dir = vrntest::makeTempDir();
  auto r = vrntest::runInChild([&] {
    for (int i = 0; i < 40; ++i) {
      HINI h = PrfOpenProfile(0, (dir + "/p" + std::to_string(i) + ".db").c_str());
      if (h == 0 || !PrfWriteProfileString(h, "App", "k", "v")) return 1;
      PrfCloseProfile(h);
    }
    // A kept file has its database, WAL and index open.
    std::printf("%d", descriptorsInto(dir));
    std::fflush(stdout);
    std::exit(0);
  });
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_GT(std::stoi(r.out), 0);
  EXPECT_LE(std::stoi(r.out), 17 * 3);  // 16 kept, and the one used last
  for (int i = 0; i < 40; ++i) {
    const std::string path = dir + "/p" + std::to_string(i) + ".db";
    struct stat st;
    EXPECT_NE(stat((path + "-wal").c_str(), &st), 0) << path << ": a WAL left behind";
    EXPECT_EQ(getElsewhere(path, "k"), "v");
  }
}

}  // namespace
