#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/base/object_directory.h"
#include "platform/base/services/peer.h"
#include "platform/base/shm_object.h"
#include "vrnuser/platform/dos.h"

namespace {

using namespace os2;
using vrntest::Peer;

constexpr uint32_t kRW = PAG_COMMIT | PAG_READ | PAG_WRITE;

std::set<std::string> listDir(const char* dir) {
  std::set<std::string> names;
  if (DIR* d = opendir(dir)) {
    while (dirent* e = readdir(d)) names.insert(e->d_name);
    closedir(d);
  }
  return names;
}

TEST(SharedMem, SegmentIsCreatedOnceAndMappedAgainByAnyCaseOfItsName) {
  void* base = nullptr;
  ASSERT_EQ(DosAllocSharedMem(&base, "\\SHAREMEM\\Basic.Seg", 100, kRW), NO_ERROR);
  auto* bytes = static_cast<unsigned char*>(base);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(bytes[i], 0) << i;
  std::memset(base, 0x5A, 100);

  void* other = nullptr;
  EXPECT_EQ(DosAllocSharedMem(&other, "\\sharemem\\BASIC.SEG", 100, kRW), ERROR_ALREADY_EXISTS);
  ASSERT_EQ(DosGetNamedSharedMem(&other, "\\sharemem\\basic.SEG", PAG_READ), NO_ERROR);
  EXPECT_EQ(other, base);

  uint32_t size = 0, flags = 0;
  EXPECT_EQ(DosQueryMem(base, &size, &flags), NO_ERROR);
  EXPECT_EQ(size, 100u);
  EXPECT_EQ(flags & (PAG_READ | PAG_WRITE), PAG_READ | PAG_WRITE);
  EXPECT_EQ(DosQueryMem(bytes + 30, &size, &flags), NO_ERROR);
  EXPECT_EQ(size, 70u);
  EXPECT_EQ(DosQueryMem(bytes + 100, &size, &flags), ERROR_INVALID_ADDRESS);

  EXPECT_EQ(DosFreeMem(base), NO_ERROR);
  EXPECT_EQ(static_cast<unsigned char*>(other)[99], 0x5A);  // one use left
  EXPECT_EQ(DosFreeMem(base), NO_ERROR);
  EXPECT_EQ(DosFreeMem(base), ERROR_INVALID_ADDRESS);
  EXPECT_EQ(DosGetNamedSharedMem(&other, "\\SHAREMEM\\Basic.Seg", PAG_READ), ERROR_FILE_NOT_FOUND);
}

// Only the 26 ASCII capitals fold: a name that differs in any other byte
// (the neighbours of 'A' and 'Z', their twins with the top bit set, every
// byte above 0x7F) names another segment, wherever the byte stands.
TEST(SharedMem, OnlyAsciiCapitalsFoldInNames) {
  // Every byte but NUL once, spread over names of 100 bytes.
  std::vector<std::string> names;
  for (int from = 1; from < 256; from += 100) {
    std::string tail;
    for (int b = from; b < from + 100 && b < 256; ++b) tail += static_cast<char>(b);
    names.push_back("\\SHAREMEM\\" + tail);
  }
  auto swapCase = [](std::string n) {
    for (size_t i = 10; i < n.size(); ++i) {
      const auto c = static_cast<unsigned char>(n[i]);
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) n[i] = static_cast<char>(c ^ 0x20);
    }
    return n;
  };
  for (const std::string& n : names) {
    void* base = nullptr;
    ASSERT_EQ(DosAllocSharedMem(&base, n.c_str(), 16, kRW), NO_ERROR);
    void* same = nullptr;
    ASSERT_EQ(DosGetNamedSharedMem(&same, swapCase(n).c_str(), PAG_READ), NO_ERROR);
    EXPECT_EQ(same, base);
    EXPECT_EQ(DosFreeMem(same), NO_ERROR);
    // Each other byte with its 0x20 bit turned over is another name.
    for (size_t i = 10; i < n.size(); ++i) {
      const auto c = static_cast<unsigned char>(n[i]);
      if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') continue;
      std::string other = n;
      other[i] = static_cast<char>(c ^ 0x20);
      if (other[i] == 0) continue;
      void* none = nullptr;
      EXPECT_EQ(DosGetNamedSharedMem(&none, other.c_str(), PAG_READ), ERROR_FILE_NOT_FOUND)
          << "byte 0x" << std::hex << int{c} << " at " << std::dec << i;
    }
    EXPECT_EQ(DosFreeMem(base), NO_ERROR);
  }
}

