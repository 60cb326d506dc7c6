// A lookup by name in a shared directory segment of 1000 entries, set
// against the same lookup in a process-private hash map (the peer: what a
// process would use if it had the names to itself).
//
//   BM_DirectoryFindByName/N  findByName of the entry added N-th from last:
//                             0 is the newest (the first one a walk meets),
//                             999 the oldest (the walk goes through all 1000).
//                             Each lookup takes and gives back the segment's
//                             shared mutex.
//   BM_PrivateMapFind         std::unordered_map<std::string, void*>::find.
//
// A closing line gives each directory lookup in nanoseconds and as a multiple
// of the peer's. There is no goal: the segment's format is a list, so the
// cost grows with the entries a walk passes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "vrnuser/foundation/shared_mem_directory.h"

namespace {

constexpr int kEntries = 1000;
constexpr int kDataSize = 16;

std::string entryName(int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "entry-%04d", i);
  return buf;
}

struct Fixture {
  vrn::SharedMemDirectory dir{"bench-directory", kEntries*(kDataSize + 24), 1};
  std::unordered_map<std::string, void*> map;
  Fixture() {
    for (int i = 0; i < kEntries; ++i) {
      void* p = dir.allocByName(entryName(i).c_str(), kDataSize);
      if (p == nullptr) std::abort();
      map.emplace(entryName(i), p);
    }
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_DirectoryFindByName(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string name = entryName(kEntries - 1 - static_cast<int>(state.range(0)));
  for (auto _ : state) {
    void* p = f.dir.findByName(name.c_str());
    benchmark::DoNotOptimize(p);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_PrivateMapFind(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string name = entryName(kEntries / 2);
  for (auto _ : state) {
    auto it = f.map.find(name);
    benchmark::DoNotOptimize(it);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_DirectoryFindByName)->Arg(0)->Arg(500)->Arg(999);
BENCHMARK(BM_PrivateMapFind);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        ns[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
  }
  std::map<std::string, double> ns;
};

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("VRN_NAMESPACE") == nullptr) {
    std::string space = "bench-" + std::to_string(getpid());
    setenv("VRN_NAMESPACE", space.c_str(), 1);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto peer = reporter.ns.find("BM_PrivateMapFind");
  if (peer != reporter.ns.end()) {
    for (const char* arg : {"0", "500", "999"}) {
      auto it = reporter.ns.find(std::string("BM_DirectoryFindByName/") + arg);
      if (it == reporter.ns.end()) continue;
      std::printf(
          "directory lookup, %d entries, entry %s from the newest: %.1f ns, "
          "%.1fx the private map's %.1f ns\n",
          kEntries, arg, it->second, it->second / peer->second, peer->second);
    }
  }
  benchmark::Shutdown();
  return 0;
}
