// Shared semaphores a process opened and closed stay known to it as weak
// opens: opening them again is quick while they live, and must never reach a
// semaphore that has gone, or one made since in its place, and must never
// count for a semaphore's lifetime, in this process or in a forked child.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/semaphores/forked_process.h"
#include "support/process.h"
#include "vrnuser/platform/dos.h"

namespace {

using namespace os2;
using vrntest::ForkedProcess;

constexpr uint32_t kSlotIndexMask = 0xFFFF;

// Commands the creator child below understands.
enum Command : uint32_t { kQueryCount = 1, kClose, kExit };

// A child that creates a shared event, sends its handle and then does what
// it is told, answering each command with one number.
int eventCreator(ForkedProcess& self) {
  HEV e = 0;
  if (DosCreateEventSem(nullptr, &e, DC_SEM_SHARED, 0) != NO_ERROR) return 1;
  self.send(e);
  for (;;) {
    uint32_t cmd = self.receive(60000), count = 0;
    if (cmd == kQueryCount) {
      DosQueryEventSem(e, &count);
      self.send(count);
    } else if (cmd == kClose) {
      self.send(DosCloseEventSem(e));
    } else {
      return 0;
    }
  }
}

// A child that creates shared events until one lands in `slot` again, keeps
// that one open and sends its handle (0 when none did).
int slotReuser(ForkedProcess& self, uint32_t slot) {
  for (int tries = 0; tries < 3 * 4096; ++tries) {
    HEV e = 0;
    if (DosCreateEventSem(nullptr, &e, DC_SEM_SHARED, 0) != NO_ERROR) break;
    if ((e & kSlotIndexMask) == slot) {
      self.send(e);
      self.receive(60000);
      return 0;
    }
    DosCloseEventSem(e);
  }
  self.send(0);
  return 1;
}

uint32_t openEvent(HEV h) { return DosOpenEventSem(nullptr, &h); }

constexpr uint32_t kEvents = 8;

// A child that creates kEvents shared events one after another (neighbouring
// slots, whose hold bits share a word of each process's entry) and sends their
// handles; then kQueryCount sends each one's post count, kClose closes them
// all and sends how many closes failed, and anything else ends it.
int eventsCreator(ForkedProcess& self) {
  HEV events[kEvents];
  for (HEV& e : events) {
    if (DosCreateEventSem(nullptr, &e, DC_SEM_SHARED, 0) != NO_ERROR) return 1;
  }
  for (HEV e : events) self.send(e);
  for (;;) {
    uint32_t cmd = self.receive(60000), failed = 0;
    if (cmd == kQueryCount) {
      for (HEV e : events) {
        uint32_t count = 0;
        DosQueryEventSem(e, &count);
        self.send(count);
      }
    } else if (cmd == kClose) {
      for (HEV e : events) failed += DosCloseEventSem(e) != NO_ERROR;
      self.send(failed);
    } else {
      return 0;
    }
  }
}

// Open, post and close many times over: every reopen reaches the creator's
// very event (it counts every post), and a closed handle stays unusable.
TEST(WeakOpens, ReopeningWhileTheCreatorLivesReachesTheSameSemaphore) {
  ForkedProcess creator(eventCreator);
  const HEV e = creator.receive();
  constexpr uint32_t kRounds = 1000;
  for (uint32_t i = 0; i < kRounds; ++i) {
    ASSERT_EQ(openEvent(e), NO_ERROR) << i;
    ASSERT_EQ(DosPostEventSem(e), i == 0 ? NO_ERROR : ERROR_ALREADY_POSTED) << i;
    ASSERT_EQ(DosCloseEventSem(e), NO_ERROR) << i;
  }
  EXPECT_EQ(DosPostEventSem(e), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosCloseEventSem(e), ERROR_INVALID_HANDLE);
  creator.send(kQueryCount);
  EXPECT_EQ(creator.receive(), kRounds);
  creator.send(kExit);
  EXPECT_EQ(creator.wait(), 0);
}

// A semaphore destroyed by its creator's close or death is refused to a
// process that knew it weakly, and the old handle never reaches a semaphore
// made in the same slot afterwards.
TEST(WeakOpens, DestroyedSemaphoreIsRefusedAndNeverReachesOneMadeInItsSlot) {
  for (bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "creator killed" : "creator closed");
    ForkedProcess creator(eventCreator);
    const HEV old = creator.receive();
    ASSERT_EQ(openEvent(old), NO_ERROR);
    ASSERT_EQ(DosCloseEventSem(old), NO_ERROR);  // weakly known from here on
    if (killed) {
      creator.kill();
    } else {
      creator.send(kClose);
      EXPECT_EQ(creator.receive(), NO_ERROR);
    }
    EXPECT_EQ(openEvent(old), ERROR_INVALID_HANDLE);

    ForkedProcess reuser(
        [&](ForkedProcess& self) { return slotReuser(self, old & kSlotIndexMask); });
    const HEV made = reuser.receive(60000);
    ASSERT_NE(made, 0u) << "no create landed in the old slot";
    EXPECT_NE(made, old);
    EXPECT_EQ(openEvent(old), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosPostEventSem(old), ERROR_INVALID_HANDLE);
    EXPECT_EQ(openEvent(made), NO_ERROR);
    EXPECT_EQ(DosPostEventSem(made), NO_ERROR);
    EXPECT_EQ(DosCloseEventSem(made), NO_ERROR);
  }
}

