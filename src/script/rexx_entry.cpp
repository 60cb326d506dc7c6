#include "script/rexx_entry.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vrnuser/platform/dos.h"

namespace vrn::script {

uint32_t selectedWindow = 0;

InterruptScope::InterruptScope() { os2::DosAcknowledgeSignalException(os2::XCPT_SIGNAL_INTR); }

InterruptScope::~InterruptScope() { os2::DosAcknowledgeSignalException(os2::XCPT_SIGNAL_INTR); }

bool argPresent(ULONG argc, const RXSTRING* argv, ULONG index) {
  return index < argc && argv[index].strptr != nullptr && argv[index].strlength != 0;
}

std::string argText(ULONG argc, const RXSTRING* argv, ULONG index) {
  if (index >= argc || argv[index].strptr == nullptr) return {};
  // The text ends at its first zero byte; the length only bounds the read, so
  // an argument without a terminator is never read past its end.
  const char* p = argv[index].strptr;
  return std::string(p, strnlen(p, argv[index].strlength));
}

int32_t argNumber(ULONG argc, const RXSTRING* argv, ULONG index) {
  const std::string text = argText(argc, argv, index);
  // atoi's reading (white space, sign, digits, first other character ends
  // it); a number beyond the 32-bit range is taken as the nearest limit, where
  // atoi itself would be undefined.
  errno = 0;
  long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

APIRET setResult(PRXSTRING retstr, long long value) {
  char text[24];
  const int n = std::snprintf(text, sizeof text, "%lld", value);
  // The interpreter supplies a 256-byte buffer; only when it supplies none
  // large enough does the result get a buffer of the interpreter's own.
  if (retstr->strptr == nullptr || retstr->strlength < static_cast<ULONG>(n) + 1) {
    retstr->strptr = static_cast<PCH>(RexxAllocateMemory(static_cast<ULONG>(n) + 1));
    if (retstr->strptr == nullptr) return kIncorrectCall;
  }
  std::memcpy(retstr->strptr, text, static_cast<size_t>(n) + 1);
  retstr->strlength = static_cast<ULONG>(n);
  return 0;
}

}  // namespace vrn::script
