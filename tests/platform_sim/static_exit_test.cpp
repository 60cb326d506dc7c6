// A desktop with static storage ends with its program: it uninstalls itself
// after everything it uses, never from a dispatcher that is already gone.
#include <gtest/gtest.h>

#include "support/process.h"

namespace {

TEST(StaticDesktopTest, UninstallsCleanlyAtExit) {
  // The program overwrites what it frees, so a desktop that reached its
  // freed backend at exit would find garbage there rather than its old state.
  const vrntest::ProcessResult r = vrntest::runProcess({VRN_STATIC_DESKTOP}, "", 10000);
  EXPECT_EQ(r.signal, 0) << r.err;
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "frame\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace
