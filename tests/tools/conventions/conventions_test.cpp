// The conventions every tool keeps, in one table over the six: -h/--help,
// -V/--version, the wording and status of a usage error, options after the
// operands, "-" for standard input where a tool reads a file, and the bash
// completion of each.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <iterator>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/spawn.h"

namespace {

using vrntest::ProcessResult;

const std::string kTools[] = {"vrn-dryrun", "vrn-inspect", "vrn-monitor",
                              "vrn-pipe",   "vrn-profile", "vrn-store"};
// For each tool, words that may stand before an option (an unknown one
// after them is still named alone).
const std::vector<std::string> kLeadingWords[] = {{"d.json"},    {"Editor"}, {"--count", "1"},
                                                  {"send", "p"}, {"list"},   {"get", "f", "k"}};
static_assert(std::size(kTools) == std::size(kLeadingWords));

std::string toolPath(const std::string& name) {
  return std::string(VRN_BINARY_DIR) + "/tools/" + name + "/" + name;
}

ProcessResult run(const std::string& name, std::vector<std::string> args,
                  const std::string& input = "") {
  args.insert(args.begin(), toolPath(name));
  return vrntest::runProcess(args, input, 20000);
}

TEST(ToolConventions, HelpVersionAndUsageErrorsAreAlike) {
  for (size_t t = 0; t < std::size(kTools); ++t) {
    const std::string& name = kTools[t];
    SCOPED_TRACE(name);
    for (const char* help : {"-h", "--help"}) {
      const ProcessResult r = run(name, {help});
      EXPECT_EQ(r.exitCode, 0) << help;
      EXPECT_EQ(r.err, "") << help;
      EXPECT_NE(r.out.find(name), std::string::npos) << help;
      EXPECT_NE(r.out.find("Exit status"), std::string::npos) << help;
    }
    for (const char* version : {"-V", "--version"}) {
      const ProcessResult r = run(name, {version});
      EXPECT_EQ(r.exitCode, 0) << version;
      EXPECT_EQ(r.out, name + " (vrnuser) " VRN_PROJECT_VERSION "\n") << version;
      EXPECT_EQ(r.err, "") << version;
    }
    // First on the line and after other words alike.
    std::vector<std::string> late = kLeadingWords[t];
    late.push_back("--x");
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--x"}, late}) {
      const ProcessResult r = run(name, args);
      EXPECT_EQ(r.exitCode, 2) << args.size();
      EXPECT_EQ(r.out, "") << args.size();
      EXPECT_EQ(r.err, name + ": unknown option '--x'\nTry '" + name + " --help'.\n")
          << args.size();
    }
  }
}

// Each tool with an option that stands after its operands and changes what
// it does, and, where it reads a file, "-" for standard input.
TEST(ToolConventions, OptionsAfterOperandsAndStandardInput) {
  const std::string dir = vrntest::makeTempDir();
  const std::string desktop =
      R"({ "windows": [ { "name": "w", "text": "Editor", "id": 1, "rect": [0, 0, 100, 100],
                          "children": [ { "name": "e", "id": 101, "rect": [0, 0, 50, 20] } ] } ] })";
  const std::string desktopFile = vrntest::writeTempFile("d.json", desktop);
  const std::string script = vrntest::writeTempFile(
      "s.rexx",
      "call RxFuncAdd 'VORNA_LOAD_FUNCS', value('VRN_LIBRARY',, 'ENVIRONMENT'), "
      "'VORNA_LOAD_FUNCS'\n"
      "call VORNA_LOAD_FUNCS\n"
      "say VORNA_SELECT_WINDOW('Editor', 0)\n");
  struct Case {
    std::string tool;
    std::vector<std::string> args;
    std::string input;
    int exitCode;
    std::string outHas;  // what standard output holds (an empty string is found in any)
    std::string errHas;
  };
  const std::string profile = dir + "/p.db", store = dir + "/s.db";
  const std::string dump =
      "VERSION=3\nformat=bytevalue\ntype=hash\nHEADER=END\n 6b\n 76\nDATA=END\n";
  const Case cases[] = {
      // --trace between the description and the script.
      {"vrn-dryrun", {desktopFile, "--trace", script}, "", 0, "call VORNA_SELECT_WINDOW", ""},
      {"vrn-dryrun", {"-", script}, desktop, 0, "\n0\n", ""},
      {"vrn-dryrun",
       {desktopFile, "-"},
       "say 'from standard input'\n",
       0,
       "from standard input\n",
       ""},
      {"vrn-dryrun", {"-", "-"}, "", 2, "", "only one of"},
      {"vrn-inspect", {"Editor", "--desktop", "-"}, desktop, 0, "window \"Editor\" selected", ""},
      {"vrn-inspect", {"Editor", "--json", "--desktop", desktopFile}, "", 0, "\"pattern\"", ""},
      {"vrn-monitor", {"--count", "0", "--json"}, "", 0, "", "listening"},
      {"vrn-pipe", {"serve", "p", "--count", "0"}, "", 2, "", "--count wants a positive number"},
      {"vrn-profile", {"set", "A", "k", "7", "--file", profile, "--as", "long"}, "", 0, "", ""},
      {"vrn-profile", {"get", "A", "k", "--as", "hex", "--file", profile}, "", 0, "07000000\n", ""},
      {"vrn-store", {"put", store, "k", "v", "--raw"}, "", 0, "", ""},
      {"vrn-store", {"get", store, "k", "--raw"}, "", 0, "Dbt(\"v\", 1)\n", ""},
      {"vrn-store", {"load", store, "-"}, dump, 0, "", ""},
      {"vrn-store", {"dump", store, "--format", "db"}, "", 0, " 6b\n 76\n", ""},
  };
  for (const Case& c : cases) {
    const ProcessResult r = run(c.tool, c.args, c.input);
    const std::string what = c.tool + " " + c.args[0] + " " + c.args[1];
    EXPECT_EQ(r.exitCode, c.exitCode) << what << ": " << r.err;
    EXPECT_NE(r.out.find(c.outHas), std::string::npos) << what << ": " << r.out;
    EXPECT_NE(r.err.find(c.errHas), std::string::npos) << what << ": " << r.err;
  }
}

