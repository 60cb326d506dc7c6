// A first look at a JSON document before it is read as one: names the
// faults that nlohmann::json would pass over or report without a place.
//
// checkJsonDocument parses `source` once, keeping nothing but the path to
// where the parser stands, so that the faults the parser meets inside a value
// (a field given twice, which json::parse would silently keep the last of; a
// number it cannot hold) are named by their path ("windows[0].name"), as a
// reader's later faults are; a syntax error is named by its line and column
// ("3:14"). The description and resource readers share it so that both
// formats report alike.
//
// jsonTypeName names a value's kind as those readers' messages do ("an
// integer", "a string", ...).
//
// Failure: throws JsonFault. Thread safety: none needed (no state).
#ifndef VRN_PLATFORM_UTIL_JSON_CHECK_H_
#define VRN_PLATFORM_UTIL_JSON_CHECK_H_

#include <nlohmann/json_fwd.hpp>
#include <stdexcept>
#include <string>

namespace os2::util {

struct JsonFault : std::runtime_error {
  JsonFault(std::string where, const std::string& fault)
      : std::runtime_error(fault), place(std::move(where)) {}
  std::string place;  // "3:14" for a syntax error, else a path ("top level" for the root)
};

void checkJsonDocument(const std::string& source);

const char* jsonTypeName(const nlohmann::json& value);

}  // namespace os2::util

#endif  // VRN_PLATFORM_UTIL_JSON_CHECK_H_
