// vrn-store run as a user runs it, on files in a temporary directory, with
// Berkeley DB's own utilities (db5.3_dump, db5.3_load, db5.3_verify) where a
// test exchanges files with them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/util/json_check.h"
#include "support/process.h"
#include "tools/store/store_tool.h"

namespace {

using vrntest::exists;
using vrntest::lineCount;
using vrntest::lines;
using vrntest::readBytes;
using vrntest::writeBytes;

const std::string& kTool = vrntest::kStoreTool;

vrntest::ProcessResult tool(std::vector<std::string> args, const std::string& input = "",
                            int timeoutMs = 60000) {
  return vrntest::storeTool(std::move(args), input, timeoutMs);
}

// Berkeley DB's own utilities (Debian: db5.3-util).
bool haveDbUtilities() {
  return vrntest::runProcess({"sh", "-c", "command -v db5.3_load && command -v db5.3_dump"})
             .exitCode == 0;
}

TEST(VrnStoreTool, PutGetDumpDelCopy) {
  std::string dir = vrntest::makeTempDir();
  std::string file = dir + "/records.db", copy = dir + "/copy.db";
  ASSERT_EQ(tool({"put", file, "name", "Anna"}).exitCode, 0);
  ASSERT_EQ(tool({"put", file, "empty", ""}).exitCode, 0);
  ASSERT_EQ(tool({"put", file, "name", "Berta"}).exitCode, 0);  // replaces
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto got = tool({"get", file, "name"});
  EXPECT_EQ(got.exitCode, 0);
  EXPECT_EQ(got.out, "Dbt(\"Berta\\0\", 6)\n");

  auto dumped = tool({"dump", file});
  EXPECT_EQ(dumped.exitCode, 0);
  std::string a = "Dbt(\"name\\0\", 5) = Dbt(\"Berta\\0\", 6)";
  std::string b = "Dbt(\"empty\\0\", 6) = Dbt(\"\\0\", 1)";
  EXPECT_EQ(lines(dumped.out), (std::multiset<std::string>{a, b})) << dumped.out;

  ASSERT_EQ(tool({"put", copy, "other", "kept"}).exitCode, 0);
  EXPECT_EQ(tool({"copy", file, copy}).exitCode, 0);
  EXPECT_EQ(tool({"get", copy, "name"}).out, "Dbt(\"Berta\\0\", 6)\n");
  EXPECT_EQ(tool({"get", copy, "other"}).out, "Dbt(\"kept\\0\", 5)\n");
  EXPECT_EQ(tool({"copy", file, file}).exitCode, 0);  // one file: the locks never meet

  EXPECT_EQ(tool({"del", file, "name"}).exitCode, 0);
  auto gone = tool({"get", file, "name"});
  EXPECT_EQ(gone.exitCode, 1);
  EXPECT_EQ(gone.out, "");
  EXPECT_EQ(gone.err, "vrn-store: " + file + ": no record for key \"name\\0\"\n");
  EXPECT_EQ(tool({"del", file, "name"}).exitCode, 1);
  EXPECT_EQ(tool({"dump", file}).out, b + "\n");
}

TEST(VrnStoreTool, HelpVersionAndUsageErrors) {
  auto help = tool({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.err, "");
  for (const char* part : {"Usage: vrn-store", "dump FILE", "load FILE", "--raw", "--format",
                           "--version", "Exit status"}) {
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  }
  auto version = tool({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out.rfind("vrn-store (vrnuser) ", 0), 0u) << version.out;

  std::string dir = vrntest::makeTempDir();
  std::string file = dir + "/records.db";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  std::vector<Case> cases = {
      {{}, "no command given"},
      {{"frobnicate", file}, "unknown command 'frobnicate'"},
      {{"dump"}, "dump takes FILE"},
      {{"get", file}, "get takes FILE KEY"},
      {{"put", file, "k"}, "put takes FILE KEY VALUE"},
      {{"put", file, "k", "v", "extra"}, "put takes FILE KEY VALUE"},
      {{"--bogus", "dump", file}, "unknown option '--bogus'"},
      {{"dump", "--format=xml", file}, "unknown format 'xml' (text or db)"},
      {{"--format=db", "get", file, "k"}, "--format is for dump"},
      {{"--raw", "dump", file}, "--raw is for get, put and del"},
  };
  for (const Case& c : cases) {
    auto r = tool(c.args);
    EXPECT_EQ(r.exitCode, 2) << c.message;
    EXPECT_EQ(r.out, "") << c.message;
    EXPECT_EQ(r.err, "vrn-store: " + c.message + "\nTry 'vrn-store --help'.\n");
  }
  EXPECT_FALSE(exists(file));

  // "--" ends the options: a key may begin with a dash.
  ASSERT_EQ(tool({"put", "--", file, "--raw", "-v"}).exitCode, 0);
  EXPECT_EQ(tool({"get", file, "--", "--raw"}).out, "Dbt(\"-v\\0\", 3)\n");
}

TEST(VrnStoreTool, FileTroubleIsStatusTwoWithTheFileAndTheReason) {
  std::string dir = vrntest::makeTempDir();
  std::string missing = dir + "/missing.db";
  struct Case {
    std::vector<std::string> args;
    std::string named;
  };
  std::vector<Case> cases = {
      {{"dump", missing}, missing},
      {{"get", missing, "k"}, missing},
      {{"del", missing, "k"}, missing},
      {{"copy", missing, dir + "/t.db"}, missing},
      {{"put", dir + "/no/dir.db", "k", "v"}, dir + "/no/dir.db"},
  };
  for (const Case& c : cases) {
    auto r = tool(c.args);
    EXPECT_EQ(r.exitCode, 2) << c.args[0];
    EXPECT_EQ(r.err, "vrn-store: " + c.named + ": No such file or directory\n") << c.args[0];
  }
  EXPECT_FALSE(exists(missing));  // nothing was created by a failed read
  EXPECT_FALSE(exists(dir + "/t.db"));

  std::string file = dir + "/records.db";
  ASSERT_EQ(tool({"put", file, "k", "v"}).exitCode, 0);
  auto r = tool({"copy", file, dir + "/no/target.db"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "vrn-store: " + dir + "/no/target.db: No such file or directory\n");
}

// Files that are no store files are refused in one line of the tool's own,
// before the database has seen them (it would print its own complaint).
TEST(VrnStoreTool, NotAStoreFileIsRefusedInOneLine) {
  std::string dir = vrntest::makeTempDir();
  struct Case {
    const char* name;
    std::string bytes;
    std::string reason;
  };
  std::string btreeHead(4096, '\0');
  btreeHead.replace(12, 4, std::string("\x62\x31\x05\x00", 4));
  std::string wrongVersion(4096, '\0');
  wrongVersion.replace(12, 8, std::string("\x61\x15\x06\x00\x07\x00\x00\x00", 8));
  std::string zeroPageSize(4096, '\0');
  zeroPageSize.replace(12, 8, std::string("\x61\x15\x06\x00\x09\x00\x00\x00", 8));
  std::vector<Case> cases = {
      {"empty.db", "", "not a store file (empty)"},
      {"short.db", "junk\n", "not a store file (too short)"},
      {"junk.db", std::string(8192, 'j'), "not a store file"},
      {"btree.db", btreeHead,
       "not a store file (a Berkeley DB btree or recno file, not a hash file)"},
      {"version.db", wrongVersion,
       "not a store file (hash version 7; the store reads versions 8 and 9)"},
      {"pagesize.db", zeroPageSize, "a damaged store file (page size 0)"},
      // Magic 0x061561, version 3, here in little-endian order.
      {"old.db", std::string("\x61\x15\x06\x00\x03\x00\x00\x00", 8) + std::string(4088, '\0'),
       "a hash file of Berkeley DB 1.85/1.86, not of this store's format; convert it with: "
       "db_dump185 OLD | db_load -t hash NEW"},
  };
  for (const Case& c : cases) {
    std::string path = dir + "/" + c.name;
    writeBytes(path, c.bytes);
    std::vector<std::vector<std::string>> commands = {
        {"dump", path}, {"get", path, "k"}, {"del", path, "k"}, {"copy", path, dir + "/t.db"}};
    // An empty file is one a writer may just have made: put starts a database in it.
    if (!c.bytes.empty()) commands.push_back({"put", path, "k", "v"});
    for (const auto& args : commands) {
      auto r = tool(args);
      EXPECT_EQ(r.exitCode, 2) << c.name << " " << args[0];
      EXPECT_EQ(r.err, "vrn-store: " + path + ": " + c.reason + "\n") << c.name << " " << args[0];
      EXPECT_TRUE(readBytes(path) == c.bytes) << c.name << " " << args[0];
    }
  }
  EXPECT_FALSE(exists(dir + "/t.db"));
  ASSERT_EQ(tool({"put", dir + "/empty.db", "k", "v"}).exitCode, 0);
  EXPECT_EQ(tool({"get", dir + "/empty.db", "k"}).out, "Dbt(\"v\\0\", 2)\n");
}

TEST(VrnStoreTool, OnlyRegularFilesAndNeverAWaitForAWriter) {
  std::string dir = vrntest::makeTempDir();
  std::string fifo = dir + "/fifo.db", directory = dir + "/dir.db";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
  for (const auto& [path, kind] : {std::pair{fifo, "a FIFO"}, {directory, "a directory"}}) {
    for (std::vector<std::string> args : {std::vector<std::string>{"dump", path},
                                          {"get", path, "k"},
                                          {"put", path, "k", "v"},
                                          {"del", path, "k"},
                                          {"load", path},
                                          {"copy", path, dir + "/t.db"}}) {
      auto r =
          tool(args, args[0] == "load" ? "VERSION=3\nformat=bytevalue\nHEADER=END\nDATA=END\n" : "",
               5000);
      EXPECT_EQ(r.exitCode, 2) << kind << " " << args[0];
      EXPECT_EQ(r.err, "vrn-store: " + path + ": not a regular file (" + kind + ")\n")
          << kind << " " << args[0];
    }
  }
  // As the target of a copy as well.
  std::string file = dir + "/records.db";
  ASSERT_EQ(tool({"put", file, "k", "v"}).exitCode, 0);
  auto r = tool({"copy", file, fifo}, "", 5000);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "vrn-store: " + fifo + ": not a regular file (a FIFO)\n");
}

// Keys and values are shown byte for byte: all of them, escaped, with their
// true size; --raw takes them as given, without the zero byte text gets.
TEST(VrnStoreTool, RecordsAreShownByteForByte) {
  std::string dir = vrntest::makeTempDir();
  std::string file = dir + "/records.db";
  ASSERT_EQ(tool({"--raw", "put", file, "raw", "no zero"}).exitCode, 0);
  ASSERT_EQ(tool({"put", file, "q\"b\\s", "tab\there\x7f\xc3\xa4"}).exitCode, 0);
  EXPECT_EQ(tool({"get", "--raw", file, "raw"}).out, "Dbt(\"no zero\", 7)\n");
  EXPECT_EQ(tool({"get", file, "raw"}).exitCode, 1);  // "raw" with its zero is another key
  EXPECT_EQ(tool({"get", file, "q\"b\\s"}).out, "Dbt(\"tab\\x09here\\x7f\\xc3\\xa4\\0\", 12)\n");

  // Bytes no command line can carry come from a portable dump.
  std::string input =
      "VERSION=3\nformat=bytevalue\ntype=hash\nHEADER=END\n"
      " 00610a\n 0d00ff20\n"  // key "\0a\n", value "\r\0\xff "
      " \n 41\n"              // an empty key, value "A"
      "DATA=END\n";
  ASSERT_EQ(tool({"load", file}, input).exitCode, 0);
  auto dumped = tool({"dump", file});
  EXPECT_EQ(dumped.exitCode, 0);
  EXPECT_EQ(lines(dumped.out),
            (std::multiset<std::string>{
                "Dbt(\"raw\", 3) = Dbt(\"no zero\", 7)",
                "Dbt(\"q\\\"b\\\\s\\0\", 6) = Dbt(\"tab\\x09here\\x7f\\xc3\\xa4\\0\", 12)",
                "Dbt(\"\\0a\\x0a\", 3) = Dbt(\"\\x0d\\0\\xff \", 4)",
                "Dbt(\"\", 0) = Dbt(\"A\", 1)",
            }))
      << dumped.out;
  auto missing = tool({"--raw", "del", file, "zz\x01"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err, "vrn-store: " + file + ": no record for key \"zz\\x01\"\n");
}

TEST(VrnStoreTool, PortableDumpRoundTripsAndBadDumpsChangeNothing) {
  std::string dir = vrntest::makeTempDir();
  std::string file = dir + "/records.db", again = dir + "/again.db";
  std::string input =
      "VERSION=3\nformat=print\ntype=btree\nh_nelem=3\ndb_pagesize=1024\nHEADER=END\n"
      " k\\00\n v\\5cx\\\\\n"  // "k\0" -> "v\x\"
      " \\ff\\00\\01\n \n"     // "\xff\0\x01" -> ""
      "DATA=END\n";
  ASSERT_EQ(tool({"load", file}, input).exitCode, 0);
  auto portable = tool({"dump", "--format=db", file});
  ASSERT_EQ(portable.exitCode, 0);
  // The new file took the dump's page size.
  EXPECT_NE(portable.out.find("VERSION=3\nformat=bytevalue\ntype=hash\ndb_pagesize=1024\n"
                              "HEADER=END\n"),
            std::string::npos)
      << portable.out;
  EXPECT_EQ(lines(portable.out).count(" 6b00"), 1u);
  EXPECT_EQ(lines(portable.out).count(" 765c785c"), 1u);
  EXPECT_EQ(lines(portable.out).count(" ff0001"), 1u);
  EXPECT_EQ(portable.out.substr(portable.out.size() - 9), "DATA=END\n");
  ASSERT_EQ(tool({"load", again}, portable.out).exitCode, 0);
  EXPECT_EQ(tool({"dump", again}).out, tool({"dump", file}).out);

  struct Bad {
    std::string text, error;
  };
  std::vector<Bad> bads = {
      {"", "line 1: the dump ends inside its header"},
      {"format=bytevalue\n", "line 1: the dump must begin with VERSION"},
      {"VERSION=4\n", "line 1: VERSION 4 is not 2 or 3"},
      {"VERSION=3\nHEADER=END\n", "line 2: no format in the header"},
      {"VERSION=3\nformat=bytevalue\ntype=recno\nHEADER=END\n",
       "line 3: type recno has no keys of its own; the store needs hash or btree"},
      {"VERSION=3\nformat=bytevalue\nHEADER=END\n 6b\n", "line 5: the dump ends without DATA=END"},
      {"VERSION=3\nformat=bytevalue\nHEADER=END\n 6b\nDATA=END\n", "line 5: a key without a value"},
      {"VERSION=3\nformat=bytevalue\nHEADER=END\n 6\n 00\nDATA=END\n",
       "line 4: not pairs of hex digits"},
      {"VERSION=3\nformat=print\nHEADER=END\n a\\4\n b\nDATA=END\n", "line 4: a bad \\ escape"},
      {"VERSION=3\nformat=bytevalue\nHEADER=END\n6b\n", "line 4: not a data line"},
      {"VERSION=3\nformat=bytevalue\nHEADER=END\nDATA=END\nVERSION=3\n",
       "line 5: more than one database in the dump"},
  };
  std::string before = readBytes(file);
  std::string fresh = dir + "/fresh.db";
  for (const Bad& bad : bads) {
    auto r = tool({"load", file}, bad.text);
    EXPECT_EQ(r.exitCode, 2) << bad.error;
    EXPECT_EQ(r.err, "vrn-store: standard input: " + bad.error + "\n");
    EXPECT_EQ(tool({"load", fresh}, bad.text).exitCode, 2);
  }
  EXPECT_EQ(readBytes(file), before);
  EXPECT_FALSE(exists(fresh));
}

// A dump is read one record at a time, each key and value at most 16 MiB and
// each header line at most 64 KiB: input without an end (a device, or zeros
// through a pipe) is refused after one line's limit, and changes nothing.
TEST(VrnStoreTool, DumpInputIsBounded) {
  const std::string dir = vrntest::makeTempDir();
  const std::string file = dir + "/records.db", fresh = dir + "/fresh.db";
  ASSERT_EQ(tool({"put", file, "k", "v"}).exitCode, 0);
  const std::string before = readBytes(file);
  const std::string head = "VERSION=3\nformat=bytevalue\nHEADER=END\n";
  const std::string printHead = "VERSION=3\nformat=print\nHEADER=END\n";
  const size_t most = 16u << 20;
  struct Case {
    const char* what;
    std::string input, error;
  };
  const Case cases[] = {
      {"a key one byte too long", head + " " + std::string(2 * most + 2, 'a') + "\n 00\nDATA=END\n",
       "line 4: a key or value of more than 16 MiB"},
      {"a value one byte too long, printable",
       printHead + " k\n " + std::string(most + 1, 'v') + "\nDATA=END\n",
       "line 5: a key or value of more than 16 MiB"},
      {"a header line without an end", std::string(most, '\0'),
       "line 1: a header line longer than 64 KiB"},
  };
  for (const Case& c : cases) {
    for (const std::string& target : {file, fresh}) {
      auto r = tool({"load", target}, c.input, 20000);
      EXPECT_EQ(r.exitCode, 2) << c.what;
      EXPECT_EQ(r.err, "vrn-store: standard input: " + c.error + "\n") << c.what;
    }
  }
  // Endless input: /dev/zero itself is refused before a byte is read, and
  // zeros through a pipe after the header line's limit.
  for (const char* script : {"exec \"$0\" load \"$1\" < /dev/zero",
                             "head -c 4000000000 /dev/zero | \"$0\" load \"$1\""}) {
    auto r = vrntest::runProcess({"sh", "-c", script, kTool, file}, "", 20000);
    EXPECT_EQ(r.exitCode, 2) << script;
    EXPECT_NE(r.err.find("vrn-store: standard input: "), std::string::npos) << script << r.err;
  }
  EXPECT_TRUE(readBytes(file) == before);
  EXPECT_FALSE(exists(fresh));
  // At the limit a record loads.
  auto r = tool({"load", fresh}, head + " 6b\n " + std::string(2 * most, 'a') + "\nDATA=END\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(tool({"dump", fresh}).out.find(", " + std::to_string(most) + ")\n"), std::string::npos);
}

TEST(VrnStoreTool, ExchangesFilesWithBerkeleyDbsUtilities) {
  if (!haveDbUtilities()) GTEST_SKIP() << "db5.3_load and db5.3_dump (db5.3-util) are missing";
  std::string dir = vrntest::makeTempDir();
  std::string ours = dir + "/ours.db", theirs = dir + "/theirs.db", back = dir + "/back.db";
  ASSERT_EQ(tool({"put", ours, "name", "Anna"}).exitCode, 0);
  ASSERT_EQ(tool({"--raw", "put", ours, "raw", "a\\b"}).exitCode, 0);
  auto portable = tool({"dump", "--format=db", ours});
  ASSERT_EQ(portable.exitCode, 0);
  auto loaded = vrntest::runProcess({"db5.3_load", theirs}, portable.out);
  ASSERT_EQ(loaded.exitCode, 0) << loaded.err;
  // What the utility made is a store file, and what it dumps loads back.
  EXPECT_EQ(lines(tool({"dump", theirs}).out), lines(tool({"dump", ours}).out));
  auto printable = vrntest::runProcess({"db5.3_dump", "-p", theirs});
  ASSERT_EQ(printable.exitCode, 0) << printable.err;
  ASSERT_EQ(tool({"load", back}, printable.out).exitCode, 0);
  EXPECT_EQ(lines(tool({"dump", back}).out),
            (std::multiset<std::string>{"Dbt(\"name\\0\", 5) = Dbt(\"Anna\\0\", 5)",
                                        "Dbt(\"raw\", 3) = Dbt(\"a\\\\b\", 3)"}));
  auto verified = vrntest::runProcess({"db5.3_verify", back});
  EXPECT_EQ(verified.exitCode, 0) << verified.err;
}

// One flipped bit used to make a read grow its file to hundreds of
// gigabytes, destroy its only record, crash or loop. A damaged file is
// refused in one line; a read never changes its file.
TEST(VrnStoreTool, DamagedFilesAreRefusedAndNeverChangedByAReading) {
  std::string dir = vrntest::makeTempDir();
  std::string sound = dir + "/sound.db", damaged = dir + "/damaged.db";
  ASSERT_EQ(tool({"put", sound, "name", "Anna"}).exitCode, 0);
  const std::string original = readBytes(sound);
  ASSERT_EQ(original.size(), 3u * 4096);  // meta page, bucket page, record page
  struct Flip {
    size_t at;
    int bit;
  };
  // Each was seen to do harm: growing the file (75, 99, 102, 8211), a crash
  // (8217; 8215 in a put, on a page the verifier passes), a page size that
  // divides by zero (21).
  const Flip harmful[] = {{75, 3}, {99, 3}, {102, 6}, {8211, 3}, {8217, 1}, {8215, 7}, {21, 4}};
  auto flipped = [&](Flip f) {
    std::string bytes = original;
    bytes[f.at] = static_cast<char>(bytes[f.at] ^ (1 << f.bit));
    return bytes;
  };
  auto check = [&](Flip f, const std::vector<std::string>& args, bool mustRefuse) {
    std::string bytes = flipped(f);
    writeBytes(damaged, bytes);
    std::string where = std::to_string(f.at) + ":" + std::to_string(f.bit) + " " + args[0];
    auto r = tool(args, "", 10000);
    EXPECT_EQ(r.signal, 0) << where;
    if (mustRefuse) {
      EXPECT_EQ(r.exitCode, 2) << where << ": " << r.out;
    }
    EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 1 || r.exitCode == 2) << where;
    if (r.exitCode == 2) {
      EXPECT_EQ(r.err.rfind("vrn-store: " + damaged + ": ", 0), 0u) << where << ": " << r.err;
      EXPECT_EQ(lineCount(r.err), 1u) << where << ": " << r.err;
    }
    struct stat st;
    ASSERT_EQ(stat(damaged.c_str(), &st), 0);
    ASSERT_EQ(static_cast<size_t>(st.st_size), bytes.size()) << where;
    EXPECT_TRUE(readBytes(damaged) == bytes) << where << ": the file was changed";
  };
  std::string target = dir + "/target.db";
  for (Flip f : harmful) {
    check(f, {"dump", damaged}, true);
    check(f, {"get", damaged, "name"}, true);
    check(f, {"copy", damaged, target}, true);
    EXPECT_FALSE(exists(target));
  }
  // Every page's head, and the record at the end of the last page.
  for (size_t page = 0; page < 3; ++page) {
    for (size_t at = page * 4096; at < page * 4096 + 128; ++at) {
      check({at, static_cast<int>(at % 8)}, {"dump", damaged}, false);
    }
  }
  for (size_t at = original.size() - 16; at < original.size(); ++at) {
    check({at, static_cast<int>(at % 8)}, {"dump", damaged}, false);
  }
  // A write refuses a damaged file as well, and leaves it as it is.
  for (Flip f : harmful) {
    writeBytes(damaged, flipped(f));
    auto r = tool({"put", damaged, "k", "v"}, "", 10000);
    EXPECT_EQ(r.exitCode, 2) << f.at << ": " << r.err;
    EXPECT_TRUE(readBytes(damaged) == flipped(f)) << f.at;
  }
}

// Each command locks its file, so many processes putting into one file at
// once keep every record, and a reader meanwhile always sees a sound file.
TEST(VrnStoreTool, ConcurrentCommandsKeepEveryRecord) {
  std::string dir = vrntest::makeTempDir();
  std::string file = dir + "/shared.db";
  constexpr int kWriters = 20, kPuts = 50;
  std::vector<vrntest::ProcessResult> results(kWriters + 1);
  std::vector<std::thread> threads;
  const std::string loop =
      "i=0; while [ $i -lt $3 ]; do i=$((i+1)); \"$0\" put \"$1\" \"k$2.$i\" \"v$i\" || exit 1; "
      "done";
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      results[w] = vrntest::runProcess(
          {"sh", "-c", loop, kTool, file, std::to_string(w), std::to_string(kPuts)}, "", 240000);
    });
  }
  threads.emplace_back([&] {
    // Reads in between: each sees a sound file (or none yet).
    results[kWriters] = vrntest::runProcess(
        {"sh", "-c",
         "for i in 1 2 3 4 5 6 7 8 9 10; do \"$0\" dump \"$1\" > /dev/null 2>\"$1.err\" || "
         "grep -q 'No such file' \"$1.err\" || { cat \"$1.err\" >&2; exit 1; }; done",
         kTool, file},
        "", 240000);
  });
  for (auto& t : threads) t.join();
  for (int w = 0; w <= kWriters; ++w) {
    EXPECT_EQ(results[w].exitCode, 0) << "process " << w << ": " << results[w].err;
  }
  auto dumped = tool({"dump", file});
  ASSERT_EQ(dumped.exitCode, 0) << dumped.err;
  EXPECT_EQ(lineCount(dumped.out), size_t{kWriters * kPuts});
  std::multiset<std::string> all = lines(dumped.out);
  for (int w = 0; w < kWriters; ++w) {
    std::string line = "Dbt(\"k" + std::to_string(w) + ".7\\0\", " +
                       std::to_string(std::to_string(w).size() + 4) + ") = Dbt(\"v7\\0\", 3)";
    EXPECT_EQ(all.count(line), 1u) << line;
  }
}

}  // namespace

