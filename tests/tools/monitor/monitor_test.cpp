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
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "notify/shared_mem_queue.h"
#include "platform/util/json_check.h"
#include "support/process.h"
#include "vrnuser/platform/dos.h"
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
  Monitor m({"--count=5", "--ring=4096"});
  ASSERT_TRUE(m.ready()) << m.err();
  EXPECT_NE(m.err().find("(ring 4096 bytes, user area 16 bytes)"), std::string::npos) << m.err();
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

// The same records as one JSON document a line: exact bytes where they are
// UTF-8, hex where they are not, and the malformed ones with their bytes.
TEST(Monitor, JsonGivesEachRecordAsOneObject) {
  Monitor m({"--count=5", "--json"});
  ASSERT_TRUE(m.ready()) << m.err();
  EXPECT_EQ(VRN_Notify("open", "file", nullptr), 0);
  std::string binary("a\0b\x01\x7f\xff\"\\ ~", 10);
  _VRNParmPair* list = VRN_BuildPair("q\"uo\\te", binary.data(), binary.size(), nullptr);
  list = VRN_BuildPair("", nullptr, 0, list);
  EXPECT_EQ(VRN_NotifyDel0(VRN_BuildParms(list)), 0);
  EXPECT_EQ(VRN_NotifyDel0(VRN_BuildParms(nullptr)), 0);
  EXPECT_EQ(VRN_NotifyDel0(raw({0x07, 0x00, 0x09, 0x00, 0x04, 0x00, 0x41})), 0);
  EXPECT_EQ(VRN_NotifyDel0(raw({0x01, 0x00, 0xAA})), 0);
  EXPECT_EQ(m.wait(), 0) << m.err();

  using nlohmann::json;
  const json expected[] = {
      {{"pairs",
        {{{"name", "event"}, {"value", std::string("open\0", 5)}},
         {{"name", "object"}, {"value", std::string("file\0", 5)}}}}},
      {{"pairs",
        {{{"name", ""}, {"value", ""}},
         {{"name", "q\"uo\\te"}, {"value_hex", "610062017fff225c207e"}}}}},
      {{"pairs", json::array()}},
      {{"malformed", true}, {"length", 7}, {"hex", "07000900040041"}},
      {{"malformed", true}, {"length", 1}, {"hex", "01"}},
  };
  std::istringstream out(m.out());
  size_t n = 0;
  for (std::string line; std::getline(out, line); ++n) {
    ASSERT_LT(n, std::size(expected)) << line;
    EXPECT_NO_THROW(os2::util::checkJsonDocument(line)) << line;
    EXPECT_EQ(json::parse(line), expected[n]) << line;
  }
  EXPECT_EQ(n, std::size(expected)) << m.out();
}

