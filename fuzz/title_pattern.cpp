// Title patterns: any text against any pattern (split at the first zero
// byte) matches or not, never reads out of either; a text always matches
// itself as a pattern when it has no '*', and "*" matches everything.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "script/window_selection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string all(reinterpret_cast<const char*>(data), size);
  const size_t cut = all.find('\0');
  const std::string text = all.substr(0, cut);
  const std::string pattern = cut == std::string::npos ? text : all.substr(cut + 1);
  (void)vrn::script::matchText(text.c_str(), pattern.c_str());
  if (text.find('*') == std::string::npos &&
      vrn::script::matchText(text.c_str(), text.c_str()) != 0) {
    std::abort();
  }
  if (vrn::script::matchText(text.c_str(), "*") != 0) std::abort();
  const std::string normal = vrn::script::normalizeBlanks(text.c_str());
  if (normal.size() > text.size()) std::abort();
  return 0;
}
