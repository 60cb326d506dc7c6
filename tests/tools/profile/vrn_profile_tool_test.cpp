// vrn-profile run as a user runs it, on files in a temporary directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "platform/util/json_check.h"
#include "support/process.h"

namespace {

// Runs the built vrn-profile binary as a child process and checks its exit code, standard output
// and standard error. Expected results stand in tables whose rows run in order, often against one
// shared profile, so a row may depend on what an earlier one stored or deleted. The codes checked
// are 0 for success, 1 where the profile, application or key named is absent, and 2 for bad
// arguments, a value that does not fit the requested form, or a file that is no profile. Tests of
// the default location set XDG_CONFIG_HOME in a child process, which keeps the runner's own
// environment and profile out of play.
const std::string kTool = std::string(VRN_BINARY_DIR) + "/tools/vrn-profile/vrn-profile";

// The arguments are taken by value, so putting the program path in front leaves the caller's list
// as it was for its failure messages.
vrntest::ProcessResult tool(std::vector<std::string> args) {
  args.insert(args.begin(), kTool);
  return vrntest::runProcess(args);
}

// Reads in binary mode up to the end of the file; one that cannot be opened gives an empty string,
// not an error.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(VrnProfileTool, CommandsFormatsAndExitCodes) {
  const std::string file = vrntest::makeTempDir() + "/p.db";
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--file", file});
    return tool(args);
  };
  struct Step {
    std::vector<std::string> args;
    int exitCode;
    std::string out;
  };
  // Order matters: the sets feed the gets, and each second delete must miss. Text is stored with
  // its zero byte, so "Courier New" takes 11 + 1 = 12 bytes, its hex ends in 00, and reading it as
  // a long is refused. -12 is 0xfffffff4, kept low byte first as f4ffffff. As uni the euro sign
  // U+20AC becomes ac20. The title literal is split before its "e" because \x9f would otherwise
  // take that letter as another hex digit.
  const Step steps[] = {
      {{"list"}, 1, ""},  // no such profile yet
      {{"set", "Editor", "font", "Courier New"}, 0, ""},
      {{"set", "Editor", "size", "-12", "--as", "long"}, 0, ""},
      {{"set", "Editor", "title",
        "Gr\xc3\xbc\xc3\x9f"
        "e \xe2\x82\xac",
        "--as=uni"},
       0,
       ""},
      {{"set", "Bin", "bytes", "00ff10", "--as", "hex"}, 0, ""},
      {{"set", "Bin", "empty", ""}, 0, ""},
      {{"list"}, 0, "Editor\nBin\n"},
      {{"list", "Editor"}, 0, "font\nsize\ntitle\n"},
      {{"get", "Editor", "font"}, 0, "Courier New\n"},
      {{"get", "Editor", "font", "--as", "hex"}, 0, "436f7572696572204e657700\n"},
      {{"get", "Editor", "size", "--as", "long"}, 0, "-12\n"},
      {{"get", "Editor", "size", "--as", "hex"}, 0, "f4ffffff\n"},
      {{"get", "Editor", "title", "--as", "uni"},
       0,
       "Gr\xc3\xbc\xc3\x9f"
       "e \xe2\x82\xac\n"},
      {{"get", "Editor", "title", "--as", "hex"}, 0, "47007200fc00df0065002000ac200000\n"},
      {{"get", "Editor", "font", "--as", "uni"}, 0, "Courier New\n"},  // 8-bit as it is
      {{"get", "Bin", "bytes", "--as", "hex"}, 0, "00ff10\n"},
      {{"get", "Bin", "empty"}, 0, "\n"},
      {{"get", "Editor", "font", "--as", "long"}, 2, ""},  // 12 bytes are no number
      {{"get", "Editor", "colour"}, 1, ""},
      {{"get", "Nobody", "font"}, 1, ""},
      {{"list", "Nobody"}, 1, ""},
      {{"delete", "Editor", "font"}, 0, ""},
      {{"delete", "Editor", "font"}, 1, ""},
      {{"list", "Editor"}, 0, "size\ntitle\n"},
      {{"delete", "Editor"}, 0, ""},
      {{"delete", "Editor"}, 1, ""},
      {{"list"}, 0, "Bin\n"},
  };
  for (const Step& s : steps) {
    auto r = run(s.args);
    std::string what = s.args[0] + (s.args.size() > 1 ? " " + s.args[1] : "") +
                       (s.args.size() > 2 ? " " + s.args[2] : "");
    EXPECT_EQ(r.exitCode, s.exitCode) << what << ": " << r.err;
    EXPECT_EQ(r.out, s.out) << what;
    // Only the rows for something absent have their message checked; a row with code 2 is held to
    // its code and empty output.
    if (s.exitCode == 1) {
      EXPECT_NE(r.err.find("no "), std::string::npos) << what << r.err;
    }
  }
}

