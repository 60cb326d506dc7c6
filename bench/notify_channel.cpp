// The cost of one notification, set against what it cannot avoid.
//
//   BM_Notify          VRN_Notify as applications call it: the segment opened,
//                      mapped, written under its mutex, posted and unmapped
//                      on every call.
//   BM_NotifyAmongThreads  the same from one writer thread of a process that
//                      has another thread (most applications have several).
//   BM_MapTouchUnmap   (a) the bare cost of opening and mapping the existing
//                      segment, touching its header and the ring page a
//                      record would go to, and unmapping it again.
//   BM_DatagramSend    (b) the same bytes sent over a Unix datagram socket to
//                      a reader process.
//   BM_MqSend          (c) the same bytes sent through a POSIX message queue
//                      to a reader process.
//
// BM_Asleep: one record every 500 µs, so that the engine (or reader) sleeps in
// its wait before each one and the call pays the wake-up; VRN_Notify, the
// datagram send and mq_send take turns in one loop, each to its own sleeping
// reader, and are reported as …NotifyAsleep, …DatagramSendAsleep, …MqSendAsleep.
// The three sleepers share one processor and the writer keeps another, so
// that every wake-up crosses the same distance: left to the scheduler, where
// each sleeper happened to be left decided a run's ratio (this guest cannot
// see how the host places its processors; a wake-up cost 2.3 µs to one and
// 4.2 µs to another). The pause is long enough for that processor to have
// been idle about as long before every call: a woken engine stays busy for
// about 100 µs (its gathering pauses and its wait's spin), and with 200 µs
// between calls whichever peer came next found the processor idle for half
// the time and was woken for as little as a third of the price, which made
// VRN_Notify, the one peer that never follows itself, look up to a quarter
// dearer than it is.
// Process variants (…Processes): eight writer processes, not threads (threads
// share one mapping and would hide the per-call cost of opening it), each
// sending kPerProcess records; the figure is records per second of all eight
// and the median and 99th percentile of a call over all of them.
//
// At the end a table sets each figure against its peers and its goal:
// VRN_Notify / datagram and VRN_Notify / mq_send per call (median), asleep
// and awake, the eight processes' records per second, p99 / median, and the
// system calls one VRN_Notify makes back to back (counted by tracing a child
// process that notifies 1000 times, between two marker calls).
//
// Each runs with one writer and with eight threads, while an engine process
// drains the ring as vrn-monitor does, every unread record per hold of its
// mutex (or a reader process the socket). Counters: records per
// second (items_per_second) and the per-call median and 99th percentile in
// microseconds (per thread, averaged over the threads), each sample less what
// one clock reading costs (measured once at the start, the same for every
// peer). After each BM_Notify
// run a line on standard error compares what was sent with what the engine
// read; a lost record makes the program exit with status 1.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <mqueue.h>
#include <sched.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "notify/shared_mem_queue.h"
#include "vrnuser/platform/dos.h"
#include "vrnuser/vrn.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRing = 1 << 20;

// What reading the clock adds to a timed call: the median of back-to-back
// readings, taken once and subtracted from every sample of every peer alike,
// so that the figures are the calls' own (on a virtual machine one reading
// costs some 40 ns, a sixth of a notification).
double clockOverheadUs() {
  static const double overhead = [] {
    std::vector<double> d(10001);
    for (double& x : d) {
      auto a = Clock::now();
      auto b = Clock::now();
      x = std::chrono::duration<double, std::micro>(b - a).count();
    }
    std::nth_element(d.begin(), d.begin() + d.size() / 2, d.end());
    return d[d.size() / 2];
  }();
  return overhead;
}

// A timed call's own microseconds.
double callUs(Clock::time_point t0, Clock::time_point t1) {
  return std::max(0.0,
                  std::chrono::duration<double, std::micro>(t1 - t0).count() - clockOverheadUs());
}

volatile sig_atomic_t stopDraining = 0;
void onStop(int) { stopDraining = 1; }

