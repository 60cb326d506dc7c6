// Named objects across real processes: weak views of segments (reused without
// keeping anything alive, dropped when their segment died, was freed or was
// made anew, never used by a forked child), the per-user object directory
// (private files, planted files refused, a squatted place named, namespaces
// that are names and never paths), the sweep of what dead processes left
// (dead namespaces, objects their creators never finished, pipes of ended
// servers), what mapping an object answers for what it finds, and the
// namespace lock.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/object_directory.h"
#include "platform/base/shm_object.h"
#include "support/process.h"
#include "vrnuser/platform/dos.h"

namespace {

using namespace os2;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kRW = PAG_COMMIT | PAG_READ | PAG_WRITE;

// objects_peer in a process of its own, talked to a line at a time. `env`
// entries ("NAME=value") are set in its environment; by default it shares
// this process's namespace and object directory.
class Peer {
 public:
  explicit Peer(std::vector<std::string> env = {}) {
    int in[2], out[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[0]), close(in[1]), close(out[0]), close(out[1]);
      setenv("VRN_TEST_NAMESPACE", "1", 1);
      for (const std::string& e : env) putenv(strdup(e.c_str()));
      execl(OBJECTS_PEER, OBJECTS_PEER, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = fdopen(out[0], "r");
  }
  ~Peer() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      end();
    }
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // Sends one command and returns its answer line ("" when the peer ended).
  std::string ask(const std::string& command) {
    std::string line = command + "\n";
    if (write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "";
    return answer();
  }
  // The next answer line ("" when the peer ended).
  std::string answer() {
    char buf[256];
    if (fgets(buf, sizeof buf, from_) == nullptr) return "";
    std::string answer(buf);
    if (!answer.empty() && answer.back() == '\n') answer.pop_back();
    return answer;
  }
  void killHard() {
    kill(pid_, SIGKILL);
    end();
  }
  void exitNormally() {
    ask("exit");
    end();
  }
  // Sends a command whose answer is not waited for.
  void tell(const std::string& command) {
    std::string line = command + "\n";
    EXPECT_EQ(write(to_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  pid_t pid() const { return pid_; }

 private:
  void end() {
    if (pid_ <= 0) return;
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    close(to_);
    fclose(from_);
  }
  pid_t pid_ = -1;
  int to_ = -1;
  FILE* from_ = nullptr;
};

std::string objectDir() {
  std::string dir;
  EXPECT_EQ(detail::objectDirectory(&dir), NO_ERROR);
  return dir;
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

off_t sizeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

std::set<std::string> listDir(const std::string& path) {
  std::set<std::string> names;
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
        names.insert(e->d_name);
      }
    }
    closedir(d);
  }
  return names;
}

void writeFile(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0) << path;
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())) << path;
  close(fd);
}

uint32_t openRc(const char* name, void** base) {
  return DosGetNamedSharedMem(base, name, PAG_READ | PAG_WRITE);
}

// Open and free once, leaving this process a weak view of the segment.
void touch(const char* name, int expectByte) {
  void* base = nullptr;
  ASSERT_EQ(openRc(name, &base), NO_ERROR) << name;
  EXPECT_EQ(*static_cast<unsigned char*>(base), expectByte);
  ASSERT_EQ(DosFreeMem(base), NO_ERROR);
  // A freed base is no longer the caller's, weak view or not.
  uint32_t size, flags;
  EXPECT_EQ(DosQueryMem(base, &size, &flags), ERROR_INVALID_ADDRESS);
  EXPECT_EQ(DosFreeMem(base), ERROR_INVALID_ADDRESS);
}

