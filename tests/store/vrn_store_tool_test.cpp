// vrn-store run as a user runs it, on files in a temporary directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/process.h"

namespace {

const std::string kTool = std::string(VRN_BINARY_DIR) + "/tools/vrn-store/vrn-store";

vrntest::ProcessResult tool(std::vector<std::string> args) {
  args.insert(args.begin(), kTool);
  return vrntest::runProcess(args);
}

TEST(VrnStoreTool, PutGetDumpDelCopy) {
  std::string dir = vrntest::makeTempDir();
  std::string file = dir + "/records.db", copy = dir + "/copy.db";
  ASSERT_EQ(tool({"put", file, "name", "Anna"}).exitCode, 0);
  ASSERT_EQ(tool({"put", file, "empty", ""}).exitCode, 0);
  ASSERT_EQ(tool({"put", file, "name", "Berta"}).exitCode, 0);  // replaces

  auto got = tool({"get", file, "name"});
  EXPECT_EQ(got.exitCode, 0);
  EXPECT_EQ(got.out, "Dbt(\"Berta\", 6)\n");

  auto dumped = tool({"dump", file});
  EXPECT_EQ(dumped.exitCode, 0);
  // Hash order: compare the lines as a set.
  std::string a = "Dbt(\"name\", 5) = Dbt(\"Berta\", 6)\n";
  std::string b = "Dbt(\"empty\", 6) = Dbt(\"\", 1)\n";
  EXPECT_TRUE(dumped.out == a + b || dumped.out == b + a) << dumped.out;

  ASSERT_EQ(tool({"put", copy, "other", "kept"}).exitCode, 0);
  EXPECT_EQ(tool({"copy", file, copy}).exitCode, 0);
  EXPECT_EQ(tool({"get", copy, "name"}).out, "Dbt(\"Berta\", 6)\n");
  EXPECT_EQ(tool({"get", copy, "other"}).out, "Dbt(\"kept\", 5)\n");

  EXPECT_EQ(tool({"del", file, "name"}).exitCode, 0);
  auto gone = tool({"get", file, "name"});
  EXPECT_EQ(gone.exitCode, 1);
  EXPECT_EQ(gone.out, "");
  EXPECT_NE(gone.err.find("name"), std::string::npos);
  EXPECT_EQ(tool({"del", file, "name"}).exitCode, 1);
  EXPECT_EQ(tool({"dump", file}).out, b);
}

TEST(VrnStoreTool, TroubleIsStatusTwoWithTheFileAndTheReason) {
  std::string dir = vrntest::makeTempDir();
  std::string missing = dir + "/missing.db";
  struct Case {
    std::vector<std::string> args;
    std::string named;  // the file the message must name, or "" for usage
    std::string reason;
  };
  std::vector<Case> cases = {
      {{}, "", ""},
      {{"dump"}, "", ""},
      {{"frobnicate", missing}, "", ""},
      {{"get", missing}, "", ""},
      {{"put", missing, "k"}, "", ""},
      {{"dump", missing}, missing, "No such file or directory"},
      {{"get", missing, "k"}, missing, "No such file or directory"},
      {{"del", missing, "k"}, missing, "No such file or directory"},
      {{"copy", missing, dir + "/t.db"}, missing, "No such file or directory"},
      {{"put", dir + "/no/dir.db", "k", "v"}, dir + "/no/dir.db", "No such file or directory"},
  };
  for (const Case& c : cases) {
    auto r = tool(c.args);
    std::string what = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r.exitCode, 2) << what;
    if (c.named.empty()) {
      EXPECT_NE(r.err.find("usage:"), std::string::npos) << what;
    } else {
      EXPECT_NE(r.err.find("vrn-store: " + c.named + ": " + c.reason), std::string::npos)
          << what << ": " << r.err;
    }
  }

  std::string file = dir + "/records.db";
  ASSERT_EQ(tool({"put", file, "k", "v"}).exitCode, 0);
  auto r = tool({"copy", file, dir + "/no/target.db"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find(dir + "/no/target.db: No such file or directory"), std::string::npos)
      << r.err;
  EXPECT_EQ(access(missing.c_str(), F_OK), -1);  // nothing was created by a failed read

  // Not a database, and a file of the older hash format (magic 0x061561,
  // version 3, here in little-endian order): both refused, the old one named.
  std::string junk = vrntest::writeTempFile("junk.db", std::string(300, 'j'));
  r = tool({"dump", junk});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("vrn-store: " + junk + ": Invalid argument"), std::string::npos) << r.err;
  std::string old = vrntest::writeTempFile(
      "old.db", std::string("\x61\x15\x06\x00\x03\x00\x00\x00", 8) + std::string(4088, '\0'));
  r = tool({"get", old, "k"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("vrn-store: " + old + ": a hash file of Berkeley DB 1.85/1.86"),
            std::string::npos)
      << r.err;
}

}  // namespace
