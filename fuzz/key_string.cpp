// Key strings: any bytes parse or are refused, and a key stroke that
// formats gives a key string that parses and formats again. (Formatting need
// not give the same name back: rows that share a key, such as quote and
// double_quote, name it by the later row.)
#include <cstdint>
#include <cstdlib>
#include <string>

#include "script/key_stroke.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  vrn::script::KeyStroke key{};
  if (!key.parse(text.c_str())) return 0;
  std::unique_ptr<char[]> formatted = key.format();
  if (!formatted) return 0;
  vrn::script::KeyStroke again{};
  if (!again.parse(formatted.get())) std::abort();
  if (!again.format()) std::abort();
  return 0;
}