namespace {

// dump --json: one object a record, the exact bytes of key and value (hex
// where they are not UTF-8), each line a JSON document of its own.
TEST(VrnStoreTool, DumpAsJsonGivesEveryByte) {
  const std::string file = vrntest::makeTempDir() + "/records.db";
  ASSERT_EQ(tool({"put", file, "name", "Anna"}).exitCode, 0);
  ASSERT_EQ(tool({"put", "--raw", file, "bin", std::string("\xff\x01", 2)}).exitCode, 0);
  const auto r = tool({"dump", file, "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  using nlohmann::json;
  std::multiset<std::string> got;
  for (const std::string& line : lines(r.out)) {
    EXPECT_NO_THROW(os2::util::checkJsonDocument(line)) << line;
    got.insert(json::parse(line).dump());
  }
  const json a = {{"key", std::string("name\0", 5)}, {"value", std::string("Anna\0", 5)}};
  const json b = {{"key", "bin"}, {"value_hex", "ff01"}};
  EXPECT_EQ(got, (std::multiset<std::string>{a.dump(), b.dump()})) << r.out;
  const auto both = tool({"dump", file, "--json", "--format=db"});
  EXPECT_EQ(both.exitCode, 2);
  EXPECT_NE(both.err.find("--json and --format=db"), std::string::npos) << both.err;
}

// A get of a text key in a file whose keys have no zero byte at the end (as
// db_load or another program writes them) tells to try --raw; a file with
// text keys does not.
TEST(VrnStoreTool, AMissTellsToTryRawWhereTheKeysHaveNoZeroByte) {
  const std::string dir = vrntest::makeTempDir();
  const std::string rawFile = dir + "/raw.db", textFile = dir + "/text.db";
  ASSERT_EQ(tool({"load", rawFile, "-"},
                 "VERSION=3\nformat=bytevalue\ntype=hash\nHEADER=END\n 6b\n 76\nDATA=END\n")
                .exitCode,
            0);
  ASSERT_EQ(tool({"put", textFile, "other", "v"}).exitCode, 0);
  struct Case {
    std::string file;
    std::vector<std::string> extra;
    int exitCode;
    bool hint;
  };
  const Case cases[] = {
      {rawFile, {}, 1, true},
      {rawFile, {"--raw"}, 0, false},
      {textFile, {}, 1, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"get", c.file, "k"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const auto r = tool(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.file << r.err;
    EXPECT_EQ(r.err.find("try --raw") != std::string::npos, c.hint) << c.file << r.err;
  }
}

}  // namespace
