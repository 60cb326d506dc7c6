// What a profile read costs, and how many writes a profile takes.
//
// Reads: construct a ProfileSection, queryLong one key, destroy it (goal: at
// most 10 us once the process has opened the file before): on the user
// profile, on a file that another object holds open (warm), on a file that
// no object holds between the reads (cold: the process keeps it open), and
// on a file the process has never opened (its first open: SQLite's open, the
// file's checks, WAL); against the peer, the same SELECT on a bare SQLite
// connection with a prepared statement. Writes: writes per second into one
// file with 1 and with 8 writer processes at once (each write one
// transaction, synced).
#include "vrnuser/foundation/profile_section.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

struct Setup {
  std::string dir, file;
  Setup() {
    char tmpl[] = "/tmp/vrn-bench-XXXXXX";
    dir = mkdtemp(tmpl);
    file = dir + "/bench.db";
    // The user profile of this run lives in the scratch directory.
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    vrn::ProfileSection user("Bench");
    user.writeLong("number", 1234);
    vrn::ProfileSection onFile("Bench", file.c_str());
    onFile.writeLong("number", 1234);
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void BM_UserProfileRead(benchmark::State& state) {
  setup();
  long sum = 0;
  for (auto _ : state) {
    vrn::ProfileSection s("Bench");
    long value = 0;
    s.queryLong("number", value, 0);
    sum += value;
  }
  benchmark::DoNotOptimize(sum);
  if (sum != 1234L * static_cast<long>(state.iterations())) state.SkipWithError("wrong value");
}

void BM_HeldFileRead(benchmark::State& state) {
  vrn::ProfileSection holder("Bench", setup().file.c_str());  // keeps the file open
  long sum = 0;
  for (auto _ : state) {
    vrn::ProfileSection s("Bench", setup().file.c_str());
    long value = 0;
    s.queryLong("number", value, 0);
    sum += value;
  }
  benchmark::DoNotOptimize(sum);
  if (sum != 1234L * static_cast<long>(state.iterations())) state.SkipWithError("wrong value");
}

void BM_ColdFileRead(benchmark::State& state) {
  long sum = 0;
  for (auto _ : state) {
    vrn::ProfileSection s("Bench", setup().file.c_str());
    long value = 0;
    s.queryLong("number", value, 0);
    sum += value;
  }
  benchmark::DoNotOptimize(sum);
  if (sum != 1234L * static_cast<long>(state.iterations())) state.SkipWithError("wrong value");
}

// A profile as another process leaves it (WAL mode, closed), holding
// Bench/number, at a name this process has not opened.
bool makeProfileElsewhere(const std::string& path) {
  sqlite3* db = nullptr;
  const std::string sql =
      "PRAGMA application_id = 1448234576; PRAGMA user_version = 1; "
      "CREATE TABLE profile (app BLOB NOT NULL, key BLOB NOT NULL, value BLOB NOT NULL, "
      "UNIQUE (app, key)); INSERT INTO profile VALUES (CAST('Bench' AS BLOB), "
      "CAST('number' AS BLOB), x'd2040000'); PRAGMA journal_mode = WAL;";
  bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
            sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

void BM_FirstOpenRead(benchmark::State& state) {
  long sum = 0;
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string file = setup().dir + "/first-" + std::to_string(n++) + ".db";
    if (!makeProfileElsewhere(file)) state.SkipWithError("cannot make a profile");
    state.ResumeTiming();
    vrn::ProfileSection s("Bench", file.c_str());
    long value = 0;
    s.queryLong("number", value, 0);
    sum += value;
  }
  benchmark::DoNotOptimize(sum);
  if (sum != 1234L * static_cast<long>(state.iterations())) state.SkipWithError("wrong value");
}

// The peer: the same row through a bare connection and a prepared statement.
void BM_BareSqliteRead(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(setup().file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT value FROM profile WHERE app = ?1 AND key = ?2", -1, &s,
                         nullptr) != SQLITE_OK) {
    state.SkipWithError("prepare failed");
    sqlite3_close(db);
    return;
  }
  long sum = 0;
  for (auto _ : state) {
    sqlite3_bind_blob(s, 1, "Bench", 5, SQLITE_STATIC);
    sqlite3_bind_blob(s, 2, "number", 6, SQLITE_STATIC);
    if (sqlite3_step(s) == SQLITE_ROW && sqlite3_column_bytes(s, 0) == 4) {
      int32_t v;
      std::memcpy(&v, sqlite3_column_blob(s, 0), 4);
      sum += v;
    }
    sqlite3_reset(s);
  }
  benchmark::DoNotOptimize(sum);
  sqlite3_finalize(s);
  sqlite3_close(db);
}

// N processes each write kWrites keys into one fresh file; the time is from
// the first fork to the last exit.
void BM_Writes(benchmark::State& state) {
  constexpr int kWrites = 300;
  const int writers = static_cast<int>(state.range(0));
  int run = 0;
  for (auto _ : state) {
    std::string file =
        setup().dir + "/writes-" + std::to_string(writers) + "-" + std::to_string(run++) + ".db";
    { vrn::ProfileSection make("Bench", file.c_str()); }  // the file exists before the race
    auto start = std::chrono::steady_clock::now();
    std::vector<pid_t> children;
    for (int w = 0; w < writers; ++w) {
      pid_t pid = fork();
      if (pid == 0) {
        vrn::ProfileSection s("Bench", file.c_str());
        std::string key = "w" + std::to_string(w) + "-";
        for (int i = 0; i < kWrites; ++i) {
          if (s.writeLong((key + std::to_string(i)).c_str(), i) != 1) _exit(1);
        }
        _exit(0);
      }
      children.push_back(pid);
    }
    bool ok = true;
    for (pid_t pid : children) {
      int status = 0;
      waitpid(pid, &status, 0);
      ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count());
    if (!ok) state.SkipWithError("a writer failed");
  }
  state.counters["writes/s"] = benchmark::Counter(
      static_cast<double>(kWrites) * writers * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

BENCHMARK(BM_UserProfileRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HeldFileRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ColdFileRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FirstOpenRead)->Iterations(300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareSqliteRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Writes)->Arg(1)->Arg(8)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time per iteration (us) and writes/s for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      std::string name = run.run_name.function_name + "/" + run.run_name.args;
      double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      micros[name] = seconds * 1e6;
      auto rate = run.counters.find("writes/s");
      if (rate != run.counters.end()) writesPerSecond[name] = rate->second.value;
    }
  }
  std::map<std::string, double> micros, writesPerSecond;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto at = [&](const char* name) {
    auto found = reporter.micros.find(name);
    return found != reporter.micros.end() ? found->second : -1.0;
  };
  const double bare = at("BM_BareSqliteRead/");
  const double warm = at("BM_HeldFileRead/"), first = at("BM_FirstOpenRead/");
  auto verdict = [](double us) { return us <= 10.0 ? "met" : "not met"; };
  auto ofBare = [&](double us) { return bare > 0 ? us / bare : 0.0; };
  if (double us = at("BM_UserProfileRead/"); us >= 0) {
    std::printf(
        "profile read (construct + queryLong + destroy), user profile: %.2f us, %.2fx the bare "
        "SQLite read (%.2f us); goal at most 10 us: %s\n",
        us, ofBare(us), bare, verdict(us));
  }
  if (warm >= 0) {
    std::printf(
        "profile read, warm (a file another object holds open): %.2f us, %.2fx the bare SQLite "
        "read (%.2f us); goal at most 10 us: %s\n",
        warm, ofBare(warm), bare, verdict(warm));
  }
  if (double cold = at("BM_ColdFileRead/"); cold >= 0) {
    std::printf(
        "profile read, cold (a file no object holds, opened before in this process): %.2f us, "
        "%.2fx the warm read (%.2f us), its first open in the process %.2f us; goal at most "
        "10 us: %s\n",
        cold, warm > 0 ? cold / warm : 0.0, warm, first, verdict(cold));
  }
  for (const char* writers : {"1", "8"}) {
    for (const auto& [name, rate] : reporter.writesPerSecond) {
      const std::string prefix = std::string("BM_Writes/") + writers;
      if (name == prefix || name.rfind(prefix + "/", 0) == 0) {
        std::printf("profile writes, %s writer process(es) on one file: %.0f writes/s\n", writers,
                    rate);
      }
    }
  }
  benchmark::Shutdown();
  return 0;
}
