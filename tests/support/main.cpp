// Test main: gives this process, and every process it starts, a namespace of
// its own for named objects, so that suites run in parallel never share a
// segment or a semaphore.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>

int main(int argc, char** argv) {
  unsetenv("DISPLAY");  // no test reaches the user's desktop; display tests start their own
  if (std::getenv("VRN_NAMESPACE") == nullptr) {
    std::random_device rd;
    std::string ns = "t" + std::to_string(getpid()) + "-" + std::to_string(rd() % 1000000);
    setenv("VRN_NAMESPACE", ns.c_str(), 1);
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
