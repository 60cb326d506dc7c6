// Test main: gives this process, and every process it starts, a namespace of
// its own for named objects, so that suites run in parallel never share a
// segment or a semaphore. A namespace the user set (VRN_NAMESPACE) becomes
// the stem of each test's own; a test program started by a test (a peer)
// keeps the namespace it was given.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>

#include "support/process.h"

int main(int argc, char** argv) {
  unsetenv("DISPLAY");  // no test reaches the user's desktop; display tests start their own
  // A test program started by a test leaves its folders to the test that started it.
  const bool topLevel = std::getenv("VRN_TEST_NAMESPACE") == nullptr;
  if (topLevel) {
    std::random_device rd;
    const char* user = std::getenv("VRN_NAMESPACE");
    std::string ns = (user != nullptr && *user != 0 ? std::string(user) + "-" : std::string()) +
                     "t" + std::to_string(getpid()) + "-" + std::to_string(rd() % 1000000);
    setenv("VRN_NAMESPACE", ns.c_str(), 1);
    setenv("VRN_TEST_NAMESPACE", "1", 1);
  }
  testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  if (topLevel && std::getenv("VRN_TEST_KEEP_TMP") == nullptr) vrntest::removeTempDirs();
  return rc;
}
