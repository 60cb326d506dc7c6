// Shared semaphores a process opened and closed stay known to it as weak
// opens: opening them again is quick while they live, and must never reach a
// semaphore that has gone, or one made since in its place, and must never
// count for a semaphore's lifetime, in this process or in a forked child.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/base/dos.h"
#include "semaphores/forked_process.h"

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

}  // namespace
