// The notification channel against the real base services: the ring protocol
// of SharedMemQueue, the VRN_Notify family and its results, other processes
// holding the mutex, dying, or leaving a header that does not fit.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "notify/shared_mem_queue.h"
#include "platform/base/shm_object.h"
#include "vrnuser/platform/dos.h"
#include "vrnuser/vrn.h"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Tells whether one chosen block went back through the global operator delete.
namespace {
void* watched = nullptr;
bool watchedFreed = false;
}  // namespace
void* operator new(size_t n) {
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new(size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void operator delete(void* p) noexcept {
  if (p != nullptr && p == watched) watchedFreed = true;
  std::free(p);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using vrn::SharedMemQueue;

long msSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

Bytes bytesOf(const _VRNParms* r) {
  const auto* p = reinterpret_cast<const uint8_t*>(r);
  return Bytes(p, p + (p[0] | (p[1] << 8)));
}

_VRNParms* record(std::initializer_list<std::pair<const char*, std::string>> pairs) {
  _VRNParmPair* list = nullptr;
  for (auto it = std::rbegin(pairs); it != std::rend(pairs); ++it) {
    list = VRN_BuildPair(it->first, it->second.data(),
                         static_cast<unsigned short>(it->second.size()), list);
  }
  return VRN_BuildParms(list);
}

Bytes pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

// The engine's side in this process: creates the segment under its short
// name (the entries open it under the full one) and accepts notifications.
struct Engine {
  explicit Engine(int ring, int user = 16) {
    rc = queue.open("RECOGDLL", ring, user);
    queue.setEnabled(true);
  }
  vrn::SharedMemQueueHeader& h() { return *queue.header(); }
  Bytes read(int timeoutMs = 1000) {
    Bytes b(h().size);
    int32_t n = queue.read(b.data(), static_cast<int32_t>(b.size()), timeoutMs);
    if (n < 0) return {};
    b.resize(static_cast<size_t>(n));
    return b;
  }
  SharedMemQueue queue;
  uint32_t rc;
};

// A forked child that runs `body` and reports one byte through a pipe when it
// is ready; the parent waits for that byte.
struct Child {
  pid_t pid = -1;
  int ready = -1;
  template <class F>
  explicit Child(F body) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    fflush(nullptr);
    pid = fork();
    if (pid == 0) {
      close(fds[0]);
      int rc = body(fds[1]);
      _exit(rc);
    }
    close(fds[1]);
    ready = fds[0];
  }
  bool waitReady() {
    char c;
    return ::read(ready, &c, 1) == 1;
  }
  int wait() {
    int status = 0;
    waitpid(pid, &status, 0);
    close(ready);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }
};

void signalReady(int fd) {
  char c = 1;
  (void)!::write(fd, &c, 1);
}

TEST(SharedMemQueue, RingWrapsByteForByte) {
  struct Case {
    const char* what;
    uint32_t advance;  // ring bytes used and freed before the record
    uint32_t length;
    uint32_t positionAfter;
  } cases[] = {
      {"length prefix straddles the end", 14, 5, 7},
      {"data straddles the end", 6, 8, 2},
      {"copy ends exactly at the end", 6, 6, 0},
      {"prefix ends exactly at the end", 12, 3, 3},
      {"record fills the empty ring exactly", 0, 12, 0},
      {"record fills the ring exactly across the end", 10, 12, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Engine e(16);
    ASSERT_EQ(e.rc, 0u);
    if (c.advance != 0) {
      Bytes filler = pattern(c.advance - 4, 1);
      ASSERT_EQ(e.queue.write(filler.data(), filler.size()), int32_t(filler.size()));
      ASSERT_EQ(e.read(), filler);
    }
    Bytes data = pattern(c.length, 0x80);
    ASSERT_EQ(e.queue.write(data.data(), c.length), int32_t(c.length));
    EXPECT_EQ(e.h().writePos, c.positionAfter);
    EXPECT_EQ(e.h().used, 4 + c.length);
    EXPECT_EQ(e.read(), data);
    EXPECT_EQ(e.h().readPos, c.positionAfter);
    EXPECT_EQ(e.h().used, 0u);
  }
}

TEST(SharedMemQueue, OneByteMoreThanFreeIsRefused) {
  Engine e(16);
  Bytes data = pattern(13, 3);
  EXPECT_EQ(e.queue.write(data.data(), 13), vrn::kQueueTooLarge);
  EXPECT_EQ(e.h().used, 0u);
  EXPECT_EQ(e.h().writePos, 0u);
  ASSERT_EQ(e.queue.write(data.data(), 4), 4);  // 8 of 16 used
  EXPECT_EQ(e.queue.write(data.data(), 5), vrn::kQueueTooLarge);
  EXPECT_EQ(e.queue.write(data.data(), 4), 4);
  EXPECT_EQ(e.queue.write(data.data(), 0), vrn::kQueueTooLarge);
  EXPECT_EQ(e.h().used, 16u);
}

TEST(SharedMemQueue, RecordLongerThanTheBufferIsConsumed) {
  Engine e(64);
  Bytes first = pattern(10, 5), second = pattern(3, 9);
  e.queue.write(first.data(), 10);
  e.queue.write(second.data(), 3);
  uint8_t buf[16] = {};
  EXPECT_EQ(e.queue.read(buf, 4, 0), vrn::kQueueTooLarge);
  EXPECT_EQ(Bytes(buf, buf + 4), Bytes(first.begin(), first.begin() + 4));
  EXPECT_EQ(buf[4], 0);
  EXPECT_EQ(e.queue.read(buf, sizeof buf, 0), 3);
  EXPECT_EQ(Bytes(buf, buf + 3), second);
}

// The engine's bulk read takes every record that fits, as the ring carries
// them, and leaves the rest for the next call.
TEST(SharedMemQueue, TakeAllTakesWholeRecordsThatFit) {
  Engine e(64);
  const Bytes a = pattern(5, 1), b = pattern(9, 2), c = pattern(3, 3);
  for (const Bytes* r : {&a, &b, &c}) {
    ASSERT_EQ(e.queue.write(r->data(), r->size()), int32_t(r->size()));
  }
  auto framed = [](std::initializer_list<const Bytes*> rs) {
    Bytes out;
    for (const Bytes* r : rs) {
      out.insert(out.end(), {static_cast<uint8_t>(r->size()), 0, 0, 0});
      out.insert(out.end(), r->begin(), r->end());
    }
    return out;
  };
  Bytes buf(64);
  // Room for a and most of b: only a is taken.
  EXPECT_EQ(e.queue.takeAll(buf.data(), 20, 0), 9);
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 9), framed({&a}));
  EXPECT_EQ(e.queue.takeAll(buf.data(), buf.size(), 0), 20);
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 20), framed({&b, &c}));
  EXPECT_EQ(e.h().used, 0u);
  EXPECT_EQ(e.queue.takeAll(buf.data(), buf.size(), 0), vrn::kQueueNothing);
  // A first record that could never fit is consumed and reported.
  ASSERT_EQ(e.queue.write(b.data(), b.size()), 9);
  ASSERT_EQ(e.queue.write(a.data(), a.size()), 5);
  EXPECT_EQ(e.queue.takeAll(buf.data(), 8, 0), vrn::kQueueTooLarge);
  EXPECT_EQ(e.queue.takeAll(buf.data(), buf.size(), 0), 9);
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 9), framed({&a}));
}