// An engine killed while an application is in the middle of a notification:
// the dead ring lives on until the application lets it go, and an engine
// started in that moment waits it out, takes over and gets the next record.
TEST(Monitor, RestartedWhileAnApplicationStillHoldsTheOldSegment) {
  auto first = std::make_unique<Monitor>(std::vector<std::string>{});
  ASSERT_TRUE(first->ready()) << first->err();
  int held[2];
  ASSERT_EQ(pipe(held), 0);
  fflush(nullptr);
  pid_t holder = fork();
  if (holder == 0) {
    vrn::SharedMemQueue view;  // what VRN_Notify holds between its steps
    if (view.open("RECOGDLL", 0, 0) != 0) _exit(1);
    (void)!write(held[1], "h", 1);
    usleep(300 * 1000);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(held[0], &c, 1), 1);
  first.reset();  // SIGKILL

  Monitor second({"--count", "1"});
  ASSERT_TRUE(second.ready()) << second.err();
  int status = 0;
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(VRN_Notify("after", "restart", nullptr), 0);
  EXPECT_EQ(second.wait(), 0) << second.err();
  EXPECT_EQ(second.out(), "event=\"after\\0\" object=\"restart\\0\"\n");
  close(held[0]);
  close(held[1]);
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

TEST(Monitor, HelpVersionAndUsageErrors) {
  auto help = vrntest::runProcess({VRN_MONITOR, "--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.err, "");
  for (const char* part : {"usage: vrn-monitor [--ring BYTES] [--user BYTES] [--count N]",
                           "--version", "Output:", "Exit status:"}) {
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  }
  auto version = vrntest::runProcess({VRN_MONITOR, "--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out.rfind("vrn-monitor (vrnuser) ", 0), 0u) << version.out;

  // Each bad argument has its own line, then the hint; nothing else.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"--ring"}, "vrn-monitor: --ring needs a ring size in bytes\n"},
      {{"--ring", "5"},
       "vrn-monitor: --ring wants a ring size in bytes from 6 to 1073741824, not '5'\n"},
      {{"--ring=12x"},
       "vrn-monitor: --ring wants a ring size in bytes from 6 to 1073741824, not '12x'\n"},
      {{"--ring="},
       "vrn-monitor: --ring wants a ring size in bytes from 6 to 1073741824, not ''\n"},
      {{"--user", "1"},
       "vrn-monitor: --user wants a user area size in bytes from 2 to 1048576, not '1'\n"},
      {{"--count", "-1"},
       "vrn-monitor: --count wants a number of records from 0 to 2147483647, not '-1'\n"},
      {{"--bogus"}, "vrn-monitor: unknown option '--bogus'\n"},
      {{"--ringside"}, "vrn-monitor: unknown option '--ringside'\n"},
      {{"stray"}, "vrn-monitor: unexpected argument 'stray'\n"},
      {{"--bogus", "--user=0", "--count"},
       "vrn-monitor: unknown option '--bogus'\n"
       "vrn-monitor: --count needs a number of records\n"
       "vrn-monitor: --user wants a user area size in bytes from 2 to 1048576, not '0'\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = c.args;
    argv.insert(argv.begin(), VRN_MONITOR);
    auto r = vrntest::runProcess(argv);
    EXPECT_EQ(r.exitCode, 2) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_EQ(r.err, c.err + "Try 'vrn-monitor --help'.\n") << c.args[0];
  }
}

// Every refusal says in words why, and names the segment and the namespace.
TEST(Monitor, RefusesInWords) {
  const std::string where = "vrn-monitor: cannot create \\SHAREMEM\\RECOGDLL in namespace " +
                            os2::objectNamespace() + ": ";
  {
    Monitor first({});
    ASSERT_TRUE(first.ready());
    EXPECT_EQ(first.err().rfind("vrn-monitor: listening on \\SHAREMEM\\RECOGDLL in namespace " +
                                    os2::objectNamespace() + " (",
                                0),
              0u)
        << first.err();
    auto second = vrntest::runProcess({VRN_MONITOR, "--count", "1"}, "", 10000);
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_EQ(second.err, where + "the segment exists already: another engine is running\n");
  }
  // Segments of that name that no engine made: one whose header does not fit,
  // and one that fits but whose semaphores do not exist.
  struct Case {
    uint32_t size, used, userSize;
    std::string reason;
  };
  const Case cases[] = {
      {1u << 20, 0, 16, "a segment of that name exists already and is not a notification ring"},
      {64, 0, 16,
       "the segment exists already, left by an engine that has ended (its semaphores are gone); "
       "it disappears when the last application using it lets it go"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    void* base = nullptr;
    ASSERT_EQ(os2::DosAllocSharedMem(&base, "\\SHAREMEM\\RECOGDLL", 28 + 16 + 64,
                                     os2::PAG_COMMIT | os2::PAG_READ | os2::PAG_WRITE),
              0u);
    auto* h = static_cast<vrn::SharedMemQueueHeader*>(base);
    *h = {0x7fff0001, 0x7fff0002, 0, 0, c.used, c.size, c.userSize};
    auto r = vrntest::runProcess({VRN_MONITOR}, "", 10000);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, where + c.reason + "\n");
    os2::DosFreeMem(base);
  }
}

// CPU time (user + system) of a process so far, in clock ticks.
long cpuTicks(pid_t pid) {
  std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string f;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stol(f);
    if (i == 15) stime = std::stol(f);
  }
  return utime + stime;
}

// A writer killed with SIGKILL between storing writePos and the count: the
// monitor, or the next writer, mends the header, and the monitor prints the
// dead writer's record and the next one. A header that does not fit (nobody
// died) leaves the monitor waiting, not spinning, until it fits again.
TEST(Monitor, SurvivesAKilledWriterAndWaitsOnABrokenHeader) {
  Monitor m({"--count", "3", "--ring", "256"});
  ASSERT_TRUE(m.ready()) << m.err();
  _VRNParmPair* list = VRN_BuildPair("dead", "x", 1, nullptr);
  _VRNParms* dead = VRN_BuildParms(list);
  fflush(nullptr);
  pid_t writer = fork();
  if (writer == 0) {
    vrn::SharedMemQueue view;
    if (view.open("RECOGDLL", 0, 0) != 0) _exit(1);
    vrn::SharedMemQueueHeader* h = view.header();
    if (os2::DosRequestMutexSem(h->hmtx, os2::SEM_INDEFINITE_WAIT) != 0) _exit(2);
    uint8_t* ring = reinterpret_cast<uint8_t*>(h) + 28 + h->userSize;
    const auto* bytes = reinterpret_cast<const uint8_t*>(dead);
    uint32_t length = bytes[0], pos = h->writePos;
    const uint8_t prefix[4] = {static_cast<uint8_t>(length), 0, 0, 0};
    for (uint8_t b : prefix) ring[pos++ % h->size] = b;
    for (uint32_t i = 0; i < length; ++i) ring[pos++ % h->size] = bytes[i];
    h->writePos = pos % h->size;
    raise(SIGKILL);
  }
  int status = 0;
  waitpid(writer, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  int32_t rc = -2;
  for (int tries = 0; tries < 3 && rc == -2; ++tries) rc = VRN_Notify("after", nullptr, nullptr);
  EXPECT_EQ(rc, 0);

  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (m.out().find("after") == std::string::npos && Clock::now() < deadline) usleep(10000);
  EXPECT_EQ(m.out(), "dead=\"x\"\nevent=\"after\\0\"\n");

  void* base = nullptr;
  ASSERT_EQ(
      os2::DosGetNamedSharedMem(&base, "\\SHAREMEM\\RECOGDLL", os2::PAG_READ | os2::PAG_WRITE), 0u);
  auto* h = static_cast<vrn::SharedMemQueueHeader*>(base);
  uint32_t saved = h->writePos;
  h->writePos = (saved + 3) % h->size;  // disagrees with the count
  long before = cpuTicks(m.pid());
  usleep(1000000);
  long spent = cpuTicks(m.pid()) - before;
  EXPECT_LT(spent, 10) << "the monitor spins on a header that does not fit";
  h->writePos = saved;
  EXPECT_EQ(VRN_Notify("fits", nullptr, nullptr), 0);
  EXPECT_EQ(m.wait(), 0) << m.err();
  EXPECT_EQ(m.out(), "dead=\"x\"\nevent=\"after\\0\"\nevent=\"fits\\0\"\n");
  os2::DosFreeMem(base);
  VRN_DeleteParms(dead);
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