// Reopened, the open counts again: the semaphore outlives its creator's close
// until this process closes it too, and not a moment longer.
TEST(WeakOpens, AReopenedSemaphoreLivesUntilItsLastHolderCloses) {
  ForkedProcess creator(eventCreator);
  const HEV e = creator.receive();
  ASSERT_EQ(openEvent(e), NO_ERROR);
  ASSERT_EQ(DosCloseEventSem(e), NO_ERROR);
  ASSERT_EQ(openEvent(e), NO_ERROR);
  creator.send(kClose);
  ASSERT_EQ(creator.receive(), NO_ERROR);
  EXPECT_EQ(DosPostEventSem(e), NO_ERROR);
  ForkedProcess other([&](ForkedProcess& self) {
    self.send(openEvent(e));
    uint32_t count = 0;
    self.send(DosQueryEventSem(e, &count) == NO_ERROR ? count : 0);
    self.send(DosCloseEventSem(e));
    return 0;
  });
  EXPECT_EQ(other.receive(), NO_ERROR);
  EXPECT_EQ(other.receive(), 1u);
  EXPECT_EQ(other.receive(), NO_ERROR);
  EXPECT_EQ(DosCloseEventSem(e), NO_ERROR);
  EXPECT_EQ(openEvent(e), ERROR_INVALID_HANDLE);
  creator.send(kExit);
}

// A forked child's open is its own: it keeps the semaphore alive after the
// creator closed it (so the parent may open it again), and ends with the
// child; nothing of it is booked to the parent, whose weak open it inherited.
TEST(WeakOpens, ForkedChildNeverUsesItsParentsWeakOpens) {
  ForkedProcess creator(eventCreator);
  const HEV e = creator.receive();
  ASSERT_EQ(openEvent(e), NO_ERROR);
  ASSERT_EQ(DosCloseEventSem(e), NO_ERROR);
  ForkedProcess child([&](ForkedProcess& self) {
    self.send(openEvent(e));
    self.receive(60000);  // holds it until killed
    return 0;
  });
  ASSERT_EQ(child.receive(), NO_ERROR);
  creator.send(kClose);
  ASSERT_EQ(creator.receive(), NO_ERROR);
  EXPECT_EQ(openEvent(e), NO_ERROR);  // the child still holds it
  EXPECT_EQ(DosCloseEventSem(e), NO_ERROR);
  child.kill();
  EXPECT_EQ(openEvent(e), ERROR_INVALID_HANDLE);
  creator.send(kExit);
}

// Threads of one process opening, posting and closing shared events at once,
// each its own event and all of them the first one too, keep every open
// counted: every post reaches the creator's event, nothing stays open here,
// and once the creator has closed them no event lives on for a hold that this
// process failed to give back. The threads' last closes are let go together,
// so that they clear the bits of one word at the same moment.
TEST(WeakOpens, ThreadsOpeningAndClosingAtOnceLeaveNoHoldBehind) {
  constexpr uint32_t kRounds = 1000;
  for (int rep = 0; rep < 20; ++rep) {
    SCOPED_TRACE(rep);
    ForkedProcess creator(eventsCreator);
    HEV events[kEvents];
    for (HEV& e : events) e = creator.receive();
    std::atomic<uint32_t> wrong{0}, arrived{0};
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < kEvents; ++t) {
      threads.emplace_back([&, t] {
        for (uint32_t i = 0; i <= kRounds; ++i) {
          uint32_t post = ERROR_INVALID_HANDLE;
          if (openEvent(events[t]) != NO_ERROR ||
              ((post = DosPostEventSem(events[t])) != NO_ERROR && post != ERROR_ALREADY_POSTED)) {
            ++wrong;
          }
          if (i == kRounds) {
            arrived.fetch_add(1);
            while (arrived.load() < kEvents) {
            }
          } else if (openEvent(events[0]) != NO_ERROR || DosCloseEventSem(events[0]) != NO_ERROR) {
            ++wrong;
          }
          if (DosCloseEventSem(events[t]) != NO_ERROR) ++wrong;
        }
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0u);
    for (HEV e : events) EXPECT_EQ(DosCloseEventSem(e), ERROR_INVALID_HANDLE);
    creator.send(kQueryCount);
    for (uint32_t t = 0; t < kEvents; ++t) EXPECT_EQ(creator.receive(), kRounds + 1) << t;
    creator.send(kClose);
    ASSERT_EQ(creator.receive(), 0u);
    ForkedProcess other([&](ForkedProcess& self) {
      for (HEV e : events) self.send(openEvent(e));
      return 0;
    });
    for (uint32_t t = 0; t < kEvents; ++t) {
      ASSERT_EQ(other.receive(), ERROR_INVALID_HANDLE) << "event " << t << " is still held";
    }
    creator.send(kExit);
  }
}

// A fork in the middle of other threads' opens and closes leaves the child a
// process that can open, post and close the same event at once: nothing the
// parent's threads were holding when it forked holds the child up.
TEST(WeakOpens, AForkWhileThreadsOpenAndCloseLeavesTheChildFree) {
  ForkedProcess creator(eventCreator);
  const HEV e = creator.receive();
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      while (!stop.load(std::memory_order_relaxed)) {
        if (openEvent(e) == NO_ERROR) DosCloseEventSem(e);
      }
    });
  }
  for (int f = 0; f < 20; ++f) {
    vrntest::ProcessResult child = vrntest::runInChild(
        [&] {
          uint32_t post = ERROR_INVALID_HANDLE;
          bool ok = openEvent(e) == NO_ERROR &&
                    ((post = DosPostEventSem(e)) == NO_ERROR || post == ERROR_ALREADY_POSTED) &&
                    DosCloseEventSem(e) == NO_ERROR;
          return ok ? 0 : 1;
        },
        10000);
    EXPECT_EQ(child.exitCode, 0) << "fork " << f << ", signal " << child.signal;
  }
  stop = true;
  for (std::thread& t : threads) t.join();
  creator.send(kExit);
}

}  // namespace
