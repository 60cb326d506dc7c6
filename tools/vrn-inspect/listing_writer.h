// The two forms in which vrn-inspect prints what it found: lines for people
// (writeListing) and a JSON document for programs (listingJson). Both are
// described in the tool's --help and its man page; the JSON form is the
// stable one.
//
// Every name and text in the lines is escaped (\\, \0, \xHH, \" inside
// quotes), so no byte of a window's text reaches the terminal raw; the JSON
// form carries texts as JSON strings, with bytes that are not UTF-8 replaced
// by U+FFFD.
//
// Pure functions of their arguments; thread-safe.
#ifndef VRN_TOOLS_VRN_INSPECT_LISTING_WRITER_H_
#define VRN_TOOLS_VRN_INSPECT_LISTING_WRITER_H_

#include <string>
#include <vector>

#include "inspected_window.h"

namespace vrninspect {

// The lines of the listing, each ending in a newline.
std::string writeListing(const std::vector<InspectedWindow>& windows);

// The JSON document of the listing, indented, ending in a newline.
std::string listingJson(const std::string& pattern, const std::vector<InspectedWindow>& windows);

}  // namespace vrninspect

#endif  // VRN_TOOLS_VRN_INSPECT_LISTING_WRITER_H_
