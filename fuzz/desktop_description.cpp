// The dry-run description loader on arbitrary text: a description builds a
// desktop or is refused with a place and a fault, never anything else.
#include "vrnuser/platform/sim/desktop_description.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;  // enough for any structure; keeps each run short
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    (void)os2::sim::buildDesktop(text);
  } catch (const os2::sim::DescriptionError&) {
    // refused, as it should be
  }
  return 0;
}