// A take right after one that took records waits a moment before it looks,
// so that a burst is taken in one hold rather than a record or two at a time.
TEST(SharedMemQueue, ATakeAfterOneThatTookRecordsLetsTheBurstGatherFirst) {
  Engine e(64);
  Bytes buf(64);
  const Bytes a = pattern(5, 1);
  ASSERT_EQ(e.queue.write(a.data(), a.size()), 5);
  ASSERT_EQ(e.queue.takeAll(buf.data(), buf.size(), 0), 9);
  ASSERT_EQ(e.queue.write(a.data(), a.size()), 5);
  auto t0 = Clock::now();
  EXPECT_EQ(e.queue.takeAll(buf.data(), buf.size(), 0), 9);
  EXPECT_GE(Clock::now() - t0, std::chrono::microseconds(20));
}

TEST(SharedMemQueue, ReadTimeOuts) {
  Engine e(64);
  uint8_t buf[8];
  auto t0 = Clock::now();
  EXPECT_EQ(e.queue.read(buf, sizeof buf, 0), vrn::kQueueNothing);
  EXPECT_LT(msSince(t0), 500);
  t0 = Clock::now();
  EXPECT_EQ(e.queue.read(buf, sizeof buf, 60), vrn::kQueueNothing);
  EXPECT_GE(msSince(t0), 60);
  SharedMemQueue closed;
  EXPECT_EQ(closed.read(buf, sizeof buf, 0), vrn::kQueueNotOpen);
  EXPECT_EQ(closed.write(buf, 1), vrn::kQueueNotOpen);
}

