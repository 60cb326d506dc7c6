// The private desktop the Wayland tests stand on: a headless sway that runs
// its clients as the clients' user (an unprivileged one when the tests run
// as root), several of them at once without meeting.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/spawn.h"
#include "support/sway.h"

namespace vrntest {
namespace {

TEST(SwaySessionTest, ClientsAppearInTheTreeAndWriteWhereTheTestReads) {
  SwaySession a;
  SwaySession b;
  EXPECT_NE(a.socket(), b.socket());
  EXPECT_EQ(a.socket().front(), '/');  // reachable from any XDG_RUNTIME_DIR

  const std::string out = a.tempPath("out");
  a.startClient({"foot", "-T", "fixture-foot", "sh", "-c", "id -u > '" + out + "'; exec cat"});
  const nlohmann::json w = a.waitForWindow("fixture-foot");
  ASSERT_TRUE(w.is_object());
  EXPECT_EQ(w["app_id"], "foot");
  EXPECT_GT(w["rect"]["width"].get<int>(), 0);
  // Not on the other desktop.
  EXPECT_TRUE(b.waitForWindow("fixture-foot", 200).is_null());

  // The client ran as the clients' user, and the test reads what it wrote.
  std::string uid;
  for (int i = 0; i < 250 && uid.empty(); ++i) {
    uid = readFile(out);
    if (uid.empty()) sleepMs(20);
  }
  EXPECT_EQ(uid, std::to_string(a.clientUid()) + "\n");
  struct stat st {};
  ASSERT_EQ(stat(a.socket().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, a.clientUid());
  if (geteuid() == 0) {
    EXPECT_NE(a.clientUid(), 0u);
  }
}

}  // namespace
}  // namespace vrntest
