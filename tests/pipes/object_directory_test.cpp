// The user's object directory: where it is, and the places it refuses. Every
// case runs in a forked child, since a process fixes the answer at its first
// call; this process never asks.
#include "platform/base/object_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/base/dos.h"
#include "support/process.h"

namespace {

using namespace os2;

struct Answer {
  uint32_t rc = 0;
  std::string path, why;
  mode_t mode = 0, parentMode = 0;  // of path and its parent, looked at while the child held it
};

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

TEST(ObjectDirectory, SharedMemoryFormWithoutRuntimeDirectory) {
  const std::string expected =
      "/dev/shm/vrn." + std::to_string(geteuid()) + "/" + objectNamespace();
  for (const char* xdg : {static_cast<const char*>(nullptr), "", "relative/run"}) {
    Answer a = ask(xdg);
    EXPECT_EQ(a.rc, NO_ERROR) << (xdg ? xdg : "(unset)") << ": " << a.why;
    EXPECT_EQ(a.path, expected) << (xdg ? xdg : "(unset)");
    EXPECT_TRUE(S_ISDIR(a.mode));
    EXPECT_EQ(a.mode & 07777, 0700u);
    EXPECT_EQ(a.parentMode & 07777, 0700u);
  }
  rmdir(expected.c_str());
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