TEST(SharedMemQueue, OpenOnAnOpenViewKeepsIt) {
  Engine e(64);
  vrn::SharedMemQueueHeader* h = e.queue.header();
  EXPECT_EQ(e.queue.open("OTHER", 128, 16), 0u);
  EXPECT_EQ(e.queue.header(), h);
  EXPECT_EQ(e.queue.state(), SharedMemQueue::kCreated);
  SharedMemQueue viewer;
  EXPECT_EQ(viewer.open("\\SHAREMEM\\recogdll", 0, 0), 0u);  // names ignore case
  EXPECT_EQ(viewer.state(), SharedMemQueue::kOpened);
  SharedMemQueue missing;
  EXPECT_EQ(missing.open("NOSUCH", 0, 0), os2::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(missing.state(), SharedMemQueue::kNotOpen);
}

TEST(Notify, WithoutAnEngine) {
  _VRNParms* r = record({{"k", "v"}});
  EXPECT_EQ(VRN_Notify(r), -3);
  EXPECT_EQ(VRN_Notify0(r), -3);
  EXPECT_EQ(VRN_Notify("open", "file", r), -3);
  EXPECT_EQ(VRN_Notify3("open", nullptr, nullptr), -3);
  EXPECT_EQ(VRN_Notify3(nullptr, nullptr, r), -3);
  // A null record is refused before the segment is looked at.
  EXPECT_EQ(VRN_Notify(nullptr), -4);
  EXPECT_EQ(VRN_Notify0(nullptr), -4);
  EXPECT_EQ(VRN_Notify(nullptr, nullptr, nullptr), -4);
  EXPECT_EQ(VRN_Notify3(nullptr, nullptr, nullptr), -4);
  EXPECT_EQ(VRN_NotifyDel0(nullptr), -4);
  EXPECT_EQ(VRN_NotifyDel3(nullptr, nullptr, nullptr), -4);
  // Nothing was created on the way.
  SharedMemQueue probe;
  EXPECT_EQ(probe.open("RECOGDLL", 0, 0), os2::ERROR_FILE_NOT_FOUND);
  VRN_DeleteParms(r);
}

TEST(Notify, DeliversTheMergedRecord) {
  Engine e(4096);
  ASSERT_EQ(e.rc, 0u);
  const Bytes worked = {0x25, 0x00, 0x11, 0x00, 0x08, 0x00, 0x65, 0x76, 0x65, 0x6E,
                        0x74, 0x00, 0x07, 0x00, 0x6F, 0x70, 0x65, 0x6E, 0x00, 0x12,
                        0x00, 0x09, 0x00, 0x6F, 0x62, 0x6A, 0x65, 0x63, 0x74, 0x00,
                        0x07, 0x00, 0x66, 0x69, 0x6C, 0x65, 0x00};
  _VRNParms* mine = record({{"event", "mine"}, {"x", std::string("\0\1", 2)}});
  const Bytes mineBytes = bytesOf(mine);
  const Bytes minePairs(mineBytes.begin() + 2, mineBytes.end());

  EXPECT_EQ(VRN_Notify("open", "file", nullptr), 0);
  EXPECT_EQ(e.read(), worked);
  EXPECT_EQ(VRN_Notify3("open", "file", nullptr), 0);
  EXPECT_EQ(e.read(), worked);

  EXPECT_EQ(VRN_Notify(mine), 0);
  EXPECT_EQ(e.read(), bytesOf(mine));
  EXPECT_EQ(VRN_Notify(nullptr, nullptr, mine), 0);
  EXPECT_EQ(e.read(), bytesOf(mine));

  // Only an object text: one "object" pair, then the caller's pairs.
  EXPECT_EQ(VRN_Notify3(nullptr, "file", mine), 0);
  Bytes got = e.read();
  Bytes expected = {static_cast<uint8_t>(2 + 18 + minePairs.size()), 0x00};
  expected.insert(expected.end(), worked.begin() + 19, worked.end());
  expected.insert(expected.end(), minePairs.begin(), minePairs.end());
  EXPECT_EQ(got, expected);

  // The built "event" comes first and wins over the caller's own.
  EXPECT_EQ(VRN_Notify("open", "file", mine), 0);
  got = e.read();
  ASSERT_EQ(got.size(), worked.size() + minePairs.size());
  EXPECT_EQ(got[0], got.size());
  EXPECT_TRUE(std::equal(worked.begin() + 2, worked.end(), got.begin() + 2));
  unsigned short length = 0;
  const char* event = static_cast<const char*>(
      VRN_GetParmData(reinterpret_cast<const _VRNParms*>(got.data()), "event", length));
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(std::string(event, length), std::string("open", 5));

  EXPECT_EQ(bytesOf(mine), mineBytes);  // the caller's record is untouched
  EXPECT_EQ(e.h().used, 0u);
  VRN_DeleteParms(mine);
}

TEST(Notify, TooLargeToBuildIsRefused) {
  Engine e(1 << 17);
  std::string big(65520, 'x');
  EXPECT_EQ(VRN_Notify(big.c_str(), "file", nullptr), -4);
  std::string half(40000, 'y');
  EXPECT_EQ(VRN_Notify(half.c_str(), half.c_str(), nullptr), -4);
  EXPECT_EQ(e.h().used, 0u);
}

TEST(Notify, DelFormsFreeTheRecordWhateverTheResult) {
  for (bool engine : {false, true}) {
    SCOPED_TRACE(engine ? "engine running" : "no engine");
    std::unique_ptr<Engine> e;
    if (engine) e = std::make_unique<Engine>(4096);
    int32_t expected = engine ? 0 : -3;
    _VRNParms* r = record({{"k", "v"}});
    watched = r;
    watchedFreed = false;
    EXPECT_EQ(VRN_NotifyDel0(r), expected);
    EXPECT_TRUE(watchedFreed);
    r = record({{"k", "v"}});
    watched = r;
    watchedFreed = false;
    EXPECT_EQ(VRN_NotifyDel3("open", "file", r), expected);
    EXPECT_TRUE(watchedFreed);
    watched = nullptr;
  }
}

TEST(Notify, EnableBitClearRefusesWithoutWriting) {
  Engine e(4096);
  _VRNParms* r = record({{"k", "v"}});
  e.queue.setEnabled(false);
  EXPECT_EQ(e.queue.userArea()[1] & 0x10, 0);
  EXPECT_EQ(VRN_Notify(r), -2);
  EXPECT_EQ(VRN_Notify("open", "file", r), -2);
  EXPECT_EQ(e.h().used, 0u);
  // Only bit 0x10 of the second user byte counts.
  e.queue.userArea()[0] = 0xFF;
  e.queue.userArea()[1] = 0xEF;
  EXPECT_EQ(VRN_Notify(r), -2);
  e.queue.userArea()[1] = 0x10;
  EXPECT_EQ(VRN_Notify(r), 0);
  VRN_DeleteParms(r);
}

TEST(Notify, FullRingIsRefusedAndNothingIsTorn) {
  Engine e(64);
  _VRNParms* r = record({{"n", "0123456789"}});  // 2 + 18 bytes, 24 in the ring
  EXPECT_EQ(VRN_Notify(r), 0);
  EXPECT_EQ(VRN_Notify(r), 0);
  EXPECT_EQ(VRN_Notify(r), -4);
  EXPECT_EQ(e.h().used, 48u);
  EXPECT_EQ(e.read(), bytesOf(r));
  EXPECT_EQ(VRN_Notify(r), 0);  // wraps
  EXPECT_EQ(e.read(), bytesOf(r));
  EXPECT_EQ(e.read(), bytesOf(r));
  EXPECT_EQ(e.h().used, 0u);
  VRN_DeleteParms(r);
}

TEST(Notify, MutexHeldByAnotherProcessForMoreThanASecond) {
  Engine e(4096);
  _VRNParms* r = record({{"k", "v"}});
  Child holder([](int ready) {
    SharedMemQueue view;
    if (view.open("RECOGDLL", 0, 0) != 0) return 1;
    if (os2::DosRequestMutexSem(view.header()->hmtx, os2::SEM_INDEFINITE_WAIT) != 0) return 2;
    signalReady(ready);
    os2::DosSleep(1600);
    os2::DosReleaseMutexSem(view.header()->hmtx);
    return 0;
  });
  ASSERT_TRUE(holder.waitReady());
  auto t0 = Clock::now();
  EXPECT_EQ(VRN_Notify(r), -2);
  long waited = msSince(t0);
  EXPECT_GE(waited, 1000);
  EXPECT_LT(waited, 1550);
  EXPECT_EQ(e.h().used, 0u);
  EXPECT_EQ(holder.wait(), 0);
  EXPECT_EQ(VRN_Notify(r), 0);
  VRN_DeleteParms(r);
}

TEST(Notify, MutexOfADeadOwnerFailsOnceAndIsNotLeftLocked) {
  Engine e(4096);
  _VRNParms* r = record({{"k", "v"}});
  Child owner([](int) {
    SharedMemQueue view;
    if (view.open("RECOGDLL", 0, 0) != 0) return 1;
    if (os2::DosRequestMutexSem(view.header()->hmtx, os2::SEM_INDEFINITE_WAIT) != 0) return 2;
    _exit(0);  // dies owning the mutex
  });
  EXPECT_EQ(owner.wait(), 0);
  auto t0 = Clock::now();
  EXPECT_EQ(VRN_Notify(r), -2);
  EXPECT_LT(msSince(t0), 900);
  // Another thread gets the mutex at once: the failed request kept nothing.
  int32_t other = 1;
  std::thread([&] { other = VRN_Notify(r); }).join();
  EXPECT_EQ(other, 0);
  EXPECT_EQ(e.read(), bytesOf(r));
  EXPECT_EQ(VRN_Notify(r), 0);
  EXPECT_EQ(e.read(), bytesOf(r));
  VRN_DeleteParms(r);
}

TEST(Notify, HeaderThatDoesNotFitWritesNothing) {
  struct Case {
    const char* what;
    size_t offset;  // of the 32-bit field in the header
    uint32_t value;
  } cases[] = {
      {"ring larger than the segment", 20, 1u << 24},
      {"user area larger than the segment", 24, 1u << 24},
      {"ring size 0", 20, 0},
      {"read position outside the ring", 8, 64},
      {"write position outside the ring", 12, 1000},
      {"count larger than the ring", 16, 65},
      {"count disagrees with the positions", 12, 5},
      {"event handle nobody created", 0, 0x7FFF1234},
  };
  _VRNParms* r = record({{"k", "v"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Engine e(64);
    ASSERT_EQ(VRN_Notify(r), 0);  // something in the ring to keep
    const auto* seg = reinterpret_cast<const uint8_t*>(e.queue.header());
    uint32_t saved;
    std::memcpy(&saved, seg + c.offset, 4);
    std::memcpy(const_cast<uint8_t*>(seg) + c.offset, &c.value, 4);
    const Bytes before(seg, seg + 28 + 16 + 64);
    os2::clearBeepLog();
    EXPECT_EQ(VRN_Notify(r), -3);
    EXPECT_EQ(VRN_Notify("open", "file", nullptr), -3);
    EXPECT_EQ(Bytes(seg, seg + before.size()), before);
    EXPECT_TRUE(os2::beepLog().empty());
    std::memcpy(const_cast<uint8_t*>(seg) + c.offset, &saved, 4);
    EXPECT_EQ(e.read(), bytesOf(r));
  }
  // The engine's own reads do not trust the header either.
  Engine e(64);
  e.h().size = 1u << 24;
  uint8_t buf[64];
  EXPECT_EQ(e.queue.read(buf, sizeof buf, 0), vrn::kQueueNothing);
  e.h().size = 64;
  VRN_DeleteParms(r);
}

TEST(Notify, TornRecordOfADeadWriterIsDropped) {
  Engine e(64);
  // A length prefix that promises more than the ring holds.
  const uint8_t prefix[4] = {40, 0, 0, 0};
  std::memcpy(reinterpret_cast<uint8_t*>(e.queue.header()) + 28 + 16, prefix, 4);
  e.h().used = 10;
  e.h().writePos = 10;
  uint8_t buf[64];
  EXPECT_EQ(e.queue.read(buf, sizeof buf, 0), vrn::kQueueNothing);
  EXPECT_EQ(e.h().used, 0u);
  EXPECT_EQ(e.h().readPos, 10u);
  _VRNParms* r = record({{"k", "v"}});
  EXPECT_EQ(VRN_Notify(r), 0);
  EXPECT_EQ(e.read(), bytesOf(r));
  VRN_DeleteParms(r);
}

// A party killed with SIGKILL while it holds the mutex, after storing one of
// the header's positions and before storing the count. The next owner is told
// "owner died" (that request fails once, -2) and mends the header first: the
// channel goes on, losing at most the unread bytes, never answering -3.
TEST(Notify, PartyKilledBetweenItsHeaderStoresDoesNotWedgeTheChannel) {
  enum Step { kWriter, kReader, kNeither };
  struct Case {
    const char* what;
    Step step;
    int before;       // records in the ring before the party's step
    int afterwards;   // of those, still read afterwards
    bool deadRecord;  // the dead writer's record is read too
  } cases[] = {
      {"writer stored writePos, not used", kWriter, 1, 1, true},
      {"writer stored writePos across the wrap", kWriter, 0, 0, true},
      {"reader stored readPos, not used", kReader, 2, 1, false},
      {"positions that no step explains: emptied", kNeither, 2, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Engine e(64);
    _VRNParms* r = record({{"k", "v"}});  // 11 bytes, 15 in the ring
    if (c.step == kWriter && c.before == 0) {
      // Move the positions near the end so the dead writer's record wraps.
      Bytes filler = pattern(50, 2);
      ASSERT_EQ(e.queue.write(filler.data(), 50), 50);
      ASSERT_EQ(e.read(), filler);
    }
    for (int i = 0; i < c.before; ++i) ASSERT_EQ(VRN_Notify(r), 0);
    const Bytes dead = pattern(9, 0x40);
    Child party([&](int ready) {
      SharedMemQueue view;
      if (view.open("RECOGDLL", 0, 0) != 0) return 1;
      vrn::SharedMemQueueHeader* h = view.header();
      if (os2::DosRequestMutexSem(h->hmtx, os2::SEM_INDEFINITE_WAIT) != 0) return 2;
      uint8_t* ring = reinterpret_cast<uint8_t*>(h) + 28 + h->userSize;
      if (c.step == kWriter) {
        uint32_t pos = h->writePos;
        Bytes bytes = {9, 0, 0, 0};
        bytes.insert(bytes.end(), dead.begin(), dead.end());
        for (uint8_t b : bytes) {
          ring[pos] = b;
          pos = (pos + 1) % h->size;
        }
        h->writePos = pos;  // the count would be stored next
      } else if (c.step == kReader) {
        h->readPos = (h->readPos + 15) % h->size;
      } else {
        h->writePos = (h->writePos + 3) % h->size;
      }
      signalReady(ready);
      for (;;) pause();
    });
    ASSERT_TRUE(party.waitReady());
    kill(party.pid, SIGKILL);
    EXPECT_EQ(party.wait(), -SIGKILL);
    EXPECT_EQ(VRN_Notify(r), -2);  // "owner died" counts as a failed request
    EXPECT_EQ(VRN_Notify(r), 0);
    for (int i = 0; i < c.afterwards; ++i) EXPECT_EQ(e.read(0), bytesOf(r));
    if (c.deadRecord) {
      EXPECT_EQ(e.read(0), dead);
    }
    EXPECT_EQ(e.read(0), bytesOf(r));  // the record sent after the repair
    EXPECT_EQ(e.h().used, 0u);
    EXPECT_EQ(e.h().readPos, e.h().writePos);
    VRN_DeleteParms(r);
  }
}

// A header that does not fit is not mended (nobody died in a step), and a
// reader that meets one keeps its time-out instead of answering at once.
TEST(SharedMemQueue, ReaderWaitsOutAHeaderThatDoesNotFit) {
  Engine e(64);
  e.h().writePos = 5;  // disagrees with readPos and used
  uint8_t buf[64];
  auto t0 = Clock::now();
  EXPECT_EQ(e.queue.read(buf, sizeof buf, 150), vrn::kQueueNothing);
  EXPECT_GE(msSince(t0), 150);
  EXPECT_EQ(e.h().writePos, 5u);
  e.h().writePos = 0;
  EXPECT_EQ(e.queue.read(buf, sizeof buf, 0), vrn::kQueueNothing);
}

// VRN_Notify in a fresh process (nothing mapped yet), its result and how
// long it took; {1, -1} when it had not answered within `limitMs`.
std::pair<int32_t, long> notifyInFreshProcess(int limitMs) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    _VRNParms* r = record({{"k", "v"}});
    auto t0 = Clock::now();
    long answer[2] = {VRN_Notify(r), 0};
    answer[1] = msSince(t0);
    (void)!::write(fds[1], answer, sizeof answer);
    _exit(0);
  }
  close(fds[1]);
  pollfd p = {fds[0], POLLIN, 0};
  long answer[2] = {1, -1};
  if (poll(&p, 1, limitMs) == 1 && ::read(fds[0], answer, sizeof answer) != sizeof answer) {
    answer[0] = 1;
    answer[1] = -1;
  }
  close(fds[0]);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return {static_cast<int32_t>(answer[0]), answer[1]};
}

// Another process of the namespace holds its lock and is stopped there. No
// engine: -3 at once, without waiting for the lock. An engine: the opening
// gives up after the lock's time-out and answers -3; it never waits for good.
// (The lock is the namespace's own, so this holds up no test beside this one.)
TEST(Notify, StoppedHolderOfTheUserLockDoesNotBlockNotifications) {
  Child holder([](int ready) {
    os2::detail::UserLock lock;
    if (lock.status() != 0) return 1;
    signalReady(ready);
    for (;;) pause();
  });
  ASSERT_TRUE(holder.waitReady());
  kill(holder.pid, SIGSTOP);
  auto [rc, ms] = notifyInFreshProcess(6000);
  EXPECT_EQ(rc, -3);
  EXPECT_GE(ms, 0) << "no answer within 6 s";
  EXPECT_LT(ms, 500);
  kill(holder.pid, SIGKILL);
  holder.wait();

  Child engine([](int ready) {
    SharedMemQueue q;
    if (q.open("RECOGDLL", 4096, 16) != 0) return 1;
    q.setEnabled(true);
    signalReady(ready);
    for (;;) pause();
  });
  ASSERT_TRUE(engine.waitReady());
  Child holder2([](int ready) {
    os2::detail::UserLock lock;
    if (lock.status() != 0) return 1;
    signalReady(ready);
    for (;;) pause();
  });
  ASSERT_TRUE(holder2.waitReady());
  kill(holder2.pid, SIGSTOP);
  std::tie(rc, ms) = notifyInFreshProcess(6000);
  EXPECT_EQ(rc, -3);
  EXPECT_GE(ms, 900) << (ms < 0 ? "no answer within 6 s" : "");
  EXPECT_LT(ms, 2500);
  kill(holder2.pid, SIGKILL);
  holder2.wait();
  // With the lock free again, the fresh process delivers.
  std::tie(rc, ms) = notifyInFreshProcess(6000);
  EXPECT_EQ(rc, 0);
  kill(engine.pid, SIGKILL);
  engine.wait();
}

TEST(Notify, EngineKilledTakesItsSegmentWithIt) {
  Child engine([](int ready) {
    SharedMemQueue q;
    if (q.open("RECOGDLL", 4096, 16) != 0) return 1;
    q.setEnabled(true);
    signalReady(ready);
    for (;;) pause();
  });
  ASSERT_TRUE(engine.waitReady());
  _VRNParms* r = record({{"k", "v"}});
  EXPECT_EQ(VRN_Notify(r), 0);
  kill(engine.pid, SIGKILL);
  EXPECT_EQ(engine.wait(), -SIGKILL);
  auto t0 = Clock::now();
  EXPECT_EQ(VRN_Notify(r), -3);
  EXPECT_EQ(VRN_Notify("open", "file", r), -3);
  EXPECT_LT(msSince(t0), 900);  // at once, not after a mutex time-out
  VRN_DeleteParms(r);
}

// One engine (this process) and eight writer processes, each sending 10 000
// records of varying size through a small ring. Every record must arrive once,
// whole, in its writer's order; a full ring is answered with -4 and retried.
TEST(Notify, EightWritersThroughASmallRing) {
  constexpr int kWriters = 8;
  constexpr int kRecords = 10000;
  Engine e(2048);
  ASSERT_EQ(e.rc, 0u);
  int counts[2];
  ASSERT_EQ(pipe(counts), 0);
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      close(counts[0]);
      long full = 0, busy = 0;
      for (int n = 0; n < kRecords; ++n) {
        std::string tag = std::to_string(w) + ":" + std::to_string(n);
        Bytes pad = pattern(static_cast<size_t>((n * 37 + w * 11) % 300), static_cast<uint8_t>(n));
        _VRNParms* r = record({{"tag", tag}, {"pad", std::string(pad.begin(), pad.end())}});
        for (;;) {
          int32_t rc = VRN_Notify("write", "ring", r);
          if (rc == 0) break;
          if (rc == -4) {
            ++full;
          } else if (rc == -2) {
            ++busy;
          } else {
            _exit(10);
          }
          os2::DosSleep(0);
        }
        VRN_DeleteParms(r);
      }
      long report[2] = {full, busy};
      (void)!::write(counts[1], report, sizeof report);
      _exit(0);
    }
    writers.push_back(pid);
  }
  close(counts[1]);
  os2::DosSleep(100);  // let the writers fill the ring first

  std::vector<int> next(kWriters, 0);
  int received = 0, malformed = 0, outOfOrder = 0;
  Bytes buf(2048);
  while (received < kWriters * kRecords) {
    int32_t n = e.queue.read(buf.data(), static_cast<int32_t>(buf.size()), 10000);
    if (n == vrn::kQueueBusy) continue;
    ASSERT_GT(n, 0) << "after " << received << " records";
    ++received;
    const auto* rec = reinterpret_cast<const _VRNParms*>(buf.data());
    unsigned short tagLen = 0, padLen = 0, eventLen = 0;
    const char* tag = static_cast<const char*>(VRN_GetParmData(rec, "tag", tagLen));
    const uint8_t* pad = static_cast<const uint8_t*>(VRN_GetParmData(rec, "pad", padLen));
    const char* event = static_cast<const char*>(VRN_GetParmData(rec, "event", eventLen));
    if (tag == nullptr || pad == nullptr || event == nullptr || (buf[0] | (buf[1] << 8)) != n) {
      ++malformed;
      continue;
    }
    std::string t(tag, tagLen);
    int w = std::atoi(t.c_str());
    int seq = std::atoi(t.c_str() + t.find(':') + 1);
    Bytes expectPad =
        pattern(static_cast<size_t>((seq * 37 + w * 11) % 300), static_cast<uint8_t>(seq));
    if (w < 0 || w >= kWriters || seq != next[w] || Bytes(pad, pad + padLen) != expectPad) {
      ++outOfOrder;
    }
    if (w >= 0 && w < kWriters) next[w] = seq + 1;
  }
  long full = 0, busy = 0;
  for (pid_t pid : writers) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  long report[2];
  while (::read(counts[0], report, sizeof report) == sizeof report) {
    full += report[0];
    busy += report[1];
  }
  close(counts[0]);
  EXPECT_EQ(malformed, 0);
  EXPECT_EQ(outOfOrder, 0);
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(next[w], kRecords) << "writer " << w;
  EXPECT_GT(full, 0) << "the ring never filled";
  EXPECT_EQ(e.h().used, 0u);
  uint8_t extra[8];
  EXPECT_EQ(e.queue.read(extra, sizeof extra, 0), vrn::kQueueNothing);  // nothing twice
  std::printf("ring full answered %ld times, mutex busy %ld times\n", full, busy);
}

