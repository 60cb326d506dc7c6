/*
 * Tests a field's bytes as UTF-8 with utf8Length and stores them as a string or, failing that, as
 * hex under another name.
 */
#include "common/json_bytes.h"

#include <cstdint>

#include "common/printable.h"

namespace vrntools {

bool wellFormedUtf8(std::string_view bytes) {
  uint32_t cp;
  for (size_t i = 0, n; i < bytes.size(); i += n) {
    // A zero length must end the loop, since i would otherwise never advance.
    if ((n = utf8Length(bytes, i, &cp)) == 0) return false;
  }
  return true;
}

std::string hexBytes(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
  return out;
}

void setBytes(nlohmann::json& object, const std::string& field, std::string_view bytes) {
  if (wellFormedUtf8(bytes)) {
    object[field] = std::string(bytes);
  } else {
    object[field + "_hex"] = hexBytes(bytes);
  }
}

}  // namespace vrntools