TEST(SharedMem, BadArgumentsAreRefused) {
  void* base = nullptr;
  int local = 0;
  EXPECT_EQ(DosFreeMem(&local), ERROR_INVALID_ADDRESS);
  EXPECT_EQ(DosFreeMem(nullptr), ERROR_INVALID_ADDRESS);
  uint32_t size, flags;
  EXPECT_EQ(DosQueryMem(&local, &size, &flags), ERROR_INVALID_ADDRESS);
  EXPECT_EQ(DosAllocSharedMem(&base, "\\SHAREMEM\\Zero", 0, kRW), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosAllocSharedMem(&base, "\\SHAREMEM\\NoAccess", 10, PAG_COMMIT),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosAllocSharedMem(nullptr, "\\SHAREMEM\\NoBase", 10, kRW), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosGetNamedSharedMem(&base, "\\SHAREMEM\\Missing", PAG_READ), ERROR_FILE_NOT_FOUND);
}

TEST(SharedMem, NamesAreEscapedNeverUsedAsPaths) {
  // Segments are files "m.<escaped>" (or "m~...~<hash>") of the object directory.
  std::string dir;
  ASSERT_EQ(detail::objectDirectory(&dir), NO_ERROR);
  const auto shmBefore = listDir(dir.c_str());
  const auto devShmBefore = listDir("/dev/shm");
  const auto devBefore = listDir("/dev");
  const auto tmpBefore = listDir("/tmp");

  struct Case {
    std::string name;
    uint32_t rc;
  };
  const Case cases[] = {
      {"\\SHAREMEM\\a/b", NO_ERROR},
      {"\\SHAREMEM\\a\\b", NO_ERROR},  // not the same segment as a/b
      {"\\SHAREMEM\\..", NO_ERROR},
      {"\\SHAREMEM\\../../tmp/escape", NO_ERROR},
      {"\\SHAREMEM\\%2F", NO_ERROR},                       // not the escaped form of '/'
      {"\\SHAREMEM\\" + std::string(249, 'L'), NO_ERROR},  // longest name: hashed
      {"\\SHAREMEM\\" + std::string(248, 'L'), NO_ERROR},  // shares a prefix only
      {"\\SHAREMEM\\" + std::string(250, 'L'), ERROR_INVALID_NAME},
      {"\\SHAREMEM\\", ERROR_INVALID_NAME},
      {"\\SHAREMEMx", ERROR_INVALID_NAME},
      {"/dev/shm/plain", ERROR_INVALID_NAME},
      {"\\SEM32\\x", ERROR_INVALID_NAME},
  };
  std::vector<void*> mapped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    void* base = nullptr;
    ASSERT_EQ(DosAllocSharedMem(&base, c.name.c_str(), 16, kRW), c.rc);
    if (c.rc != NO_ERROR) continue;
    static_cast<char*>(base)[0] = static_cast<char>(mapped.size() + 1);
    mapped.push_back(base);
  }
  void* base = nullptr;
  EXPECT_EQ(DosAllocSharedMem(&base, nullptr, 16, kRW), ERROR_INVALID_NAME);

  const auto shmAfter = listDir(dir.c_str());
  int added = 0;
  for (const std::string& n : shmAfter) {
    if (shmBefore.count(n) || n == "lock" || n == "s" || n == "d") continue;
    EXPECT_TRUE(n.compare(0, 2, "m.") == 0 || n.compare(0, 2, "m~") == 0) << n;
    EXPECT_LE(n.size(), 255u);
    ++added;
  }
  EXPECT_GE(added, static_cast<int>(mapped.size()));
  for (const std::string& n : listDir("/dev/shm")) {
    if (!devShmBefore.count(n)) {
      EXPECT_EQ(n.find("escape"), std::string::npos) << n;
    }
  }
  EXPECT_EQ(listDir("/dev"), devBefore);
  EXPECT_EQ(listDir("/tmp").count("escape"), tmpBefore.count("escape"));

  // Each name reaches its own segment again.
  size_t i = 0;
  for (const Case& c : cases) {
    if (c.rc != NO_ERROR) continue;
    void* again = nullptr;
    ASSERT_EQ(DosGetNamedSharedMem(&again, c.name.c_str(), PAG_READ), NO_ERROR) << c.name;
    EXPECT_EQ(again, mapped[i]);
    EXPECT_EQ(static_cast<char*>(again)[0], static_cast<char>(i + 1));
    EXPECT_EQ(DosFreeMem(again), NO_ERROR);
    EXPECT_EQ(DosFreeMem(mapped[i]), NO_ERROR);
    ++i;
  }
}

