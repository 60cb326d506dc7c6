// The command line as every tool reads it, and the lines every tool says
// about it, so that the six speak alike:
//
//   -h, --help       the tool's help on standard output, status 0
//   -V, --version    "vrn-NAME (vrnuser) VERSION", status 0
//   options anywhere on the line, before or after the operands; "--" ends
//   them; "-" alone is an operand (standard input or output where the tool
//   reads or writes a file), and so is a negative number ("-12"); an
//   option's value as "--name VALUE" or "--name=VALUE"
//   a usage error: "vrn-NAME: WHAT" for each fault, then
//   "Try 'vrn-NAME --help'.", status 2
//
// Pure parsing and writing to the standard streams; single-threaded.
#ifndef VRN_TOOLS_COMMON_COMMAND_LINE_H_
#define VRN_TOOLS_COMMON_COMMAND_LINE_H_

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vrntools {

// The status of a usage error, for tools that document no other.
constexpr int kUsageStatus = 2;

struct Tool {
  const char* name;  // "vrn-store"
  const char* help;  // the whole text of --help
};

struct OptionSpec {
  std::string_view name;       // "--ring"
  std::string_view valueName;  // what its value is, for "--ring needs ...": empty when none
};

struct GivenOption {
  std::string_view name;  // as in its OptionSpec
  std::string value;
};

struct CommandLine {
  std::vector<GivenOption> options;  // in the order given
  std::vector<std::string> operands;
  std::vector<std::string> faults;  // one line each, without the tool's name

  bool has(std::string_view name) const;
  // The value given last for `name`, null when it was not given.
  const std::string* value(std::string_view name) const;
};

// Reads argv. --help and --version are answered at once, wherever they
// stand: the result is then the status to exit with. After `restAfter`
// operands (0: never) everything left is an operand, for a tool that hands
// the rest of its line to something else.
std::optional<int> parseCommandLine(const Tool& tool, int argc, char** argv,
                                    std::span<const OptionSpec> options, CommandLine* line,
                                    size_t restAfter = 0);

// Writes each fault and the hint to standard error; returns kUsageStatus.
int usageErrors(const Tool& tool, const std::vector<std::string>& faults);
int usageError(const Tool& tool, const std::string& fault);

// "vrn-NAME (vrnuser) VERSION", without a line end.
std::string versionLine(const Tool& tool);

}  // namespace vrntools

#endif  // VRN_TOOLS_COMMON_COMMAND_LINE_H_
