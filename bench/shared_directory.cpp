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
#include <string>
#include <unordered_map>
#include <vector>

#include "support/ratio_reporter.h"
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

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("VRN_NAMESPACE") == nullptr) {
    std::string space = "bench-" + std::to_string(getpid());
    setenv("VRN_NAMESPACE", space.c_str(), 1);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  vrn::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto* peerPasses = reporter.passes("BM_PrivateMapFind")) {
    const double peer = vrn::bench::median(*peerPasses);
    for (const char* arg : {"0", "500", "999"}) {
      const auto* passes = reporter.passes(std::string("BM_DirectoryFindByName/") + arg);
      if (passes == nullptr) continue;
      const double ns = vrn::bench::median(*passes);
      std::printf(
          "directory lookup, %d entries, entry %s from the newest: %.1f ns, "
          "%.1fx the private map's %.1f ns\n",
          kEntries, arg, ns, ns / peer, peer);
    }
  }
  benchmark::Shutdown();
  return 0;
}