// A process that serves one-byte commands from the parent and answers each
// with a 32-bit number: a writer or an engine that lives on between steps,
// with whatever it keeps mapped between them.
struct Worker {
  pid_t pid = -1;
  int to = -1, from = -1;
  template <class F>
  explicit Worker(F serve) {
    int down[2], up[2];
    EXPECT_EQ(pipe(down), 0);
    EXPECT_EQ(pipe(up), 0);
    fflush(nullptr);
    pid = fork();
    if (pid == 0) {
      close(down[1]);
      close(up[0]);
      char c;
      while (::read(down[0], &c, 1) == 1) {
        int32_t answer = serve(c);
        (void)!::write(up[1], &answer, sizeof answer);
      }
      _exit(0);
    }
    close(down[0]);
    close(up[1]);
    to = down[1];
    from = up[0];
  }
  ~Worker() { end(SIGKILL); }
  int32_t ask(char c) {
    int32_t answer = INT32_MIN;
    if (::write(to, &c, 1) != 1 || ::read(from, &answer, sizeof answer) != sizeof answer) {
      return INT32_MIN;
    }
    return answer;
  }
  void end(int sig) {
    if (pid <= 0) return;
    kill(pid, sig);
    waitpid(pid, nullptr, 0);
    close(to);
    close(from);
    pid = -1;
  }
};