// However its creator lets go of it, a segment is gone for good: a weak view
// of it here neither keeps it reachable nor is used again.
TEST(WeakView, NeverKeepsAFreedOrDeadSegmentAlive) {
  const struct {
    const char* name;
    const char* file;
    int how;  // 0: freed, 1: exit without freeing, 2: SIGKILL
  } cases[] = {
      {"\\SHAREMEM\\Weak.Freed", "m.weak.freed", 0},
      {"\\SHAREMEM\\Weak.Exited", "m.weak.exited", 1},
      {"\\SHAREMEM\\Weak.Killed", "m.weak.killed", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Peer creator;
    ASSERT_EQ(creator.ask(std::string("create ") + c.name + " 64 17"), "0");
    touch(c.name, 17);
    touch(c.name, 17);  // the view is taken back and let go again
    if (c.how == 0) {
      EXPECT_EQ(creator.ask("free"), "0");
      EXPECT_FALSE(exists(objectDir() + "/" + c.file));
    } else if (c.how == 1) {
      creator.exitNormally();
    } else {
      creator.killHard();
    }
    void* base = nullptr;
    EXPECT_EQ(openRc(c.name, &base), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(exists(objectDir() + "/" + c.file));
    Peer other;
    EXPECT_EQ(other.ask(std::string("open ") + c.name), "2 -1");
  }
}

// While a reused view is in use it holds the segment like any mapping: the
// creator's free leaves it to this process and to whoever opens it then.
TEST(WeakView, AViewInUseCountsAsAHolder) {
  const char* name = "\\SHAREMEM\\Weak.InUse";
  Peer creator;
  ASSERT_EQ(creator.ask(std::string("create ") + name + " 64 1"), "0");
  touch(name, 1);
  void* base = nullptr;
  ASSERT_EQ(openRc(name, &base), NO_ERROR);  // the weak view, in use again
  *static_cast<unsigned char*>(base) = 42;
  EXPECT_EQ(creator.ask("free"), "0");
  creator.exitNormally();
  {
    Peer other;
    EXPECT_EQ(other.ask(std::string("open ") + name), "0 42");
    EXPECT_EQ(other.ask("free"), "0");
  }
  EXPECT_EQ(*static_cast<unsigned char*>(base), 42);
  ASSERT_EQ(DosFreeMem(base), NO_ERROR);  // the last holder
  EXPECT_EQ(openRc(name, &base), ERROR_FILE_NOT_FOUND);
}

// A segment freed and made again under the same name is the new one here
// too, with its own size and bytes, not the old view.
TEST(WeakView, ASegmentMadeAnewIsSeenAfresh) {
  const char* name = "\\SHAREMEM\\Weak.Anew";
  {
    Peer first;
    ASSERT_EQ(first.ask(std::string("create ") + name + " 64 17"), "0");
    touch(name, 17);
    EXPECT_EQ(first.ask("free"), "0");
  }
  Peer second;
  ASSERT_EQ(second.ask(std::string("create ") + name + " 8192 34"), "0");
  void* base = nullptr;
  ASSERT_EQ(openRc(name, &base), NO_ERROR);
  EXPECT_EQ(*static_cast<unsigned char*>(base), 34);
  uint32_t size = 0, flags = 0;
  EXPECT_EQ(DosQueryMem(base, &size, &flags), NO_ERROR);
  EXPECT_EQ(size, 8192u);
  EXPECT_EQ(DosFreeMem(base), NO_ERROR);
}

// A forked child opens the name for itself: its use holds the segment even
// when the parent takes its own view back and lets it go, and the creator
// has gone. (A child that used the parent's view would share the parent's
// slot, and the parent's release would leave the child's use uncounted.)
TEST(WeakView, AForkedChildNeverUsesItsParentsView) {
  const char* name = "\\SHAREMEM\\Weak.Fork";
  Peer creator;
  ASSERT_EQ(creator.ask(std::string("create ") + name + " 64 5"), "0");
  touch(name, 5);
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    void* b = nullptr;
    if (openRc(name, &b) != NO_ERROR) _exit(1);
    *static_cast<unsigned char*>(b) = 99;
    char c = 1;
    (void)!write(ready[1], &c, 1);
    (void)!read(go[0], &c, 1);  // holds until told
    _exit(DosFreeMem(b) == NO_ERROR ? 0 : 2);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  touch(name, 99);  // the parent's view, taken back and let go
  EXPECT_EQ(creator.ask("free"), "0");
  creator.exitNormally();
  {
    Peer other;
    EXPECT_EQ(other.ask(std::string("open ") + name), "0 99") << "the child's use was not counted";
  }
  (void)!write(go[1], &c, 1);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  Peer last;
  EXPECT_EQ(last.ask(std::string("open ") + name), "2 -1");
  close(ready[0]), close(ready[1]), close(go[0]), close(go[1]);
}

// The quick test reads the creating thread's mark. When that thread has
// ended, the segment lives on with its process and views fall back to the
// exact probe; when another thread frees it while the creating thread still
// runs, that thread lets go of its mark later. Either way the free ends it.
TEST(WeakView, CreatorThreadsThatEndOrDoNotFree) {
  const char* ended = "\\SHAREMEM\\Weak.ThreadEnded";
  void* base = nullptr;
  std::thread([&] { EXPECT_EQ(DosAllocSharedMem(&base, ended, 64, kRW), NO_ERROR); }).join();
  std::memset(base, 7, 64);
  Peer viewer;
  EXPECT_EQ(viewer.ask(std::string("cycle ") + ended + " 50"), "0");
  EXPECT_EQ(viewer.ask(std::string("open ") + ended), "0 7");
  EXPECT_EQ(viewer.ask("free"), "0");
  EXPECT_EQ(DosFreeMem(base), NO_ERROR);
  EXPECT_EQ(viewer.ask(std::string("open ") + ended), "2 -1");

  const char* running = "\\SHAREMEM\\Weak.ThreadRunning";
  std::mutex m;
  std::condition_variable cv;
  bool created = false, freed = false;
  std::thread maker([&] {
    std::unique_lock lock(m);
    EXPECT_EQ(DosAllocSharedMem(&base, running, 64, kRW), NO_ERROR);
    created = true;
    cv.notify_all();
    cv.wait(lock, [&] { return freed; });
    // This thread's next call lets go of its mark; so does its end.
    void* none = nullptr;
    EXPECT_EQ(DosGetNamedSharedMem(&none, running, PAG_READ), ERROR_FILE_NOT_FOUND);
  });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return created; });
  }
  EXPECT_EQ(viewer.ask(std::string("cycle ") + running + " 5"), "0");
  EXPECT_EQ(DosFreeMem(base), NO_ERROR);  // not the creating thread
  EXPECT_EQ(viewer.ask(std::string("open ") + running), "2 -1");
  {
    std::lock_guard lock(m);
    freed = true;
  }
  cv.notify_all();
  maker.join();
  EXPECT_EQ(DosAllocSharedMem(&base, running, 64, kRW), NO_ERROR);  // the name is free again
  EXPECT_EQ(DosFreeMem(base), NO_ERROR);
}

