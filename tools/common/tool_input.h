// The file a tool reads whole (a description, a script), or standard input
// when its name is "-"; and a desktop description read so.
//
// A named file must be a regular file (os2::host::readRegularFile); standard
// input may be anything that ends (a file, a pipe, a terminal). Either is
// refused when it holds more than `limit` bytes. Not thread-safe for "-":
// standard input is read once.
#ifndef VRN_TOOLS_COMMON_TOOL_INPUT_H_
#define VRN_TOOLS_COMMON_TOOL_INPUT_H_

#include <cstddef>
#include <memory>
#include <string>

#include "vrnuser/platform/sim/desktop.h"

namespace vrntools {

constexpr char kStandardInput[] = "-";

// "standard input" for "-", else the name itself, for messages.
std::string inputName(const std::string& name);

bool readInput(const std::string& name, size_t limit, std::string* text, std::string* reason);

// The desktop described in the file `name`, or on standard input for "-";
// null on failure, with `error` as os2::sim::loadDesktop words it.
std::unique_ptr<os2::sim::Desktop> loadDesktopInput(const std::string& name, std::string* error);

}  // namespace vrntools

#endif  // VRN_TOOLS_COMMON_TOOL_INPUT_H_
