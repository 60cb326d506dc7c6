// A 64-byte round trip through a named pipe, set against the same round trip
// over a bare Unix stream socket.
//
//   BM_PipeStreamRoundTrip  NamedPipeStream on both ends: the client writes
//                           64 bytes and flushes, an echo server process
//                           reads them through its stream and writes them
//                           back, the client reads them.
//   BM_BareSocketRoundTrip  the same with read/write on a socket pair's two
//                           ends, in the same two processes.
//
// After both ran, a line on standard output gives the ratio of their mean
// times (goal: at most 1.2).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "vrnuser/foundation/named_pipe_stream.h"

namespace {

constexpr int kBytes = 64;
double g_pipeNs = 0, g_socketNs = 0;

std::string pipeName() { return "bench.round.trip." + std::to_string(getpid()); }

void BM_PipeStreamRoundTrip(benchmark::State& state) {
  const std::string name = pipeName();
  int ready[2];
  if (pipe(ready) != 0) std::abort();
  fflush(nullptr);
  pid_t server = fork();
  if (server == 0) {
    vrn::NamedPipeStream s;
    if (s.create(name.c_str(), 0, 5000, 4096, 4096) != 0) _exit(1);
    (void)!write(ready[1], "r", 1);
    if (s.connect() != 0) _exit(2);
    char buf[kBytes];
    while (s.read(buf, kBytes)) s.write(buf, kBytes).flush();
    _exit(0);
  }
  char c;
  if (read(ready[0], &c, 1) != 1) std::abort();
  {
    vrn::NamedPipeStream client;
    if (client.open(name.c_str()) != 0) std::abort();
    char out[kBytes] = {}, in[kBytes];
    for (auto _ : state) {
      client.write(out, kBytes).flush();
      client.read(in, kBytes);
      benchmark::DoNotOptimize(in);
    }
  }
  waitpid(server, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
}

void BM_BareSocketRoundTrip(benchmark::State& state) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) std::abort();
  fflush(nullptr);
  pid_t server = fork();
  if (server == 0) {
    close(sv[0]);
    char buf[kBytes];
    for (;;) {
      ssize_t got = 0;
      while (got < kBytes) {
        ssize_t n = read(sv[1], buf + got, kBytes - got);
        if (n <= 0) _exit(0);
        got += n;
      }
      if (write(sv[1], buf, kBytes) != kBytes) _exit(1);
    }
  }
  close(sv[1]);
  char out[kBytes] = {}, in[kBytes];
  for (auto _ : state) {
    if (write(sv[0], out, kBytes) != kBytes) std::abort();
    ssize_t got = 0;
    while (got < kBytes) got += read(sv[0], in + got, kBytes - got);
    benchmark::DoNotOptimize(in);
  }
  close(sv[0]);
  waitpid(server, nullptr, 0);
}

// Mean times in ns per round trip, kept for the ratio.
class Recorder : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      double ns = r.GetAdjustedRealTime();
      if (r.benchmark_name().find("PipeStream") != std::string::npos) g_pipeNs = ns;
      if (r.benchmark_name().find("BareSocket") != std::string::npos) g_socketNs = ns;
    }
  }
};

}  // namespace

BENCHMARK(BM_PipeStreamRoundTrip)->UseRealTime();
BENCHMARK(BM_BareSocketRoundTrip)->UseRealTime();

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  Recorder reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (g_pipeNs > 0 && g_socketNs > 0) {
    std::printf("named pipe round trip / bare socket round trip: %.2f (goal <= 1.20)\n",
                g_pipeNs / g_socketNs);
  }
  benchmark::Shutdown();
  return 0;
}
