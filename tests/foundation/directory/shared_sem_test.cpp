/*
 * Exercises event and mutex semaphores whose handles live in four-byte cells of a shared memory
 * directory, first within one process and then against helper processes. A test opens a directory,
 * builds semaphore objects on a name or a numeric key in it, and checks return codes, the raw cell
 * contents and the beeps logged when a cell cannot be had. The beep log is shared state, emptied
 * before each test and again inside a test where earlier beeps would blur the count. In the tests
 * with a helper process, its reports are read in order, and that reading keeps the two processes
 * in step.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/directory/child.h"
#include "vrnuser/foundation/shared_event_sem.h"
#include "vrnuser/foundation/shared_mem_directory.h"
#include "vrnuser/foundation/shared_mutex_sem.h"
#include "vrnuser/platform/dos.h"

namespace {

using vrn::SharedEventSem;
using vrn::SharedMemDirectory;
using vrn::SharedMutexSem;
using vrntest::Child;

std::vector<uint32_t> beeps() {
  std::vector<uint32_t> out;
  for (const auto& b : os2::beepLog()) out.push_back(b.frequency);
  return out;
}

uint32_t cellValue(const void* cell) {
  uint32_t v;
  std::memcpy(&v, cell, sizeof v);
  return v;
}

class SharedSem : public testing::Test {
 protected:
  void SetUp() override { os2::clearBeepLog(); }
};

TEST_F(SharedSem, WithoutASegmentThereIsNoCellAndEveryOperationAnswersMinusOne) {
  SharedMemDirectory dir("NoSuchDirectory", 0, 1);
  ASSERT_FALSE(dir.isOpen());
  // Opening the directory may have beeped by itself; from here on the log covers the semaphore
  // objects alone.
  os2::clearBeepLog();
  SharedEventSem event(dir, "e");
  SharedMutexSem mutex(dir, 3u);
  EXPECT_FALSE(event.hasCell());
  EXPECT_FALSE(mutex.hasCell());
  // The odd start value shows that reset writes 0 to the count even when it answers -1.
  uint32_t count = 99;
  EXPECT_EQ(event.reset(&count), -1);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(event.post(), -1);
  EXPECT_EQ(event.wait(0), -1);
  EXPECT_EQ(event.queryPostCount(), -1);
  EXPECT_EQ(mutex.request(0), -1);
  EXPECT_EQ(mutex.release(), -1);
  EXPECT_EQ(mutex.queryCount(), -1);
  EXPECT_TRUE(beeps().empty());
}

TEST_F(SharedSem, ObjectsOfOneNameOrKeyShareOneSemaphore) {
  SharedMemDirectory dir("Sems", 256, 1);
  ASSERT_TRUE(dir.isOpen());
  SharedEventSem a(dir, "event");
  SharedEventSem b(dir, "event");
  ASSERT_TRUE(a.hasCell() && b.hasCell());
  EXPECT_NE(cellValue(dir.findByName("event")), 0u);
  EXPECT_EQ(a.queryPostCount(), 0);
  EXPECT_EQ(a.wait(0), static_cast<int32_t>(os2::ERROR_TIMEOUT));
  EXPECT_EQ(b.post(), 0);
  // A post on an event already posted returns an error code yet still counts, so the count is 2
  // and reset hands back 2.
  EXPECT_EQ(b.post(), static_cast<int32_t>(os2::ERROR_ALREADY_POSTED));
  EXPECT_EQ(a.queryPostCount(), 2);
  EXPECT_EQ(a.wait(0), 0);
  uint32_t count = 0;
  EXPECT_EQ(a.reset(&count), 0);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(b.reset(&count), static_cast<int32_t>(os2::ERROR_ALREADY_RESET));
  EXPECT_EQ(count, 0u);

  SharedMutexSem m(dir, 11u);
  SharedMutexSem n(dir, 11u);
  ASSERT_TRUE(m.hasCell() && n.hasCell());
  EXPECT_EQ(m.request(0), 0);
  EXPECT_EQ(n.request(0), 0);  // the same mutex, the same owner thread
  EXPECT_EQ(m.queryCount(), 2);
  // Ownership belongs to the thread, so a second thread times out. The two nested requests need
  // two releases, and the third release finds no owner.
  int32_t other = 0;
  std::thread([&] { other = n.request(0); }).join();
  EXPECT_EQ(other, static_cast<int32_t>(os2::ERROR_TIMEOUT));
  EXPECT_EQ(m.release(), 0);
  EXPECT_EQ(n.release(), 0);
  EXPECT_EQ(m.release(), static_cast<int32_t>(os2::ERROR_NOT_OWNER));
  EXPECT_TRUE(beeps().empty());
}

TEST_F(SharedSem, ACellNeedsFourBytes) {
  SharedMemDirectory dir("SmallCell", 256, 1);
  // Both allocations succeed, with 3 bytes and with 0; it is the semaphore constructors that
  // refuse them, with one beep each. The failed post adds none.
  ASSERT_NE(dir.allocByName("tiny", 3), nullptr);
  ASSERT_NE(dir.allocByKey(1, 0), nullptr);
  SharedEventSem event(dir, "tiny");
  SharedMutexSem mutex(dir, 1u);
  EXPECT_FALSE(event.hasCell());
  EXPECT_FALSE(mutex.hasCell());
  EXPECT_EQ(event.post(), -1);
  EXPECT_EQ(beeps(), (std::vector<uint32_t>{400, 400}));
  // A full directory has no room for a cell either.
  SharedMemDirectory full("FullCell", 12, 1);  // "x" needs 1 + 9 + 4 = 14
  os2::clearBeepLog();
  SharedEventSem none(full, "x");
  EXPECT_FALSE(none.hasCell());
  EXPECT_EQ(beeps(), std::vector<uint32_t>{400});
}

TEST_F(SharedSem, AStaleHandleIsReplacedAndEachObjectClosesOnlyItsOwn) {
  SharedMemDirectory dir("Stale", 256, 1);
  auto* cell = static_cast<unsigned char*>(dir.allocByName("event", 4));
  ASSERT_NE(cell, nullptr);
  // A number that is no open event here. The constructor cannot open it, so it creates an event
  // and overwrites the cell.
  const uint32_t bogus = 0x7FFF1234u;
  std::memcpy(cell, &bogus, 4);
  auto first = std::make_unique<SharedEventSem>(dir, "event");
  ASSERT_TRUE(first->hasCell());
  const uint32_t made = cellValue(cell);
  EXPECT_NE(made, bogus);
  EXPECT_EQ(first->post(), 0);

  // Someone else's event takes the cell; the object still works on, and
  // closes, the event it opened.
  os2::HEV foreign = 0;
  ASSERT_EQ(os2::DosCreateEventSem(nullptr, &foreign, os2::DC_SEM_SHARED, 0), 0u);
  std::memcpy(cell, &foreign, 4);
  // The count 1 comes from the post above on the object's own event; the foreign one has had none.
  // The object therefore does not read the cell again after construction.
  EXPECT_EQ(first->queryPostCount(), 1);
  first.reset();
  uint32_t count = 0;
  EXPECT_EQ(os2::DosQueryEventSem(foreign, &count), 0u);
  EXPECT_EQ(os2::DosQueryEventSem(made, &count), os2::ERROR_INVALID_HANDLE);
  SharedEventSem second(dir, "event");
  EXPECT_EQ(cellValue(cell), foreign);  // opened, not replaced
  EXPECT_EQ(second.post(), 0);
  EXPECT_EQ(os2::DosQueryEventSem(foreign, &count), 0u);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(os2::DosCloseEventSem(foreign), 0u);
  EXPECT_TRUE(beeps().empty());
}

TEST_F(SharedSem, EventsWorkAcrossProcesses) {
  SharedMemDirectory dir("CrossEvents", 256, 1);
  SharedEventSem go(dir, "go");
  SharedEventSem back(dir, 7u);
  ASSERT_TRUE(go.hasCell() && back.hasCell());
  Child waiter("waiter", "CrossEvents");
  ASSERT_EQ(waiter.report(), "ready");
  // Gives the child time to post early if it did not wait; the count of 0 afterwards shows that it
  // held back.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(back.queryPostCount(), 0);
  EXPECT_EQ(go.post(), 0);
  EXPECT_EQ(waiter.report(), "waited 0");
  EXPECT_EQ(waiter.report(), "posted 0");
  EXPECT_EQ(back.wait(5000), 0);
  EXPECT_EQ(waiter.finish(), 0);
}

TEST_F(SharedSem, AMutexWhoseOwnerDiedPassesOnWith105) {
  SharedMemDirectory dir("DeadOwner", 256, 1);
  SharedMutexSem m(dir, "m");
  ASSERT_TRUE(m.hasCell());
  Child owner("owner", "DeadOwner");
  ASSERT_EQ(owner.report(), "requested 0");
  EXPECT_EQ(m.request(0), static_cast<int32_t>(os2::ERROR_TIMEOUT));
  owner.say("die");
  EXPECT_EQ(owner.finish(), 0);
  // The dead owner's mutex is granted along with the error: the count is 1 and a release is due.
  // The next request answers a plain 0.
  EXPECT_EQ(m.request(5000), static_cast<int32_t>(os2::ERROR_SEM_OWNER_DIED));
  EXPECT_EQ(m.queryCount(), 1);
  EXPECT_EQ(m.release(), 0);
  EXPECT_EQ(m.request(0), 0);
  EXPECT_EQ(m.release(), 0);
}

TEST_F(SharedSem, AReadOnlyDirectoryOpensStoredSemaphoresButStoresNone) {
  Child holder("hold", "ReadOnlySems");
  ASSERT_EQ(holder.report(), "held");
  // Size 0 creates no segment, so the child must have reported "held" first, and it is let go only
  // at the end.
  SharedMemDirectory dir("ReadOnlySems", 0, 0);
  ASSERT_TRUE(dir.isOpen());
  SharedEventSem event(dir, "event");
  EXPECT_TRUE(event.hasCell());
  EXPECT_EQ(event.post(), 0);
  os2::clearBeepLog();
  SharedEventSem absent(dir, "absent");
  EXPECT_FALSE(absent.hasCell());
  SharedMutexSem present(dir, "present");  // 4 zero bytes: nothing to open, no right to store
  EXPECT_FALSE(present.hasCell());
  EXPECT_EQ(cellValue(dir.findByName("present")), 0u);
  EXPECT_EQ(beeps(), (std::vector<uint32_t>{400, 400}));
  EXPECT_EQ(holder.finish(), 0);
}

}  // namespace
