#include "platform/base/services/peer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "vrnuser/platform/dos.h"

extern char** environ;

namespace vrntest {
namespace {

constexpr const char* kPeerVariable = "VRN_BASE_PEER";
constexpr const char* kMark = "@@ ";

long msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

void areaInit(void* area) {
  auto* words = static_cast<uint32_t*>(area);
  words[0] += 1;  // how many times init ran
  words[1] = 77;
}

void reply(const std::string& text) { std::cout << kMark << text << std::endl; }

// The command loop of a peer process.
int runPeer() {
  std::map<std::string, void*> segments;
  uint32_t* area = nullptr;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    uint32_t h = 0, t = 0;
    if (cmd == "createmutex") {
      uint32_t rc = os2::DosCreateMutexSem(nullptr, &h, os2::DC_SEM_SHARED, 0);
      reply(std::to_string(rc) + " " + std::to_string(h));
    } else if (cmd == "createevent") {
      uint32_t posted = 0;
      in >> posted;
      uint32_t rc = os2::DosCreateEventSem(nullptr, &h, os2::DC_SEM_SHARED, posted);
      reply(std::to_string(rc) + " " + std::to_string(h));
    } else if (cmd == "openmutex") {
      in >> h;
      reply(std::to_string(os2::DosOpenMutexSem(nullptr, &h)));
    } else if (cmd == "openevent") {
      in >> h;
      reply(std::to_string(os2::DosOpenEventSem(nullptr, &h)));
    } else if (cmd == "request" || cmd == "wait" || cmd == "lock") {
      if (cmd != "lock") in >> h;
      in >> t;
      auto start = std::chrono::steady_clock::now();
      uint32_t rc = cmd == "request" ? os2::DosRequestMutexSem(h, t)
                    : cmd == "wait"  ? os2::DosWaitEventSem(h, t)
                                     : os2::DosRequestSharedDataLock(t);
      reply(std::to_string(rc) + " " + std::to_string(msSince(start)));
    } else if (cmd == "release") {
      in >> h;
      reply(std::to_string(os2::DosReleaseMutexSem(h)));
    } else if (cmd == "closemutex") {
      in >> h;
      reply(std::to_string(os2::DosCloseMutexSem(h)));
    } else if (cmd == "post") {
      in >> h;
      reply(std::to_string(os2::DosPostEventSem(h)));
    } else if (cmd == "closeevent") {
      in >> h;
      reply(std::to_string(os2::DosCloseEventSem(h)));
    } else if (cmd == "alloc") {
      std::string name;
      uint32_t size = 0, byte = 0;
      in >> name >> size >> byte;
      void* base = nullptr;
      uint32_t rc = os2::DosAllocSharedMem(&base, name.c_str(), size,
                                           os2::PAG_COMMIT | os2::PAG_READ | os2::PAG_WRITE);
      if (rc == 0) {
        std::memset(base, static_cast<int>(byte), size);
        segments[name] = base;
      }
      reply(std::to_string(rc));
    } else if (cmd == "get") {
      std::string name;
      in >> name;
      void* base = nullptr;
      uint32_t rc = os2::DosGetNamedSharedMem(&base, name.c_str(), os2::PAG_READ);
      uint32_t first = rc == 0 ? *static_cast<unsigned char*>(base) : 0;
      if (rc == 0) segments[name] = base;
      reply(std::to_string(rc) + " " + std::to_string(first));
    } else if (cmd == "free") {
      std::string name;
      in >> name;
      reply(std::to_string(os2::DosFreeMem(segments[name])));
    } else if (cmd == "area") {
      void* p = nullptr;
      uint32_t rc = os2::DosGetSharedDataArea(64, areaInit, &p);
      area = static_cast<uint32_t*>(p);
      reply(std::to_string(rc) + " " + std::to_string(area ? area[0] : 0) + " " +
            std::to_string(area ? area[2] : 0));
    } else if (cmd == "areaset") {
      in >> t;
      area[2] = t;
      reply("0");
    } else if (cmd == "unlock") {
      reply(std::to_string(os2::DosReleaseSharedDataLock()));
    } else if (cmd == "exit") {
      break;
    } else {
      reply("-1");
    }
  }
  std::cout.flush();
  _exit(0);
}

}  // namespace

// The entry of a peer process: this test only runs in a binary started by Peer.
TEST(BasePeer, Run) {
  if (std::getenv(kPeerVariable) == nullptr) GTEST_SKIP() << "only runs as a peer process";
  runPeer();
}

Peer::Peer(const std::string& ns) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (ns.empty() || std::strncmp(*e, "VRN_NAMESPACE=", 14) != 0) env.push_back(*e);
  }
  if (!ns.empty()) env.push_back("VRN_NAMESPACE=" + ns);
  env.push_back(std::string(kPeerVariable) + "=1");
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe";
  std::string filter = "--gtest_filter=BasePeer.Run";
  char* argv[] = {self.data(), filter.data(), nullptr};
  fflush(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    execve(self.c_str(), argv, envp.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  in_ = in[1];
  out_ = out[0];
}

Peer::~Peer() {
  if (pid_ > 0) kill();
  if (in_ >= 0) close(in_);
  if (out_ >= 0) close(out_);
}

void Peer::send(const std::string& command) {
  std::string line = command + "\n";
  if (write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    throw std::runtime_error("peer gone");
  }
}

std::vector<long> Peer::answer(int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    size_t nl;
    while ((nl = buffered_.find('\n')) != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      if (line.compare(0, 3, kMark) != 0) continue;  // the test framework's own lines
      std::istringstream in(line.substr(3));
      std::vector<long> values;
      long v;
      while (in >> v) values.push_back(v);
      return values;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) throw std::runtime_error("peer did not answer");
    pollfd p = {out_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[512];
    ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) throw std::runtime_error("peer ended");
    buffered_.append(buf, static_cast<size_t>(n));
  }
}

std::vector<long> Peer::ask(const std::string& command) {
  send(command);
  return answer();
}

void Peer::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

void Peer::exit() {
  if (pid_ <= 0) return;
  send("exit");
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace vrntest