// A reader process that reports back, through a pipe, how much it read once
// it is told to stop with SIGTERM.
struct Reader {
  pid_t pid = -1;
  int counts = -1;
  template <class Body>
  void start(Body body) {
    int ready[2], report[2];
    if (pipe(ready) != 0 || pipe(report) != 0) std::abort();
    fflush(nullptr);
    pid = fork();
    if (pid == 0) {
      signal(SIGTERM, onStop);
      long received = body(ready[1]);
      (void)!write(report[1], &received, sizeof received);
      _exit(0);
    }
    close(ready[1]);
    close(report[1]);
    char c;
    if (read(ready[0], &c, 1) != 1) std::abort();
    close(ready[0]);
    counts = report[0];
  }
  long stop() {
    kill(pid, SIGTERM);
    long received = -1;
    if (read(counts, &received, sizeof received) != sizeof received) received = -1;
    waitpid(pid, nullptr, 0);
    close(counts);
    return received;
  }
};

Reader engine, datagramReader;
int datagramSocket[2] = {-1, -1};
std::atomic<long> sent{0}, retried{0};
bool lostAny = false;

long drainRing(int ready) {
  long received = 0;
  vrn::SharedMemQueue q;
  if (uint32_t rc = q.open("RECOGDLL", kRing, 16)) {
    std::fprintf(stderr, "the engine could not open its segment: %u\n", rc);
    _exit(1);
  }
  q.setEnabled(true);
  char c = 1;
  (void)!write(ready, &c, 1);
  std::vector<uint8_t> buf(kRing);
  // As vrn-monitor does: every unread record in one hold of the mutex.
  auto take = [&](int32_t timeoutMs) {
    int32_t n = q.takeAll(buf.data(), kRing, timeoutMs);
    long records = 0;
    for (int32_t at = 0; at + 4 <= n; ++records) {
      at += 4 + (buf[at] | (buf[at + 1] << 8) | (buf[at + 2] << 16) | (buf[at + 3] << 24));
    }
    received += records;
    return n > 0;
  };
  while (!stopDraining) take(50);
  while (take(0)) {
  }
  return received;
}

void startEngine(const benchmark::State&) {
  sent = 0;
  retried = 0;
  engine.start(drainRing);
}

void stopEngine(const benchmark::State& state) {
  long received = engine.stop();
  long lost = sent.load() - received;
  std::fprintf(stderr,
               "  %d writer(s): sent %ld, engine read %ld, lost %ld, full-ring retries %ld\n",
               state.threads(), sent.load(), received, lost, retried.load());
  if (lost != 0) lostAny = true;
}

_VRNParms* sampleRecord() {
  _VRNParmPair* list = VRN_BuildPair("window", "main\0", 5, nullptr);
  list = VRN_BuildPair("object", "file\0", 5, list);
  list = VRN_BuildPair("event", "open\0", 5, list);
  return VRN_BuildParms(list);
}

// Medians and percentiles per benchmark name, for the table at the end.
struct Figure {
  double median_us = 0, p99_us = 0, per_second = 0;
};
std::map<std::string, Figure> figures;
constexpr int kPerProcess = 20000;
constexpr int kProcesses = 8;
constexpr auto kAsleepGap = std::chrono::microseconds(500);

void keep(const std::string& name, std::vector<double>& us, double seconds) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  Figure& f = figures[name];
  f.median_us = us[us.size() / 2];
  f.p99_us = us[us.size() * 99 / 100];
  if (seconds > 0) f.per_second = static_cast<double>(us.size()) / seconds;
}

template <class F>
void timed(benchmark::State& state, const char* name, F call) {
  std::vector<double> us;
  us.reserve(1 << 16);
  for (auto _ : state) {
    auto t0 = Clock::now();
    call();
    us.push_back(callUs(t0, Clock::now()));
  }
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  if (state.thread_index() == 0) {
    std::vector<double> copy = us;
    keep(std::string(name) + "/" + std::to_string(state.threads()), copy, 0);
  }
  state.counters["median_us"] =
      benchmark::Counter(us[us.size() / 2], benchmark::Counter::kAvgThreads);
  state.counters["p99_us"] =
      benchmark::Counter(us[us.size() * 99 / 100], benchmark::Counter::kAvgThreads);
  state.SetItemsProcessed(static_cast<int64_t>(us.size()));
}

void notifyCalls(benchmark::State& state, const char* name) {
  _VRNParms* record = sampleRecord();
  timed(state, name, [&] {
    int32_t rc;
    while ((rc = VRN_Notify(record)) == -4 || rc == -2) retried.fetch_add(1);
    if (rc != 0) {
      static char why[64];
      std::snprintf(why, sizeof why, "VRN_Notify failed with %d", rc);
      state.SkipWithError(why);
    }
  });
  sent.fetch_add(static_cast<long>(state.iterations()));  // counted outside the timed calls
  VRN_DeleteParms(record);
}

