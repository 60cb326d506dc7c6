/*
 * Tests mutex and event semaphores, first within one process and then between processes. The
 * parameterised tests run the same steps on private and shared semaphores, with threads as the
 * other party. The SharedSemaphores tests hand the handle as a decimal number to a Peer, which
 * must open it before use, or let a forked child use the handles it inherited. A Peer's answer has
 * the return code at index 0 and, for waits, the milliseconds at index 1.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/base/services/peer.h"
#include "support/process.h"
#include "vrnuser/platform/dos.h"

namespace {

using namespace os2;
using Clock = std::chrono::steady_clock;
using vrntest::Peer;

// Rounds down, so a result of 100 means that at least 100 ms really passed.
long msSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Both flavours of semaphore behave alike within a process.
class Semaphores : public testing::TestWithParam<uint32_t> {};
// Each TEST_P below runs twice: with attribute 0 for a private semaphore and with DC_SEM_SHARED
// for a shared one.
INSTANTIATE_TEST_SUITE_P(PrivateAndShared, Semaphores, testing::Values(0u, DC_SEM_SHARED));

TEST_P(Semaphores, MutexCountsRequestsOfItsOwnerAndRefusesOthers) {
  HMTX m = 0;
  ASSERT_EQ(DosCreateMutexSem(nullptr, &m, GetParam(), 0), NO_ERROR);
  EXPECT_NE(m, 0u);
  EXPECT_EQ(DosRequestMutexSem(m, SEM_INDEFINITE_WAIT), NO_ERROR);
  // The owner gets its second request at once, even with a zero time-out, and the count goes from
  // 1 to 2.
  EXPECT_EQ(DosRequestMutexSem(m, 0), NO_ERROR);
  uint32_t pid, tid, count;
  EXPECT_EQ(DosQueryMutexSem(m, &pid, &tid, &count), NO_ERROR);
  EXPECT_EQ(pid, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(tid, static_cast<uint32_t>(gettid()));
  EXPECT_EQ(count, 2u);

  uint32_t otherRelease = 0, otherRequest = 0;
  long waited = 0;
  std::thread([&] {
    // Ownership belongs to the thread, not the process: another thread here can neither release
    // the mutex nor request it.
    otherRelease = DosReleaseMutexSem(m);
    auto start = Clock::now();
    otherRequest = DosRequestMutexSem(m, 100);
    waited = msSince(start);
  }).join();
  EXPECT_EQ(otherRelease, ERROR_NOT_OWNER);
  EXPECT_EQ(otherRequest, ERROR_TIMEOUT);
  EXPECT_GE(waited, 100);
  EXPECT_LT(waited, 5000);

  EXPECT_EQ(DosReleaseMutexSem(m), NO_ERROR);  // count 1: still ours
  std::thread([&] { otherRequest = DosRequestMutexSem(m, 0); }).join();
  EXPECT_EQ(otherRequest, ERROR_TIMEOUT);
  EXPECT_EQ(DosReleaseMutexSem(m), NO_ERROR);
  // The two requests have been matched by two releases, so a third finds no owner. The query below
  // shows that as pid 0 and count 0.
  EXPECT_EQ(DosReleaseMutexSem(m), ERROR_NOT_OWNER);
  EXPECT_EQ(DosQueryMutexSem(m, &pid, &tid, &count), NO_ERROR);
  EXPECT_EQ(pid, 0u);
  EXPECT_EQ(count, 0u);

  // A waiter gets it as soon as the owner lets go.
  ASSERT_EQ(DosRequestMutexSem(m, 0), NO_ERROR);
  // 99 stands for "has not returned yet" and is checked before the release.
  std::atomic<uint32_t> waiterRc{99};
  std::thread waiter([&] {
    waiterRc = DosRequestMutexSem(m, SEM_INDEFINITE_WAIT);
    // The waiter has to release the mutex itself: ending while it owned it would leave the mutex
    // with a dead owner, and the close below expects a free one.
    if (waiterRc == NO_ERROR) DosReleaseMutexSem(m);
  });
  // Gives the waiter time to block, so that the release has somebody to wake.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(waiterRc.load(), 99u);
  EXPECT_EQ(DosReleaseMutexSem(m), NO_ERROR);
  waiter.join();
  EXPECT_EQ(waiterRc.load(), NO_ERROR);
  EXPECT_EQ(DosCloseMutexSem(m), NO_ERROR);
}

TEST_P(Semaphores, MutexOfAnEndedThreadPassesOnWithOwnerDied) {
  HMTX m = 0;
  ASSERT_EQ(DosCreateMutexSem(nullptr, &m, GetParam(), 0), NO_ERROR);
  // The thread ends without releasing, which leaves the mutex owned by a thread that no longer
  // exists.
  std::thread([&] { ASSERT_EQ(DosRequestMutexSem(m, 0), NO_ERROR); }).join();
  // ERROR_SEM_OWNER_DIED still grants the mutex: the query shows this thread as owner with count
  // 1, and it must release it like any other.
  EXPECT_EQ(DosRequestMutexSem(m, 1000), ERROR_SEM_OWNER_DIED);
  uint32_t pid, tid, count;
  EXPECT_EQ(DosQueryMutexSem(m, &pid, &tid, &count), NO_ERROR);
  EXPECT_EQ(tid, static_cast<uint32_t>(gettid()));
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(DosReleaseMutexSem(m), NO_ERROR);
  // The death is reported once; after a normal release the next request gets a plain NO_ERROR.
  EXPECT_EQ(DosRequestMutexSem(m, 0), NO_ERROR);
  EXPECT_EQ(DosReleaseMutexSem(m), NO_ERROR);
  EXPECT_EQ(DosCloseMutexSem(m), NO_ERROR);
}

TEST_P(Semaphores, InitiallyOwnedMutexBelongsToItsCreator) {
  HMTX m = 0;
  // The last argument 1 makes the creating thread the owner from the start, so one release is due
  // without any request.
  ASSERT_EQ(DosCreateMutexSem(nullptr, &m, GetParam(), 1), NO_ERROR);
  uint32_t rc = 0;
  std::thread([&] { rc = DosRequestMutexSem(m, 0); }).join();
  EXPECT_EQ(rc, ERROR_TIMEOUT);
  // Closing a mutex its process still owns would strand the owner.
  EXPECT_EQ(DosCloseMutexSem(m), ERROR_SEM_BUSY);
  EXPECT_EQ(DosReleaseMutexSem(m), NO_ERROR);
  EXPECT_EQ(DosCloseMutexSem(m), NO_ERROR);
}

TEST_P(Semaphores, EventKeepsPostCountUntilReset) {
  HEV e = 0;
  ASSERT_EQ(DosCreateEventSem(nullptr, &e, GetParam(), 0), NO_ERROR);
  uint32_t count = 99;
  // Resetting an event that is not posted reports that, yet still writes the count: 99 becomes 0.
  EXPECT_EQ(DosResetEventSem(e, &count), ERROR_ALREADY_RESET);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(DosWaitEventSem(e, 0), ERROR_TIMEOUT);
  auto start = Clock::now();
  EXPECT_EQ(DosWaitEventSem(e, 60), ERROR_TIMEOUT);
  EXPECT_GE(msSince(start), 60);

  EXPECT_EQ(DosPostEventSem(e), NO_ERROR);
  // A repeated post returns an error code but is counted all the same, so three posts give a count
  // of 3.
  EXPECT_EQ(DosPostEventSem(e), ERROR_ALREADY_POSTED);
  EXPECT_EQ(DosPostEventSem(e), ERROR_ALREADY_POSTED);
  EXPECT_EQ(DosQueryEventSem(e, &count), NO_ERROR);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(DosWaitEventSem(e, 0), NO_ERROR);  // waiting leaves it posted
  EXPECT_EQ(DosWaitEventSem(e, SEM_INDEFINITE_WAIT), NO_ERROR);
  // The reset hands back the count from before it, 3, and clears it. The second reset therefore
  // finds nothing posted, and shows that the count pointer may be null.
  EXPECT_EQ(DosResetEventSem(e, &count), NO_ERROR);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(DosResetEventSem(e, nullptr), ERROR_ALREADY_RESET);
  EXPECT_EQ(DosCloseEventSem(e), NO_ERROR);

  // An event created as posted counts that as its first post.
  ASSERT_EQ(DosCreateEventSem(nullptr, &e, GetParam(), 1), NO_ERROR);
  EXPECT_EQ(DosQueryEventSem(e, &count), NO_ERROR);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(DosCloseEventSem(e), NO_ERROR);
}

TEST_P(Semaphores, PostWakesEveryWaiterAndClosingUnderAWaiterIsRefused) {
  HEV e = 0;
  ASSERT_EQ(DosCreateEventSem(nullptr, &e, GetParam(), 0), NO_ERROR);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      if (DosWaitEventSem(e, SEM_INDEFINITE_WAIT) == NO_ERROR) ++woken;
    });
  }
  // The waiters must be blocked by now: the close below is refused because of them.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(woken.load(), 0);
  EXPECT_EQ(DosCloseEventSem(e), ERROR_SEM_BUSY);
  // One post releases all three, because a wait does not use up the posted state.
  EXPECT_EQ(DosPostEventSem(e), NO_ERROR);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 3);
  EXPECT_EQ(DosCloseEventSem(e), NO_ERROR);
}

// Two threads hand a turn back and forth through two events many times: a lost
// wake-up leaves one of them waiting into its time-out.
TEST_P(Semaphores, NoWakeUpIsLostInAPingPong) {
  HEV ping = 0, pong = 0;
  ASSERT_EQ(DosCreateEventSem(nullptr, &ping, GetParam(), 0), NO_ERROR);
  ASSERT_EQ(DosCreateEventSem(nullptr, &pong, GetParam(), 0), NO_ERROR);
  constexpr int kRounds = 20000;
  std::atomic<int> failures{0};
  // The serving side posts first and then waits; the other waits first and then answers. So each
  // event has at most one post outstanding, and ERROR_ALREADY_POSTED counts as a failure too.
  auto player = [&](HEV mine, HEV theirs, bool serves) {
    for (int i = 0; i < kRounds; ++i) {
      if (serves && DosPostEventSem(theirs) != NO_ERROR) ++failures;
      if (DosWaitEventSem(mine, 5000) != NO_ERROR) {
        ++failures;
        // Once the turn is lost the rounds cannot continue; leaving here avoids a 5 second
        // time-out for each of those remaining.
        return;
      }
      uint32_t count = 0;
      // The reset must come before the post that hands the turn back. Done later, it could wipe
      // out the partner's next post and look like a lost wake-up.
      DosResetEventSem(mine, &count);
      if (!serves && DosPostEventSem(theirs) != NO_ERROR) ++failures;
    }
  };
  // The events are crossed: a waits on pong and posts ping, b the other way round.
  std::thread a(player, pong, ping, true);
  std::thread b(player, ping, pong, false);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(DosCloseEventSem(ping), NO_ERROR);
  EXPECT_EQ(DosCloseEventSem(pong), NO_ERROR);
}

TEST_P(Semaphores, OpensAreCountedPerProcess) {
  HMTX m = 0;
  ASSERT_EQ(DosCreateMutexSem(nullptr, &m, GetParam(), 0), NO_ERROR);
  HMTX again = m;
  // Creating counts as the first open and this is the second, so the mutex survives one close and
  // goes with the next.
  EXPECT_EQ(DosOpenMutexSem(nullptr, &again), NO_ERROR);
  EXPECT_EQ(again, m);
  EXPECT_EQ(DosCloseMutexSem(m), NO_ERROR);
  EXPECT_EQ(DosRequestMutexSem(m, 0), NO_ERROR);  // one open left
  EXPECT_EQ(DosReleaseMutexSem(m), NO_ERROR);
  EXPECT_EQ(DosCloseMutexSem(m), NO_ERROR);
  EXPECT_EQ(DosRequestMutexSem(m, 0), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosCloseMutexSem(m), ERROR_INVALID_HANDLE);
  // Opening does not bring back a semaphore whose last open has been closed.
  EXPECT_EQ(DosOpenMutexSem(nullptr, &again), ERROR_INVALID_HANDLE);
}

TEST(SemaphoreHandles, BadHandlesAnswerInvalidHandle) {
  HMTX closedMutex = 0, liveMutex = 0;
  HEV closedEvent = 0, liveEvent = 0;
  ASSERT_EQ(DosCreateMutexSem(nullptr, &closedMutex, DC_SEM_SHARED, 0), NO_ERROR);
  ASSERT_EQ(DosCloseMutexSem(closedMutex), NO_ERROR);
  ASSERT_EQ(DosCreateEventSem(nullptr, &closedEvent, 0, 0), NO_ERROR);
  ASSERT_EQ(DosCloseEventSem(closedEvent), NO_ERROR);
  ASSERT_EQ(DosCreateMutexSem(nullptr, &liveMutex, 0, 0), NO_ERROR);
  ASSERT_EQ(DosCreateEventSem(nullptr, &liveEvent, DC_SEM_SHARED, 0), NO_ERROR);
  // A slot used again after a close gets a new handle; the old one stays dead.
  HMTX reused = 0;
  ASSERT_EQ(DosCreateMutexSem(nullptr, &reused, DC_SEM_SHARED, 0), NO_ERROR);
  EXPECT_NE(reused, closedMutex);

  // Covers zero, values that were never handed out, a handle that has been closed, and a live
  // handle of the other kind: an event must not pass for a mutex.
  const uint32_t badMutexes[] = {0,           0xFFFFFFFFu, 0x12345678u, 0x80000000u | 0xFFFF,
                                 closedMutex, liveEvent};
  for (uint32_t h : badMutexes) {
    SCOPED_TRACE(h);
    uint32_t pid, tid, count;
    // The open call takes the handle through a pointer, so it gets a copy and h stays as it is for
    // the close.
    HMTX open = h;
    EXPECT_EQ(DosRequestMutexSem(h, 0), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosReleaseMutexSem(h), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosQueryMutexSem(h, &pid, &tid, &count), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosOpenMutexSem(nullptr, &open), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosCloseMutexSem(h), ERROR_INVALID_HANDLE);
  }
  const uint32_t badEvents[] = {0, 0xFFFFFFFFu, 0x40001234u, closedEvent, liveMutex};
  for (uint32_t h : badEvents) {
    SCOPED_TRACE(h);
    uint32_t count;
    HEV open = h;
    EXPECT_EQ(DosPostEventSem(h), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosWaitEventSem(h, 0), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosResetEventSem(h, &count), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosQueryEventSem(h, &count), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosOpenEventSem(nullptr, &open), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosCloseEventSem(h), ERROR_INVALID_HANDLE);
  }
  HMTX m;
  // A name, a null result pointer and an unknown attribute bit are each refused, the name with a
  // code of its own.
  EXPECT_EQ(DosCreateMutexSem("\\SEM32\\NAMED", &m, 0, 0), ERROR_INVALID_NAME);
  EXPECT_EQ(DosCreateMutexSem(nullptr, nullptr, 0, 0), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosCreateEventSem(nullptr, &m, 0x80, 0), ERROR_INVALID_PARAMETER);
  // These closes also show that the calls of the wrong kind above left the live semaphores open
  // and usable.
  EXPECT_EQ(DosCloseMutexSem(liveMutex), NO_ERROR);
  EXPECT_EQ(DosCloseEventSem(liveEvent), NO_ERROR);
  EXPECT_EQ(DosCloseMutexSem(reused), NO_ERROR);
}

// --- Across processes ------------------------------------------------------------

TEST(SharedSemaphores, MutexIsRequestedTimedOutAndReleasedByAnotherProcess) {
  HMTX m = 0;
  ASSERT_EQ(DosCreateMutexSem(nullptr, &m, DC_SEM_SHARED, 0), NO_ERROR);
  ASSERT_EQ(DosRequestMutexSem(m, 0), NO_ERROR);
  Peer peer;
  // The handle of a shared semaphore has the same value in each process, so its number is all the
  // peer needs.
  const std::string h = std::to_string(m);
  EXPECT_EQ(peer.ask("openmutex " + h)[0], 0);
  auto timedOut = peer.ask("request " + h + " 200");
  EXPECT_EQ(timedOut[0], ERROR_TIMEOUT);
  EXPECT_GE(timedOut[1], 200);
  EXPECT_LT(timedOut[1], 5000);
  EXPECT_EQ(peer.ask("release " + h)[0], ERROR_NOT_OWNER);

  // 4294967295 is 0xFFFFFFFF, the indefinite wait. Plain send() is needed, as ask() would block
  // here while the peer waits for the release below.
  peer.send("request " + h + " 4294967295");
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(DosReleaseMutexSem(m), NO_ERROR);
  EXPECT_EQ(peer.answer()[0], 0);
  EXPECT_EQ(peer.ask("request " + h + " 0")[0], 0);  // its second request
  uint32_t pid, tid, count;
  EXPECT_EQ(DosQueryMutexSem(m, &pid, &tid, &count), NO_ERROR);
  // The owner is reported with the peer's process id, and its two requests give count 2.
  EXPECT_EQ(pid, static_cast<uint32_t>(peer.pid()));
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(DosRequestMutexSem(m, 50), ERROR_TIMEOUT);
  // One of two releases leaves count 1, so the request here still times out; the second release
  // frees the mutex.
  EXPECT_EQ(peer.ask("release " + h)[0], 0);
  EXPECT_EQ(DosRequestMutexSem(m, 0), ERROR_TIMEOUT);
  EXPECT_EQ(peer.ask("release " + h)[0], 0);
  EXPECT_EQ(DosRequestMutexSem(m, 0), NO_ERROR);
  EXPECT_EQ(DosReleaseMutexSem(m), NO_ERROR);
  peer.exit();
  EXPECT_EQ(DosCloseMutexSem(m), NO_ERROR);
}

TEST(SharedSemaphores, MutexOfAKilledOwnerPassesOnWithOwnerDied) {
  HMTX m = 0;
  ASSERT_EQ(DosCreateMutexSem(nullptr, &m, DC_SEM_SHARED, 0), NO_ERROR);
  Peer peer;
  const std::string h = std::to_string(m);
  ASSERT_EQ(peer.ask("openmutex " + h)[0], 0);
  ASSERT_EQ(peer.ask("request " + h + " 0")[0], 0);
  uint32_t pid, tid, count;
  EXPECT_EQ(DosQueryMutexSem(m, &pid, &tid, &count), NO_ERROR);
  // kill() also reaps the peer, so its process is gone before the queries that follow.
  peer.kill();
  // A query reports the dead owner but does not take the mutex over; that takes the request in the
  // next step.
  EXPECT_EQ(DosQueryMutexSem(m, &pid, &tid, &count), ERROR_SEM_OWNER_DIED);
  EXPECT_EQ(DosRequestMutexSem(m, 1000), ERROR_SEM_OWNER_DIED);
  EXPECT_EQ(DosQueryMutexSem(m, &pid, &tid, &count), NO_ERROR);
  EXPECT_EQ(pid, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(DosReleaseMutexSem(m), NO_ERROR);
  // Ownership was handed back normally, so the earlier death is no longer reported.
  EXPECT_EQ(DosRequestMutexSem(m, 0), NO_ERROR);
  EXPECT_EQ(DosReleaseMutexSem(m), NO_ERROR);
  EXPECT_EQ(DosCloseMutexSem(m), NO_ERROR);
}

TEST(SharedSemaphores, EventsArePostedAndAwaitedAcrossProcesses) {
  HEV e = 0;
  ASSERT_EQ(DosCreateEventSem(nullptr, &e, DC_SEM_SHARED, 0), NO_ERROR);
  Peer peer;
  const std::string h = std::to_string(e);
  ASSERT_EQ(peer.ask("openevent " + h)[0], 0);
  auto timedOut = peer.ask("wait " + h + " 150");
  EXPECT_EQ(timedOut[0], ERROR_TIMEOUT);
  EXPECT_GE(timedOut[1], 150);

  // The peer is left waiting while this process posts; its answer is collected afterwards.
  peer.send("wait " + h + " 4294967295");
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(DosPostEventSem(e), NO_ERROR);
  EXPECT_EQ(peer.answer()[0], 0);

  uint32_t count = 0;
  // Clears the post made above, so that the count of 2 below comes from the peer's two posts
  // alone.
  EXPECT_EQ(DosResetEventSem(e, &count), NO_ERROR);
  EXPECT_EQ(peer.ask("post " + h)[0], 0);
  EXPECT_EQ(peer.ask("post " + h)[0], ERROR_ALREADY_POSTED);
  EXPECT_EQ(DosWaitEventSem(e, 1000), NO_ERROR);
  EXPECT_EQ(DosQueryEventSem(e, &count), NO_ERROR);
  EXPECT_EQ(count, 2u);
  peer.exit();
  EXPECT_EQ(DosCloseEventSem(e), NO_ERROR);
}

TEST(SharedSemaphores, SemaphoreLivesWhileSomeLivingProcessHasItOpen) {
  // Ended normally after the other side opened it: still there.
  {
    Peer peer;
    auto made = peer.ask("createevent 1");
    ASSERT_EQ(made[0], 0);
    HEV e = static_cast<HEV>(made[1]);
    // Opened while the peer still lives. From here on this process's own open keeps the event.
    ASSERT_EQ(DosOpenEventSem(nullptr, &e), NO_ERROR);
    // The peer leaves without closing its handle; the post it created the event with is still
    // counted afterwards.
    peer.exit();
    uint32_t count = 0;
    EXPECT_EQ(DosQueryEventSem(e, &count), NO_ERROR);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(DosCloseEventSem(e), NO_ERROR);
    // The close above was the last open, so the handle is dead although nobody closed it in the
    // peer.
    EXPECT_EQ(DosOpenEventSem(nullptr, &e), ERROR_INVALID_HANDLE);
  }
  // Its only holder killed, or closing its last open: gone.
  for (const char* end : {"kill", "close"}) {
    SCOPED_TRACE(end);
    // This process does not open the mutex before the end, so the peer is its sole holder in both
    // cases. After "close" the peer is still running, which shows that the last close alone is
    // enough.
    Peer peer;
    auto made = peer.ask("createmutex");
    ASSERT_EQ(made[0], 0);
    HMTX m = static_cast<HMTX>(made[1]);
    if (std::string(end) == "kill") {
      peer.kill();
    } else {
      EXPECT_EQ(peer.ask("closemutex " + std::to_string(m))[0], 0);
    }
    EXPECT_EQ(DosOpenMutexSem(nullptr, &m), ERROR_INVALID_HANDLE);
  }
}

// A forked child inherits the opens of its parent; what it does with them,
// closing included, must not take the semaphore away from the parent.
TEST(SharedSemaphores, ForkedChildUsesAndClosesInheritedHandles) {
  HMTX m = 0;
  HEV e = 0;
  ASSERT_EQ(DosCreateMutexSem(nullptr, &m, DC_SEM_SHARED, 0), NO_ERROR);
  ASSERT_EQ(DosCreateEventSem(nullptr, &e, DC_SEM_SHARED, 0), NO_ERROR);
  auto r = vrntest::runInChild([&] {
    // Each comparison adds 0 or 1, so the exit code is the number of calls that failed, from 0 to
    // 7.
    int bad = 0;
    HEV own = 0;
    bad += DosRequestMutexSem(m, 1000) != NO_ERROR;
    bad += DosPostEventSem(e) != NO_ERROR;
    bad += DosReleaseMutexSem(m) != NO_ERROR;
    // The child must also be able to make a semaphore of its own beside the inherited ones.
    bad += DosCreateEventSem(nullptr, &own, DC_SEM_SHARED, 0) != NO_ERROR;
    // Closes the child's inherited opens; the parent's must remain.
    bad += DosCloseMutexSem(m) != NO_ERROR;
    bad += DosCloseEventSem(e) != NO_ERROR;
    bad += DosCloseEventSem(own) != NO_ERROR;
    return bad;
  });
  EXPECT_EQ(r.exitCode, 0);
  uint32_t count = 0;
  EXPECT_EQ(DosQueryEventSem(e, &count), NO_ERROR);
  // The child's post is seen here, so both processes worked on one event and not on copies.
  EXPECT_EQ(count, 1u);
  // A fresh process can still open both, so the child's closes did not remove them from the
  // namespace.
  Peer peer;
  EXPECT_EQ(peer.ask("openmutex " + std::to_string(m))[0], 0);
  EXPECT_EQ(peer.ask("openevent " + std::to_string(e))[0], 0);
  peer.exit();
  EXPECT_EQ(DosCloseMutexSem(m), NO_ERROR);
  EXPECT_EQ(DosCloseEventSem(e), NO_ERROR);
}

}  // namespace
