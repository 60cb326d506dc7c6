// vrn-store's writing commands: they work on a copy beside the file and put
// it in the file's place only when the whole command succeeded, under the
// file's lock. Writes are made to fail the way a full disk fails them, with
// a file size limit on the tool's process (writes past it answer EFBIG).
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "tools/store/store_tool.h"

namespace {

using vrntest::lines;
using vrntest::readBytes;
using vrntest::storeTool;
using vrntest::writeBytes;

std::string hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// A portable dump of `count` records "PREFIXn" -> `size` bytes each.
std::string dumpOf(const std::string& prefix, int count, size_t size) {
  std::string text = "VERSION=3\nformat=bytevalue\ntype=hash\nHEADER=END\n";
  for (int i = 0; i < count; ++i) {
    std::string key = prefix + std::to_string(i);
    text += " " + hex(key) + "\n " + hex(std::string(size, static_cast<char>('a' + i % 26))) + "\n";
  }
  return text + "DATA=END\n";
}

std::set<std::string> entries(const std::string& dir) {
  std::set<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  closedir(d);
  return names;
}

// vrn-store with writes past `limit` bytes failing (SIGXFSZ ignored, so the
// write answers EFBIG instead of ending the process). The library needs room
// for its own objects too, about 2 MB: the files here are larger.
vrntest::ProcessResult limitedTool(off_t limit, std::vector<std::string> args,
                                   const std::string& input = "") {
  std::vector<std::string> argv = {"sh",
                                   "-c",
                                   "trap '' XFSZ; ulimit -f $1; shift; exec \"$@\"",
                                   "sh",
                                   std::to_string(limit / 512),
                                   vrntest::kStoreTool};
  argv.insert(argv.end(), args.begin(), args.end());
  return vrntest::runProcess(argv, input);
}

// A write that fails part way, or cannot even make its copy, leaves the file
// byte for byte as it was, with every record in it readable, reports one line
// and exit status 2, and leaves nothing beside the file.
TEST(VrnStoreWrites, AFailingWriteLeavesTheFileAsItWas) {
  const std::string dir = vrntest::makeTempDir();
  const std::string file = dir + "/records.db", source = dir + "/source.db";
  ASSERT_EQ(storeTool({"load", file}, dumpOf("k", 250, 12000)).exitCode, 0);
  ASSERT_EQ(storeTool({"load", source}, dumpOf("new", 8, 20000)).exitCode, 0);
  const std::string original = readBytes(file);
  const off_t size = static_cast<off_t>(original.size());
  ASSERT_GT(size, 2 * 1024 * 1024 + 512 * 1024);
  const auto dumped = storeTool({"dump", file});
  ASSERT_EQ(dumped.exitCode, 0);
  ASSERT_EQ(vrntest::lineCount(dumped.out), 250u);

  struct Case {
    const char* what;
    off_t limit;
    std::vector<std::string> args;
    std::string input;
  };
  const Case cases[] = {
      {"put that needs new pages", size, {"put", file, "big", std::string(60000, 'x')}, ""},
      {"load that needs new pages", size, {"load", file}, dumpOf("more", 10, 9000)},
      {"copy into it", size, {"copy", source, file}, ""},
      // The copy beside the file cannot be made.
      {"put without room for the copy", size - 4096, {"put", file, "k", "v"}, ""},
      {"del without room for the copy", size - 4096, {"del", file, "k1"}, ""},
  };
  for (const Case& c : cases) {
    writeBytes(file, original);
    const auto r = limitedTool(c.limit, c.args, c.input);
    const std::string err = r.err.substr(0, 400);
    EXPECT_EQ(r.exitCode, 2) << c.what << ": " << err;
    EXPECT_EQ(vrntest::lineCount(r.err), 1u) << c.what << ": " << err;
    EXPECT_EQ(r.err.rfind("vrn-store: " + file + ": ", 0), 0u) << c.what << ": " << err;
    EXPECT_NE(r.err.find("File too large\n"), std::string::npos) << c.what << ": " << err;
    EXPECT_TRUE(readBytes(file) == original) << c.what << ": the file was changed";
    const auto after = storeTool({"dump", file});
    EXPECT_EQ(after.exitCode, 0) << c.what << ": " << after.err;
    EXPECT_TRUE(lines(after.out) == lines(dumped.out))
        << c.what << ": " << vrntest::lineCount(after.out) << " records";
    EXPECT_EQ(entries(dir), (std::set<std::string>{"records.db", "source.db"})) << c.what;
  }
  // With room, the same commands succeed.
  EXPECT_EQ(storeTool({"put", file, "big", std::string(60000, 'x')}).exitCode, 0);
  EXPECT_EQ(storeTool({"copy", source, file}).exitCode, 0);
  EXPECT_EQ(vrntest::lineCount(storeTool({"dump", file}).out), 259u);
}

// A write replaces the file: its mode stays, the link it was reached through
// stays a link (the file behind it is replaced), and nothing is left beside.
TEST(VrnStoreWrites, AWriteReplacesTheFileAndKeepsItsModeAndLinks) {
  const std::string dir = vrntest::makeTempDir();
  const std::string file = dir + "/records.db", link = dir + "/link.db";
  ASSERT_EQ(storeTool({"put", file, "a", "1"}).exitCode, 0);
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  ASSERT_EQ(symlink("records.db", link.c_str()), 0);
  struct stat before, after;
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  ASSERT_EQ(storeTool({"put", link, "b", "2"}).exitCode, 0);
  // A new file took the old one's place (checked at once: a later file may
  // get the number of the old one, which is free again).
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  ASSERT_EQ(storeTool({"del", link, "a"}).exitCode, 0);
  ASSERT_EQ(storeTool({"load", link}, dumpOf("c", 1, 3)).exitCode, 0);
  struct stat linkStat;
  ASSERT_EQ(lstat(link.c_str(), &linkStat), 0);
  EXPECT_TRUE(S_ISLNK(linkStat.st_mode));
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(lines(storeTool({"dump", file}).out),
            (std::multiset<std::string>{"Dbt(\"b\\0\", 2) = Dbt(\"2\\0\", 2)",
                                        "Dbt(\"c0\", 2) = Dbt(\"aaa\", 3)"}));
  EXPECT_EQ(entries(dir), (std::set<std::string>{"records.db", "link.db"}));
}

// Copying a file into itself adds nothing and must not write it.
TEST(VrnStoreWrites, CopyIntoItselfLeavesTheFileAlone) {
  const std::string dir = vrntest::makeTempDir();
  const std::string file = dir + "/records.db", hard = dir + "/hard.db";
  ASSERT_EQ(storeTool({"put", file, "a", "1"}).exitCode, 0);
  ASSERT_EQ(link(file.c_str(), hard.c_str()), 0);
  struct stat before, after;
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  const std::string bytes = readBytes(file);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a write would show in mtime
  for (const std::string& target : {file, hard}) {
    const auto r = storeTool({"copy", file, target});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_TRUE(readBytes(file) == bytes);
}

// Whether some process waits for the lock on the file with inode `ino`.
bool lockWaiter(ino_t ino) {
  std::ifstream in("/proc/locks");
  const std::string mark = ":" + std::to_string(ino) + " ";
  for (std::string line; std::getline(in, line);) {
    if (line.find("->") != std::string::npos && line.find(mark) != std::string::npos) return true;
  }
  return false;
}

// A command that opened the file and then waited for its lock, while a
// writer replaced the file, works on the file that is there now: a reader
// finds what the writer wrote, and a second writer's record is kept.
TEST(VrnStoreWrites, ACommandThatWaitedForTheLockUsesTheReplacingFile) {
  const std::string dir = vrntest::makeTempDir();
  const std::string file = dir + "/records.db", newer = dir + "/newer.db";
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string out;
    std::multiset<std::string> records;  // afterwards
  };
  const std::string k1 = "Dbt(\"k1\\0\", 3) = Dbt(\"v1\\0\", 3)";
  const std::string k2 = "Dbt(\"k2\\0\", 3) = Dbt(\"v2\\0\", 3)";
  const Case cases[] = {
      {{"get", file, "k1"}, 0, "Dbt(\"v1\\0\", 3)\n", {k1}},
      {{"put", file, "k2", "v2"}, 0, "", {k1, k2}},
  };
  for (const Case& c : cases) {
    unlink(file.c_str());
    ASSERT_EQ(storeTool({"put", file, "old", "0"}).exitCode, 0);
    ASSERT_EQ(storeTool({"put", newer, "k1", "v1"}).exitCode, 0);
    // This process is the writer: it holds the lock while the command starts.
    int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    vrntest::ProcessResult r;
    std::thread command([&] { r = storeTool(c.args); });
    bool waiting = false;
    for (int i = 0; i < 1000 && !(waiting = lockWaiter(st.st_ino)); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(waiting) << c.args[0] << ": the command never waited for the lock";
    EXPECT_EQ(rename(newer.c_str(), file.c_str()), 0);  // the replace, under the lock
    flock(fd, LOCK_UN);
    close(fd);
    command.join();
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args[0] << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(lines(storeTool({"dump", file}).out), c.records) << c.args[0];
  }
}

}  // namespace