void BM_Notify(benchmark::State& state) { notifyCalls(state, __func__); }

// One writer thread in a process that has other threads, as most
// applications do: there the guard words that the platform layer takes for
// its own bookkeeping cost their atomic instructions (in a process of one
// thread they are plain stores).
void BM_NotifyAmongThreads(benchmark::State& state) {
  [[maybe_unused]] static const bool haveAnotherThread = [] {
    std::thread([] {
      for (;;) pause();
    }).detach();
    return true;
  }();
  notifyCalls(state, __func__);
}

void BM_MapTouchUnmap(benchmark::State& state) {
  timed(state, __func__, [] {
    void* base = nullptr;
    uint32_t rc =
        os2::DosGetNamedSharedMem(&base, "\\SHAREMEM\\RECOGDLL", os2::PAG_READ | os2::PAG_WRITE);
    if (rc != 0) {
      std::fprintf(stderr, "DosGetNamedSharedMem answered %u\n", rc);
      std::abort();
    }
    auto* h = static_cast<volatile vrn::SharedMemQueueHeader*>(base);
    uint32_t pos = h->writePos;
    const volatile uint8_t* ring = static_cast<uint8_t*>(base) + 28 + h->userSize;
    benchmark::DoNotOptimize(ring[pos]);
    os2::DosFreeMem(base);
  });
}

void startDatagramReader(const benchmark::State&) {
  if (socketpair(AF_UNIX, SOCK_DGRAM, 0, datagramSocket) != 0) std::abort();
  datagramReader.start([](int ready) {
    close(datagramSocket[0]);
    char c = 1;
    (void)!write(ready, &c, 1);
    long received = 0;
    char buf[65536];
    // A datagram socket has no end of stream: an empty datagram says stop.
    while (recv(datagramSocket[1], buf, sizeof buf, 0) > 0) ++received;
    return received;
  });
  close(datagramSocket[1]);
}

void stopDatagramReader(const benchmark::State&) {
  (void)!send(datagramSocket[0], "", 0, 0);
  datagramReader.stop();
  close(datagramSocket[0]);
}

void BM_DatagramSend(benchmark::State& state) {
  _VRNParms* record = sampleRecord();
  const auto* bytes = reinterpret_cast<const uint8_t*>(record);
  size_t length = bytes[0] | (bytes[1] << 8);
  timed(state, __func__, [&] {
    if (send(datagramSocket[0], bytes, length, 0) != static_cast<ssize_t>(length)) std::abort();
  });
  VRN_DeleteParms(record);
}

// --- POSIX message queue peer ---

std::string mqName;
mqd_t mqWriter = -1;
Reader mqReader;

void startMqReader(const benchmark::State&) {
  mqName = "/vrn-bench-mq-" + std::to_string(getpid());
  mq_unlink(mqName.c_str());
  mq_attr attr = {};
  attr.mq_maxmsg = 10;
  attr.mq_msgsize = 256;
  mqWriter = mq_open(mqName.c_str(), O_CREAT | O_RDWR, 0600, &attr);
  if (mqWriter < 0) std::abort();
  mqReader.start([](int ready) {
    char c = 1;
    (void)!write(ready, &c, 1);
    long received = 0;
    char buf[256];
    // An empty message says stop.
    while (mq_receive(mqWriter, buf, sizeof buf, nullptr) > 0) ++received;
    return received;
  });
}

void stopMqReader(const benchmark::State&) {
  mq_send(mqWriter, "", 0, 0);
  mqReader.stop();
  mq_close(mqWriter);
  mq_unlink(mqName.c_str());
}

void sendMq(const uint8_t* bytes, size_t length) {
  if (mq_send(mqWriter, reinterpret_cast<const char*>(bytes), length, 0) != 0) std::abort();
}

void BM_MqSend(benchmark::State& state) {
  _VRNParms* record = sampleRecord();
  const auto* bytes = reinterpret_cast<const uint8_t*>(record);
  size_t length = bytes[0] | (bytes[1] << 8);
  timed(state, __func__, [&] { sendMq(bytes, length); });
  VRN_DeleteParms(record);
}

// --- Asleep: each peer's call, then a pause long enough for its reader to sleep ---