TEST(VrnProfileTool, BadUsageIsOneLineAndExitTwo) {
  // Nothing creates this file beforehand. A list or get that reached the missing file would end
  // with 1, so code 2 shows that the arguments are judged first.
  const std::string file = vrntest::makeTempDir() + "/p.db";
  // The value cases sit just outside what each form takes: 12x has a trailing letter, 4294967296
  // is 2^32 and needs more than 32 bits, and abc is three hex digits, which make no whole number
  // of bytes.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"get", "A"},
      {"set", "A", "k"},
      {"delete"},
      {"list", "A", "extra"},
      {"--file"},
      {"--bogus", "list"},
      {"--file", file, "set", "A", "k", "v", "--as", "float"},
      {"--file", file, "set", "A", "k", "12x", "--as", "long"},
      {"--file", file, "set", "A", "k", "4294967296", "--as", "long"},
      {"--file", file, "set", "A", "k", "abc", "--as", "hex"},
      {"--file", file, "list", "--as", "long"},
      {"--file", file, "get", "", "k"},
  };
  for (const auto& args : cases) {
    auto r = tool(args);
    std::string what = args.empty() ? "(none)" : args[0] + " " + (args.size() > 1 ? args[1] : "");
    EXPECT_EQ(r.exitCode, 2) << what;
    EXPECT_EQ(r.out, "") << what;
    EXPECT_NE(r.err.find("vrn-profile: "), std::string::npos) << what;
    // The leading newline in the pattern requires the hint to start a line of its own after the
    // error text.
    EXPECT_NE(r.err.find("\nTry 'vrn-profile --help'.\n"), std::string::npos) << what << r.err;
  }
  auto help = tool({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("usage: vrn-profile"), std::string::npos);
  EXPECT_NE(help.out.find("Exit status"), std::string::npos);
  auto version = tool({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test that
  // leaves the version itself open.
  EXPECT_EQ(version.out.rfind("vrn-profile (vrnuser) ", 0), 0u) << version.out;
}

// Names and values reach the terminal escaped as vrn-store escapes them
// (an ESC in a value must not colour it); --raw gives the stored bytes, and
// --json one object a line with the exact bytes.
TEST(VrnProfileTool, ValuesAreEscapedRawOrJson) {
  const std::string file = vrntest::makeTempDir() + "/p.db";
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--file", file});
    return tool(args);
  };
  // These are ASSERTs because every later step reads the three records. The keys go in as k, n,
  // bin, and the JSON listing below expects that same order, which is not alphabetical.
  ASSERT_EQ(run({"set", "A\nB", "k", "\x1b[31mred"}).exitCode, 0);
  ASSERT_EQ(run({"set", "A\nB", "n", "-7", "--as", "long"}).exitCode, 0);
  ASSERT_EQ(run({"set", "A\nB", "bin", "ff00", "--as", "hex"}).exitCode, 0);
  struct Step {
    std::vector<std::string> args;
    std::string out;
  };
  // Raw output has the stored zero byte and no added newline: ESC, "[31m", "red" and the zero make
  // 1 + 4 + 3 + 1 = 9 bytes. The explicit lengths are needed because a string built from a plain
  // literal would stop at the zero.
  const Step steps[] = {
      {{"get", "A\nB", "k"}, "\\x1b[31mred\n"},
      {{"list"}, "A\\x0aB\n"},
      {{"get", "A\nB", "k", "--raw"}, std::string("\x1b[31mred\0", 9)},
      {{"get", "A\nB", "bin", "--raw"}, std::string("\xff\0", 2)},
  };
  for (const Step& s : steps) {
    const auto r = run(s.args);
    EXPECT_EQ(r.exitCode, 0) << s.args[0] << ": " << r.err;
    EXPECT_EQ(r.out, s.out) << s.args[0];
  }
  EXPECT_EQ(run({"get", "A\nB", "k", "--raw", "--as", "hex"}).exitCode, 2);

  using nlohmann::json;
  struct JsonStep {
    std::vector<std::string> args;
    std::vector<json> lines;
  };
  // The form decides the JSON type: a long is a number, hex is a string of digits, and text comes
  // without the zero byte that --raw shows.
  const JsonStep jsonSteps[] = {
      {{"list", "--json"}, {{{"application", "A\nB"}}}},
      {{"list", "A\nB", "--json"},
       {{{"application", "A\nB"}, {"key", "k"}},
        {{"application", "A\nB"}, {"key", "n"}},
        {{"application", "A\nB"}, {"key", "bin"}}}},
      {{"get", "A\nB", "k", "--json"},
       {{{"application", "A\nB"}, {"key", "k"}, {"value", "\x1b[31mred"}}}},
      {{"get", "A\nB", "n", "--json", "--as", "long"},
       {{{"application", "A\nB"}, {"key", "n"}, {"value", -7}}}},
      {{"get", "A\nB", "bin", "--json", "--as", "hex"},
       {{{"application", "A\nB"}, {"key", "bin"}, {"value", "ff00"}}}},
  };
  for (const JsonStep& s : jsonSteps) {
    const auto r = run(s.args);
    EXPECT_EQ(r.exitCode, 0) << s.args[0] << ": " << r.err;
    std::vector<json> got;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
      EXPECT_NO_THROW(os2::util::checkJsonDocument(line)) << line;
      got.push_back(json::parse(line));
    }
    // Comparing parsed values ignores spacing and member order within an object, but the number
    // and order of lines must match.
    EXPECT_EQ(got, s.lines) << r.out;
  }
}

