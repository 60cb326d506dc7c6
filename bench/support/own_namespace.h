// The start every benchmark on the platform's named objects makes: the
// objects of this run get a namespace of their own, apart from a user's
// session and from other runs, before Google Benchmark takes its arguments.
#ifndef VRN_BENCH_SUPPORT_OWN_NAMESPACE_H_
#define VRN_BENCH_SUPPORT_OWN_NAMESPACE_H_

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <string>

#include "vrnuser/platform/dos.h"

namespace vrn::bench {

// False for an argument Google Benchmark does not know (it has said so).
inline bool initializeInOwnNamespace(int* argc, char** argv) {
  const std::string ns = "bench-" + std::to_string(getpid());
  os2::setObjectNamespace(ns.c_str());
  benchmark::Initialize(argc, argv);
  return !benchmark::ReportUnrecognizedArguments(*argc, argv);
}

}  // namespace vrn::bench

#endif  // VRN_BENCH_SUPPORT_OWN_NAMESPACE_H_
