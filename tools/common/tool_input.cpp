/*
 * Loads a tool's whole input into a string under a byte limit, or builds a desktop from it; named
 * files go straight to the os2 helpers, and only standard input is read here.
 */
#include "common/tool_input.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vrnuser/platform/input_file.h"
#include "vrnuser/platform/sim/desktop_description.h"

namespace vrntools {

std::string inputName(const std::string& name) {
  return name == kStandardInput ? "standard input" : name;
}

bool readInput(const std::string& name, size_t limit, std::string* text, std::string* reason) {
  if (name != kStandardInput) return os2::host::readRegularFile(name, limit, text, reason);
  text->clear();
  char chunk[65536];
  for (;;) {
    ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *reason = std::strerror(errno);
      return false;
    }
    if (n == 0) return true;
    // Tested before the append, so the text never grows past the limit: with a limit of 100 and 60
    // bytes held, a chunk of 40 is kept and one of 41 refused.
    if (text->size() + static_cast<size_t>(n) > limit) {
      *reason = "larger than " + os2::host::byteCount(limit);
      return false;
    }
    text->append(chunk, static_cast<size_t>(n));
  }
}

std::unique_ptr<os2::sim::Desktop> loadDesktopInput(const std::string& name, std::string* error) {
  if (name != kStandardInput) return os2::sim::loadDesktop(name, error);
  std::string text, reason;
  if (!readInput(name, os2::sim::kMaxDescriptionBytes, &text, &reason)) {
    *error = inputName(name) + ": cannot read: " + reason;
    return nullptr;
  }
  return os2::sim::buildDesktopFrom(text, inputName(name), error);
}

}  // namespace vrntools
