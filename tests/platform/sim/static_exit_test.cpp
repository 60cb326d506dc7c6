// A desktop ends with its program, whatever its storage: it uninstalls itself
// after everything it uses, never from a dispatcher that is already gone.
#include <gtest/gtest.h>

#include "support/process.h"

namespace {

TEST(StaticDesktopTest, UninstallsCleanlyAtExitWhateverItsStorage) {
  // The program overwrites what it frees, so a desktop that reached its
  // freed backend at exit would find garbage there rather than its old
  // state; under the address sanitizer it is reported.
  for (const char* storage :
       {"function-static", "unique-ptr", "static-object", "local", "leaked"}) {
    const vrntest::ProcessResult r = vrntest::runProcess({VRN_STATIC_DESKTOP, storage}, "", 10000);
    EXPECT_EQ(r.signal, 0) << storage << ": " << r.err;
    EXPECT_EQ(r.exitCode, 0) << storage << ": " << r.err;
    EXPECT_EQ(r.out, "frame\n") << storage;
    EXPECT_EQ(r.err, "") << storage;
  }
}

}  // namespace
