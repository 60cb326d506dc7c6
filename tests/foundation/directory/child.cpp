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

#include "vrnuser/platform/dos.h"
#include "vrnuser/foundation/shared_event_sem.h"
#include "vrnuser/foundation/shared_mem_directory.h"
#include "vrnuser/foundation/shared_mutex_sem.h"

extern char** environ;

namespace vrntest {
namespace {

constexpr const char* kRoleVariable = "VRN_DIRECTORY_ROLE";
constexpr const char* kArgumentVariable = "VRN_DIRECTORY_ARGUMENT";
constexpr const char* kMark = "@@ ";

void report(const std::string& text) { std::cout << kMark << text << std::endl; }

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

Child::Child(const std::string& role, const std::string& argument) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  env.push_back(std::string(kRoleVariable) + "=" + role);
  env.push_back(std::string(kArgumentVariable) + "=" + argument);
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe";
  std::string filter = "--gtest_filter=DirectoryChild.Run";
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
  signal(SIGPIPE, SIG_IGN);
}

Child::~Child() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (in_ >= 0) close(in_);
  if (out_ >= 0) close(out_);
}

void Child::say(const std::string& line) {
  std::string text = line + "\n";
  if (write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    throw std::runtime_error("child gone");
  }
}

std::string Child::report(int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    size_t nl;
    while ((nl = buffered_.find('\n')) != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      if (line.compare(0, 3, kMark) == 0) return line.substr(3);
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) throw std::runtime_error("child did not report");
    pollfd p = {out_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[512];
    ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) throw std::runtime_error("child ended");
    buffered_.append(buf, static_cast<size_t>(n));
  }
}

int Child::finish() {
  if (in_ >= 0) close(in_);
  in_ = -1;
  int status = 0;
  if (pid_ > 0) waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vrntest