// Engine commands: 'c' create, 'o' open the existing segment, 'e' / 'd' set
// or clear the enable bit, 'r' read one record (its "n", or the read's
// result), 'x' let go of the segment.
int32_t serveEngine(char c) {
  static SharedMemQueue* q = nullptr;
  switch (c) {
    case 'c':
    case 'o':
      q = new SharedMemQueue;
      return static_cast<int32_t>(q->open("RECOGDLL", c == 'c' ? 4096 : 0, 16));
    case 'e':
    case 'd':
      q->setEnabled(c == 'e');
      return 0;
    case 'r': {
      uint8_t buf[4096];
      int32_t n = q->read(buf, sizeof buf, 1000);
      if (n < 0) return n;
      unsigned short len = 0;
      const char* v = static_cast<const char*>(
          VRN_GetParmData(reinterpret_cast<const _VRNParms*>(buf), "n", len));
      return v == nullptr ? -100 : std::atoi(std::string(v, len).c_str());
    }
    case 'x':
      delete q;
      q = nullptr;
      return 0;
  }
  return -99;
}

// Writer command 'w': VRN_Notify of the next record ("n" counts every call).
int32_t serveWriter(char) {
  static int n = 0;
  _VRNParms* r = record({{"n", std::to_string(n++)}});
  int32_t rc = VRN_Notify(r);
  VRN_DeleteParms(r);
  return rc;
}

