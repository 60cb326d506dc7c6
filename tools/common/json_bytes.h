// Bytes in the tools' JSON output (vrn-monitor, vrn-store, vrn-profile).
//
// Names, keys and values can hold any byte, and JSON strings hold Unicode
// text only. A field whose bytes are well-formed UTF-8 is a JSON string of
// exactly those bytes (controls and the zero byte as \u00XX escapes); any
// other field is given as FIELD_hex instead, its bytes as pairs of lower-case
// hex digits, so that nothing is lost or replaced and a reader can tell
// which it got.
//
// Pure functions; thread-safe.
#ifndef VRN_TOOLS_COMMON_JSON_BYTES_H_
#define VRN_TOOLS_COMMON_JSON_BYTES_H_

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace vrntools {

bool wellFormedUtf8(std::string_view bytes);

std::string hexBytes(std::string_view bytes);

// Sets object[field], or object[field + "_hex"], as above.
void setBytes(nlohmann::json& object, const std::string& field, std::string_view bytes);

}  // namespace vrntools

#endif  // VRN_TOOLS_COMMON_JSON_BYTES_H_
