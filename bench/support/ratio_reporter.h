// What every benchmark here needs to print figures against its peer: a
// console reporter that also keeps each pass's real time, and the medians
// and minima the closing comparison is made of.
//
// Times are kept per benchmark and argument, keyed "BM_Name" or
// "BM_Name/args" (the repetition count is not part of the key, so nine
// repetitions of one benchmark gather under one name).
//
// Not thread-safe: Google Benchmark reports from the thread that runs main.
#ifndef VRN_BENCH_SUPPORT_RATIO_REPORTER_H_
#define VRN_BENCH_SUPPORT_RATIO_REPORTER_H_

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace vrn::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      std::string key = run.run_name.function_name;
      if (!run.run_name.args.empty()) key += "/" + run.run_name.args;
      times_[key].push_back(run.GetAdjustedRealTime());
    }
  }

  // The passes of `key`, in the reporter's time unit; null when it did not run.
  const std::vector<double>* passes(const std::string& key) const {
    auto it = times_.find(key);
    return it == times_.end() || it->second.empty() ? nullptr : &it->second;
  }

 private:
  std::map<std::string, std::vector<double>> times_;
};

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 != 0 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

inline double minimum(const std::vector<double>& v) {
  return *std::min_element(v.begin(), v.end());
}

// Initialises the library with the passes of all benchmarks interleaved at
// random, so that a peer and ours see the same machine (a later argument on
// the command line still overrides it). False for an unknown argument.
inline bool initializeInterleaved(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  return !benchmark::ReportUnrecognizedArguments(n, args.data());
}

}  // namespace vrn::bench

#endif  // VRN_BENCH_SUPPORT_RATIO_REPORTER_H_