// Threads of one process share its mappings: many opening, querying and
// freeing two segments at once (one held by the test throughout, one going
// from weak view to use and back all the time) always get the one base of
// each name and its size, write where they were given, and leave no use and
// no view in use behind: each creator's free then ends its segment.
TEST(WeakView, ThreadsOfOneProcessShareEachMappingAndLeaveNothingHeld) {
  constexpr int kThreads = 8, kRounds = 20000;
  constexpr uint32_t kSize = kThreads * sizeof(uint64_t);
  const char* names[] = {"\\SHAREMEM\\Weak.Threads.Held", "\\SHAREMEM\\Weak.Threads.Weak"};
  const char* files[] = {"m.weak.threads.held", "m.weak.threads.weak"};
  Peer creators[2];
  void* bases[2] = {};
  for (int k = 0; k < 2; ++k) {
    ASSERT_EQ(
        creators[k].ask(std::string("create ") + names[k] + " " + std::to_string(kSize) + " 0"),
        "0");
    ASSERT_EQ(openRc(names[k], &bases[k]), NO_ERROR);
  }
  ASSERT_EQ(DosFreeMem(bases[1]), NO_ERROR);  // a weak view from here on
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        const int k = (i + t) % 2;
        void* b = nullptr;
        uint32_t size = 0, flags = 0;
        if (openRc(names[k], &b) != NO_ERROR || b != bases[k] ||
            DosQueryMem(static_cast<char*>(b) + 8, &size, &flags) != NO_ERROR ||
            size != kSize - 8) {
          ++wrong;
          return;
        }
        ++static_cast<uint64_t*>(b)[t];
        if (DosFreeMem(b) != NO_ERROR) ++wrong;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  uint32_t size, flags;
  EXPECT_EQ(DosQueryMem(bases[1], &size, &flags), ERROR_INVALID_ADDRESS);
  EXPECT_EQ(DosFreeMem(bases[1]), ERROR_INVALID_ADDRESS);
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(names[k]);
    void* b = nullptr;
    ASSERT_EQ(openRc(names[k], &b), NO_ERROR);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(static_cast<uint64_t*>(b)[t], kRounds / 2u) << t;
    EXPECT_EQ(DosFreeMem(b), NO_ERROR);
  }
  EXPECT_EQ(DosFreeMem(bases[0]), NO_ERROR);  // the test's own use
  EXPECT_EQ(DosFreeMem(bases[0]), ERROR_INVALID_ADDRESS);
  for (int k = 0; k < 2; ++k) {
    ASSERT_TRUE(exists(objectDir() + "/" + files[k])) << names[k];
    EXPECT_EQ(creators[k].ask("free"), "0");
    EXPECT_FALSE(exists(objectDir() + "/" + files[k])) << names[k] << " is still held";
  }
}

