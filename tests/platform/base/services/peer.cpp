/*
 * Runs the far end of a cross-process test and wraps the near end. Peer starts the test binary
 * again with a marker variable in its environment and the filter BasePeer.Run, which leads into a
 * loop that reads one command per line, calls the matching Dos function and replies with one line
 * of numbers. Segments and the shared data area obtained by one command are kept in the loop for
 * later ones. Replies come in the order of the commands, so a send() must be matched by an
 * answer() before the next ask().
 */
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

long msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

// Adding to word 0 instead of storing 1 makes a second run visible in the count. Word 2 is left
// alone, so that a value set there by areaset survives.
void areaInit(void* area) {
  auto* words = static_cast<uint32_t*>(area);
  words[0] += 1;  // how many times init ran
  words[1] = 77;
}

void reply(const std::string& text) { SelfProcess::markedLine(text); }

// The command loop of a peer process.
int runPeer() {
  std::map<std::string, void*> segments;
  uint32_t* area = nullptr;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    // Fresh for each command: a number left off the line reads as 0, not as the previous command's
    // value.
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
      // The clock runs in the peer, around the call alone, so the time spent passing lines between
      // the processes is not counted.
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
      // The bytes are filled only after a successful allocation; the address is kept so that free
      // can find it by name.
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
      // The entry stays in the map, so freeing the same name twice hands DosFreeMem the same
      // address twice.
      reply(std::to_string(os2::DosFreeMem(segments[name])));
    } else if (cmd == "area") {
      void* p = nullptr;
      uint32_t rc = os2::DosGetSharedDataArea(64, areaInit, &p);
      area = static_cast<uint32_t*>(p);
      // Answers the code, how often init ran, and the word that areaset writes.
      reply(std::to_string(rc) + " " + std::to_string(area ? area[0] : 0) + " " +
            std::to_string(area ? area[2] : 0));
    } else if (cmd == "areaset") {
      in >> t;
      // Writes through the pointer that an area command stored, so that command must have
      // succeeded first.
      area[2] = t;
      reply("0");
    } else if (cmd == "unlock") {
      reply(std::to_string(os2::DosReleaseSharedDataLock()));
    } else if (cmd == "exit") {
      break;
    } else {
      // The codes are unsigned, so -1 cannot be mistaken for one of them.
      reply("-1");
    }
  }
  // _exit skips destructors, exit handlers and the flushing of streams, so the output has to be
  // flushed by hand.
  std::cout.flush();
  _exit(0);
}

}  // namespace

// The entry of a peer process: this test only runs in a binary started by Peer.
TEST(BasePeer, Run) {
  if (std::getenv(kPeerVariable) == nullptr) GTEST_SKIP() << "only runs as a peer process";
  runPeer();
}

namespace {

std::vector<std::string> peerEnvironment(const std::string& ns) {
  std::vector<std::string> env;
  for (const std::string& e : SelfProcess::environment()) {
    // The prefix is 14 characters with its equals sign. With ns "other", an inherited
    // VRN_NAMESPACE=x is dropped and VRN_NAMESPACE=other added below, so the peer does not get two
    // values; an empty ns keeps the inherited one.
    if (ns.empty() || e.compare(0, 14, "VRN_NAMESPACE=") != 0) env.push_back(e);
  }
  if (!ns.empty()) env.push_back("VRN_NAMESPACE=" + ns);
  env.push_back(std::string(kPeerVariable) + "=1");
  return env;
}

}  // namespace

Peer::Peer(const std::string& ns) : process_("BasePeer.Run", peerEnvironment(ns)) {}

Peer::~Peer() = default;

void Peer::send(const std::string& command) { process_.send(command); }

std::vector<long> Peer::answer(int timeoutMs) {
  std::istringstream in(process_.receive(timeoutMs));
  std::vector<long> values;
  // Reading stops at the first thing that is not a number; a reply without numbers gives an empty
  // vector, which callers must not index.
  long v;
  while (in >> v) values.push_back(v);
  return values;
}

std::vector<long> Peer::ask(const std::string& command) {
  send(command);
  return answer();
}

void Peer::kill() { process_.kill(); }

void Peer::exit() {
  if (process_.pid() <= 0) return;
  send("exit");
  process_.reap();
}

}  // namespace vrntest
