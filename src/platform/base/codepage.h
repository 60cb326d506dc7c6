// Code pages: DosQueryCp, and how code page numbers meet the host's code sets.
//
// A process's code page is the code set of the locale its environment names
// (LC_ALL, else LC_CTYPE, else LANG), read without touching the process's own
// locale: UTF-8 is 1208, ASCII 367, ISO 8859-1 819, and so on. The list that
// DosQueryCp gives is that page twice: the process's current page, then the
// one prepared page. A code set without an IBM number answers
// ERROR_GEN_FAILURE; conversions still reach it under code page 0.
//
// Thread safety: every call may be made from any thread.
#ifndef VRN_PLATFORM_BASE_CODEPAGE_H_
#define VRN_PLATFORM_BASE_CODEPAGE_H_

#include <cstdint>
#include <string>

namespace os2 {

constexpr uint32_t ERROR_CPLIST_TOO_SMALL = 473;

// Fills `codePages` (room for cb bytes) with the current and the prepared code
// pages; `*returned` gets the bytes written. ERROR_CPLIST_TOO_SMALL when the
// list did not fit (what fits is written), ERROR_INVALID_PARAMETER for null
// pointers.
uint32_t DosQueryCp(uint32_t cb, uint32_t* codePages, uint32_t* returned);

namespace detail {

// The environment's code set as the host names it ("UTF-8", "ANSI_X3.4-1968").
std::string environmentCodeset();
// The IBM number of a host code set name, 0 when it has none.
uint32_t codePageOfCodeset(const std::string& codeset);
// The iconv name that converts code page `codePage`, empty when iconv has
// none. Answers are remembered for the life of the process.
std::string iconvNameOfCodePage(uint32_t codePage);

}  // namespace detail
}  // namespace os2

#endif  // VRN_PLATFORM_BASE_CODEPAGE_H_
