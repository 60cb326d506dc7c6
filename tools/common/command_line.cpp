/*
 * Turns argv into options, operands and faults, and writes the answers and complaints that can end
 * a run early. parseCommandLine gathers faults instead of stopping at the first, and returns no
 * status even when there are some, so a caller must look at line->faults and can hand them to
 * usageErrors. Help and version give a status at once, through answered.
 */
#include "common/command_line.h"

#include <cstdio>
#include <iostream>

namespace vrntools {

bool CommandLine::has(std::string_view name) const { return value(name) != nullptr; }

const std::string* CommandLine::value(std::string_view name) const {
  const std::string* found = nullptr;
  for (const GivenOption& o : options) {
    // No break here: a later match overwrites an earlier one, so the last value given wins.
    if (o.name == name) found = &o.value;
  }
  return found;
}

namespace {

// The help and the version go through the C++ stream, as the tools' own
// output does, and must have arrived.
int answered(const std::string& text) {
  std::cout << text << std::flush;
  // The flush above makes a failed write show in the stream state, which then gives status 1.
  return std::cout ? 0 : 1;
}

}  // namespace

std::optional<int> parseCommandLine(const Tool& tool, int argc, char** argv,
                                    std::span<const OptionSpec> options, CommandLine* line,
                                    size_t restAfter) {
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool negativeNumber = a.size() >= 2 && a[0] == '-' && a[1] >= '0' && a[1] <= '9';
    if (optionsEnded || a.size() < 2 || a[0] != '-' || negativeNumber ||
        (restAfter != 0 && line->operands.size() >= restAfter)) {
      line->operands.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
      continue;
    }
    if (a == "-h" || a == "--help") return answered(tool.help);
    if (a == "-V" || a == "--version") return answered(versionLine(tool) + "\n");
    // Only the first '=' splits: "--ring=a=b" has the name "--ring" and the value "a=b".
    const size_t equals = a.find('=');
    const std::string_view name = std::string_view(a).substr(0, equals);
    const OptionSpec* spec = nullptr;
    for (const OptionSpec& o : options) {
      if (o.name == name) spec = &o;
    }
    if (spec == nullptr || a.compare(0, 2, "--") != 0) {
      line->faults.push_back("unknown option '" + a + "'");
      continue;
    }
    // The name comes from the spec, not from a, because the view must outlive this turn of the
    // loop.
    GivenOption given{spec->name, {}};
    if (spec->valueName.empty()) {
      if (equals != std::string::npos) {
        line->faults.push_back(std::string(spec->name) + " takes no value");
        continue;
      }
    } else if (equals != std::string::npos) {
      given.value = a.substr(equals + 1);
    } else if (i + 1 < argc) {
      // The next argument is taken whatever it looks like, so even "--help" becomes the value
      // here.
      given.value = argv[++i];
    } else {
      line->faults.push_back(std::string(spec->name) + " needs " + std::string(spec->valueName));
      continue;
    }
    line->options.push_back(std::move(given));
  }
  return std::nullopt;
}

int usageErrors(const Tool& tool, const std::vector<std::string>& faults) {
  std::cout.flush();
  for (const std::string& f : faults) std::cerr << tool.name << ": " << f << "\n";
  std::cerr << "Try '" << tool.name << " --help'.\n" << std::flush;
  return kUsageStatus;
}

int usageError(const Tool& tool, const std::string& fault) { return usageErrors(tool, {fault}); }

std::string versionLine(const Tool& tool) {
  return std::string(tool.name) + " (vrnuser) " VRN_VERSION;
}

}  // namespace vrntools