cpu_set_t writerProcessors;  // the writer's own, given back after the run

void startAsleepReaders(const benchmark::State& state) {
  startEngine(state);
  startDatagramReader(state);
  startMqReader(state);
  const long processors = sysconf(_SC_NPROCESSORS_ONLN);
  const int writerCpu = sched_getcpu();
  if (processors < 2 || writerCpu < 0 ||
      sched_getaffinity(0, sizeof writerProcessors, &writerProcessors) != 0) {
    return;
  }
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(static_cast<int>((writerCpu + 1) % processors), &one);
  for (pid_t pid : {engine.pid, datagramReader.pid, mqReader.pid}) {
    sched_setaffinity(pid, sizeof one, &one);
  }
  CPU_ZERO(&one);
  CPU_SET(writerCpu, &one);
  sched_setaffinity(0, sizeof one, &one);
}

void stopAsleepReaders(const benchmark::State& state) {
  stopMqReader(state);
  stopDatagramReader(state);
  stopEngine(state);
  if (CPU_COUNT(&writerProcessors) > 0) {
    sched_setaffinity(0, sizeof writerProcessors, &writerProcessors);
  }
}

// The three peers take turns within one loop (each round starting with the
// next one), so whatever drifts on the machine during a run, other load or
// the host, weighs on all three alike.
void BM_Asleep(benchmark::State& state) {
  _VRNParms* record = sampleRecord();
  const auto* bytes = reinterpret_cast<const uint8_t*>(record);
  size_t length = bytes[0] | (bytes[1] << 8);
  const char* names[] = {"BM_NotifyAsleep", "BM_DatagramSendAsleep", "BM_MqSendAsleep"};
  auto call = [&](int peer) {
    switch (peer) {
      case 0:
        if (VRN_Notify(record) != 0) state.SkipWithError("VRN_Notify failed");
        break;
      case 1:
        if (send(datagramSocket[0], bytes, length, 0) != static_cast<ssize_t>(length)) std::abort();
        break;
      default:
        sendMq(bytes, length);
    }
  };
  std::vector<double> us[3];
  int first = 0;
  for (auto _ : state) {
    for (int k = 0; k < 3; ++k) {
      const int peer = (first + k) % 3;
      auto t0 = Clock::now();
      call(peer);
      auto t1 = Clock::now();
      us[peer].push_back(callUs(t0, t1));
      while (Clock::now() - t1 < kAsleepGap) {
        timespec gap = {0, 50000};
        nanosleep(&gap, nullptr);
      }
    }
    first = (first + 1) % 3;
  }
  sent.fetch_add(static_cast<long>(state.iterations()));
  for (int peer = 0; peer < 3; ++peer) {
    keep(names[peer], us[peer], 0);
    state.counters[std::string(names[peer] + 3) + "_median_us"] = figures[names[peer]].median_us;
  }
  VRN_DeleteParms(record);
}

// --- Eight writer processes ---

// Forks kProcesses writers that each make kPerProcess calls and send back
// their per-call times; the benchmark's one iteration is the whole run.
void processes(benchmark::State& state, const char* name, const std::function<void()>& call) {
  for (auto _ : state) {
    int go[2], back[2];
    if (pipe(go) != 0 || pipe(back) != 0) std::abort();
    std::vector<pid_t> pids;
    fflush(nullptr);
    for (int p = 0; p < kProcesses; ++p) {
      pid_t pid = fork();
      if (pid == 0) {
        close(go[1]);
        char c;
        if (read(go[0], &c, 1) != 0) _exit(3);  // all start when the pipe closes
        std::vector<float> us(kPerProcess);
        for (int i = 0; i < kPerProcess; ++i) {
          auto t0 = Clock::now();
          call();
          us[i] = static_cast<float>(callUs(t0, Clock::now()));
        }
        size_t bytes = us.size() * sizeof(float);
        const char* at = reinterpret_cast<const char*>(us.data());
        while (bytes > 0) {
          ssize_t n = write(back[1], at, std::min<size_t>(bytes, 4096));
          if (n <= 0) _exit(4);
          at += n;
          bytes -= static_cast<size_t>(n);
        }
        _exit(0);
      }
      pids.push_back(pid);
    }
    close(go[0]);
    close(back[1]);
    auto t0 = Clock::now();
    close(go[1]);
    std::vector<double> all;
    float f[1024];
    for (;;) {
      ssize_t n = read(back[0], f, sizeof f);
      if (n <= 0) break;
      for (ssize_t i = 0; i < n / static_cast<ssize_t>(sizeof(float)); ++i) all.push_back(f[i]);
    }
    for (pid_t pid : pids) waitpid(pid, nullptr, 0);
    double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    close(back[0]);
    state.SetIterationTime(seconds);
    keep(name, all, seconds);
    const Figure& fig = figures[name];
    state.counters["records_per_s"] = fig.per_second;
    state.counters["median_us"] = fig.median_us;
    state.counters["p99_us"] = fig.p99_us;
  }
}

