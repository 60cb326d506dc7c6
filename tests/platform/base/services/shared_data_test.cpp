/*
 * Exercises a data area and a lock shared between processes, from this process and from Peer
 * helpers driven by text commands. The area test passes a word to a peer and gets another back;
 * the lock test moves one lock between threads and a peer until that peer is killed holding it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "platform/base/services/peer.h"
#include "vrnuser/platform/dos.h"

namespace {

using namespace os2;
using vrntest::Peer;

void areaInit(void* area) {
  // Counts instead of storing 1, so a second run would leave 2. The expected 1 relies on the area
  // starting zeroed.
  auto* words = static_cast<uint32_t*>(area);
  words[0] += 1;  // how many times init ran
  words[1] = 77;
}

TEST(SharedData, AreaIsSharedAndInitialisedOnce) {
  void* p = nullptr;
  ASSERT_EQ(DosGetSharedDataArea(64, areaInit, &p), NO_ERROR);
  auto* words = static_cast<uint32_t*>(p);
  EXPECT_EQ(words[0], 1u);
  EXPECT_EQ(words[1], 77u);
  void* again = nullptr;
  EXPECT_EQ(DosGetSharedDataArea(64, areaInit, &again), NO_ERROR);
  EXPECT_EQ(again, p);
  EXPECT_EQ(words[0], 1u);
  EXPECT_EQ(DosGetSharedDataArea(128, areaInit, &again), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosFreeMem(p), ERROR_INVALID_ADDRESS);  // kept for the life of the process

  words[2] = 5;
  Peer peer;
  EXPECT_EQ(peer.ask("area"), (std::vector<long>{0, 1, 5}));
  EXPECT_EQ(peer.ask("areaset 9")[0], 0);
  EXPECT_EQ(words[2], 9u);
}

TEST(SharedData, ConcurrentFirstUsersRunInitOnce) {
  // A namespace nobody has used yet, so that the peers race to create it.
  const std::string ns = "area-race-" + std::to_string(getpid());
  std::vector<std::unique_ptr<Peer>> peers;
  for (int i = 0; i < 4; ++i) peers.push_back(std::make_unique<Peer>(ns));
  // Ask all peers before reading an answer; asking one by one would leave nothing to race.
  for (auto& p : peers) p->send("area");
  for (auto& p : peers) EXPECT_EQ(p->answer(), (std::vector<long>{0, 1, 0}));
}

TEST(SharedData, LockExcludesAcrossProcessesAndSurvivesItsHolder) {
  ASSERT_EQ(DosRequestSharedDataLock(SEM_INDEFINITE_WAIT), NO_ERROR);
  EXPECT_EQ(DosRequestSharedDataLock(0), ERROR_SEM_BUSY);  // not recursive
  uint32_t otherRelease = 0;
  std::thread([&] { otherRelease = DosReleaseSharedDataLock(); }).join();
  EXPECT_EQ(otherRelease, ERROR_NOT_OWNER);

  Peer peer;
  auto timedOut = peer.ask("lock 100");
  EXPECT_EQ(timedOut[0], ERROR_TIMEOUT);
  EXPECT_GE(timedOut[1], 100);
  peer.send("lock 4294967295");
  // Gives the peer time to block on the lock. Its answer is read after the release, since waiting
  // for it here would deadlock.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(DosReleaseSharedDataLock(), NO_ERROR);
  EXPECT_EQ(peer.answer()[0], 0);
  EXPECT_EQ(DosRequestSharedDataLock(50), ERROR_TIMEOUT);
  EXPECT_EQ(DosReleaseSharedDataLock(), ERROR_NOT_OWNER);
  peer.kill();
  // The request reports the dead holder but still grants the lock, so the release below succeeds
  // and the next request is ordinary.
  EXPECT_EQ(DosRequestSharedDataLock(1000), ERROR_SEM_OWNER_DIED);
  EXPECT_EQ(DosReleaseSharedDataLock(), NO_ERROR);
  EXPECT_EQ(DosRequestSharedDataLock(0), NO_ERROR);
  EXPECT_EQ(DosReleaseSharedDataLock(), NO_ERROR);
}

}  // namespace
