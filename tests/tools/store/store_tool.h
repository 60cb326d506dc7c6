// vrn-store as the tests run it, and what they read back from its files.
#ifndef VRN_TESTS_TOOLS_STORE_STORE_TOOL_H_
#define VRN_TESTS_TOOLS_STORE_STORE_TOOL_H_

#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"

namespace vrntest {

inline const std::string kStoreTool = std::string(VRN_BINARY_DIR) + "/tools/vrn-store/vrn-store";

inline ProcessResult storeTool(std::vector<std::string> args, const std::string& input = "",
                               int timeoutMs = 60000) {
  args.insert(args.begin(), kStoreTool);
  return runProcess(args, input, timeoutMs);
}

inline std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Lines of a dump as a set: the hash order is the database's.
inline std::multiset<std::string> lines(const std::string& text) {
  std::multiset<std::string> all;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) all.insert(line);
  return all;
}

inline size_t lineCount(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

}  // namespace vrntest

#endif  // VRN_TESTS_TOOLS_STORE_STORE_TOOL_H_
