/*
 * Tests the process services: sleeping, beeping, exiting, thread and process ids, module lookup
 * and the object namespace. Cases that end a process or need a second one run through runInChild,
 * and their exit code or output is judged in the parent. The beep log, the beep observer, the
 * injected module failures and the signal handler are state of the whole process, so the tests
 * that change them put them back before they end.
 */
#include "support/process.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "vrnuser/platform/dos.h"

namespace {

using namespace os2;
using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

void onSignal(int) {}

TEST(Process, SleepLastsItsFullTimeThroughSignals) {
  struct sigaction sa = {};
  sa.sa_handler = onSignal;  // no SA_RESTART: the sleep is really interrupted
  struct sigaction old;
  sigaction(SIGUSR1, &sa, &old);
  // Taken here because pthread_self() inside the lambda would name the disturbing thread.
  pthread_t sleeper = pthread_self();
  std::thread disturber([&] {
    // Five signals 10 ms apart start arriving well inside the 120 ms sleep, so a sleep that gave
    // up at the first one would measure far less than 120.
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      pthread_kill(sleeper, SIGUSR1);
    }
  });
  auto start = Clock::now();
  EXPECT_EQ(DosSleep(120), NO_ERROR);
  long slept = msSince(start);
  // The thread must have sent its last signal before the old handler returns, since the default
  // action of SIGUSR1 ends the process.
  disturber.join();
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_GE(slept, 120);
  EXPECT_LT(slept, 5000);
  EXPECT_EQ(DosSleep(0), NO_ERROR);
}

std::vector<Beep> g_observed;
void observe(uint32_t frequency, uint32_t ms) { g_observed.push_back({frequency, ms}); }

TEST(Process, BeepsAreLoggedInOrderAndTakeTheirTime) {
  clearBeepLog();
  setBeepObserver(observe);
  auto start = Clock::now();
  EXPECT_EQ(DosBeep(500, 20), NO_ERROR);
  EXPECT_EQ(DosBeep(400, 30), NO_ERROR);
  // A refused frequency is neither logged nor observed: the log below holds 500, 400 and 200.
  EXPECT_EQ(DosBeep(20, 10), ERROR_INVALID_FREQUENCY);
  // 20 ms and 30 ms of beeping, one after the other.
  EXPECT_GE(msSince(start), 50);
  setBeepObserver(nullptr);
  EXPECT_EQ(DosBeep(200, 1), NO_ERROR);
  auto log = beepLog();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].frequency, 500u);
  EXPECT_EQ(log[0].ms, 20u);
  EXPECT_EQ(log[1].frequency, 400u);
  EXPECT_EQ(log[2].frequency, 200u);
  ASSERT_EQ(g_observed.size(), 2u);  // none after the observer was removed
  EXPECT_EQ(g_observed[1].ms, 30u);
  clearBeepLog();
  EXPECT_TRUE(beepLog().empty());
}

TEST(Process, ExitEndsTheProcessWithItsCodeAfterFlushing) {
  struct Case {
    uint32_t rc;
    int status;
  };
  // An exit status keeps the low eight bits of the code, so 300 arrives as 44.
  for (Case c : {Case{0, 0}, Case{7, 7}, Case{300, 300 & 0xFF}}) {
    auto r = vrntest::runInChild([&]() -> int {
      // No newline and no fflush: the text reaches the parent only if DosExit flushes stdio.
      std::printf("unflushed");
      DosExit(EXIT_PROCESS, c.rc);
    });
    EXPECT_EQ(r.exitCode, c.status) << c.rc;
    EXPECT_EQ(r.out, "unflushed");
  }
  // EXIT_THREAD ends only the calling thread.
  bool after = false;
  std::thread([&] {
    DosExit(EXIT_THREAD, 3);
    after = true;
  }).join();
  EXPECT_FALSE(after);
}

