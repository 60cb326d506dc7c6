// Runs vrn-inspect as a user runs it and reads back its JSON listing.
#ifndef VRN_TESTS_INSPECT_INSPECT_RUN_H_
#define VRN_TESTS_INSPECT_INSPECT_RUN_H_

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/process.h"

namespace vrntest {

// vrn-inspect with `args`, in an environment that names no window system
// unless `env` ("NAME=value") does.
inline ProcessResult runInspect(const std::vector<std::string>& args,
                                const std::vector<std::string>& env = {}, int timeoutMs = 60000) {
  std::vector<std::string> argv{"env", "-u",         "DISPLAY", "-u", "VRN_WINDOW_SYSTEM",
                                "-u",  "VRN_DESKTOP"};
  argv.insert(argv.end(), env.begin(), env.end());
  argv.push_back(VRN_INSPECT);
  argv.insert(argv.end(), args.begin(), args.end());
  return runProcess(argv, "", timeoutMs);
}

// The document of a --json run; output that does not parse fails the calling
// test (and gives an empty listing).
inline nlohmann::json parseListing(const ProcessResult& r) {
  nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
  EXPECT_FALSE(doc.is_discarded()) << r.out << r.err;
  if (doc.is_discarded()) return nlohmann::json::object({{"windows", nlohmann::json::array()}});
  return doc;
}

}  // namespace vrntest

#endif  // VRN_TESTS_INSPECT_INSPECT_RUN_H_
