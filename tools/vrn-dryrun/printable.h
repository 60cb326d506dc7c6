// Text as vrn-dryrun prints it: names and texts from a description or a
// script can hold any byte, and none of them may reach the output raw, where
// a newline would forge an event line and a control byte would drive the
// terminal.
//
// A backslash becomes \\, a zero byte \0, any other byte below 0x20, 0x7F,
// and every byte that is not part of a well-formed UTF-8 character (or that
// encodes one of the C1 controls U+0080 to U+009F) becomes \xHH; quoted()
// also escapes its quote character. Well-formed UTF-8 text is kept as it is.
//
// Pure functions; thread-safe.
#ifndef VRN_TOOLS_VRN_DRYRUN_PRINTABLE_H_
#define VRN_TOOLS_VRN_DRYRUN_PRINTABLE_H_

#include <string>
#include <string_view>

namespace vrndryrun {

// `text` escaped, without quotes around it.
std::string printable(std::string_view text);

// `text` escaped, in the quote character `quote` (which is escaped inside).
std::string quoted(std::string_view text, char quote = '"');

}  // namespace vrndryrun

#endif  // VRN_TOOLS_VRN_DRYRUN_PRINTABLE_H_
