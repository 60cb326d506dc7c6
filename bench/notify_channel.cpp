// The cost of one notification, set against what it cannot avoid.
//
//   BM_Notify          VRN_Notify as applications call it: the segment opened,
//                      mapped, written under its mutex, posted and unmapped
//                      on every call.
//   BM_MapTouchUnmap   (a) the bare cost of opening and mapping the existing
//                      segment, touching its header and the ring page a
//                      record would go to, and unmapping it again.
//   BM_DatagramSend    (b) the same bytes sent over a Unix datagram socket to
//                      a reader process.
//
// Each runs with one writer and with eight threads, while an engine process
// drains the ring (or a reader process the socket). Counters: records per
// second (items_per_second) and the per-call median and 99th percentile in
// microseconds (per thread, averaged over the threads). After each BM_Notify
// run a line on standard error compares what was sent with what the engine
// read; a lost record makes the program exit with status 1.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "notify/shared_mem_queue.h"
#include "platform/base/dos.h"
#include "vrnuser/vrn.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRing = 1 << 20;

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
  if (q.open("RECOGDLL", kRing, 16) != 0) _exit(1);
  q.setEnabled(true);
  char c = 1;
  (void)!write(ready, &c, 1);
  std::vector<uint8_t> buf(kRing);
  while (!stopDraining) {
    if (q.read(buf.data(), kRing, 50) > 0) ++received;
  }
  while (q.read(buf.data(), kRing, 0) > 0) ++received;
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

template <class F>
void timed(benchmark::State& state, F call) {
  std::vector<double> us;
  us.reserve(1 << 16);
  for (auto _ : state) {
    auto t0 = Clock::now();
    call();
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["median_us"] =
      benchmark::Counter(us[us.size() / 2], benchmark::Counter::kAvgThreads);
  state.counters["p99_us"] =
      benchmark::Counter(us[us.size() * 99 / 100], benchmark::Counter::kAvgThreads);
  state.SetItemsProcessed(static_cast<int64_t>(us.size()));
}

void BM_Notify(benchmark::State& state) {
  _VRNParms* record = sampleRecord();
  timed(state, [&] {
    int32_t rc;
    while ((rc = VRN_Notify(record)) == -4 || rc == -2) retried.fetch_add(1);
    if (rc != 0) state.SkipWithError("VRN_Notify failed");
    sent.fetch_add(1);
  });
  VRN_DeleteParms(record);
}

void BM_MapTouchUnmap(benchmark::State& state) {
  timed(state, [] {
    void* base = nullptr;
    if (os2::DosGetNamedSharedMem(&base, "\\SHAREMEM\\RECOGDLL", os2::PAG_READ | os2::PAG_WRITE) !=
        0) {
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
  timed(state, [&] {
    if (send(datagramSocket[0], bytes, length, 0) != static_cast<ssize_t>(length)) std::abort();
  });
  VRN_DeleteParms(record);
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("VRN_NAMESPACE") == nullptr) {
    std::string ns = "bench-" + std::to_string(getpid());
    setenv("VRN_NAMESPACE", ns.c_str(), 1);
  }
  signal(SIGPIPE, SIG_IGN);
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
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return lostAny ? 1 : 0;
}
