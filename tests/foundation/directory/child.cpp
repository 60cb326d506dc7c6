#include "foundation/directory/child.h"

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
#include <sstream>
#include <stdexcept>
#include <vector>

#include "vrnuser/foundation/shared_event_sem.h"
#include "vrnuser/foundation/shared_mem_directory.h"
#include "vrnuser/foundation/shared_mutex_sem.h"
#include "vrnuser/platform/dos.h"

extern char** environ;

namespace vrntest {
namespace {

constexpr const char* kRoleVariable = "VRN_DIRECTORY_ROLE";
constexpr const char* kArgumentVariable = "VRN_DIRECTORY_ARGUMENT";

void report(const std::string& text) { SelfProcess::markedLine(text); }

bool cue(const char* expected) {
  std::string line;
  return std::getline(std::cin, line) && line == expected;
}

void waitForEnd() {
  std::string line;
  while (std::getline(std::cin, line)) {
  }
}

// Races the other children to make the directory, then adds the same entries
// as they do and counts under the shared mutex.
int race(const std::string& name) {
  // The first named object of a process costs more than the race takes: it is
  // paid before the start, so that the children really meet.
  void* none = nullptr;
  os2::DosGetNamedSharedMem(&none, "\\SHAREMEM\\warm-up", os2::PAG_READ);
  report("ready");
  // "go T": all children spin until the same moment of the monotonic clock,
  // which every process shares, and start within microseconds of each other.
  std::string line, word;
  long long at = 0;
  if (!std::getline(std::cin, line) || !(std::istringstream(line) >> word >> at) || word != "go") {
    return 3;
  }
  while (std::chrono::steady_clock::now().time_since_epoch().count() < at) {
  }
  vrn::SharedMemDirectory dir(name.c_str(), 4096, 1);
  if (!dir.isOpen()) {
    std::string tones;
    for (const auto& b : os2::beepLog()) tones += " " + std::to_string(b.frequency);
    report("no segment, beeps" + tones);
    return 1;
  }
  void* base = nullptr;  // this process's mapping, to tell offsets
  if (os2::DosGetNamedSharedMem(&base, ("\\SHAREMEM\\" + name).c_str(), os2::PAG_READ) != 0) {
    return 1;
  }
  auto offset = [&](void* p) {
    return p == nullptr ? -1L : static_cast<long>(static_cast<char*>(p) - static_cast<char*>(base));
  };
  std::string offsets = "offsets";
  for (int i = 0; i < 10; ++i) {
    offsets +=
        " " + std::to_string(offset(dir.allocByName(("entry-" + std::to_string(i)).c_str(), 8)));
    offsets += " " + std::to_string(offset(dir.allocByKey(static_cast<uint32_t>(i), 8)));
  }
  report(offsets);
  vrn::SharedMutexSem lock(dir, "lock");
  auto* counter = static_cast<unsigned char*>(dir.allocByName("counter", 4));
  if (!lock.hasCell() || counter == nullptr) return 1;
  for (int i = 0; i < 500; ++i) {
    if (lock.request(os2::SEM_INDEFINITE_WAIT) != 0) return 1;
    uint32_t v;
    std::memcpy(&v, counter, sizeof v);
    ++v;
    std::memcpy(counter, &v, sizeof v);
    lock.release();
  }
  report("counted");
  waitForEnd();
  os2::DosFreeMem(base);
  return 0;
}

// Waits for the test's event, then posts one back.
int waiter(const std::string& name) {
  vrn::SharedMemDirectory dir(name.c_str(), 0, 1);
  vrn::SharedEventSem go(dir, "go");
  vrn::SharedEventSem back(dir, 7u);
  if (!go.hasCell() || !back.hasCell()) return 1;
  report("ready");
  const int32_t rc = go.wait(10000);
  report("waited " + std::to_string(rc));
  report("posted " + std::to_string(back.post()));
  waitForEnd();
  return rc == 0 ? 0 : 1;
}

// Takes the shared mutex and ends without giving it back.
int owner(const std::string& name) {
  vrn::SharedMemDirectory dir(name.c_str(), 0, 1);
  vrn::SharedMutexSem m(dir, "m");
  report("requested " + std::to_string(m.request(1000)));
  if (!cue("die")) return 3;
  std::cout.flush();
  _exit(0);  // no destructor runs: the mutex stays owned by a thread that is gone
}

// Makes the directory with an entry and an event, and keeps it until its end.
int hold(const std::string& name) {
  vrn::SharedMemDirectory dir(name.c_str(), 256, 1);
  vrn::SharedEventSem event(dir, "event");
  if (!event.hasCell() || dir.allocByName("present", 4) == nullptr) return 1;
  report("held");
  waitForEnd();
  return 0;
}

}  // namespace

// The entry of a child process: only runs in a binary started by Child.
TEST(DirectoryChild, Run) {
  const char* role = std::getenv(kRoleVariable);
  if (role == nullptr) GTEST_SKIP() << "only runs as a child process";
  const std::string argument = std::getenv(kArgumentVariable);
  int rc = 2;
  if (std::strcmp(role, "race") == 0) rc = race(argument);
  if (std::strcmp(role, "waiter") == 0) rc = waiter(argument);
  if (std::strcmp(role, "owner") == 0) rc = owner(argument);
  if (std::strcmp(role, "hold") == 0) rc = hold(argument);
  std::cout.flush();
  _exit(rc);
}

namespace {

std::vector<std::string> childEnvironment(const std::string& role, const std::string& argument) {
  std::vector<std::string> env = SelfProcess::environment();
  env.push_back(std::string(kRoleVariable) + "=" + role);
  env.push_back(std::string(kArgumentVariable) + "=" + argument);
  return env;
}

}  // namespace

Child::Child(const std::string& role, const std::string& argument)
    : process_("DirectoryChild.Run", childEnvironment(role, argument)) {}

Child::~Child() = default;

void Child::say(const std::string& line) { process_.send(line); }

std::string Child::report(int timeoutMs) { return process_.receive(timeoutMs); }

int Child::finish() { return process_.finish(); }

}  // namespace vrntest
