// Per-thread window resources on the in-memory desktop: the registry, the
// lifetime of its lock, queue adoption, the message loops, and the failure
// report with its fatal end (in child processes).
#include "vrnuser/foundation/lite_window_resources.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <iostream>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "vrnuser/platform/dos.h"
#include "vrnuser/platform/sim/desktop.h"
#include "vrnuser/platform/win.h"

namespace {

using os2::sim::Desktop;
using os2::sim::Fault;
using vrn::LiteWindowResources;
using vrn::ThreadResourceRequest;

LiteWindowResources* request(ThreadResourceRequest kind) {
  return LiteWindowResources::getThreadResource(kind);
}

bool queueAlive(os2::HMQ hmq) {
  os2::MQINFO info{};
  return os2::WinQueryQueueInfo(hmq, &info, sizeof info);
}

bool mutexAlive(os2::HMTX mutex) {
  uint32_t pid = 0, tid = 0, count = 0;
  return os2::DosQueryMutexSem(mutex, &pid, &tid, &count) == os2::NO_ERROR;
}

class ThreadResourcesTest : public testing::Test {
 protected:
  void SetUp() override {
    desktop_.install();
    ASSERT_EQ(LiteWindowResources::threadResourceList(), nullptr);
    ASSERT_EQ(LiteWindowResources::threadResourceLock(), 0u);
  }
  void TearDown() override {
    vrn::releaseThreadResources();
    EXPECT_EQ(LiteWindowResources::threadResourceList(), nullptr) << "a test left a record";
    EXPECT_EQ(LiteWindowResources::threadResourceLock(), 0u);
    desktop_.uninstall();
  }
  Desktop desktop_;
};

TEST_F(ThreadResourcesTest, OneRecordPerThreadMadeOnce) {
  LiteWindowResources* r = request(ThreadResourceRequest::Get);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->tid(), static_cast<uint32_t>(gettid()));
  EXPECT_NE(r->hab(), 0u);
  EXPECT_NE(r->hmq(), 0u);
  EXPECT_EQ(r->next(), nullptr);
  EXPECT_EQ(LiteWindowResources::threadResourceList(), r);
  EXPECT_NE(LiteWindowResources::threadResourceLock(), 0u) << "the lock lives while records do";

  // A second WinInitialize would fail now; the record at hand is used instead.
  desktop_.injectFault(Fault::Initialize);
  EXPECT_EQ(request(ThreadResourceRequest::Get), r);
  EXPECT_EQ(request(ThreadResourceRequest::Create), r);
  EXPECT_EQ(vrn::threadHab(), r->hab());
  EXPECT_EQ(vrn::threadHmq(), r->hmq());
  EXPECT_TRUE(vrn::initThreadResources(0));
  EXPECT_EQ(os2::WinInitialize(0), 0u) << "the fault is still pending: nobody initialised again";
  EXPECT_EQ(LiteWindowResources::threadResourceList(), r);
  EXPECT_EQ(r->next(), nullptr);
}

TEST_F(ThreadResourcesTest, LockExistsOnlyWhileRecordsDo) {
  EXPECT_EQ(request(ThreadResourceRequest::Release), nullptr) << "nothing to release";
  EXPECT_EQ(LiteWindowResources::threadResourceLock(), 0u);

  const LiteWindowResources* r = request(ThreadResourceRequest::Create);
  ASSERT_NE(r, nullptr);
  const os2::HMQ hmq = r->hmq();
  const os2::HMTX firstLock = LiteWindowResources::threadResourceLock();
  ASSERT_NE(firstLock, 0u);
  EXPECT_TRUE(mutexAlive(firstLock));

  EXPECT_EQ(request(ThreadResourceRequest::Release), nullptr);
  EXPECT_EQ(LiteWindowResources::threadResourceList(), nullptr);
  EXPECT_EQ(LiteWindowResources::threadResourceLock(), 0u);
  EXPECT_FALSE(mutexAlive(firstLock)) << "the last release closes the lock";
  EXPECT_FALSE(queueAlive(hmq)) << "releasing destroys the queue";

  ASSERT_NE(vrn::threadHmq(), 0u) << "a new request makes a new record and lock";
  const os2::HMTX secondLock = LiteWindowResources::threadResourceLock();
  EXPECT_NE(secondLock, 0u);
  EXPECT_TRUE(mutexAlive(secondLock));
}

