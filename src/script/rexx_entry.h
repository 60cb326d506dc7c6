// The calling conventions shared by every function of the REXX package.
//
// Each function has the interpreter's external function signature, is
// exported by name under exactly its REXX name, checks its arguments first
// (40 to the interpreter, nothing else done), and writes its result as signed
// decimal text into the result buffer the interpreter supplied.
#ifndef VRN_SCRIPT_REXX_ENTRY_H_
#define VRN_SCRIPT_REXX_ENTRY_H_

#include <cstdint>
#include <string>

#include "platform/rexx/rexx.h"
#include "vrnuser/export.h"

// Defines a package function: VORNA_ENTRY(VORNA_SLEEP) { ... }
#define VORNA_ENTRY(fn)                                                         \
  extern "C" VRN_EXPORT APIRET APIENTRY fn(                                     \
      [[maybe_unused]] PCSZ name, [[maybe_unused]] ULONG argc,                   \
      [[maybe_unused]] PRXSTRING argv, [[maybe_unused]] PCSZ queueName,          \
      [[maybe_unused]] PRXSTRING retstr)

namespace vrn::script {

// Returned to the interpreter when the argument checks fail (REXX error 40).
constexpr APIRET kIncorrectCall = 40;

// An argument is present when it exists, its pointer is non-null and its
// length nonzero.
bool argPresent(ULONG argc, const RXSTRING* argv, ULONG index);

// The argument's text up to its first zero byte (and never past its length);
// empty when the argument is absent.
std::string argText(ULONG argc, const RXSTRING* argv, ULONG index);

// The argument read as atoi reads: white space, sign, digits; 0 without digits.
int32_t argNumber(ULONG argc, const RXSTRING* argv, ULONG index);

// Writes `value` as signed decimal text into retstr and returns 0.
APIRET setResult(PRXSTRING retstr, long long value);

// The package's one piece of process state: the window all window functions
// work in, 0 when none is selected.
extern uint32_t selectedWindow;

}  // namespace vrn::script

#endif  // VRN_SCRIPT_REXX_ENTRY_H_