void BM_NotifyProcesses(benchmark::State& state) {
  _VRNParms* record = sampleRecord();
  processes(state, __func__, [&] {
    int32_t rc;
    while ((rc = VRN_Notify(record)) == -4 || rc == -2) {
    }
    if (rc != 0) _exit(5);
  });
  sent.fetch_add(long{kProcesses} * kPerProcess);
  VRN_DeleteParms(record);
}

void BM_DatagramSendProcesses(benchmark::State& state) {
  _VRNParms* record = sampleRecord();
  const auto* bytes = reinterpret_cast<const uint8_t*>(record);
  size_t length = bytes[0] | (bytes[1] << 8);
  processes(state, __func__, [&] {
    if (send(datagramSocket[0], bytes, length, 0) != static_cast<ssize_t>(length)) _exit(6);
  });
  VRN_DeleteParms(record);
}

void BM_MqSendProcesses(benchmark::State& state) {
  _VRNParms* record = sampleRecord();
  const auto* bytes = reinterpret_cast<const uint8_t*>(record);
  size_t length = bytes[0] | (bytes[1] << 8);
  processes(state, __func__, [&] { sendMq(bytes, length); });
  VRN_DeleteParms(record);
}

// System calls per VRN_Notify, back to back, with the engine up: a child
// notifies once (its first open makes its view), then 1000 times between two
// getppid calls that mark the stretch; this process traces it and counts the
// system calls in between. -1 when tracing is not possible here.
double syscallsPerNotify() {
#if defined(__x86_64__)
  constexpr int kCalls = 1000;
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(2);
    raise(SIGSTOP);
    _VRNParms* record = sampleRecord();
    VRN_Notify(record);
    syscall(SYS_getppid);
    for (int i = 0; i < kCalls; ++i) VRN_Notify(record);
    syscall(SYS_getppid);
    _exit(0);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return -1;
  ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  long counted = 0;
  int markers = 0;
  bool entering = true;
  for (;;) {
    if (ptrace(PTRACE_SYSCALL, child, nullptr, nullptr) != 0) break;
    if (waitpid(child, &status, 0) != child || WIFEXITED(status) || WIFSIGNALED(status)) break;
    if (!WIFSTOPPED(status) || WSTOPSIG(status) != (SIGTRAP | 0x80)) continue;
    if (entering) {
      user_regs_struct regs;
      ptrace(PTRACE_GETREGS, child, nullptr, &regs);
      if (regs.orig_rax == SYS_getppid) {
        ++markers;
      } else if (markers == 1) {
        ++counted;
      }
    }
    entering = !entering;
  }
  waitpid(child, &status, 0);
  return markers == 2 ? static_cast<double>(counted) / kCalls : -1;
#else
  return -1;
#endif
}