TEST_F(ThreadResourcesTest, ThreadsHaveRecordsOfTheirOwnNewestFirst) {
  LiteWindowResources* mine = request(ThreadResourceRequest::Get);
  ASSERT_NE(mine, nullptr);

  std::latch made(1), done(1), released(1);
  LiteWindowResources* theirs = nullptr;
  std::thread other([&] {
    theirs = request(ThreadResourceRequest::Get);
    made.count_down();
    done.wait();
    vrn::releaseThreadResources();
    released.count_down();
  });
  made.wait();
  ASSERT_NE(theirs, nullptr);
  EXPECT_NE(theirs->tid(), mine->tid());
  EXPECT_NE(theirs->hmq(), mine->hmq());
  EXPECT_EQ(LiteWindowResources::threadResourceList(), theirs);
  EXPECT_EQ(theirs->next(), mine);

  // A thread without a record releases nothing, not even another's record.
  std::thread bystander([] { EXPECT_EQ(request(ThreadResourceRequest::Release), nullptr); });
  bystander.join();
  EXPECT_EQ(LiteWindowResources::threadResourceList(), theirs);
  EXPECT_EQ(theirs->next(), mine);

  vrn::releaseThreadResources();  // this thread's, behind the head
  EXPECT_EQ(LiteWindowResources::threadResourceList(), theirs);
  EXPECT_EQ(theirs->next(), nullptr);
  EXPECT_NE(LiteWindowResources::threadResourceLock(), 0u) << "a record is left";

  done.count_down();
  released.wait();
  other.join();
}

