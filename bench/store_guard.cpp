// What the handle's guard costs: put and get of 100 000 records through a
// GuardedDatabase against the same calls made on the dbopen handle directly,
// on the same data in the same run. The guard is two mutex calls per
// operation; the goal is at most 5 % over the raw time.
#include <benchmark/benchmark.h>
#include <db_185.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "vrnuser/store.h"

namespace {

constexpr int kRecords = 100000;

struct Data {
  std::vector<std::string> keys, values;
  std::string dir;
  Data() {
    char buf[32];
    for (int i = 0; i < kRecords; ++i) {
      std::snprintf(buf, sizeof buf, "key-%07d", i);
      keys.emplace_back(buf, std::string(buf).size() + 1);
      values.emplace_back(std::string(24, static_cast<char>('a' + i % 26)) + buf);
    }
    char tmpl[] = "/tmp/vrn-bench-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  ~Data() { rmdir(dir.c_str()); }
};

Data& data() {
  static Data d;
  return d;
}

// Both sides get a cache that holds the whole file, so that the comparison
// measures the calls and not the paging between cache and file.
const HASHINFO* hashInfo() {
  static HASHINFO info = [] {
    HASHINFO h{};
    h.cachesize = 64u << 20;
    return h;
  }();
  return &info;
}

// A fresh file per pass, so both sides start from the same empty database.
std::string freshFile(const char* name) {
  std::string path = data().dir + "/" + name;
  unlink(path.c_str());
  return path;
}

void BM_RawPutGet(benchmark::State& state) {
  Data& d = data();
  for (auto _ : state) {
    state.PauseTiming();  // opening and closing are the same on both sides
    std::string path = freshFile("raw.db");
    DB* db = dbopen(path.c_str(), O_RDWR | O_CREAT, 0600, DB_HASH, hashInfo());
    if (db == nullptr) {
      state.SkipWithError("dbopen failed");
      return;
    }
    state.ResumeTiming();
    for (int i = 0; i < kRecords; ++i) {
      DBT key{d.keys[i].data(), d.keys[i].size()};
      DBT value{d.values[i].data(), d.values[i].size()};
      db->put(db, &key, &value, 0);
    }
    size_t total = 0;
    for (int i = 0; i < kRecords; ++i) {
      DBT key{d.keys[i].data(), d.keys[i].size()};
      DBT value{};
      if (db->get(db, &key, &value, 0) == 0) total += value.size;
    }
    benchmark::DoNotOptimize(total);
    state.PauseTiming();
    db->close(db);
    state.ResumeTiming();
  }
  unlink((d.dir + "/raw.db").c_str());
  state.SetItemsProcessed(state.iterations() * kRecords * 2);
}

void BM_GuardedPutGet(benchmark::State& state) {
  Data& d = data();
  for (auto _ : state) {
    state.PauseTiming();
    std::string path = freshFile("guarded.db");
    vrn::GuardedDatabase db;
    if (db.open(path.c_str(), O_RDWR | O_CREAT, 0600, hashInfo()) != 0) {
      state.SkipWithError("open failed");
      return;
    }
    state.ResumeTiming();
    for (int i = 0; i < kRecords; ++i) {
      vrn::Dbt key(d.keys[i].data(), d.keys[i].size());
      vrn::Dbt value(d.values[i].data(), d.values[i].size());
      db.put(&key, &value, 0);
    }
    size_t total = 0;
    for (int i = 0; i < kRecords; ++i) {
      vrn::Dbt key(d.keys[i].data(), d.keys[i].size());
      vrn::Dbt value;
      if (db.get(&key, &value, 0) == 0) total += value.size;
    }
    benchmark::DoNotOptimize(total);
    state.PauseTiming();
    db.close();
    state.ResumeTiming();
  }
  unlink((d.dir + "/guarded.db").c_str());
  state.SetItemsProcessed(state.iterations() * kRecords * 2);
}

// Nine passes each, interleaved at random (see main) so that both sides see
// the same machine; the medians are compared.
BENCHMARK(BM_RawPutGet)->Unit(benchmark::kMillisecond)->Repetitions(9);
BENCHMARK(BM_GuardedPutGet)->Unit(benchmark::kMillisecond)->Repetitions(9);

// Collects the median real time of each benchmark for the closing ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.aggregate_name == "median") {
        medians[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
  }
  std::map<std::string, double> medians;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);  // a later argument still overrides it
  argc = static_cast<int>(args.size());
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto raw = reporter.medians.find("BM_RawPutGet");
  auto guarded = reporter.medians.find("BM_GuardedPutGet");
  if (raw != reporter.medians.end() && guarded != reporter.medians.end() && raw->second > 0) {
    double ratio = guarded->second / raw->second;
    std::printf(
        "store guard: raw %.2f ms, guarded %.2f ms (median of 100000 puts and gets each), "
        "ratio %.4f, overhead %.2f %% (goal: at most 5 %%) %s\n",
        raw->second, guarded->second, ratio, (ratio - 1) * 100,
        ratio <= 1.05 ? "met" : "NOT MET");
  }
  benchmark::Shutdown();
  return 0;
}
