// The user's object directory: where it is, and the places it refuses. Every
// case runs in a forked child, since a process fixes the answer at its first
// call; this process never asks. The machine's own places (/run/user,
// /dev/shm, the home) are never touched: each case points the children at
// folders of its own.
#include "platform/base/object_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "support/process.h"
#include "vrnuser/platform/dos.h"

namespace {

using namespace os2;

struct Answer {
  uint32_t rc = 0;
  std::string path, why;
  mode_t mode = 0, parentMode = 0;  // of path and its parent, looked at while the child held it
};

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

mode_t modeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Asks in a child with XDG_RUNTIME_DIR set to `xdg` (null: unset), after
// `prepare` ran there; the child asks twice to show that the answer stays.
// The modes are looked at by the child: once it has ended, nobody holds its
// namespace, and another process's sweep may remove the directory.
Answer ask(
    const char* xdg, const std::function<void()>& prepare = [] {}) {
  auto r = vrntest::runInChild([&] {
    if (xdg != nullptr) {
      setenv("XDG_RUNTIME_DIR", xdg, 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
    prepare();
    std::string path, why;
    uint32_t rc = detail::objectDirectory(&path, &why);
    std::string again;
    if (rc == NO_ERROR && (detail::objectDirectory(&again) != NO_ERROR || again != path)) return 3;
    const std::string parent = path.substr(0, path.rfind('/'));
    std::printf("%o %o\n%u\n%s\n%s\n", static_cast<unsigned>(modeOf(path)),
                static_cast<unsigned>(modeOf(parent)), rc, path.c_str(), why.c_str());
    return 0;
  });
  EXPECT_EQ(r.exitCode, 0) << r.err;
  Answer a;
  unsigned mode = 0, parentMode = 0;
  if (std::sscanf(r.out.c_str(), "%o %o", &mode, &parentMode) != 2) return a;
  a.mode = mode;
  a.parentMode = parentMode;
  r.out.erase(0, r.out.find('\n') + 1);
  size_t first = r.out.find('\n'), second = r.out.find('\n', first + 1);
  if (first == std::string::npos || second == std::string::npos) return a;
  a.rc = static_cast<uint32_t>(std::stoul(r.out.substr(0, first)));
  a.path = r.out.substr(first + 1, second - first - 1);
  a.why = r.out.substr(second + 1);
  if (!a.why.empty() && a.why.back() == '\n') a.why.pop_back();
  return a;
}

TEST(ObjectDirectory, RuntimeDirectoryFormIsMadePrivate) {
  const std::string xdg = vrntest::makeTempDir();
  const std::string ns = objectNamespace();
  Answer a = ask(xdg.c_str());
  EXPECT_EQ(a.rc, NO_ERROR) << a.why;
  EXPECT_EQ(a.path, xdg + "/vrn/" + ns);
  EXPECT_EQ(modeOf(xdg + "/vrn") & 07777, 0700u);
  EXPECT_EQ(modeOf(a.path) & 07777, 0700u);
  EXPECT_TRUE(S_ISDIR(modeOf(a.path)));

  // Found again (by another process) it is taken as it is; a trailing slash
  // of the variable changes nothing.
  Answer b = ask((xdg + "/").c_str());
  EXPECT_EQ(b.rc, NO_ERROR) << b.why;
  EXPECT_EQ(b.path, a.path);
}

// Folders that stand in for the machine's places in one test: /run/user,
// /dev/shm and the user's home. Children that take them leave the real ones
// alone.
struct Roots {
  std::string runUser = vrntest::makeTempDir(), shm = vrntest::makeTempDir(),
              home = vrntest::makeTempDir();
  std::string uid = std::to_string(geteuid());
  std::string ownRuntime() const { return runUser + "/" + uid; }
  std::string inShm() const { return shm + "/vrn." + uid; }
  std::string inHome() const { return home + "/.local/state/vrnuser/run"; }
  // Run in the child, before it asks.
  void take() const {
    detail::setObjectPlaceRoots(runUser, shm);
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_STATE_HOME");
  }
};

Roots makeRoots() {
  Roots r;
  chmod(r.shm.c_str(), 01777);  // as /dev/shm is
  return r;
}

// Without a runtime directory the place is the first of /run/user/<uid>
// (only the user's own and private), /dev/shm/vrn.<uid> (unless someone else
// has taken that name) and the home; whatever was passed over is left as it
// was.
TEST(ObjectDirectory, WithoutRuntimeDirectoryThePlaceIsChosenInOrder) {
  const bool root = geteuid() == 0;
  enum Expect { kRuntime, kShm, kHome, kRefused };
  struct Case {
    const char* what;
    std::function<void(const Roots&)> prepare;
    Expect expect;
    bool needsRoot = false;
  };
  auto privateDir = [](const std::string& path) {
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
  };
  const std::vector<Case> cases = {
      {"runtime directory of the user", [&](const Roots& r) { privateDir(r.ownRuntime()); },
       kRuntime},
      {"runtime directory holding a link",
       [&](const Roots& r) {
         privateDir(r.ownRuntime());
         privateDir(r.runUser + "/real");
         ASSERT_EQ(symlink((r.runUser + "/real").c_str(), (r.ownRuntime() + "/vrn").c_str()), 0);
       },
       kRefused},
      {"no runtime directory", [](const Roots&) {}, kShm},
      {"runtime directory open to others",
       [](const Roots& r) { ASSERT_EQ(mkdir(r.ownRuntime().c_str(), 0755), 0); }, kShm},
      {"runtime directory a link",
       [&](const Roots& r) {
         privateDir(r.runUser + "/real");
         ASSERT_EQ(symlink((r.runUser + "/real").c_str(), r.ownRuntime().c_str()), 0);
       },
       kShm},
      {"runtime directory of another user",
       [&](const Roots& r) {
         privateDir(r.ownRuntime());
         ASSERT_EQ(chown(r.ownRuntime().c_str(), 65534, 65534), 0);
       },
       kShm, true},
      {"shared memory name taken by a file",
       [](const Roots& r) { std::fclose(std::fopen(r.inShm().c_str(), "w")); }, kHome},
      {"shared memory name taken by a link",
       [&](const Roots& r) {
         privateDir(r.shm + "/elsewhere");
         ASSERT_EQ(symlink((r.shm + "/elsewhere").c_str(), r.inShm().c_str()), 0);
       },
       kHome},
      {"shared memory name taken by a FIFO",
       [](const Roots& r) { ASSERT_EQ(mkfifo(r.inShm().c_str(), 0600), 0); }, kHome},
      {"shared memory name open to others",
       [](const Roots& r) { ASSERT_EQ(mkdir(r.inShm().c_str(), 0777), 0); }, kHome},
      {"shared memory name taken by another user",
       [&](const Roots& r) {
         privateDir(r.inShm());
         ASSERT_EQ(chown(r.inShm().c_str(), 65534, 65534), 0);
       },
       kHome, true},
      {"no shared memory file system", [](const Roots& r) { ASSERT_EQ(rmdir(r.shm.c_str()), 0); },
       kHome},
  };
  const std::string ns = objectNamespace();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && !root) continue;  // squatting as someone else needs chown
    const Roots r = makeRoots();
    c.prepare(r);
    struct stat before;
    const bool squatted = lstat(r.inShm().c_str(), &before) == 0;
    for (const char* xdg : {static_cast<const char*>(nullptr), "", "relative/run"}) {
      Answer a = ask(xdg, [&] { r.take(); });
      if (c.expect == kRefused) {
        EXPECT_EQ(a.rc, ERROR_ACCESS_DENIED);
        EXPECT_EQ(a.why, r.ownRuntime() + "/vrn: a symbolic link");
        continue;
      }
      ASSERT_EQ(a.rc, NO_ERROR) << a.why;
      const std::string top = c.expect == kRuntime ? r.ownRuntime() + "/vrn"
                              : c.expect == kShm   ? r.inShm()
                                                   : r.inHome();
      EXPECT_EQ(a.path, top + "/" + ns);
      EXPECT_TRUE(S_ISDIR(a.mode));
      EXPECT_EQ(a.mode & 07777, 0700u);
      EXPECT_EQ(a.parentMode & 07777, 0700u);
      if (c.expect == kHome) {
        EXPECT_EQ(modeOf(r.home + "/.local/state/vrnuser") & 07777, 0700u);
      }
    }
    if (squatted) {
      struct stat after;
      ASSERT_EQ(lstat(r.inShm().c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(after.st_uid, before.st_uid);
      if (S_ISDIR(after.st_mode) && !S_ISLNK(after.st_mode)) {
        EXPECT_FALSE(exists(r.inShm() + "/" + ns)) << "made a namespace in someone else's place";
      }
    }
  }
}

// XDG_STATE_HOME names the state directory of the home place (made as
// needed); a relative one is ignored. A home that is not there is not made,
// and a place in the home that fails its check is refused, not passed over.
TEST(ObjectDirectory, TheHomePlaceFollowsTheStateDirectory) {
  const std::string ns = objectNamespace();
  const Roots r = makeRoots();
  std::fclose(std::fopen(r.inShm().c_str(), "w"));
  const std::string state = vrntest::makeTempDir() + "/deeper/state";
  Answer a = ask(nullptr, [&] {
    r.take();
    setenv("XDG_STATE_HOME", state.c_str(), 1);
  });
  EXPECT_EQ(a.rc, NO_ERROR) << a.why;
  EXPECT_EQ(a.path, state + "/vrnuser/run/" + ns);
  Answer relative = ask(nullptr, [&] {
    r.take();
    setenv("XDG_STATE_HOME", "relative/state", 1);
  });
  EXPECT_EQ(relative.path, r.inHome() + "/" + ns);

  const std::string nowhere = vrntest::makeTempDir() + "/gone";
  Answer homeless = ask(nullptr, [&] {
    r.take();
    setenv("HOME", nowhere.c_str(), 1);
  });
  EXPECT_EQ(homeless.rc, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(homeless.why.substr(0, nowhere.size()), nowhere) << homeless.why;
  EXPECT_FALSE(exists(nowhere));

  const Roots spoilt = makeRoots();
  std::fclose(std::fopen(spoilt.inShm().c_str(), "w"));
  ASSERT_EQ(system(("mkdir -p " + spoilt.inHome()).c_str()), 0);
  ASSERT_EQ(chmod((spoilt.home + "/.local/state/vrnuser").c_str(), 0700), 0);
  ASSERT_EQ(chmod(spoilt.inHome().c_str(), 0755), 0);
  Answer refused = ask(nullptr, [&] { spoilt.take(); });
  EXPECT_EQ(refused.rc, ERROR_ACCESS_DENIED);
  EXPECT_EQ(refused.why, spoilt.inHome() + ": mode 0755, open to group or others");
}

// A process of the user that works in the home place keeps the others there,
// also once the name that drove it there is free again: a squatter that gives
// up its name cannot part a user's processes. When none works there any
// more, the next one goes back to /dev/shm.
TEST(ObjectDirectory, ProcessesOfTheUserMeetWhereOneOfThemWorks) {
  const std::string ns = objectNamespace();
  const Roots r = makeRoots();
  std::fclose(std::fopen(r.inShm().c_str(), "w"));
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  std::fflush(nullptr);
  pid_t holder = fork();
  if (holder == 0) {
    r.take();
    unsetenv("XDG_RUNTIME_DIR");
    std::string path;
    char c = detail::objectDirectory(&path) == NO_ERROR && path == r.inHome() + "/" + ns ? 1 : 0;
    (void)!write(ready[1], &c, 1);
    (void)!read(release[0], &c, 1);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 1) << "the holder is not in the home place";
  ASSERT_EQ(unlink(r.inShm().c_str()), 0);  // the squatter gives its name up
  Answer meanwhile = ask(nullptr, [&] { r.take(); });
  EXPECT_EQ(meanwhile.path, r.inHome() + "/" + ns);
  (void)!write(release[1], &c, 1);
  int status = 0;
  waitpid(holder, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  Answer after = ask(nullptr, [&] { r.take(); });
  EXPECT_EQ(after.path, r.inShm() + "/" + ns);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

TEST(ObjectDirectory, PlacesThatFailTheCheckAreRefusedWithTheReason) {
  struct Case {
    const char* what;
    std::function<void(const std::string& xdg)> spoil;
    std::string place;  // relative to the runtime directory
    std::string reason;
  };
  const std::string ns = objectNamespace();
  std::vector<Case> cases = {
      {"link",
       [](const std::string& x) {
         mkdir((x + "/elsewhere").c_str(), 0700);
         symlink((x + "/elsewhere").c_str(), (x + "/vrn").c_str());
       },
       "/vrn", "a symbolic link"},
      {"open to others",
       [](const std::string& x) {
         mkdir((x + "/vrn").c_str(), 0700);
         chmod((x + "/vrn").c_str(), 0755);
       },
       "/vrn", "mode 0755, open to group or others"},
      {"namespace open to group",
       [ns](const std::string& x) {
         mkdir((x + "/vrn").c_str(), 0700);
         mkdir((x + "/vrn/" + ns).c_str(), 0700);
         chmod((x + "/vrn/" + ns).c_str(), 0770);
       },
       "/vrn/" + ns, "mode 0770, open to group or others"},
      {"namespace a file",
       [ns](const std::string& x) {
         mkdir((x + "/vrn").c_str(), 0700);
         std::fclose(std::fopen((x + "/vrn/" + ns).c_str(), "w"));
       },
       "/vrn/" + ns, "not a directory"},
      {"namespace a link to a good directory",
       [ns](const std::string& x) {
         mkdir((x + "/vrn").c_str(), 0700);
         mkdir((x + "/good").c_str(), 0700);
         symlink((x + "/good").c_str(), (x + "/vrn/" + ns).c_str());
       },
       "/vrn/" + ns, "a symbolic link"},
  };
  if (geteuid() == 0) {
    cases.push_back({"owned by another user",
                     [](const std::string& x) {
                       mkdir((x + "/vrn").c_str(), 0700);
                       if (chown((x + "/vrn").c_str(), 65534, 65534) != 0) std::abort();
                     },
                     "/vrn", "owned by uid 65534, not 0"});
  }
  for (const Case& c : cases) {
    const std::string xdg = vrntest::makeTempDir();
    Answer a = ask(xdg.c_str(), [&] { c.spoil(xdg); });
    EXPECT_EQ(a.rc, ERROR_ACCESS_DENIED) << c.what;
    EXPECT_EQ(a.why, xdg + c.place + ": " + c.reason) << c.what;
    EXPECT_EQ(a.path, "") << c.what;
  }
}

TEST(ObjectDirectory, MissingRuntimeDirectoryIsAnErrorNotAFallback) {
  Answer a = ask("/nonexistent/run/user");
  EXPECT_EQ(a.rc, ERROR_FILE_NOT_FOUND);
  EXPECT_NE(a.why.find("/nonexistent/run/user"), std::string::npos) << a.why;
}

}  // namespace