// A fork in the middle of other threads' calls leaves the child a process
// that can open, query and free the same segments at once: nothing the
// parent's threads were holding when it forked holds the child up.
TEST(WeakView, AForkWhileThreadsUseSegmentsLeavesTheChildFree) {
  const char* name = "\\SHAREMEM\\Weak.ForkThreads";
  Peer creator;
  ASSERT_EQ(creator.ask(std::string("create ") + name + " 64 3"), "0");
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      while (!stop.load(std::memory_order_relaxed)) {
        void* b = nullptr;
        if (openRc(name, &b) == NO_ERROR) DosFreeMem(b);
      }
    });
  }
  for (int f = 0; f < 20; ++f) {
    vrntest::ProcessResult child = vrntest::runInChild(
        [&] {
          void* b = nullptr;
          uint32_t size = 0, flags = 0;
          bool ok = openRc(name, &b) == NO_ERROR && *static_cast<unsigned char*>(b) == 3 &&
                    DosQueryMem(b, &size, &flags) == NO_ERROR && size == 64 &&
                    DosFreeMem(b) == NO_ERROR;
          return ok ? 0 : 1;
        },
        10000);
    EXPECT_EQ(child.exitCode, 0) << "fork " << f << ", signal " << child.signal;
  }
  stop = true;
  for (std::thread& t : threads) t.join();
  ASSERT_TRUE(exists(objectDir() + "/m.weak.forkthreads"));
  EXPECT_EQ(creator.ask("free"), "0");
  EXPECT_FALSE(exists(objectDir() + "/m.weak.forkthreads"));
}

// --- The object directory --------------------------------------------------------

struct Place {
  std::string xdg;  // a private runtime directory for the processes of one test
  std::string dir(const std::string& ns) const { return xdg + "/vrn/" + ns; }
  std::vector<std::string> env(const std::string& ns) const {
    return {"XDG_RUNTIME_DIR=" + xdg, "VRN_NAMESPACE=" + ns};
  }
};

Place privatePlace() {
  Place p{vrntest::makeTempDir()};
  chmod(p.xdg.c_str(), 0700);
  return p;
}

