// Process and thread services: sleeping, beeping, ending, information blocks,
// and the fork bookkeeping the rest of this layer relies on.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <string>

#include "platform/base/host_ids.h"
#include "vrnuser/platform/dos.h"

extern char** environ;

namespace os2 {
namespace detail {
namespace {

std::atomic<uint32_t> g_pid{0};
std::mutex* g_forkLocks[kForkLocks];  // zero before any static initialiser runs

std::atomic<uint32_t> g_forkCount{0};

void forkPrepare() {
  g_forkCount.fetch_add(1);
  for (std::mutex* m : g_forkLocks) {
    if (m != nullptr) m->lock();
  }
}

void forkParent() {
  for (int i = kForkLocks - 1; i >= 0; --i) {
    if (g_forkLocks[i] != nullptr) g_forkLocks[i]->unlock();
  }
}

void forkChild() {
  g_pid.store(0);
  g_forkEpoch.fetch_add(1);
  forkParent();
}

const int g_atfork = pthread_atfork(forkPrepare, forkParent, forkChild);

struct ThreadIds {
  uint32_t tid = 0;
  uint32_t epoch = 0;
};
thread_local ThreadIds t_ids;

}  // namespace

int registerForkLock(ForkLock which, std::mutex* m) {
  (void)g_atfork;
  g_forkLocks[which] = m;
  return 0;
}

uint32_t forkCount() { return g_forkCount.load(std::memory_order_relaxed); }

uint32_t currentPid() {
  uint32_t pid = g_pid.load(std::memory_order_relaxed);
  if (pid == 0) {
    pid = static_cast<uint32_t>(getpid());
    g_pid.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

uint32_t currentTid() {
  uint32_t epoch = forkEpoch();
  if (t_ids.tid == 0 || t_ids.epoch != epoch) {
    t_ids.tid = static_cast<uint32_t>(gettid());
    t_ids.epoch = epoch;
  }
  return t_ids.tid;
}

void monotonicDeadline(uint32_t ms, timespec* out) {
  clock_gettime(CLOCK_MONOTONIC, out);
  out->tv_sec += ms / 1000;
  out->tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (out->tv_nsec >= 1000000000L) {
    out->tv_sec += 1;
    out->tv_nsec -= 1000000000L;
  }
}

}  // namespace detail

namespace {

// The log keeps the most recent beeps only: a process that waits on a busy
// record store beeps once a second for as long as it waits.
constexpr size_t kBeepLogLimit = 65536;
constexpr uint32_t kLowestFrequency = 0x25;
constexpr uint32_t kHighestFrequency = 0x7FFF;

std::mutex g_beepMutex;
std::deque<Beep> g_beeps;
std::atomic<void (*)(uint32_t, uint32_t)> g_beepObserver{nullptr};

}  // namespace

namespace {

// What an interrupt leaves behind for the waits. Written by the handler, so a
// lock-free atomic. The previous action is read before the handler goes in,
// and afterwards only by the handler, which runs with SIGINT blocked.
std::atomic<bool> g_interrupted{false};
std::atomic<bool> g_focusTaken{false};
std::atomic<uint32_t> g_focusTimes{0};
std::mutex g_focusMutex;
struct sigaction g_previousAction;
struct sigaction g_ownAction;

static_assert(std::atomic<bool>::is_always_lock_free);

bool ignores(const struct sigaction& action) {
  return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_IGN;
}

void onInterrupt(int signo, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  const struct sigaction previous = g_previousAction;
  if (!ignores(previous)) g_interrupted.store(true);
  if (previous.sa_flags & SA_SIGINFO) {
    previous.sa_sigaction(signo, info, context);
  } else if (previous.sa_handler == SIG_DFL) {
    // The default action ends the process: it happens as soon as this
    // handler returns and the signal is no longer blocked.
    sigaction(signo, &previous, nullptr);
    raise(signo);
    errno = savedErrno;
    return;
  } else if (previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signo);
  }
  // Interpreters of the old school put their handler back from inside it:
  // keep what they put as the one to hand on to, and stay in front of it.
  struct sigaction now;
  if (sigaction(signo, &g_ownAction, &now) == 0 &&
      !(now.sa_flags & SA_SIGINFO && now.sa_sigaction == onInterrupt)) {
    g_previousAction = now;
  }
  errno = savedErrno;
}

bool takeFocus() {
  std::lock_guard lock(g_focusMutex);
  if (g_focusTaken.load()) return true;
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  std::memset(&g_ownAction, 0, sizeof g_ownAction);
  g_ownAction.sa_sigaction = onInterrupt;
  g_ownAction.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&g_ownAction.sa_mask);
  // The previous action is in place before ours can run on any thread.
  const bool ok = sigaction(SIGINT, nullptr, &g_previousAction) == 0 &&
                  sigaction(SIGINT, &g_ownAction, nullptr) == 0;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (ok) g_focusTaken.store(true);
  return ok;
}

}  // namespace

uint32_t DosSetSignalExceptionFocus(uint32_t flag, uint32_t* times) {
  if (flag == SIG_SETFOCUS) {
    if (!takeFocus()) return ERROR_GEN_FAILURE;
    const uint32_t n = g_focusTimes.fetch_add(1) + 1;
    if (times != nullptr) *times = n;
    return NO_ERROR;
  }
  if (flag == SIG_UNSETFOCUS) {
    uint32_t n = g_focusTimes.load();
    while (n > 0 && !g_focusTimes.compare_exchange_weak(n, n - 1)) {
    }
    if (times != nullptr) *times = n > 0 ? n - 1 : 0;
    return NO_ERROR;
  }
  return ERROR_INVALID_PARAMETER;
}

uint32_t DosAcknowledgeSignalException(uint32_t signal) {
  if (signal != XCPT_SIGNAL_INTR) return ERROR_INVALID_PARAMETER;
  g_interrupted.store(false);
  return NO_ERROR;
}

bool interruptPending() { return g_interrupted.load(); }

bool interruptFocusTaken() { return g_focusTaken.load(); }

uint32_t DosSleep(uint32_t ms) {
  if (ms == 0) {
    sched_yield();
    return NO_ERROR;
  }
  // An absolute deadline: a signal that interrupts the sleep does not shorten it.
  timespec deadline;
  detail::monotonicDeadline(ms, &deadline);
  if (!g_focusTaken.load()) {
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
    return NO_ERROR;
  }
  // With the focus taken, the sleep goes in short slices: the interrupt may
  // be taken by another thread, or land just before the sleep begins.
  for (;;) {
    if (g_interrupted.load()) return ERROR_INTERRUPT;
    timespec slice;
    detail::monotonicDeadline(kInterruptCheckMs, &slice);
    const bool last = slice.tv_sec > deadline.tv_sec ||
                      (slice.tv_sec == deadline.tv_sec && slice.tv_nsec >= deadline.tv_nsec);
    const int rc =
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, last ? &deadline : &slice, nullptr);
    if (rc == 0 && last) return g_interrupted.load() ? ERROR_INTERRUPT : NO_ERROR;
  }
}