TEST_F(ThreadResourcesTest, FirstAndLastRequestsMayMeet) {
  // With no record left, every request creates the lock and closes it again.
  // Threads that only ask to release nothing churn the lock as fast as they
  // can, while others make and release records: creation races closing, and
  // every request must still be served (a lost race ends the process with a
  // fatal report, or corrupts the list).
  constexpr int kChurners = 4;
  constexpr int kUsers = 4;
  constexpr int kRounds = 5000;
  std::atomic<int> failures{0};
  std::latch start(kChurners + kUsers);
  std::vector<std::thread> threads;
  for (int t = 0; t < kChurners; ++t) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      for (int i = 0; i < kRounds; ++i) {
        if (request(ThreadResourceRequest::Release) != nullptr) ++failures;
      }
    });
  }
  for (int t = 0; t < kUsers; ++t) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      const auto tid = static_cast<uint32_t>(gettid());
      for (int i = 0; i < kRounds / 4; ++i) {
        const LiteWindowResources* r = request(ThreadResourceRequest::Get);
        if (r == nullptr || r->tid() != tid || request(ThreadResourceRequest::Get) != r) {
          ++failures;
        }
        if (request(ThreadResourceRequest::Release) != nullptr) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(ThreadResourcesTest, AdoptsTheQueueTheHostMadeAndDestroysIt) {
  desktop_.injectFault(Fault::QueueAlreadyExists);
  const LiteWindowResources* r = request(ThreadResourceRequest::Get);
  ASSERT_NE(r, nullptr);
  os2::MQINFO current{};
  ASSERT_TRUE(os2::WinQueryQueueInfo(os2::HMQ_CURRENT, &current, sizeof current));
  EXPECT_EQ(r->hmq(), current.reserved);
  ASSERT_NE(r->hmq(), 0u);
  const os2::HMQ adopted = r->hmq();

  vrn::releaseThreadResources();
  EXPECT_FALSE(queueAlive(adopted));
  EXPECT_FALSE(os2::WinQueryQueueInfo(os2::HMQ_CURRENT, &current, sizeof current));
}

TEST_F(ThreadResourcesTest, OnlyOneCancelsShutdown) {
  for (const uint8_t value : {0, 2, 255, 1}) {
    ASSERT_TRUE(vrn::initThreadResources(value));
    EXPECT_EQ(desktop_.shutdownCancelled(vrn::threadHmq()), value == 1) << int{value};
    vrn::releaseThreadResources();
  }
}

TEST_F(ThreadResourcesTest, MessageLoopsStopAtQuit) {
  const os2::HMQ hmq = vrn::threadHmq();
  ASSERT_NE(hmq, 0u);
  constexpr uint32_t kUser = 0x1000;

  ASSERT_TRUE(os2::WinPostQueueMsg(hmq, kUser, 1, 2));
  ASSERT_TRUE(os2::WinPostQueueMsg(hmq, os2::WM_QUIT, 0, 0));
  ASSERT_TRUE(os2::WinPostQueueMsg(hmq, kUser + 1, 0, 0));
  EXPECT_EQ(vrn::dispatchPending(), os2::WM_QUIT);
  os2::QMSG left{};
  ASSERT_TRUE(os2::WinPeekMsg(vrn::threadHab(), &left, 0, 0, 0, os2::PM_NOREMOVE));
  EXPECT_EQ(left.msg, kUser + 1) << "nothing after the quit message is taken";
  EXPECT_EQ(vrn::dispatchPending(), 0u);
  EXPECT_FALSE(os2::WinPeekMsg(vrn::threadHab(), &left, 0, 0, 0, os2::PM_NOREMOVE));

  ASSERT_TRUE(os2::WinPostQueueMsg(hmq, kUser, 0, 0));
  ASSERT_TRUE(os2::WinPostQueueMsg(hmq, os2::WM_QUIT, 0, 0));
  ASSERT_TRUE(os2::WinPostQueueMsg(hmq, kUser + 2, 0, 0));
  EXPECT_EQ(vrn::runMessageLoop(), 0);
  ASSERT_TRUE(os2::WinPeekMsg(vrn::threadHab(), &left, 0, 0, 0, os2::PM_REMOVE));
  EXPECT_EQ(left.msg, kUser + 2);

  // A message posted from another thread ends a loop that is waiting.
  std::thread poster([hmq] {
    os2::DosSleep(20);
    os2::WinPostQueueMsg(hmq, os2::WM_QUIT, 0, 0);
  });
  EXPECT_EQ(vrn::runMessageLoop(), 0);
  poster.join();
}

// --- Reports ----------------------------------------------------------------------

TEST(ReportTest, LineOnBothStreamsAndABeep) {
  struct Case {
    vrn::ErrorCategory category;
    uint32_t fatal;  // never fatal here: only the low byte counts
    const char* what;
    int32_t rc;
    const char* where;
    int32_t parm;
    const char* line;
  };
  const Case cases[] = {
      {vrn::ErrorCategory::BaseOs, 0, "DosRequestMutexSem", 6,
       "LiteWindowResources::getThreadResource", 2,
       "Error: Base OS Error in function DosRequestMutexSem RC=6/0x6 in procedure "
       "LiteWindowResources::getThreadResource Parm=2"},
      {vrn::ErrorCategory::PresentationManager, 0x100, "WinX", -1, "A::b", -7,
       "Error: Presentation Manager Error in function WinX RC=-1/0xffffffff in procedure A::b "
       "Parm=-7"},
      {vrn::ErrorCategory::WindowingSystem, 0, "w", INT32_MIN, "p", INT32_MAX,
       "Error: Windowing System Error in function w RC=-2147483648/0x80000000 in procedure p "
       "Parm=2147483647"},
      {vrn::ErrorCategory::Application, 0, nullptr, 0x1052, nullptr, 0,
       "Error: Application Error in function  RC=4178/0x1052 in procedure  Parm=0"},
  };
  for (const Case& c : cases) {
    os2::clearBeepLog();
    const auto got = vrntest::captureOutput(
        [&] { vrn::reportError(c.category, c.fatal, c.what, c.rc, c.where, c.parm); });
    EXPECT_EQ(got.err, std::string(c.line) + "\n");
    EXPECT_EQ(got.out, std::string(c.line) + "\n");
    const auto beeps = os2::beepLog();
    ASSERT_EQ(beeps.size(), 1u);
    EXPECT_EQ(beeps[0].frequency, 500u);
    EXPECT_EQ(beeps[0].ms, 100u);
  }
}

TEST(ReportTest, ShortFormsFillInCategoryCodeAndParm) {
  auto got = vrntest::captureOutput([] { vrn::reportAppError(0, "bad spec", 3, "X::y"); });
  EXPECT_EQ(got.out,
            "Error: Application Error in function bad spec RC=3/0x3 in procedure X::y Parm=0\n");

  Desktop desktop;
  desktop.install();
  ASSERT_FALSE(os2::WinDestroyMsgQueue(0x7777));  // leaves PMERR_INVALID_HMQ behind
  const uint32_t last = os2::WinGetLastError(0);
  ASSERT_EQ(last & 0xFFFF, os2::PMERR_INVALID_HMQ);
  got = vrntest::captureOutput([] { vrn::reportPmError(0, "WinDestroyMsgQueue", "Z::z", 9); });
  char hex[16];
  std::snprintf(hex, sizeof hex, "%x", last);
  EXPECT_EQ(got.err, "Error: Presentation Manager Error in function WinDestroyMsgQueue RC=" +
                         std::to_string(last) + "/0x" + hex + " in procedure Z::z Parm=9\n");
  desktop.uninstall();
}

// What a fatal report shows, seen from outside the process it ends. The child
// prints beeps and message boxes to standard output as they happen.
vrntest::ProcessResult runFatal(const std::function<void(Desktop&)>& body) {
  return vrntest::runInChild([&] {
    Desktop desktop;
    desktop.install();
    os2::setBeepObserver([](uint32_t hz, uint32_t ms) {
      std::cout << "[beep " << hz << " " << ms << "]" << std::endl;
    });
    desktop.setObserver([](const os2::sim::Event& e) {
      if (e.kind != os2::sim::Event::Kind::MessageBox) return;
      std::cout << "[box title=" << e.title << " style=" << e.style << "]" << e.text << "[/box]"
                << std::endl;
    });
    body(desktop);
    std::cout << "[survived]" << std::endl;
    return 0;
  });
}

TEST(FatalReportTest, BoxThenExitWithTheCode) {
  const auto r = runFatal([](Desktop&) {
    vrn::reportError(vrn::ErrorCategory::BaseOs, 0x101, "DosCreateMutexSem", 87,
                     "LiteWindowResources::getThreadResource", 0);
  });
  const std::string line =
      "Error: Base OS Error in function DosCreateMutexSem RC=87/0x57 in procedure "
      "LiteWindowResources::getThreadResource Parm=0";
  EXPECT_EQ(r.exitCode, 87);
  EXPECT_EQ(r.err, line + "\n");
  EXPECT_EQ(r.out, line +
                       "\n[beep 500 100]\n[box title=Fatal Error style=6]Error: Base OS Error in "
                       "function DosCreateMutexSem RC=87/0x57\nin procedure "
                       "LiteWindowResources::getThreadResource Parm=0[/box]\n");
}

TEST(FatalReportTest, TheExitStatusNeverReadsAsSuccess) {
  // The host carries the low 8 bits of the code; a code that has none there
  // still ends the process as a failure.
  struct Case {
    int32_t rc;
    int status;
  };
  for (const Case c : {Case{0, 1}, Case{256, 1}, Case{0x1100, 1}, Case{-256, 1}, Case{87, 87},
                       Case{0x1052, 0x52}, Case{-1, 255}}) {
    const auto r = runFatal([&](Desktop&) {
      vrn::reportError(vrn::ErrorCategory::Application, 1, "Check", c.rc, "Exit::status", 0);
    });
    EXPECT_EQ(r.exitCode, c.status) << c.rc;
    EXPECT_EQ(r.out.find("[survived]"), std::string::npos) << c.rc;
  }
}

TEST(FatalReportTest, BoxTextIsCutAt199Characters) {
  const std::string what(180, 'w');
  const auto r = runFatal([&](Desktop&) {
    vrn::reportError(vrn::ErrorCategory::Application, 1, what.c_str(), 3, "Long::report", 12);
  });
  EXPECT_EQ(r.exitCode, 3);
  const std::string full = "Error: Application Error in function " + what +
                           " RC=3/0x3 in procedure Long::report Parm=12";
  EXPECT_EQ(r.err, full + "\n") << "the console line is not cut";
  std::string boxed = full;
  boxed.replace(boxed.find(" in procedure"), 1, "\n");
  const std::string box = "[box title=Fatal Error style=6]" + boxed.substr(0, 199) + "[/box]";
  EXPECT_NE(r.out.find(box), std::string::npos) << r.out;
}

TEST(FatalReportTest, WindowSystemFailuresEndTheProcess) {
  struct Case {
    std::vector<Fault> faults;
    const char* what;
    uint32_t pmerr;
  };
  const Case cases[] = {
      {{Fault::Initialize}, "WinInitialize", os2::PMERR_NOT_IN_A_PM_SESSION},
      {{Fault::CreateMsgQueue}, "WinCreateMsgQueue", os2::PMERR_INVALID_HAB},
      {{Fault::QueueAlreadyExists, Fault::QueryQueueInfo},
       "WinQueryQueueInfo",
       os2::PMERR_INVALID_HMQ},
  };
  for (const Case& c : cases) {
    const auto r = runFatal([&](Desktop& d) {
      for (Fault f : c.faults) d.injectFault(f);
      vrn::threadHab();
    });
    // The code is the window system's last error, severity included.
    const std::string head =
        std::string("Error: Presentation Manager Error in function ") + c.what + " RC=";
    const std::string tail = " in procedure LiteWindowResources::LiteWindowResources Parm=0\n";
    ASSERT_EQ(r.err.rfind(head, 0), 0u) << c.what << ": " << r.err;
    ASSERT_GT(r.err.size(), head.size() + tail.size());
    ASSERT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << r.err;
    const std::string code = r.err.substr(head.size(), r.err.size() - head.size() - tail.size());
    const size_t slash = code.find("/0x");
    ASSERT_NE(slash, std::string::npos) << code;
    const auto rc = static_cast<uint32_t>(std::stoul(code.substr(0, slash)));
    EXPECT_EQ(rc & 0xFFFF, c.pmerr) << c.what;
    EXPECT_EQ(std::stoul(code.substr(slash + 3), nullptr, 16), rc) << code;
    EXPECT_EQ(r.exitCode, static_cast<int>(rc & 0xFF)) << "the exit status carries the code";
    EXPECT_NE(r.out.find("[box title=Fatal Error style=6]"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("[survived]"), std::string::npos);
  }
}

}  // namespace
