// What the handle's guard costs: put and get of 100 000 records through a
// GuardedDatabase against the same calls made on the dbopen handle directly,
// on the same data in the same run, with the dependency's default hash
// parameters and with a cache that holds the whole file. The guard is two
// mutex calls per operation; the goal is at most 5 % over the raw time in
// both. Beside it, what one request and release of a free mutex costs (goal:
// about 15 ns per pair), and what opening, posting and closing an already
// seen shared event costs, the notification channel's steps.
#include <benchmark/benchmark.h>
#include <db_185.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "support/ratio_reporter.h"
#include "vrnuser/platform/dos.h"
#include "vrnuser/store.h"

namespace {

using vrn::bench::median;
using vrn::bench::minimum;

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

// Argument 0: the dependency's default hash parameters, as the store's own
// callers open their files. Argument 1: a cache that holds the whole file, so
// that the comparison measures the calls and not the paging between cache and
// file; this is where the guard weighs most.
const HASHINFO* hashInfo(int64_t wholeFileCache) {
  static HASHINFO info = [] {
    HASHINFO h{};
    h.cachesize = 64u << 20;
    return h;
  }();
  return wholeFileCache != 0 ? &info : nullptr;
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
    DB* db = dbopen(path.c_str(), O_RDWR | O_CREAT, 0600, DB_HASH, hashInfo(state.range(0)));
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
    if (db.open(path.c_str(), O_RDWR | O_CREAT, 0600, hashInfo(state.range(0))) != 0) {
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

// One request and release of a free, unowned mutex: 0 through MutexSem (as
// the guard makes them), 1 a private and 2 a shared mutex through the
// platform calls.
void BM_MutexPair(benchmark::State& state) {
  const int64_t how = state.range(0);
  if (how == 0) {
    vrn::MutexSem m;
    for (auto _ : state) {
      m.request();
      benchmark::DoNotOptimize(m.release());
    }
    return;
  }
  os2::HMTX h = 0;
  if (os2::DosCreateMutexSem(nullptr, &h, how == 2 ? os2::DC_SEM_SHARED : 0, 0) != 0) {
    state.SkipWithError("DosCreateMutexSem failed");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(os2::DosRequestMutexSem(h, os2::SEM_IMMEDIATE_RETURN));
    benchmark::DoNotOptimize(os2::DosReleaseMutexSem(h));
  }
  os2::DosCloseMutexSem(h);
}
BENCHMARK(BM_MutexPair)->Arg(0)->Arg(1)->Arg(2)->Repetitions(5);

// Open, post and close of a shared event that another open keeps alive and
// this process has opened and closed before: a weak open taken back into use.
void BM_SharedEventOpenPostClose(benchmark::State& state) {
  os2::HEV keeper = 0;
  if (os2::DosCreateEventSem(nullptr, &keeper, os2::DC_SEM_SHARED, 0) != 0) {
    state.SkipWithError("DosCreateEventSem failed");
    return;
  }
  for (auto _ : state) {
    os2::HEV h = keeper;
    benchmark::DoNotOptimize(os2::DosOpenEventSem(nullptr, &h));
    benchmark::DoNotOptimize(os2::DosPostEventSem(h));
    benchmark::DoNotOptimize(os2::DosCloseEventSem(h));
  }
  os2::DosCloseEventSem(keeper);
}
BENCHMARK(BM_SharedEventOpenPostClose)->Repetitions(5);

// Nine passes each, interleaved at random (see main) so that both sides see
// the same machine; the medians are compared.
BENCHMARK(BM_RawPutGet)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(9);
BENCHMARK(BM_GuardedPutGet)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(9);

// The same comparison made in pairs: both files are open side by side, and
// every chunk of 500 puts (then gets) runs raw and guarded right after each
// other, in alternating order. A machine busy with other work slows both
// sides of a pair alike, which separate passes seconds apart cannot promise.
// Returns guarded / raw time of one pass; 0 when a file could not be opened.
double pairedPass(int64_t wholeFileCache) {
  Data& d = data();
  std::string rawPath = freshFile("paired-raw.db"), guardedPath = freshFile("paired-guarded.db");
  DB* raw = dbopen(rawPath.c_str(), O_RDWR | O_CREAT, 0600, DB_HASH, hashInfo(wholeFileCache));
  vrn::GuardedDatabase guarded;
  bool opened =
      guarded.open(guardedPath.c_str(), O_RDWR | O_CREAT, 0600, hashInfo(wholeFileCache)) == 0;
  if (raw == nullptr || !opened) {
    if (raw != nullptr) raw->close(raw);
    return 0;
  }
  using Clock = std::chrono::steady_clock;
  constexpr int kChunk = 500;
  Clock::duration rawTime{}, guardedTime{};
  size_t total = 0;
  for (int phase = 0; phase < 2; ++phase) {  // puts, then gets
    for (int start = 0; start < kRecords; start += kChunk) {
      const int end = std::min(start + kChunk, kRecords);
      auto runRaw = [&] {
        auto t0 = Clock::now();
        for (int i = start; i < end; ++i) {
          DBT key{d.keys[i].data(), d.keys[i].size()};
          DBT value{d.values[i].data(), d.values[i].size()};
          if (phase == 0) {
            raw->put(raw, &key, &value, 0);
          } else if (raw->get(raw, &key, &value, 0) == 0) {
            total += value.size;
          }
        }
        rawTime += Clock::now() - t0;
      };
      auto runGuarded = [&] {
        auto t0 = Clock::now();
        for (int i = start; i < end; ++i) {
          vrn::Dbt key(d.keys[i].data(), d.keys[i].size());
          vrn::Dbt value(d.values[i].data(), d.values[i].size());
          if (phase == 0) {
            guarded.put(&key, &value, 0);
          } else if (guarded.get(&key, &value, 0) == 0) {
            total += value.size;
          }
        }
        guardedTime += Clock::now() - t0;
      };
      if ((start / kChunk) % 2 == 0) {
        runRaw();
        runGuarded();
      } else {
        runGuarded();
        runRaw();
      }
    }
  }
  benchmark::DoNotOptimize(total);
  raw->close(raw);
  guarded.close();
  unlink(rawPath.c_str());
  unlink(guardedPath.c_str());
  return std::chrono::duration<double>(guardedTime) / std::chrono::duration<double>(rawTime);
}

}  // namespace

int main(int argc, char** argv) {
  if (!vrn::bench::initializeInterleaved(argc, argv)) return 1;
  vrn::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const char* mutexes[] = {"MutexSem request + release", "private DosRequestMutexSem + release",
                           "shared DosRequestMutexSem + release"};
  for (int arg = 0; arg < 3; ++arg) {
    const auto* pair = reporter.passes("BM_MutexPair/" + std::to_string(arg));
    if (pair == nullptr) continue;
    double ns = median(*pair);
    std::printf("%s, free mutex: %.2f ns per pair (median); goal about 15 ns: %s\n", mutexes[arg],
                ns, ns <= 15.0 ? "met" : "not met");
  }
  if (const auto* weak = reporter.passes("BM_SharedEventOpenPostClose")) {
    std::printf("shared event open + post + close, seen before: %.2f ns (median)\n", median(*weak));
  }
  const char* setups[] = {"default hash parameters", "whole-file cache"};
  for (int arg = 0; arg < 2; ++arg) {
    const auto* raw = reporter.passes("BM_RawPutGet/" + std::to_string(arg));
    const auto* guarded = reporter.passes("BM_GuardedPutGet/" + std::to_string(arg));
    if (raw == nullptr || guarded == nullptr) continue;
    double rawMedian = median(*raw), guardedMedian = median(*guarded);
    double rawMin = minimum(*raw), guardedMin = minimum(*guarded);
    std::printf(
        "store guard, %s: 100000 puts and gets, raw %.2f ms, guarded %.2f ms (median), "
        "ratio %.4f; best passes %.2f / %.2f ms, ratio %.4f; goal at most 1.05: %s\n",
        setups[arg], rawMedian, guardedMedian, guardedMedian / rawMedian, rawMin, guardedMin,
        guardedMin / rawMin, guardedMedian / rawMedian <= 1.05 ? "met" : "not met");
  }
  for (int arg = 0; arg < 2; ++arg) {
    std::vector<double> ratios;
    for (int pass = 0; pass < 9; ++pass) {
      if (double r = pairedPass(arg); r > 0) ratios.push_back(r);
    }
    if (ratios.empty()) continue;
    double r = median(ratios);
    std::printf(
        "store guard, %s, paired chunks of 500: ratio %.4f (median of %zu passes, best %.4f); "
        "goal at most 1.05: %s\n",
        setups[arg], r, ratios.size(), minimum(ratios), r <= 1.05 ? "met" : "not met");
  }
  benchmark::Shutdown();
  return 0;
}