uint32_t DosBeep(uint32_t frequency, uint32_t ms) {
  if (frequency < kLowestFrequency || frequency > kHighestFrequency) {
    return ERROR_INVALID_FREQUENCY;
  }
  {
    std::lock_guard lock(g_beepMutex);
    if (g_beeps.size() >= kBeepLogLimit) g_beeps.pop_front();
    g_beeps.push_back(Beep{frequency, ms});
  }
  if (auto observer = g_beepObserver.load()) observer(frequency, ms);
  // No window system that can ring is active here: the tone is the log entry
  // and the time it takes.
  return DosSleep(ms);
}

std::vector<Beep> beepLog() {
  std::lock_guard lock(g_beepMutex);
  return std::vector<Beep>(g_beeps.begin(), g_beeps.end());
}

void clearBeepLog() {
  std::lock_guard lock(g_beepMutex);
  g_beeps.clear();
}

void setBeepObserver(void (*observer)(uint32_t frequency, uint32_t ms)) {
  g_beepObserver.store(observer);
}

void DosExit(uint32_t action, uint32_t rc) {
  if (action == EXIT_THREAD) pthread_exit(nullptr);
  // Whatever is buffered goes out first; then the process ends at once, as
  // DosExit ends all threads, without running destructors under the feet of
  // threads that are still working.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  _exit(static_cast<int>(rc & 0xFF));
}

namespace {

struct ProcessBlocks {
  PIB pib{};
  std::string command;      // program name NUL arguments NUL NUL
  std::string environment;  // NAME=value NUL ... NUL
};

ProcessBlocks& processBlocks() {
  static ProcessBlocks* blocks = [] {
    auto* b = new ProcessBlocks;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    b->command.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    b->command.push_back('\0');
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      b->environment += *e;
      b->environment.push_back('\0');
    }
    b->environment.push_back('\0');
    b->pib.pib_pchcmd = b->command.c_str();
    b->pib.pib_pchenv = b->environment.c_str();
    b->pib.pib_ultype = 2;  // a windowed text-mode program
    return b;
  }();
  return *blocks;
}

struct ThreadBlocks {
  TIB tib{};
  TIB2 tib2{};
};
thread_local ThreadBlocks t_blocks;

}  // namespace

uint32_t DosGetInfoBlocks(TIB** ptib, PIB** ppib) {
  if (ptib != nullptr) {
    ThreadBlocks& t = t_blocks;
    t.tib2.tib2_ultid = detail::currentTid();
    t.tib.tib_ptib2 = &t.tib2;
    t.tib.tib_ordinal = t.tib2.tib2_ultid;
    t.tib.tib_version = 20;
    pthread_attr_t attr;
    // The stack does not move; finding it can mean reading the process's map.
    if (t.tib.tib_pstack == nullptr && pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* stack = nullptr;
      size_t size = 0;
      if (pthread_attr_getstack(&attr, &stack, &size) == 0) {
        t.tib.tib_pstacklimit = stack;
        t.tib.tib_pstack = static_cast<char*>(stack) + size;
      }
      pthread_attr_destroy(&attr);
    }
    *ptib = &t.tib;
  }
  if (ppib != nullptr) {
    static std::mutex m;
    std::lock_guard lock(m);
    ProcessBlocks& b = processBlocks();
    b.pib.pib_ulpid = detail::currentPid();
    b.pib.pib_ulppid = static_cast<uint32_t>(getppid());
    *ppib = &b.pib;
  }
  return NO_ERROR;
}

}  // namespace os2
