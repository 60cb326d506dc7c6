// The byte locks that process entries, pipe lock files, view slots and the
// namespace lock's setting-up rely on: a lock belongs to the open
// description it was set through (so another description of this very
// process sees it, and its own never does), goes when that description
// closes, and a failed look says so instead of passing for "free".
#include "platform/base/byte_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/process.h"

namespace {

using os2::detail::ByteLockState;
using os2::detail::byteLockState;
using os2::detail::setByteLock;

class ByteLockTest : public testing::Test {
 protected:
  void SetUp() override {
    path_ = vrntest::makeTempDir() + "/locks";
    a_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    b_ = open(path_.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(a_, 0);
    ASSERT_GE(b_, 0);
  }
  void TearDown() override {
    if (a_ >= 0) close(a_);
    if (b_ >= 0) close(b_);
    unlink(path_.c_str());
  }
  std::string path_;
  int a_ = -1, b_ = -1;  // two descriptions of one file, in this one process
};

// Another description of the same process sees the lock and cannot take it;
// the one that holds it sees none (a description never conflicts with
// itself); letting go, or closing the description, frees the byte. A
// duplicated descriptor shares its description, and so the lock.
TEST_F(ByteLockTest, ALockIsItsDescriptionsAndGoesWithIt) {
  ASSERT_EQ(setByteLock(a_, 3, F_WRLCK), 0);
  EXPECT_EQ(byteLockState(b_, 3), ByteLockState::kHeld);
  EXPECT_EQ(byteLockState(a_, 3), ByteLockState::kFree);
  errno = 0;
  EXPECT_EQ(setByteLock(b_, 3, F_WRLCK), -1);
  EXPECT_TRUE(errno == EAGAIN || errno == EACCES) << errno;
  EXPECT_EQ(setByteLock(b_, 3, F_RDLCK), -1);

  ASSERT_EQ(setByteLock(a_, 3, F_UNLCK), 0);
  EXPECT_EQ(byteLockState(b_, 3), ByteLockState::kFree);

  ASSERT_EQ(setByteLock(a_, 3, F_WRLCK), 0);
  int dup = fcntl(a_, F_DUPFD_CLOEXEC, 0);
  ASSERT_GE(dup, 0);
  close(a_);
  a_ = -1;
  EXPECT_EQ(byteLockState(b_, 3), ByteLockState::kHeld);  // the dup keeps the description
  close(dup);
  EXPECT_EQ(byteLockState(b_, 3), ByteLockState::kFree);
  EXPECT_EQ(setByteLock(b_, 3, F_WRLCK), 0);
}

// Each byte is a lock of its own, also far beyond the file's end (where the
// view slots' locks lie); read locks share a byte, and a look for a write
// lock sees them.
TEST_F(ByteLockTest, BytesAreLocksOfTheirOwn) {
  const off_t far = off_t{1} << 40;
  for (off_t byte : {off_t{0}, off_t{1}, far, far + 127}) {
    SCOPED_TRACE(byte);
    ASSERT_EQ(setByteLock(a_, byte, F_WRLCK), 0);
    EXPECT_EQ(byteLockState(b_, byte), ByteLockState::kHeld);
    EXPECT_EQ(byteLockState(b_, byte + 2), ByteLockState::kFree);
    EXPECT_EQ(setByteLock(b_, byte + 2, F_WRLCK), 0);
  }
  EXPECT_EQ(setByteLock(a_, 5, F_RDLCK), 0);
  EXPECT_EQ(setByteLock(b_, 5, F_RDLCK), 0);
  EXPECT_EQ(byteLockState(b_, 5), ByteLockState::kHeld);
}

// A look that cannot be made is not "free": each caller decides what an
// unsure look means.
TEST_F(ByteLockTest, AFailedLookIsUnknown) {
  EXPECT_EQ(byteLockState(-1, 0), ByteLockState::kUnknown);
  errno = 0;
  EXPECT_EQ(setByteLock(-1, 0, F_WRLCK), -1);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