TEST(SharedMem, SegmentLivesExactlyAsLongAsAProcessHoldsIt) {
  const char* name = "\\SHAREMEM\\Lifetime";
  void* base = nullptr;
  // The peer ends normally while we still hold it: it stays, with its bytes.
  {
    Peer peer;
    ASSERT_EQ(peer.ask(std::string("alloc ") + name + " 64 171")[0], 0);
    ASSERT_EQ(DosGetNamedSharedMem(&base, name, PAG_READ), NO_ERROR);
    EXPECT_EQ(peer.ask(std::string("get ") + name), (std::vector<long>{0, 171}));
    peer.exit();
    EXPECT_EQ(static_cast<unsigned char*>(base)[63], 171);
    void* dup = nullptr;
    EXPECT_EQ(DosAllocSharedMem(&dup, name, 64, kRW), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(DosFreeMem(base), NO_ERROR);
    EXPECT_EQ(DosGetNamedSharedMem(&base, name, PAG_READ), ERROR_FILE_NOT_FOUND);
  }
  // Its last holder frees it, exits or is killed: gone, and the name is free.
  for (const char* end : {"free", "exit", "kill"}) {
    SCOPED_TRACE(end);
    Peer peer;
    ASSERT_EQ(peer.ask(std::string("alloc ") + name + " 64 1")[0], 0);
    const std::string how = end;
    if (how == "free") {
      EXPECT_EQ(peer.ask(std::string("free ") + name)[0], 0);
    } else if (how == "exit") {
      peer.exit();
    } else {
      peer.kill();
    }
    EXPECT_EQ(DosGetNamedSharedMem(&base, name, PAG_READ), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(DosAllocSharedMem(&base, name, 32, kRW), NO_ERROR);
    EXPECT_EQ(static_cast<unsigned char*>(base)[0], 0);
    EXPECT_EQ(DosFreeMem(base), NO_ERROR);
  }
}

// Several processes create, map and free one name as fast as they can: every
// call answers one of the codes the protocol allows, and nothing is left over.
TEST(SharedMem, CreateOpenAndFreeRaceAcrossProcesses) {
  const char* name = "\\SHAREMEM\\Race";
  // The children inherit a mapping of the parent's, and its lock descriptions.
  void* held = nullptr;
  ASSERT_EQ(DosAllocSharedMem(&held, "\\SHAREMEM\\RaceHeld", 16, kRW), NO_ERROR);
  std::vector<pid_t> children;
  for (int c = 0; c < 3; ++c) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int bad = 0;
      for (int i = 0; i < 300; ++i) {
        void* base = nullptr;
        uint32_t rc = DosAllocSharedMem(&base, name, 64, kRW);
        if (rc == ERROR_ALREADY_EXISTS) rc = DosGetNamedSharedMem(&base, name, kRW);
        if (rc == ERROR_FILE_NOT_FOUND) continue;  // freed between the two calls
        if (rc != NO_ERROR) {
          ++bad;
          continue;
        }
        uint32_t size = 0, flags = 0;
        if (DosQueryMem(base, &size, &flags) != NO_ERROR || size != 64) ++bad;
        static_cast<volatile char*>(base)[63] = 1;
        if (DosFreeMem(base) != NO_ERROR) ++bad;
      }
      _exit(bad == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  void* base = nullptr;
  EXPECT_EQ(DosGetNamedSharedMem(&base, name, PAG_READ), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DosGetNamedSharedMem(&base, "\\SHAREMEM\\RaceHeld", PAG_READ), NO_ERROR);
  EXPECT_EQ(DosFreeMem(base), NO_ERROR);
  EXPECT_EQ(DosFreeMem(held), NO_ERROR);
  EXPECT_EQ(DosGetNamedSharedMem(&base, "\\SHAREMEM\\RaceHeld", PAG_READ), ERROR_FILE_NOT_FOUND);
}

}  // namespace

namespace {

// A forked child shares its parent's mapping and the lock description behind
// it: the parent's free must not remove the segment while the child lives, and
// the child's free must not remove it under the parent.
TEST(SharedMem, ForkedChildKeepsAnInheritedMappingAlive) {
  const char* name = "\\SHAREMEM\\Inherited";
  for (const bool parentFreesFirst : {true, false}) {
    SCOPED_TRACE(parentFreesFirst ? "parent frees first" : "child frees first");
    void* base = nullptr;
    ASSERT_EQ(DosAllocSharedMem(&base, name, 16, kRW), NO_ERROR);
    int go[2], done[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      char c;
      if (!parentFreesFirst && DosFreeMem(base) != NO_ERROR) _exit(2);
      (void)!write(done[1], "x", 1);
      (void)!read(go[0], &c, 1);  // the parent has looked
      _exit(0);
    }
    char c;
    ASSERT_EQ(read(done[0], &c, 1), 1);
    void* again = nullptr;
    if (parentFreesFirst) {
      EXPECT_EQ(DosFreeMem(base), NO_ERROR);
      EXPECT_EQ(DosGetNamedSharedMem(&again, name, PAG_READ), NO_ERROR);  // the child holds it
    } else {
      EXPECT_EQ(DosGetNamedSharedMem(&again, name, PAG_READ), NO_ERROR);
      EXPECT_EQ(again, base);
      EXPECT_EQ(DosFreeMem(base), NO_ERROR);
    }
    ASSERT_EQ(write(go[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(DosFreeMem(again), NO_ERROR);
    EXPECT_EQ(DosGetNamedSharedMem(&again, name, PAG_READ), ERROR_FILE_NOT_FOUND);
    for (int fd : {go[0], go[1], done[0], done[1]}) close(fd);
  }
}

}  // namespace

namespace {

// The user lock passes on when a process dies holding it: creating and opening
// go on at once instead of waiting for a holder that is gone.
TEST(SharedMem, UserLockOfAKilledHolderPassesOn) {
  int held[2];
  ASSERT_EQ(pipe(held), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    os2::detail::UserLock lock;
    (void)!write(held[1], lock.status() == NO_ERROR ? "y" : "n", 1);
    pause();
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(held[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  kill(pid, SIGKILL);
  ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
  void* base = nullptr;
  EXPECT_EQ(DosAllocSharedMem(&base, "\\SHAREMEM\\AfterKill", 16, kRW), NO_ERROR);
  EXPECT_EQ(DosFreeMem(base), NO_ERROR);
  close(held[0]);
  close(held[1]);
}

}  // namespace
