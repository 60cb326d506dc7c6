// Named pipes with real processes on both ends: one instance and busy, no-wait
// modes, nothing crossing from one client to the next, a client that left
// before it was taken, a killed server, peers of another user, and names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "platform/base/object_directory.h"
#include "support/process.h"
#include "vrnuser/foundation/named_pipe_stream.h"
#include "vrnuser/platform/named_pipes.h"

namespace {

using namespace os2;
using vrn::NamedPipeStream;

// A forked process running `body`; it tells the test it is ready by writing
// one byte, and is killed and reaped when the object goes.
class Child {
 public:
  explicit Child(const std::function<int(int ready)>& body) {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    std::cout.flush();
    std::cerr.flush();
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      int rc = body(fds[1]);
      std::cout.flush();
      std::cerr.flush();
      _exit(rc);
    }
    close(fds[1]);
    ready_ = fds[0];
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(ready_);
  }
  // Waits for the child's ready byte; false when it ended without one.
  bool awaitReady() {
    char c;
    return read(ready_, &c, 1) == 1;
  }
  // The exit status, -1 for a signal.
  int wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void killNow() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int ready_ = -1;
};

void signalReady(int fd) {
  char c = 1;
  if (write(fd, &c, 1) != 1) std::abort();
}

std::string uniqueName(const char* stem) {
  static int n = 0;
  return std::string(stem) + "." + std::to_string(getpid()) + "." + std::to_string(++n);
}

std::string full(const std::string& name) { return "\\PIPE\\" + name; }

// Reads until the peer closes its end.
std::string readAll(std::istream& in) {
  std::string s;
  char c;
  while (in.get(c)) s += c;
  return s;
}

std::string socketPath(const std::string& name) {
  std::string dir, sock, lock;
  EXPECT_EQ(detail::objectDirectory(&dir), NO_ERROR);
  EXPECT_EQ(detail::pipeFileNames(full(name).c_str(), &sock, &lock), NO_ERROR);
  return dir + "/" + sock;
}

