// vrn-monitor as the engine: what it prints for records of every shape, how it
// stops, and the C example built against the public header talking to it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "notify/shared_mem_queue.h"
#include "support/process.h"
#include "vrnuser/vrn.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The monitor in the background, its output in files.
class Monitor {
 public:
  explicit Monitor(std::vector<std::string> args) {
    dir_ = vrntest::makeTempDir();
    args.insert(args.begin(), VRN_MONITOR);
    fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      int out = ::open((dir_ + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err = ::open((dir_ + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      dup2(err, 2);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~Monitor() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Waits for the line that says the segment is there.
  bool ready() {
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      if (err().find("listening") != std::string::npos) return true;
      usleep(10000);
    }
    return false;
  }
  // Exit status, or -signal; -1000 if it did not end within 10 s.
  int wait() {
    auto deadline = Clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (Clock::now() < deadline) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
      }
      usleep(5000);
    }
    return -1000;
  }
  pid_t pid() const { return pid_; }
  std::string out() const { return slurp(dir_ + "/out"); }
  std::string err() const { return slurp(dir_ + "/err"); }

 private:
  std::string dir_;
  pid_t pid_ = -1;
};

_VRNParms* raw(const std::vector<uint8_t>& bytes) {
  void* p = ::operator new(bytes.size());
  std::memcpy(p, bytes.data(), bytes.size());
  return static_cast<_VRNParms*>(p);
}

TEST(Monitor, PrintsEachRecordOnOneLine) {
  Monitor m({"--count", "5", "--ring", "4096"});
  ASSERT_TRUE(m.ready()) << m.err();
  EXPECT_EQ(VRN_Notify("open", "file", nullptr), 0);

  std::string binary("a\0b\x01\x7f\xff\"\\ ~", 10);
  _VRNParmPair* list = VRN_BuildPair("q\"uo\\te", binary.data(), binary.size(), nullptr);
  list = VRN_BuildPair("", nullptr, 0, list);
  EXPECT_EQ(VRN_NotifyDel0(VRN_BuildParms(list)), 0);

  EXPECT_EQ(VRN_NotifyDel0(VRN_BuildParms(nullptr)), 0);  // no pairs: an empty line
  // Not parameter records: a pair running past the record, and a totalLen
  // below its own word (VRN_Notify sends the one byte it claims).
  EXPECT_EQ(VRN_NotifyDel0(raw({0x07, 0x00, 0x09, 0x00, 0x04, 0x00, 0x41})), 0);
  EXPECT_EQ(VRN_NotifyDel0(raw({0x01, 0x00, 0xAA})), 0);
  EXPECT_EQ(m.wait(), 0) << m.err();
  EXPECT_EQ(m.out(),
            "event=\"open\\0\" object=\"file\\0\"\n"
            "=\"\" q\\\"uo\\\\te=\"a\\0b\\x01\\x7f\\xff\\\"\\\\ ~\"\n"
            "\n"
            "malformed L=7 07000900040041\n"
            "malformed L=1 01\n");
  // The segment went with the monitor.
  EXPECT_EQ(VRN_Notify("open", "file", nullptr), -3);
}

TEST(Monitor, StopsOnSignalsAndReleasesTheSegment) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    Monitor m({});
    ASSERT_TRUE(m.ready()) << m.err();
    EXPECT_NE(m.err().find("ring 65536 bytes, user area 16 bytes"), std::string::npos);
    vrn::SharedMemQueue view;
    ASSERT_EQ(view.open("RECOGDLL", 0, 0), 0u);
    EXPECT_EQ(view.header()->size, 65536u);
    EXPECT_EQ(view.header()->userSize, 16u);
    EXPECT_TRUE(view.enabled());
    EXPECT_EQ(VRN_Notify("e", nullptr, nullptr), 0);
    kill(m.pid(), sig);
    EXPECT_EQ(m.wait(), 0);
    EXPECT_EQ(m.out(), "event=\"e\\0\"\n");
    EXPECT_FALSE(view.enabled());  // cleared on the way out
  }
  EXPECT_EQ(VRN_Notify("e", nullptr, nullptr), -3);
}

TEST(Monitor, UsageAndRefusals) {
  auto help = vrntest::runProcess({VRN_MONITOR, "--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("usage: vrn-monitor [--ring BYTES] [--user BYTES] [--count N]"),
            std::string::npos);
  for (std::vector<std::string> bad : std::vector<std::vector<std::string>>{{"--ring"},
                                                                            {"--ring", "5"},
                                                                            {"--ring", "12x"},
                                                                            {"--user", "1"},
                                                                            {"--count", "-1"},
                                                                            {"--bogus"}}) {
    bad.insert(bad.begin(), VRN_MONITOR);
    auto r = vrntest::runProcess(bad);
    EXPECT_EQ(r.exitCode, 2) << bad[1];
    EXPECT_NE(r.err.find("usage:"), std::string::npos) << bad[1];
  }
  Monitor first({});
  ASSERT_TRUE(first.ready());
  auto second = vrntest::runProcess({VRN_MONITOR, "--count", "1"}, "", 10000);
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_NE(second.err.find("another engine"), std::string::npos) << second.err;
}

// The C program, compiled as C against the installed header and linked with
// the shared library, delivers into the monitor.
TEST(Monitor, CExampleDeliversThroughTheSharedLibrary) {
  auto none = vrntest::runProcess({VRN_NOTIFY_APP, "open", "file"});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_EQ(none.out, "open file: -3 (no engine is running)\n");
  Monitor m({"--count", "2"});
  ASSERT_TRUE(m.ready()) << m.err();
  auto a = vrntest::runProcess({VRN_NOTIFY_APP, "open", "file"});
  EXPECT_EQ(a.exitCode, 0) << a.out << a.err;
  auto b =
      vrntest::runProcess({VRN_NOTIFY_APP, "save", "report.txt", "size=1234", "note=two words"});
  EXPECT_EQ(b.exitCode, 0) << b.out << b.err;
  EXPECT_EQ(b.out, "save report.txt: 0 (delivered)\n");
  EXPECT_EQ(m.wait(), 0);
  EXPECT_EQ(m.out(),
            "event=\"open\\0\" object=\"file\\0\"\n"
            "event=\"save\\0\" object=\"report.txt\\0\" size=\"1234\" note=\"two words\"\n");
}

}  // namespace