TEST(ObjectDirectory, EveryObjectIsAPrivateFileOfItsNamespaceDirectory) {
  Place place = privatePlace();
  Peer peer(place.env("files"));
  EXPECT_EQ(peer.ask("create \\SHAREMEM\\Dir/Test 64 0"), "0");
  EXPECT_EQ(peer.ask("data"), "0");
  EXPECT_EQ(peer.ask("mutex"), "0");
  const std::string dir = place.dir("files");
  for (const char* f : {"m.dir%2Ftest", "d", "s", "lock"}) {
    struct stat st;
    ASSERT_EQ(lstat((dir + "/" + f).c_str(), &st), 0) << f;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << f;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << f;
    EXPECT_EQ(st.st_uid, geteuid()) << f;
  }
  struct stat st;
  ASSERT_EQ(lstat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// Whatever sits where an object belongs in our own directory and is not one
// of our plain files is refused at once, and never followed or written.
TEST(ObjectDirectory, PlantedFilesAreRefusedNeverFollowed) {
  Place place = privatePlace();
  const std::string target = place.xdg + "/target";
  {
    FILE* f = std::fopen(target.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("keep", f);
    std::fclose(f);
  }
  // The namespace directory is made by a first user, then planted into.
  {
    Peer first(place.env("planted"));
    EXPECT_EQ(first.ask("create \\SHAREMEM\\First 16 0"), "0");
  }
  const std::string dir = place.dir("planted");
  ASSERT_EQ(symlink(target.c_str(), (dir + "/m.link").c_str()), 0);
  ASSERT_EQ(mkfifo((dir + "/m.fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir + "/m.dir").c_str(), 0700), 0);
  Peer peer(place.env("planted"));
  for (const char* name : {"Link", "Fifo", "Dir"}) {
    SCOPED_TRACE(name);
    auto t0 = Clock::now();
    EXPECT_NE(peer.ask(std::string("open \\SHAREMEM\\") + name).substr(0, 2), "0 ");
    EXPECT_NE(peer.ask(std::string("create \\SHAREMEM\\") + name + " 16 1"), "0");
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
  }
  EXPECT_EQ(peer.ask("open \\SHAREMEM\\Link"), "5 -1");
  FILE* f = std::fopen(target.c_str(), "r");
  char buf[16] = {};
  ASSERT_NE(f, nullptr);
  EXPECT_NE(std::fgets(buf, sizeof buf, f), nullptr);
  std::fclose(f);
  EXPECT_STREQ(buf, "keep");

  // A namespace lock planted as a link makes every use fail, not follow it.
  ASSERT_EQ(mkdir(place.dir("lockless").c_str(), 0700), 0);
  ASSERT_EQ(symlink(target.c_str(), (place.dir("lockless") + "/lock").c_str()), 0);
  Peer locked(place.env("lockless"));
  EXPECT_EQ(locked.ask("create \\SHAREMEM\\X 16 0"), "5");
  EXPECT_EQ(locked.ask("lock"), "5");
}

TEST(ObjectDirectory, ASquattedPlaceIsRefusedAndNamedInWords) {
  Place place = privatePlace();
  const std::string elsewhere = vrntest::makeTempDir();
  ASSERT_EQ(symlink(elsewhere.c_str(), (place.xdg + "/vrn").c_str()), 0);
  auto r = vrntest::runProcess(
      {"env", "XDG_RUNTIME_DIR=" + place.xdg, "VRN_NAMESPACE=squat", OBJECTS_PEER},
      "create \\SHAREMEM\\Squat 16 0\nopen \\SHAREMEM\\Squat\n");
  EXPECT_EQ(r.out, "5\n5 -1\n");
  EXPECT_NE(r.err.find(place.xdg + "/vrn: a symbolic link"), std::string::npos) << r.err;
  EXPECT_FALSE(exists(elsewhere + "/squat"));
}

// A namespace is a name: whatever VRN_NAMESPACE holds, its objects land in a
// directory of their own inside the user's directory, never above it or in
// it, and two different names never share one. No namespace directory has a
// '.' in its name, so such names are free for what all namespaces share.
TEST(ObjectDirectory, NamespacesAreNamesNeverPaths) {
  Place place = privatePlace();
  const char* const names[] = {"..",   ".",     "../..", "../escape", "a/../../b",
                               "/etc", "x/..",  "a.b",   ".hid",      "%2E%2E",
                               "",     "Tab\t", "vrn",   "default2"};
  std::vector<std::unique_ptr<Peer>> peers;  // kept alive, so no sweep takes a namespace away
  for (const char* name : names) {
    peers.push_back(std::make_unique<Peer>(place.env(name)));
    EXPECT_EQ(peers.back()->ask("create \\SHAREMEM\\Climb 16 1"), "0") << "'" << name << "'";
  }
  EXPECT_EQ(listDir(place.xdg), std::set<std::string>{"vrn"});
  const std::set<std::string> dirs = listDir(place.xdg + "/vrn");
  EXPECT_EQ(dirs.size(), std::size(names));
  for (const std::string& d : dirs) {
    EXPECT_EQ(d.find('.'), std::string::npos) << d;
    EXPECT_TRUE(exists(place.xdg + "/vrn/" + d + "/m.climb")) << d;
  }
  EXPECT_EQ(dirs.count("default"), 1u) << "an empty name is no name: the default namespace";
}

// The first use in a process clears every namespace of the user that no
// living process uses (its objects, the pipes of its servers, or nothing at
// all), and leaves alone those that one does. Entries of the user's
// directory that are no namespace (a name with a '.') are not the sweep's.
TEST(Sweep, DeadNamespacesGoLiveOnesStay) {
  Place place = privatePlace();
  Peer live(place.env("live"));
  ASSERT_EQ(live.ask("create \\SHAREMEM\\Kept 16 3"), "0");
  ASSERT_EQ(live.ask("pipe \\PIPE\\Kept"), "0");
  {
    Peer dead(place.env("dead"));
    ASSERT_EQ(dead.ask("create \\SHAREMEM\\Lost 16 4"), "0");
    ASSERT_EQ(dead.ask("data"), "0");
    dead.killHard();
    Peer server(place.env("pipes"));
    ASSERT_EQ(server.ask("pipe \\PIPE\\Lost"), "0");
    server.killHard();
  }
  ASSERT_TRUE(exists(place.dir("dead") + "/m.lost"));
  ASSERT_TRUE(exists(place.dir("pipes") + "/l.lost"));
  ASSERT_EQ(mkdir(place.dir("empty").c_str(), 0700), 0);
  // What all namespaces share sits beside them, named with a '.'.
  writeFile(place.xdg + "/vrn/x11.%3A0", "guard");
  ASSERT_EQ(mkdir((place.xdg + "/vrn/shared.dir").c_str(), 0700), 0);

  Peer sweeper(place.env("sweeper"));
  ASSERT_EQ(sweeper.ask("data"), "0");
  for (const char* ns : {"dead", "pipes", "empty"}) {
    EXPECT_FALSE(exists(place.dir(ns)))
        << ns << ": " << testing::PrintToString(listDir(place.dir(ns)));
  }
  for (const char* f : {"m.kept", "lock", "l.kept", "p.kept"}) {
    EXPECT_TRUE(exists(place.dir("live") + "/" + f)) << f;
  }
  EXPECT_EQ(sizeOf(place.xdg + "/vrn/x11.%3A0"), 5);
  EXPECT_TRUE(exists(place.xdg + "/vrn/shared.dir"));
  Peer again(place.env("live"));
  EXPECT_EQ(again.ask("open \\SHAREMEM\\Kept"), "0 3");
  // A dead namespace comes back to life for its next user.
  Peer reborn(place.env("dead"));
  EXPECT_EQ(reborn.ask("open \\SHAREMEM\\Lost"), "2 -1");
  EXPECT_EQ(reborn.ask("create \\SHAREMEM\\Lost 16 6"), "0");
}

// A header page as a creator writes it, for an object of `folded` name that
// claims `size` bytes behind it.
std::string headerPage(const std::string& folded, uint64_t size) {
  detail::ObjectHeader h = {};
  h.magic = detail::kObjectMagic;
  h.version = detail::kObjectVersion;
  h.size = size;
  h.nameLength = static_cast<uint32_t>(folded.size());
  std::memcpy(h.name, folded.data(), folded.size());
  return std::string(reinterpret_cast<const char*>(&h), sizeof h);
}

// What a creator killed in the middle of making an object leaves behind, for
// every kind of object that is mapped: a file with nothing in it yet, a few
// bytes, a header page never filled in, a header that claims more than the
// file holds; and the files of a pipe whose server was killed. The next
// process of the namespace works, and its sweep removes all of them.
TEST(Sweep, WhatKilledCreatorsLeftIsRemovedAndTheNamespaceWorks) {
  Place place = privatePlace();
  {
    Peer server(place.env("left"));
    ASSERT_EQ(server.ask("pipe \\PIPE\\Dead"), "0");
    server.killHard();
  }
  const std::string dir = place.dir("left");
  const struct {
    const char* file;
    std::string bytes;
    bool madeAgain;  // by the next process's own use
  } leftovers[] = {
      {"m.zero", "", true},
      {"m.short", std::string(100, 'x'), false},
      {"m.page", std::string(detail::kHeaderPage - 1, 0), false},
      {"m.blank", std::string(detail::kHeaderPage + 64, 0), false},
      {"m.overstated", headerPage("\\sharemem\\overstated", 1 << 20) + std::string(64, 0), false},
      {"m~long~0123456789ABCDEF0123456789ABCDEF", "", false},
      {"d", "", true},
      {"s", std::string(10, 0), true},
      {"lock", "", true},
  };
  for (const auto& l : leftovers) writeFile(dir + "/" + l.file, l.bytes);
  ASSERT_TRUE(exists(dir + "/l.dead") && exists(dir + "/p.dead"));

  Peer next(place.env("left"));
  EXPECT_EQ(next.ask("data"), "0");
  EXPECT_EQ(next.ask("mutex"), "0");
  EXPECT_EQ(next.ask("open \\SHAREMEM\\Overstated"), "2 -1");
  EXPECT_EQ(next.ask("create \\SHAREMEM\\Zero 64 9"), "0");
  EXPECT_EQ(next.ask("open \\SHAREMEM\\Zero"), "0 9");
  for (const auto& l : leftovers) {
    if (l.madeAgain) {
      EXPECT_GE(sizeOf(dir + "/" + l.file), static_cast<off_t>(detail::kHeaderPage)) << l.file;
    } else {
      EXPECT_FALSE(exists(dir + "/" + l.file)) << l.file;
    }
  }
  EXPECT_FALSE(exists(dir + "/l.dead"));
  EXPECT_FALSE(exists(dir + "/p.dead"));
}

// The sweep keeps to the protocol: a file that a creator holding the
// namespace lock has made but not yet sized is not judged while it holds the
// lock, and a file someone holds is never removed, however short (an opener
// refuses it instead of mapping it). Once nobody holds them, they go.
TEST(Sweep, AnObjectStillBeingMadeOrHeldStays) {
  Place place = privatePlace();
  const std::string dir = place.dir("making");
  Peer creator(place.env("making"));
  ASSERT_EQ(creator.ask("lock"), "0");
  writeFile(dir + "/m.making", "");
  {
    Peer other(place.env("making"));
    EXPECT_EQ(other.ask("open \\SHAREMEM\\Making"), "640 -1");
  }
  EXPECT_TRUE(exists(dir + "/m.making"));

  writeFile(dir + "/m.held", "");
  int held = open((dir + "/m.held").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_SH), 0);
  creator.killHard();
  {
    Peer other(place.env("making"));
    EXPECT_EQ(other.ask("open \\SHAREMEM\\Held"), "5 -1");
    EXPECT_EQ(other.ask("open \\SHAREMEM\\Making"), "2 -1");
  }
  EXPECT_FALSE(exists(dir + "/m.making"));
  EXPECT_TRUE(exists(dir + "/m.held"));
  close(held);
  Peer last(place.env("making"));
  EXPECT_EQ(last.ask("data"), "0");
  EXPECT_FALSE(exists(dir + "/m.held"));
}

// What mapping an object answers for each thing it can find under a name: a
// file that someone holds is judged by its header and never removed; one
// that nobody holds is a dead process's, removed, and made afresh for a
// creator; a live one is opened as it is. `holder` stands for another
// process: a description of its own with a shared flock.
TEST(MapObject, AnswersForWhatItFindsUnderAName) {
  detail::UserLock lock;  // the first one sweeps, before any fixture is laid
  ASSERT_EQ(lock.status(), NO_ERROR);
  const std::string dir = objectDir();
  const std::string folded = "\\sharemem\\fixture";
  using detail::OpenMode;
  const struct {
    const char* what;
    bool present;  // false: no file at all
    std::string content;
    bool held;
    OpenMode mode;
    uint32_t rc;
    bool created;
    uint64_t size;  // usable bytes of what was mapped
    bool stays;     // the fixture's bytes are still there afterwards
  } cases[] = {
      {"live, opened", true, headerPage(folded, 64) + std::string(64, 7), true, OpenMode::kOpen,
       NO_ERROR, false, 64, true},
      {"live, created", true, headerPage(folded, 64) + std::string(64, 7), true, OpenMode::kCreate,
       ERROR_ALREADY_EXISTS, false, 0, true},
      {"live, either", true, headerPage(folded, 64) + std::string(64, 7), true,
       OpenMode::kCreateOrOpen, NO_ERROR, false, 64, true},
      {"another name hashed here", true, headerPage("\\sharemem\\other", 64) + std::string(64, 0),
       true, OpenMode::kOpen, ERROR_INVALID_NAME, false, 0, true},
      {"another version", true,
       [&] {
         std::string page = headerPage(folded, 0);
         page[4] = static_cast<char>(detail::kObjectVersion + 1);
         return page;
       }(),
       true, OpenMode::kOpen, ERROR_ACCESS_DENIED, false, 0, true},
      {"claims more than it has", true, headerPage(folded, 1 << 20), true, OpenMode::kOpen,
       ERROR_ACCESS_DENIED, false, 0, true},
      {"too short for a header", true, std::string(100, 'x'), true, OpenMode::kCreateOrOpen,
       ERROR_ACCESS_DENIED, false, 0, true},
      {"dead, opened", true, headerPage(folded, 64) + std::string(64, 7), false, OpenMode::kOpen,
       ERROR_FILE_NOT_FOUND, false, 0, false},
      {"dead, created", true, headerPage(folded, 64) + std::string(64, 7), false, OpenMode::kCreate,
       NO_ERROR, true, 16, false},
      {"dead, either", true, std::string(10, 'x'), false, OpenMode::kCreateOrOpen, NO_ERROR, true,
       16, false},
      {"none, opened", false, "", false, OpenMode::kOpen, ERROR_FILE_NOT_FOUND, false, 0, false},
      {"none, created", false, "", false, OpenMode::kCreate, NO_ERROR, true, 16, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = "m.fixture";
    const std::string path = dir + "/" + file;
    int holder = -1;
    if (c.present) {
      writeFile(path, c.content);
      if (c.held) {
        holder = open(path.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(flock(holder, LOCK_SH), 0);
      }
    }
    detail::MappedObject m;
    bool created = true;
    int onCreate = 0;
    EXPECT_EQ(
        detail::mapObject(
            file, folded, 16, c.mode, [&](detail::MappedObject&) { ++onCreate; }, &m, &created),
        c.rc);
    EXPECT_EQ(created, c.created);
    EXPECT_EQ(onCreate, c.created ? 1 : 0);
    if (c.rc == NO_ERROR) {
      EXPECT_EQ(m.size, c.size);
      EXPECT_EQ(m.header()->nameLength, folded.size());
      if (!c.created) {
        EXPECT_EQ(m.data()[0], 7);
      }
      detail::releaseObject(file, m);
    } else {
      EXPECT_EQ(m.map, nullptr);
    }
    if (c.stays) {
      EXPECT_EQ(sizeOf(path), static_cast<off_t>(c.content.size()));
    } else {
      EXPECT_FALSE(exists(path)) << "size " << sizeOf(path);
    }
    if (holder >= 0) close(holder);
    unlink(path.c_str());
  }
}

// A sweep judges a pipe under two byte locks of its lock file: a server made
// under that name meanwhile waits for it to finish and then makes its files
// afresh, instead of taking the sweep for a living server; a living server's
// name stays busy.
TEST(Sweep, AServerMadeWhileASweepJudgesItsNameWaitsForIt) {
  Place place = privatePlace();
  const std::string dir = place.dir("judged");
  {
    Peer dead(place.env("judged"));
    ASSERT_EQ(dead.ask("pipe \\PIPE\\Judged"), "0");
    dead.killHard();
  }
  int sweep = open((dir + "/l.judged").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(sweep, 0);
  for (off_t byte : {2, 0}) {
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_start = byte;
    fl.l_len = 1;
    ASSERT_EQ(fcntl(sweep, F_OFD_SETLK, &fl), 0) << byte;
  }
  Peer server(place.env("judged"));
  auto t0 = Clock::now();
  server.tell("pipe \\PIPE\\Judged");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(unlink((dir + "/p.judged").c_str()), 0);
  ASSERT_EQ(unlink((dir + "/l.judged").c_str()), 0);
  close(sweep);
  EXPECT_EQ(server.answer(), "0");
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(100));
  EXPECT_TRUE(exists(dir + "/l.judged") && exists(dir + "/p.judged"));
  Peer second(place.env("judged"));
  t0 = Clock::now();
  EXPECT_EQ(second.ask("pipe \\PIPE\\Judged"), "231");
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(500));
}

// Creators killed at moments nobody chose, often in the middle of making a
// segment: every next process of the namespace works, and once they have all
// ended, only what the last one uses is left.
TEST(Sweep, CreatorsKilledAtAnyMomentNeverStopTheNextProcess) {
  Place place = privatePlace();
  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    {
      Peer churner(place.env("churn"));
      ASSERT_EQ(churner.ask("data"), "0");
      churner.tell("churn 100000000");
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
      churner.killHard();
    }
    Peer next(place.env("churn"));
    ASSERT_EQ(next.ask("create \\SHAREMEM\\Churn0 64 1"), "0");
    ASSERT_EQ(next.ask("data"), "0");
  }
  Peer last(place.env("churn"));
  ASSERT_EQ(last.ask("data"), "0");
  EXPECT_EQ(listDir(place.dir("churn")), (std::set<std::string>{"d", "lock"}));
}

// The lock is one per namespace: a stopped holder holds up its own
// namespace (for the lock's time-out) and no other.
TEST(NamespaceLock, AStoppedHolderHoldsUpOnlyItsOwnNamespace) {
  Place place = privatePlace();
  Peer holder(place.env("stopped"));
  ASSERT_EQ(holder.ask("lock"), "0");
  kill(holder.pid(), SIGSTOP);
  Peer other(place.env("other"));
  auto t0 = Clock::now();
  EXPECT_EQ(other.ask("create \\SHAREMEM\\Free 16 0"), "0");
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(900));
  Peer same(place.env("stopped"));
  t0 = Clock::now();
  EXPECT_EQ(same.ask("create \\SHAREMEM\\Held 16 0"), "640");
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(900));
  kill(holder.pid(), SIGKILL);
}

}  // namespace