// One writer process that lives through it all: the enable bit is read on
// every call, a killed engine's ring is never written again (the writer and a
// fresh process get -3 at once), and a restarted engine receives the next
// record.
TEST(Notify, AWriterProcessFollowsTheEnableBitAndTheEngine) {
  Worker writer(serveWriter);
  auto engine = std::make_unique<Worker>(serveEngine);
  ASSERT_EQ(engine->ask('c'), 0);
  ASSERT_EQ(engine->ask('e'), 0);
  EXPECT_EQ(writer.ask('w'), 0);  // n 0
  EXPECT_EQ(engine->ask('r'), 0);
  engine->ask('d');
  EXPECT_EQ(writer.ask('w'), -2);  // n 1
  engine->ask('e');
  EXPECT_EQ(writer.ask('w'), 0);  // n 2
  EXPECT_EQ(engine->ask('r'), 2);
  EXPECT_EQ(engine->ask('r'), vrn::kQueueNothing);

  engine->end(SIGKILL);
  auto t0 = Clock::now();
  EXPECT_EQ(writer.ask('w'), -3);  // n 3
  EXPECT_LT(msSince(t0), 900);
  auto [rc, ms] = notifyInFreshProcess(6000);
  EXPECT_EQ(rc, -3);
  EXPECT_LT(ms, 900);

  engine = std::make_unique<Worker>(serveEngine);
  ASSERT_EQ(engine->ask('c'), 0);
  ASSERT_EQ(engine->ask('e'), 0);
  EXPECT_EQ(writer.ask('w'), 0);  // n 4
  EXPECT_EQ(engine->ask('r'), 4);
}