TEST(Process, InfoBlocksNameTheCallingThread) {
  TIB* tib = nullptr;
  PIB* pib = nullptr;
  ASSERT_EQ(DosGetInfoBlocks(&tib, &pib), NO_ERROR);
  ASSERT_NE(tib, nullptr);
  ASSERT_NE(pib, nullptr);
  EXPECT_EQ(tib->tib_ptib2->tib2_ultid, static_cast<uint32_t>(gettid()));
  EXPECT_EQ(pib->pib_ulpid, static_cast<uint32_t>(getpid()));
  uint32_t otherTid = 0, otherTidSeen = 0;
  std::thread([&] {
    TIB* t = nullptr;
    DosGetInfoBlocks(&t, nullptr);
    // Copied out while the thread still runs, so its block is not read after it has ended.
    otherTid = t->tib_ptib2->tib2_ultid;
    otherTidSeen = static_cast<uint32_t>(gettid());
  }).join();
  EXPECT_EQ(otherTid, otherTidSeen);
  EXPECT_NE(otherTid, tib->tib_ptib2->tib2_ultid);
  // A forked child has ids of its own.
  auto r = vrntest::runInChild([] {
    TIB* t = nullptr;
    PIB* p = nullptr;
    DosGetInfoBlocks(&t, &p);
    // Ids remembered from before the fork would be the parent's and give exit code 1.
    return t->tib_ptib2->tib2_ultid == static_cast<uint32_t>(gettid()) &&
                   p->pib_ulpid == static_cast<uint32_t>(getpid())
               ? 0
               : 1;
  });
  EXPECT_EQ(r.exitCode, 0);
}

TEST(Module, OwnNameInAnyFormNamesThisLibrary) {
  struct Case {
    const char* name;
    uint32_t rc;
  };
  // The last path component decides, in any case and after either kind of slash, and the extension
  // may be left off whole but not cut short. The library's name as a directory does not count.
  const Case cases[] = {
      {"VRNUSER.DLL", NO_ERROR},
      {"vrnuser.dll", NO_ERROR},
      {"c:\\os2\\dll\\vrnuser.dll", NO_ERROR},
      {"/usr/lib/VrnUser.Dll", NO_ERROR},
      {"VRNUSER", NO_ERROR},
      {"VRNUSER.DL", ERROR_FILE_NOT_FOUND},
      {"PMWIN.DLL", ERROR_FILE_NOT_FOUND},
      {"", ERROR_FILE_NOT_FOUND},
      {"c:\\vrnuser.dll\\other.dll", ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    HMODULE h = 0;
    EXPECT_EQ(DosQueryModuleHandle(c.name, &h), c.rc) << c.name;
    if (c.rc == NO_ERROR) {
      EXPECT_NE(h, 0u);
    }
  }
  HMODULE h = 0;
  ASSERT_EQ(DosQueryModuleHandle("VRNUSER.DLL", &h), NO_ERROR);
  char path[4096];
  ASSERT_EQ(DosQueryModuleName(h, sizeof path, path), NO_ERROR);
  struct stat st;
  EXPECT_EQ(path[0], '/');
  EXPECT_EQ(stat(path, &st), 0) << path;
  // The length without the terminating zero is one byte too small: a path of 20 characters needs
  // 21.
  EXPECT_EQ(DosQueryModuleName(h, static_cast<uint32_t>(std::strlen(path)), path),
            ERROR_BAD_LENGTH);
  EXPECT_EQ(DosQueryModuleName(h + 1, sizeof path, path), ERROR_INVALID_HANDLE);

  // A positive count fails that many lookups and then lets them work again; -1 goes on failing
  // until 0 ends it.
  injectModuleQueryFailure(2);
  EXPECT_EQ(DosQueryModuleHandle("VRNUSER.DLL", &h), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DosQueryModuleHandle("VRNUSER.DLL", &h), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DosQueryModuleHandle("VRNUSER.DLL", &h), NO_ERROR);
  injectModuleQueryFailure(-1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(DosQueryModuleHandle("VRNUSER.DLL", &h), 2u);
  injectModuleQueryFailure(0);
  EXPECT_EQ(DosQueryModuleHandle("VRNUSER.DLL", &h), NO_ERROR);
}

TEST(Namespace, IsFixedByItsFirstUse) {
  const std::string ns = objectNamespace();
  // VRN_NAMESPACE must be set in the environment of this test.
  EXPECT_EQ(ns, std::getenv("VRN_NAMESPACE"));
  // Setting the name already in force is accepted; another valid one is refused. A malformed name
  // gets its own error even now, when no change is possible.
  EXPECT_EQ(setObjectNamespace(ns.c_str()), NO_ERROR);
  EXPECT_EQ(setObjectNamespace("another"), ERROR_ACCESS_DENIED);
  const char* const bads[] = {"", "a/b", "..", "with space", nullptr};
  for (const char* bad : bads) {
    EXPECT_EQ(setObjectNamespace(bad), ERROR_INVALID_NAME) << (bad ? bad : "null");
  }
  EXPECT_EQ(objectNamespace(), ns);
}

}  // namespace
