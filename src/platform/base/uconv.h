// The Unicode services under their OS/2 names, on glibc's iconv and locales.
//
// 16-bit text (UniChar) is UTF-16 in host order: UCS-2 units, with surrogate
// pairs for characters beyond the 16-bit plane. Conversion names are those of
// UniMapCpToUcsCp ("IBM-850"; "" is the process's code page) or a code set name
// iconv knows ("UTF-8", "ISO-8859-15"). A code page number n reaches iconv as
// IBM<n> where iconv has it, else CP<n>, else through a small table (1208
// UTF-8, 1386 GBK, 1392 GB18030).
//
// Conversions follow the Unicode services' rules: the pointers and counts
// passed in are advanced past what was consumed and produced, also on failure.
// A character that the target code page cannot hold is replaced by the page's
// substitution character (0x7F on the IBM PC pages, otherwise the page's own
// SUB control) and counted in *nonidentical; the conversion goes on. Input that
// is not text of its encoding (bytes the page does not define, a lone
// surrogate) stops the conversion at its first unit with ULS_ILLEGALSEQUENCE.
// A null input pointer (or null *input) resets the object's shift state.
//
// Handles are validated table indices with a generation: one never made, or
// already freed, answers ULS_BADOBJECT. Each object belongs to one thread at a
// time; distinct objects may be used on different threads at once. The calls
// return 0 on success and one ULS_ code otherwise; host errors are mapped in
// one place (uconv.cpp).
#ifndef VRN_PLATFORM_BASE_UCONV_H_
#define VRN_PLATFORM_BASE_UCONV_H_

#include <cstddef>
#include <cstdint>

namespace os2 {

using UniChar = uint16_t;
using UconvObject = uint32_t;
using LocaleObject = uint32_t;

// --- Result codes -------------------------------------------------------------
constexpr uint32_t ULS_SUCCESS = 0;
constexpr uint32_t ULS_OTHER = 0x20401;
constexpr uint32_t ULS_ILLEGALSEQUENCE = 0x20402;
constexpr uint32_t ULS_MAXFILESPERPROC = 0x20403;
constexpr uint32_t ULS_MAXFILES = 0x20404;
constexpr uint32_t ULS_NOMEMORY = 0x2040D;
constexpr uint32_t ULS_INVALID = 0x2040E;
constexpr uint32_t ULS_BADOBJECT = 0x2040F;
constexpr uint32_t ULS_BUFFERFULL = 0x20412;
constexpr uint32_t ULS_UNSUPPORTED = 0x20414;

// Kinds of locale name for UniCreateLocaleObject.
constexpr int UNI_UCS_STRING_POINTER = 0;
constexpr int UNI_MBS_STRING_POINTER = 1;

// --- 16-bit text ----------------------------------------------------------------
size_t UniStrlen(const UniChar* s);
UniChar* UniStrcpy(UniChar* target, const UniChar* source);
// At most n units of `source`; zero-filled to n when the source is shorter,
// unterminated when it is not.
UniChar* UniStrncpy(UniChar* target, const UniChar* source, size_t n);

// --- Conversion objects -----------------------------------------------------------

// "IBM-<codePage>" into `name` (room for n units, terminator included); code
// page 0 gives "", the process's code page. ULS_BUFFERFULL when it does not fit.
uint32_t UniMapCpToUcsCp(uint32_t codePage, UniChar* name, size_t n);
// ULS_UNSUPPORTED for a name iconv cannot convert; ULS_MAXFILES and
// ULS_NOMEMORY when the host has no room for another object.
uint32_t UniCreateUconvObject(const UniChar* name, UconvObject* object);
uint32_t UniFreeUconvObject(UconvObject object);

// Bytes of the object's code page to 16-bit text. `*ucsChars` counts units of
// room. ULS_BUFFERFULL when the room ran out first.
uint32_t UniUconvToUcs(UconvObject object, void** input, size_t* inputBytes, UniChar** ucs,
                       size_t* ucsChars, size_t* nonidentical);
// 16-bit text (`*ucsChars` units) to bytes of the object's code page.
uint32_t UniUconvFromUcs(UconvObject object, UniChar** ucs, size_t* ucsChars, void** output,
                         size_t* outputBytes, size_t* nonidentical);

// --- Locales ------------------------------------------------------------------------

// The locale name of a country code (the international dialling code, as
// OS/2's country codes are) into `name`, room for n units. ULS_UNSUPPORTED for a
// country without one; ULS_BUFFERFULL when it does not fit.
uint32_t UniMapCtryToLocale(uint32_t country, UniChar* name, size_t n);
// `spec` is a 16-bit or a byte string by `specType`. "UNIV", the universal
// locale, is the C locale; "" is the environment's locale; other names are the
// host's (with ".UTF-8" tried after the bare name). ULS_UNSUPPORTED when the
// host has no such locale; ULS_INVALID for a bad kind or a name that is no
// plain locale name.
uint32_t UniCreateLocaleObject(int specType, const void* spec, LocaleObject* locale);
uint32_t UniFreeLocaleObject(LocaleObject locale);

}  // namespace os2

#endif  // VRN_PLATFORM_BASE_UCONV_H_