// The figures side by side, each with the goal it is measured against.
void printRatios(double syscalls) {
  auto median = [](const std::string& name) {
    auto it = figures.find(name);
    return it == figures.end() ? 0.0 : it->second.median_us;
  };
  auto line = [](const char* what, double a, double b, const char* goal) {
    if (a > 0 && b > 0) {
      std::printf("  %-52s %8.3f / %8.3f = %6.2f   %s\n", what, a, b, a / b, goal);
    }
  };
  std::printf(
      "\nratios (medians in microseconds, one run; a clock reading of %.3f µs taken off "
      "every sample):\n",
      clockOverheadUs());
  line("VRN_Notify / datagram send, 1 writer", median("BM_Notify/1"), median("BM_DatagramSend/1"),
       "goal <= 0.25");
  line("VRN_Notify / mq_send, 1 writer", median("BM_Notify/1"), median("BM_MqSend/1"), "");
  line("VRN_Notify / map+touch+unmap, 1 writer", median("BM_Notify/1"),
       median("BM_MapTouchUnmap/1"), "");
  line("VRN_Notify among threads / datagram send, 1 writer", median("BM_NotifyAmongThreads/1"),
       median("BM_DatagramSend/1"), "");
  line("VRN_Notify / datagram send, 8 threads", median("BM_Notify/8"), median("BM_DatagramSend/8"),
       "");
  line("asleep: VRN_Notify / datagram send", median("BM_NotifyAsleep"),
       median("BM_DatagramSendAsleep"), "goal <= 1.0");
  line("asleep: VRN_Notify / mq_send", median("BM_NotifyAsleep"), median("BM_MqSendAsleep"), "");
  for (const char* name :
       {"BM_NotifyProcesses", "BM_DatagramSendProcesses", "BM_MqSendProcesses"}) {
    auto it = figures.find(name);
    if (it == figures.end()) continue;
    const Figure& f = it->second;
    std::printf(
        "  %-52s %10.0f records/s, p99 / median = %.3f / %.3f = %.2f%s\n", name, f.per_second,
        f.p99_us, f.median_us, f.median_us > 0 ? f.p99_us / f.median_us : 0,
        std::string(name) == "BM_NotifyProcesses" ? "   goal >= 1000000 records/s, <= 3" : "");
  }
  if (syscalls >= 0) {
    std::printf("  %-52s %8.2f   goal 0\n", "system calls per VRN_Notify, back to back", syscalls);
  } else {
    std::printf("  %-52s   (cannot trace here)\n", "system calls per VRN_Notify, back to back");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("VRN_NAMESPACE") == nullptr) {
    std::string ns = "bench-" + std::to_string(getpid());
    setenv("VRN_NAMESPACE", ns.c_str(), 1);
  }
  signal(SIGPIPE, SIG_IGN);
  clockOverheadUs();  // measured before any writer is forked
  benchmark::Initialize(&argc, argv);
  for (int threads : {1, 8}) {
    benchmark::RegisterBenchmark("BM_Notify", BM_Notify)
        ->Threads(threads)
        ->UseRealTime()
        ->Setup(startEngine)
        ->Teardown(stopEngine);
    benchmark::RegisterBenchmark("BM_MapTouchUnmap", BM_MapTouchUnmap)
        ->Threads(threads)
        ->UseRealTime()
        ->Setup(startEngine)
        ->Teardown([](const benchmark::State&) { engine.stop(); });
    benchmark::RegisterBenchmark("BM_DatagramSend", BM_DatagramSend)
        ->Threads(threads)
        ->UseRealTime()
        ->Setup(startDatagramReader)
        ->Teardown(stopDatagramReader);
  }
  benchmark::RegisterBenchmark("BM_NotifyAmongThreads", BM_NotifyAmongThreads)
      ->UseRealTime()
      ->Setup(startEngine)
      ->Teardown(stopEngine);
  for (int threads : {1, 8}) {
    benchmark::RegisterBenchmark("BM_MqSend", BM_MqSend)
        ->Threads(threads)
        ->UseRealTime()
        ->Setup(startMqReader)
        ->Teardown(stopMqReader);
  }
  benchmark::RegisterBenchmark("BM_Asleep", BM_Asleep)
      ->UseRealTime()
      ->MinTime(2.0)
      ->Setup(startAsleepReaders)
      ->Teardown(stopAsleepReaders);
  benchmark::RegisterBenchmark("BM_NotifyProcesses", BM_NotifyProcesses)
      ->Iterations(1)
      ->UseManualTime()
      ->Setup(startEngine)
      ->Teardown(stopEngine);
  benchmark::RegisterBenchmark("BM_DatagramSendProcesses", BM_DatagramSendProcesses)
      ->Iterations(1)
      ->UseManualTime()
      ->Setup(startDatagramReader)
      ->Teardown(stopDatagramReader);
  benchmark::RegisterBenchmark("BM_MqSendProcesses", BM_MqSendProcesses)
      ->Iterations(1)
      ->UseManualTime()
      ->Setup(startMqReader)
      ->Teardown(stopMqReader);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  engine.start(drainRing);
  const double syscalls = syscallsPerNotify();
  engine.stop();
  printRatios(syscalls);
  return lostAny ? 1 : 0;
}