TEST(VrnProfileTool, AFileThatIsNotAProfileIsNamedAndLeftAsItWas) {
  const std::string ini = vrntest::writeTempFile("os2.ini", "[Editor]\nfont=Courier\n");
  // Taken before the first command, so the comparison after the loop covers set and delete as well
  // as the reads.
  const std::string before = readFile(ini);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"list"},
                                               {"get", "Editor", "font"},
                                               {"set", "Editor", "k", "v"},
                                               {"delete", "Editor"}}) {
    std::vector<std::string> all = {"--file", ini};
    all.insert(all.end(), args.begin(), args.end());
    auto r = tool(all);
    EXPECT_EQ(r.exitCode, 2) << args[0];
    EXPECT_NE(r.err.find("vrn-profile: " + ini + ": not a profile: not an SQLite database"),
              std::string::npos)
        << r.err;
  }
  EXPECT_EQ(readFile(ini), before);
}

// Reading a profile that is not there says so and leaves nothing behind,
// neither the file nor the user profile's directory; so does deleting from it.
TEST(VrnProfileTool, ReadingAMissingProfileCreatesNothing) {
  const std::string dir = vrntest::makeTempDir();
  const std::string missing = dir + "/missing.db";
  const std::vector<std::vector<std::string>> reads = {
      {"list"}, {"list", "App"}, {"get", "App", "key"}, {"delete", "App"}, {"delete", "App", "k"}};
  for (const auto& args : reads) {
    std::vector<std::string> all = {"--file", missing};
    all.insert(all.end(), args.begin(), args.end());
    auto r = tool(all);
    EXPECT_EQ(r.exitCode, 1) << args[0];
    EXPECT_EQ(r.err, "vrn-profile: " + missing + ": no such profile\n") << args[0];
    // Checked after each command, so a failure names the one that created the file.
    EXPECT_EQ(access(missing.c_str(), F_OK), -1) << args[0] << ": the file was made";
  }
  const std::string config = dir + "/config";
  for (const auto& args : reads) {
    // The environment change and the exec happen in the child, so neither touches the test
    // process.
    auto r = vrntest::runInChild([&] {
      setenv("XDG_CONFIG_HOME", config.c_str(), 1);
      std::vector<const char*> argv = {kTool.c_str()};
      for (const std::string& a : args) argv.push_back(a.c_str());
      // execv finds the end of the arguments by this null pointer.
      argv.push_back(nullptr);
      execv(kTool.c_str(), const_cast<char**>(argv.data()));
      // Reached only if execv fails; 99 is none of the tool's expected codes, so the check below
      // fails visibly.
      return 99;
    });
    EXPECT_EQ(r.exitCode, 1) << args[0];
    EXPECT_EQ(r.err, "vrn-profile: " + config + "/vrnuser/profile.db: no such profile\n")
        << args[0];
    // Testing the top directory is enough: without it neither vrnuser nor profile.db can exist
    // beneath it.
    EXPECT_EQ(access(config.c_str(), F_OK), -1) << args[0] << ": the directory was made";
  }
}

TEST(VrnProfileTool, WithoutAFileItUsesTheUserProfile) {
  const std::string config = vrntest::makeTempDir();
  auto r = vrntest::runInChild([&] {
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    // The path appears twice, first as the file to run and then as argv[0]. The cast makes the end
    // marker a real pointer, which a variadic call would not ensure for a plain 0.
    execl(kTool.c_str(), kTool.c_str(), "set", "App", "key", "value", static_cast<char*>(nullptr));
    return 99;
  });
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Reading back through an explicit --file proves where the set wrote, which a second run with
  // the default could not show.
  auto got = tool({"--file", config + "/vrnuser/profile.db", "get", "App", "key"});
  EXPECT_EQ(got.exitCode, 0) << got.err;
  EXPECT_EQ(got.out, "value\n");
}

}  // namespace