// vrn-pipe send NAME - sends standard input, to a server that was given its
// --count after the pipe's name.
TEST(ToolConventions, PipeSendsStandardInput) {
  const std::string log = vrntest::makeTempDir() + "/serve.log";
  const pid_t server =
      vrntest::spawn({{toolPath("vrn-pipe"), "serve", "conv", "--count", "1"}, {}, log});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (vrntest::readFile(log).find("serving") == std::string::npos && vrntest::msLeft(deadline)) {
    vrntest::sleepMs(10);
  }
  const ProcessResult sent = run("vrn-pipe", {"send", "conv", "-"}, "through standard input");
  EXPECT_EQ(sent.exitCode, 0) << sent.err;
  EXPECT_EQ(sent.err, "");
  int status = -1;
  while (!vrntest::reaped(server, &status) && vrntest::msLeft(deadline)) vrntest::sleepMs(10);
  EXPECT_EQ(status, 0) << vrntest::logTail(log);
  EXPECT_NE(vrntest::readFile(log).find("through standard input"), std::string::npos)
      << vrntest::logTail(log);
  vrntest::terminate({server});
}

// The completion script, loaded in a plain bash, completes each tool's
// commands, options and option values (also after "--name="), and files
// where a tool takes a file.
TEST(ToolConventions, BashCompletesEveryTool) {
  const std::string script = std::string(VRN_SOURCE_DIR) + "/tools/completion/vrn-tools.bash";
  const std::string dir = vrntest::makeTempDir();
  ASSERT_EQ(vrntest::runProcess({"touch", dir + "/records.db"}).exitCode, 0);
  struct Case {
    std::vector<std::string> words;  // the line, the word being completed last
    std::string reply;               // COMPREPLY, sorted, one a line
  };
  const Case cases[] = {
      {{"vrn-store", ""}, "copy\ndel\ndump\nget\nload\nput\n"},
      {{"vrn-store", "--fo"}, "--format\n"},
      {{"vrn-store", "--format", ""}, "db\ntext\n"},
      {{"vrn-store", "--format", "=", "d"}, "db\n"},
      {{"vrn-store", "--raw", "get", dir + "/rec"}, dir + "/records.db\n"},
      {{"vrn-profile", "list", "--as", ""}, "hex\nlong\nstring\nuni\n"},
      {{"vrn-profile", "--file", dir + "/r"}, dir + "/records.db\n"},
      {{"vrn-profile", "--file", "x", "g"}, "get\n"},
      {{"vrn-pipe", "se"}, "send\nserve\n"},
      {{"vrn-pipe", "serve", "--c"}, "--count\n"},
      {{"vrn-monitor", "--"}, "--count\n--help\n--json\n--ring\n--user\n--version\n"},
      {{"vrn-inspect", "--desktop", dir + "/r"}, dir + "/records.db\n"},
      {{"vrn-inspect", "--j"}, "--json\n"},
      {{"vrn-dryrun", "--t"}, "--trace\n"},
      {{"vrn-dryrun", dir + "/re"}, dir + "/records.db\n"},
  };
  for (const Case& c : cases) {
    std::string words;
    for (const std::string& w : c.words) words += " '" + w + "'";
    const std::string program = "source '" + script + "' || exit 9\n" + "complete -p " +
                                c.words[0] + " >/dev/null || exit 8\n" + "COMP_WORDS=(" + words +
                                ")\n" + "COMP_CWORD=" + std::to_string(c.words.size() - 1) + "\n" +
                                "COMP_LINE=\"${COMP_WORDS[*]}\"\n" + "fn=$(complete -p " +
                                c.words[0] + " | sed 's/.*-F \\([^ ]*\\).*/\\1/')\n" + "\"$fn\" " +
                                c.words[0] + "\n" + "printf '%s\\n' \"${COMPREPLY[@]}\" | sort\n";
    const ProcessResult r = vrntest::runProcess({"bash", "--norc", "--noprofile", "-c", program});
    EXPECT_EQ(r.exitCode, 0) << c.words[0] << ": " << r.err;
    EXPECT_EQ(r.err, "") << c.words[0];
    EXPECT_EQ(r.out, c.reply) << words;
  }
}

}  // namespace
