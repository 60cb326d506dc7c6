// Text as the tools print it: names, texts, keys and values from a
// description, a script, a store or the channel can hold any byte, and none
// of them may reach the output raw, where a newline would forge a line and a
// control byte would drive the terminal.
//
// A backslash becomes \\, a zero byte \0, any other byte below 0x20, 0x7F,
// and every byte that is not part of a well-formed UTF-8 character (or that
// encodes one of the C1 controls U+0080 to U+009F) becomes \xHH; quoted()
// also escapes its quote character. Well-formed UTF-8 text is kept as it is
// (vrn-dryrun, vrn-inspect). escapedBytes() is the byte-exact form of
// vrn-monitor and vrn-store, which show records byte for byte: every byte
// outside printable ASCII becomes \xHH, and the double quote is escaped.
//
// Pure functions; thread-safe.
#ifndef VRN_TOOLS_COMMON_PRINTABLE_H_
#define VRN_TOOLS_COMMON_PRINTABLE_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace vrntools {

// The length of the well-formed UTF-8 character at text[i] (0 when the bytes
// there are none: overlong, a surrogate, beyond Unicode, cut off), with its
// code point in *codePoint.
size_t utf8Length(std::string_view text, size_t i, uint32_t* codePoint);

// `text` escaped, without quotes around it.
std::string printable(std::string_view text);

// `text` escaped, in the quote character `quote` (which is escaped inside).
std::string quoted(std::string_view text, char quote = '"');

// `bytes` escaped byte for byte, without quotes around it.
std::string escapedBytes(std::string_view bytes);

}  // namespace vrntools

#endif  // VRN_TOOLS_COMMON_PRINTABLE_H_