// The engine lets go of its segment while another process still holds it:
// the segment lives on, and notifications still reach it.
TEST(Notify, ASegmentAnotherProcessHoldsStaysWritable) {
  Worker engine(serveEngine), holder(serveEngine), writer(serveWriter);
  ASSERT_EQ(engine.ask('c'), 0);
  ASSERT_EQ(engine.ask('e'), 0);
  ASSERT_EQ(holder.ask('o'), 0);
  EXPECT_EQ(writer.ask('w'), 0);  // n 0, with a view kept by the writer
  EXPECT_EQ(engine.ask('x'), 0);
  engine.end(SIGTERM);
  EXPECT_EQ(writer.ask('w'), 0);  // n 1
  EXPECT_EQ(holder.ask('r'), 0);
  EXPECT_EQ(holder.ask('r'), 1);
  EXPECT_EQ(holder.ask('x'), 0);
  EXPECT_EQ(writer.ask('w'), -3);  // n 2: the last holder took it with it
}

// Eight writer processes of two threads each, through a small ring, while the
// engine is killed and started again twice. Records in a killed engine's ring
// are lost with it; everything that arrives arrives whole, once, and in each
// writer's order, and every writer's last record (sent once the last engine
// is up) arrives.
TEST(Notify, EightProcessesOfTwoThreadsWhileEnginesAreKilledAndRestarted) {
  constexpr int kWriters = 8, kThreads = 2, kRecords = 1500;
  int results[2], final[2];
  ASSERT_EQ(pipe(results), 0);
  ASSERT_EQ(pipe(final), 0);
  struct Seen {
    int32_t writer, seq;
  };
  auto startEngine = [&] {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      close(final[1]);  // the writers see the pipe close when the parent closes it
      close(results[0]);
      // A writer still inside a call to the killed engine holds its segment
      // (it is mapped there), whose semaphores may be gone already: the new
      // engine tries again until that segment has gone with its last holder.
      auto q = std::make_unique<SharedMemQueue>();
      for (int tries = 0; q->open("RECOGDLL", 2048, 16) != 0; ++tries) {
        if (tries == 5000) _exit(1);
        q = std::make_unique<SharedMemQueue>();
        os2::DosSleep(1);
      }
      q->setEnabled(true);
      std::vector<uint8_t> buf(2048);
      for (;;) {
        int32_t n = q->takeAll(buf.data(), static_cast<uint32_t>(buf.size()), 1000);
        for (int32_t at = 0; n > 0 && at + 4 <= n;) {
          uint32_t len =
              buf[at] | buf[at + 1] << 8 | buf[at + 2] << 16 | uint32_t{buf[at + 3]} << 24;
          const auto* rec = reinterpret_cast<const _VRNParms*>(&buf[at + 4]);
          unsigned short tagLen = 0, padLen = 0;
          const char* tag = static_cast<const char*>(VRN_GetParmData(rec, "tag", tagLen));
          const auto* pad = static_cast<const uint8_t*>(VRN_GetParmData(rec, "pad", padLen));
          Seen seen = {-1, -1};
          if (tag != nullptr && pad != nullptr &&
              len == static_cast<uint32_t>(buf[at + 4] | buf[at + 5] << 8)) {
            std::string t(tag, tagLen);
            int w = std::atoi(t.c_str()), seq = std::atoi(t.c_str() + t.find(':') + 1);
            if (Bytes(pad, pad + padLen) == pattern(static_cast<size_t>(seq % 200), uint8_t(w))) {
              seen = {w, seq};
            }
          }
          (void)!::write(results[1], &seen, sizeof seen);
          at += 4 + static_cast<int32_t>(len);
        }
      }
    }
    return pid;
  };
  pid_t engine = startEngine();
  os2::DosSleep(50);  // the first engine is up before anyone writes

  std::vector<pid_t> writers;
  for (int p = 0; p < kWriters; ++p) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      close(final[1]);
      auto send = [](int w, int seq) {
        std::string tag = std::to_string(w) + ":" + std::to_string(seq);
        Bytes pad = pattern(static_cast<size_t>(seq % 200), static_cast<uint8_t>(w));
        _VRNParms* r = record({{"tag", tag}, {"pad", std::string(pad.begin(), pad.end())}});
        int32_t rc;
        while ((rc = VRN_Notify("write", "ring", r)) != 0) {
          if (rc != -2 && rc != -3 && rc != -4) _exit(10);
          os2::DosSleep(rc == -3 ? 1 : 0);
        }
        VRN_DeleteParms(r);
      };
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, w = p * kThreads + t] {
          for (int seq = 0; seq < kRecords; ++seq) send(w, seq);
          pollfd pf = {final[0], POLLIN, 0};
          poll(&pf, 1, 60000);  // the last engine is up once the pipe closes
          send(w, kRecords);
        });
      }
      for (auto& t : threads) t.join();
      _exit(0);
    }
    writers.push_back(pid);
  }
  close(final[0]);

  const int total = kWriters * kThreads;
  std::vector<int> last(total, -1);
  int received = 0, malformed = 0, outOfOrder = 0, ends = 0, restarts = 0;
  while (ends < total) {
    pollfd pf = {results[0], POLLIN, 0};
    ASSERT_EQ(poll(&pf, 1, 30000), 1) << "stalled after " << received << " records";
    Seen seen;
    ASSERT_EQ(::read(results[0], &seen, sizeof seen), static_cast<ssize_t>(sizeof seen));
    ++received;
    if (seen.writer < 0 || seen.writer >= total) {
      ++malformed;
      continue;
    }
    if (seen.seq <= last[seen.writer]) ++outOfOrder;
    last[seen.writer] = seen.seq;
    if (seen.seq == kRecords) ++ends;
    if (restarts < 2 && received >= 3000 * (restarts + 1)) {
      kill(engine, SIGKILL);
      waitpid(engine, nullptr, 0);
      engine = startEngine();
      if (++restarts == 2) close(final[1]);
    }
  }
  for (pid_t pid : writers) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  kill(engine, SIGKILL);
  waitpid(engine, nullptr, 0);
  close(results[0]);
  close(results[1]);
  EXPECT_EQ(restarts, 2);
  EXPECT_EQ(malformed, 0);
  EXPECT_EQ(outOfOrder, 0);
  for (int w = 0; w < total; ++w) EXPECT_EQ(last[w], kRecords) << "writer " << w;
}

}  // namespace