// A bare connection to the pipe's socket, as a foreign program would make it.
int rawConnect(const std::string& path) {
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a = {};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

uint32_t openPipe(const std::string& name, HFILE* h) {
  return DosOpen(full(name).c_str(), h, nullptr, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS,
                 OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYREADWRITE, nullptr);
}

TEST(NamedPipe, OneInstanceASecondClientIsBusyUntilTheFirstIsDropped) {
  const std::string name = uniqueName("Busy");
  // The server takes two clients and echoes what each sent, upper case.
  Child server([&](int ready) {
    NamedPipeStream s;
    if (s.create(name.c_str(), 0, 2000, 4096, 4096) != 0) return 10;
    signalReady(ready);
    for (int i = 0; i < 2; ++i) {
      if (s.connect() != 0 || !s.connected()) return 11;
      std::string line;
      std::getline(s, line);
      for (char& c : line) c = static_cast<char>(std::toupper(c));
      s << line << std::endl;
      readAll(s);  // until the client closes
      if (s.disconnect() != 0) return 12;
    }
    return 0;
  });
  ASSERT_TRUE(server.awaitReady());

  {
    NamedPipeStream first;
    ASSERT_EQ(first.open(name.c_str()), 0);
    EXPECT_EQ(first.mode(), NamedPipeStream::kClient);
    first << "hello" << std::endl;
    std::string reply;
    ASSERT_TRUE(std::getline(first, reply));
    EXPECT_EQ(reply, "HELLO");

    // Another process, meanwhile: busy, at once.
    auto second = vrntest::runInChild([&] {
      HFILE h = 0;
      return static_cast<int>(openPipe(name, &h));
    });
    EXPECT_EQ(second.exitCode, static_cast<int>(ERROR_PIPE_BUSY));
    auto stream = vrntest::runInChild([&] {
      NamedPipeStream s;
      int rc = s.open(name.c_str());
      return rc == 1 && s.fail() && s.handle() == 0 ? 0 : 1;
    });
    EXPECT_EQ(stream.exitCode, 0) << stream.err;
    EXPECT_NE(stream.err.find("open rc=231 name=\\PIPE\\" + name + "\n"), std::string::npos)
        << stream.err;
  }  // the first client closes; the server drops it and takes the next

  {
    NamedPipeStream third;
    int rc = 1;
    for (int i = 0; i < 100 && (rc = third.open(name.c_str())) == 1; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(rc, 0);
    third << "again" << std::endl;
    std::string reply;
    ASSERT_TRUE(std::getline(third, reply));
    EXPECT_EQ(reply, "AGAIN");
  }
  EXPECT_EQ(server.wait(), 0);
}

TEST(NamedPipe, NoWaitServerAndNoWaitReads) {
  const std::string name = uniqueName("nowait");
  NamedPipeStream s;
  ASSERT_EQ(s.create(name.c_str(), NamedPipeStream::kNoWait, 2000, 4096, 4096), 0);
  EXPECT_EQ(s.connect(), 2);
  EXPECT_EQ(s.connected(), 0u);
  EXPECT_FALSE(s.fail());

  Child client([&](int ready) {
    NamedPipeStream c;
    if (c.open(name.c_str()) != 0) return 10;
    signalReady(ready);
    char go;
    c.get(go);  // waits for the server's word before it writes
    c << "late" << std::flush;
    return readAll(c).empty() ? 0 : 11;
  });
  int rc = 2;
  for (int i = 0; i < 500 && (rc = s.connect()) == 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(s.connected(), 1u);
  ASSERT_TRUE(client.awaitReady());

  char buf[8];
  uint32_t got = 99;
  EXPECT_EQ(DosRead(s.handle(), buf, sizeof buf, &got), ERROR_NO_DATA);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(s.setNoWait(0), 0);  // blocking from here on
  s << 'g' << std::flush;
  std::string got4(4, '\0');
  ASSERT_TRUE(s.read(got4.data(), 4));
  EXPECT_EQ(got4, "late");
  EXPECT_EQ(s.disconnect(), 0);
  EXPECT_EQ(client.wait(), 0);
}

TEST(NamedPipe, NothingOfOneClientReachesTheNext) {
  const std::string name = uniqueName("private");
  NamedPipeStream s;
  ASSERT_EQ(s.create(name.c_str(), 0, 2000, 4096, 4096), 0);

  // The first client sends more than the server reads and waits for the
  // server's answer, which the server leaves in its buffer when it drops it.
  Child first([&](int) {
    NamedPipeStream c;
    if (c.open(name.c_str()) != 0) return 10;
    c << "secret of the first client" << std::flush;
    return readAll(c) == "for the first" ? 0 : 11;
  });
  ASSERT_EQ(s.connect(), 0);
  char three[3];
  ASSERT_TRUE(s.read(three, 3));
  EXPECT_EQ(std::string(three, 3), "sec");
  s << "for the first";  // not flushed: the disconnect must send it
  ASSERT_EQ(s.disconnect(), 0);
  EXPECT_EQ(first.wait(), 0);

  Child second([&](int) {
    NamedPipeStream c;
    if (c.open(name.c_str()) != 0) return 10;
    c << "two" << std::flush;
    std::string heard = readAll(c);
    return heard == "for the second" ? 0 : 11;
  });
  ASSERT_EQ(s.connect(), 0);
  char buf[64];
  s.read(buf, 3);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(s.gcount())), "two");
  s << "for the second";
  ASSERT_EQ(s.disconnect(), 0);
  EXPECT_EQ(second.wait(), 0);
}

TEST(NamedPipe, AClientThatLeftBeforeItWasTakenIsDroppedByConnect) {
  const std::string name = uniqueName("gone");
  HPIPE h = 0;
  ASSERT_EQ(DosCreateNPipe(full(name).c_str(), &h, NP_ACCESS_DUPLEX, 1 | NP_NOWAIT, 512, 512, 0),
            NO_ERROR);
  EXPECT_EQ(DosConnectNPipe(h), ERROR_PIPE_NOT_CONNECTED);
  int raw = rawConnect(socketPath(name));
  ASSERT_GE(raw, 0);
  close(raw);
  // The platform keeps answering 109 until the pipe is disconnected ...
  EXPECT_EQ(DosConnectNPipe(h), ERROR_BROKEN_PIPE);
  EXPECT_EQ(DosConnectNPipe(h), ERROR_BROKEN_PIPE);
  EXPECT_EQ(DosDisConnectNPipe(h), NO_ERROR);
  EXPECT_EQ(DosConnectNPipe(h), ERROR_PIPE_NOT_CONNECTED);
  EXPECT_EQ(DosClose(h), NO_ERROR);
  EXPECT_EQ(DosClose(h), ERROR_INVALID_HANDLE);

  // ... and the stream drops such a client itself and takes the next one.
  NamedPipeStream s;
  ASSERT_EQ(s.create(name.c_str(), NamedPipeStream::kNoWait, 2000, 512, 512), 0);
  raw = rawConnect(socketPath(name));
  ASSERT_GE(raw, 0);
  close(raw);
  EXPECT_EQ(s.connect(), 0);
  EXPECT_EQ(s.connected(), 0u);
  Child next([&](int) {
    NamedPipeStream c;
    if (c.open(name.c_str()) != 0) return 10;
    c << "next" << std::flush;
    return 0;
  });
  int rc = 2;
  for (int i = 0; i < 500 && (rc = s.connect()) == 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(s.connected(), 1u);
  EXPECT_EQ(s.setNoWait(0), 0);
  EXPECT_EQ(readAll(s), "next");
  EXPECT_EQ(next.wait(), 0);

  // Writing to the client that left answers 109; this process lives on.
  uint32_t done = 0;
  const char text[] = "anyone?";
  uint32_t wrc = NO_ERROR;
  for (int i = 0; i < 100 && wrc == NO_ERROR; ++i) wrc = DosWrite(s.handle(), text, 7, &done);
  EXPECT_EQ(wrc, ERROR_BROKEN_PIPE);
}

TEST(NamedPipe, AKilledServerFreesItsName) {
  const std::string name = uniqueName("killed");
  Child server([&](int ready) {
    NamedPipeStream s;
    if (s.create(name.c_str(), 0, 2000, 512, 512) != 0) return 10;
    signalReady(ready);
    s.connect();
    pause();
    return 0;
  });
  ASSERT_TRUE(server.awaitReady());
  NamedPipeStream taken;
  EXPECT_EQ(taken.create(name.c_str(), 0, 2000, 512, 512), 1);  // a living server has it
  server.killNow();

  HFILE h = 0;
  EXPECT_EQ(openPipe(name, &h), ERROR_PATH_NOT_FOUND);
  NamedPipeStream s;
  ASSERT_EQ(s.create(name.c_str(), 0, 2000, 512, 512), 0);  // the stale socket replaced
  struct stat st;
  ASSERT_EQ(stat(socketPath(name).c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  Child client([&](int) {
    NamedPipeStream c;
    if (c.open(name.c_str()) != 0) return 10;
    c << "alive" << std::flush;
    return 0;
  });
  ASSERT_EQ(s.connect(), 0);
  EXPECT_EQ(readAll(s), "alive");
  EXPECT_EQ(client.wait(), 0);
}

TEST(NamedPipe, PeersOfAnotherUserAreRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
  // The way for nobody is opened in a runtime directory of this case's own,
  // never in the one other runs share: so the case runs again in a new
  // process of this program that makes its objects there.
  const char* kInner = "VRN_PIPE_PEER_CASE";
  if (std::getenv(kInner) == nullptr) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::string savedXdg = saved ? saved : "";
    const std::string xdg = vrntest::makeTempDir();
    setenv("XDG_RUNTIME_DIR", xdg.c_str(), 1);
    setenv(kInner, "1", 1);
    auto r = vrntest::runProcess({self, "--gtest_filter=NamedPipe.PeersOfAnotherUserAreRefused"});
    unsetenv(kInner);
    if (saved) {
      setenv("XDG_RUNTIME_DIR", savedXdg.c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
    return;
  }
  const std::string name = uniqueName("foreign");
  std::string dir;
  ASSERT_EQ(detail::objectDirectory(&dir), NO_ERROR);
  const std::string xdg = std::getenv("XDG_RUNTIME_DIR");
  ASSERT_EQ(dir.compare(0, xdg.size(), xdg), 0) << dir;
  ASSERT_EQ(chmod(xdg.c_str(), 0711), 0);
  NamedPipeStream s;
  ASSERT_EQ(s.create(name.c_str(), NamedPipeStream::kNoWait, 2000, 512, 512), 0);
  const std::string path = socketPath(name);

  // Open the way for nobody, so that only the peer check stands between.
  const std::string top = dir.substr(0, dir.rfind('/'));
  ASSERT_EQ(chmod(top.c_str(), 0711), 0);
  ASSERT_EQ(chmod(dir.c_str(), 0711), 0);
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  Child intruder([&](int ready) {
    if (setgid(65534) != 0 || setuid(65534) != 0) return 20;
    int c = rawConnect(path);
    if (c < 0) return 21;
    signalReady(ready);
    char verdict = 0;
    ssize_t n = read(c, &verdict, 1);
    return n == 1 && verdict == 'A' ? 22 : 0;  // never taken
  });
  const bool connected = intruder.awaitReady();
  chmod(top.c_str(), 0700);
  chmod(dir.c_str(), 0700);
  ASSERT_TRUE(connected);
  EXPECT_EQ(s.connect(), 2);  // the intruder was turned away, no client
  EXPECT_EQ(intruder.wait(), 0);
  EXPECT_EQ(s.connected(), 0u);

  // A server of another user behind one of our names: the client refuses it.
  const std::string other = uniqueName("impostor");
  HPIPE h = 0;
  ASSERT_EQ(DosCreateNPipe(full(other).c_str(), &h, NP_ACCESS_DUPLEX, 1, 512, 512, 2000), NO_ERROR);
  const std::string otherPath = socketPath(other);
  // Its socket is replaced by one that nobody listens on.
  int bound = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a = {};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, otherPath.c_str(), sizeof a.sun_path - 1);
  unlink(otherPath.c_str());
  ASSERT_EQ(bind(bound, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  Child impostor([&](int ready) {
    if (setgid(65534) != 0 || setuid(65534) != 0) return 20;
    if (listen(bound, 4) != 0) return 21;
    signalReady(ready);
    int c = accept(bound, nullptr, nullptr);
    if (c >= 0) (void)!write(c, "A", 1);
    pause();
    return 0;
  });
  close(bound);
  ASSERT_TRUE(impostor.awaitReady());
  HFILE client = 0;
  EXPECT_EQ(openPipe(other, &client), ERROR_ACCESS_DENIED);
  EXPECT_EQ(DosClose(h), NO_ERROR);
}

TEST(NamedPipe, NamesAreRefusedWholeOrCarriedWholeNeverAsPaths) {
  std::string dir;
  ASSERT_EQ(detail::objectDirectory(&dir), NO_ERROR);
  const std::string n93(93, 'n');
  struct Case {
    std::string name;
    int rc;
  };
  const Case cases[] = {
      {n93, 0},
      {n93 + "x", 5},
      {std::string(200, 'z'), 5},
      {"a/b", 0},
      {"a\\b", 0},  // another pipe than a/b
      {"..", 0},
      {"../../tmp/escape" + std::to_string(getpid()), 0},
      {"", 5},
  };
  std::vector<std::unique_ptr<NamedPipeStream>> servers;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = std::make_unique<NamedPipeStream>();
    auto out = vrntest::captureOutput([&] {
      EXPECT_EQ(s->create(c.name.c_str(), NamedPipeStream::kNoWait, 2000, 64, 64), c.rc);
    });
    if (c.rc == 0) {
      EXPECT_EQ(out.err, "");
      EXPECT_STREQ(s->pipeName(), full(c.name).c_str());
      servers.push_back(std::move(s));
      continue;
    }
    EXPECT_TRUE(s->fail());
    EXPECT_EQ(s->handle(), 0u);
    const uint32_t code = c.name.empty() ? ERROR_INVALID_NAME : ERROR_FILENAME_EXCED_RANGE;
    EXPECT_EQ(out.err, "create rc=" + std::to_string(code) + " name=" + full(c.name) + "\n");
  }
  EXPECT_EQ(access(("/tmp/escape" + std::to_string(getpid())).c_str(), F_OK), -1);

  // Every socket is a plain file of the directory; each name reaches its own
  // pipe again, in any case.
  for (size_t i = 0; i < servers.size(); ++i) {
    std::string name = servers[i]->pipeName() + 6;
    std::string sock, lock;
    ASSERT_EQ(detail::pipeFileNames(full(name).c_str(), &sock, &lock), NO_ERROR);
    EXPECT_EQ(sock.find('/'), std::string::npos) << sock;
    struct stat st;
    EXPECT_EQ(stat((dir + "/" + sock).c_str(), &st), 0) << sock;
    for (char& ch : name) ch = static_cast<char>(std::toupper(ch));
    Child client([&](int) {
      NamedPipeStream c;
      if (c.open(name.c_str()) != 0) return 10;
      c << i << std::flush;
      return 0;
    });
    int rc = 2;
    for (int k = 0; k < 500 && (rc = servers[i]->connect()) == 2; ++k) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(rc, 0) << name;
    servers[i]->setNoWait(0);
    EXPECT_EQ(readAll(*servers[i]), std::to_string(i)) << name;
    EXPECT_EQ(client.wait(), 0);
  }

  // The platform carries names up to CCHMAXPATH (long ones hashed), no longer.
  const std::string longest = "\\PIPE\\" + std::string(253, 'q');
  HPIPE a = 0, b = 0;
  EXPECT_EQ(DosCreateNPipe(longest.c_str(), &a, NP_ACCESS_DUPLEX, 1, 64, 64, 0), NO_ERROR);
  EXPECT_EQ(
      DosCreateNPipe((longest.substr(0, 258) + "r").c_str(), &b, NP_ACCESS_DUPLEX, 1, 64, 64, 0),
      NO_ERROR);  // shares the readable prefix only
  EXPECT_EQ(DosCreateNPipe((longest + "q").c_str(), &b, NP_ACCESS_DUPLEX, 1, 64, 64, 0),
            ERROR_FILENAME_EXCED_RANGE);
  EXPECT_EQ(DosCreateNPipe("\\PIPEX", &b, NP_ACCESS_DUPLEX, 1, 64, 64, 0), ERROR_INVALID_NAME);
  EXPECT_EQ(DosCreateNPipe("\\SHAREMEM\\x", &b, NP_ACCESS_DUPLEX, 1, 64, 64, 0),
            ERROR_INVALID_NAME);
  EXPECT_EQ(DosCreateNPipe("\\PIPE\\multi", &b, NP_ACCESS_DUPLEX, 2, 64, 64, 0),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosClose(a), NO_ERROR);
}

TEST(NamedPipeStream, CallsOutOfTurnAnswerWithoutWriting) {
  const std::string name = uniqueName("turns");
  auto out = vrntest::captureOutput([&] {
    NamedPipeStream none;
    EXPECT_EQ(none.connect(), 3);
    EXPECT_EQ(none.disconnect(), 3);
    EXPECT_EQ(none.setNoWait(2), 3);
    EXPECT_EQ(none.mode(), NamedPipeStream::kNoPipe);

    NamedPipeStream server;
    ASSERT_EQ(server.create(name.c_str(), 2, 2000, 64, 64), 0);
    const uint32_t h = server.handle();
    EXPECT_EQ(server.create("other", 0, 0, 64, 64), 4);
    EXPECT_EQ(server.open(name.c_str()), 4);
    EXPECT_EQ(server.handle(), h);
    EXPECT_EQ(server.mode(), NamedPipeStream::kServer);
    EXPECT_STREQ(server.pipeName(), full(name).c_str());
  });
  EXPECT_EQ(out.err, "");
  EXPECT_EQ(out.out, "");

  // A client end refuses server operations.
  NamedPipeStream server;
  ASSERT_EQ(server.create(name.c_str(), 2, 2000, 64, 64), 0);
  Child c([&](int) {
    NamedPipeStream client;
    if (client.open(name.c_str()) != 0) return 10;
    auto o = vrntest::captureOutput([&] {
      if (client.connect() != 8 || client.disconnect() != 8 || client.setNoWait(2) != 8) _exit(11);
    });
    return o.err.empty() && o.out.empty() ? 0 : 12;
  });
  int rc = 2;
  for (int k = 0; k < 500 && (rc = server.connect()) == 2; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(c.wait(), 0);

  // A failed open keeps mode and name, and says so.
  NamedPipeStream lost;
  auto err = vrntest::captureOutput([&] { EXPECT_EQ(lost.open("no.such.pipe"), 5); });
  EXPECT_EQ(err.err, "open rc=3 name=\\PIPE\\no.such.pipe\n");
  EXPECT_EQ(lost.mode(), NamedPipeStream::kClient);
  EXPECT_STREQ(lost.pipeName(), "\\PIPE\\no.such.pipe");
  EXPECT_TRUE(lost.fail());
}

TEST(VrnPipe, ServesClientsOneAfterAnotherAndSaysWhyItFailed) {
  const std::string tool = VRN_BINARY_DIR "/tools/vrn-pipe/vrn-pipe";
  const std::string name = uniqueName("Tool/Pipe");
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  Child server([&](int ready) {
    dup2(out[1], 1);
    signalReady(ready);
    execl(tool.c_str(), tool.c_str(), "serve", "--count", "2", name.c_str(), nullptr);
    return 127;
  });
  close(out[1]);
  ASSERT_TRUE(server.awaitReady());
  vrntest::ProcessResult r;
  for (int i = 0; i < 200; ++i) {  // until the server is up
    r = vrntest::runProcess({tool, "send", name, "first;"});
    if (r.exitCode != 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Another case of the name, the text from standard input.
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  r = vrntest::runProcess({tool, "send", upper}, "second\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(server.wait(), 0);
  std::string printed;
  char buf[256];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) printed.append(buf, static_cast<size_t>(n));
  close(out[0]);
  EXPECT_EQ(printed, "first;second\n");

  // Each failure is the tool's one line; the library's own line ("open rc=3
  // ...", which its users see) is not printed by the tool.
  r = vrntest::runProcess({tool, "send", name, "nobody listens"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "vrn-pipe: " + full(name) + ": no such pipe (no server has it)\n");

  // Busy: a server that has a client; and a second server for the name.
  NamedPipeStream s;
  ASSERT_EQ(s.create(name.c_str(), 0, 2000, 64, 64), 0);
  r = vrntest::runProcess({tool, "serve", name});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "vrn-pipe: " + full(name) + ": busy (another server has it)\n");
  Child holder([&](int ready) {
    NamedPipeStream c;
    if (c.open(name.c_str()) != 0) return 10;
    signalReady(ready);
    readAll(c);
    return 0;
  });
  ASSERT_EQ(s.connect(), 0);
  ASSERT_TRUE(holder.awaitReady());
  r = vrntest::runProcess({tool, "send", name, "x"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "vrn-pipe: " + full(name) + ": busy (another client is connected)\n");
  s.disconnect();

  for (const std::vector<std::string>& bad : {std::vector<std::string>{tool},
                                              {tool, "send"},
                                              {tool, "serve", "a", "b"},
                                              {tool, "send", std::string(94, 'x')},
                                              {tool, "listen", "a"},
                                              {tool, "serve", "--count", "0", "a"},
                                              {tool, "serve", "--count=x", "a"},
                                              {tool, "serve", "--countless", "a"},
                                              {tool, "serve", "--count"}}) {
    r = vrntest::runProcess(bad, "", 10000);
    EXPECT_EQ(r.exitCode, 2) << bad.size();
    EXPECT_NE(r.err.find("Try 'vrn-pipe --help'."), std::string::npos) << r.err;
  }
  r = vrntest::runProcess({tool, "--help"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("Exit status"), std::string::npos);
  r = vrntest::runProcess({tool, "--version"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.rfind("vrn-pipe (vrnuser) ", 0), 0u) << r.out;
}

}  // namespace
