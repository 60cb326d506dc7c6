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
// Every call runs inside an InterruptScope.
#define VORNA_ENTRY(fn)                                                                           \
  static APIRET fn##_body(PCSZ name, ULONG argc, PRXSTRING argv, PCSZ queueName,                  \
                          PRXSTRING retstr);                                                      \
  extern "C" VRN_EXPORT APIRET APIENTRY fn(PCSZ name, ULONG argc, PRXSTRING argv, PCSZ queueName, \
                                           PRXSTRING retstr) {                                    \
    const vrn::script::InterruptScope scope;                                                      \
    return fn##_body(name, argc, argv, queueName, retstr);                                        \
  }                                                                                               \
  static APIRET fn##_body([[maybe_unused]] PCSZ name, [[maybe_unused]] ULONG argc,                \
                          [[maybe_unused]] PRXSTRING argv, [[maybe_unused]] PCSZ queueName,       \
                          [[maybe_unused]] PRXSTRING retstr)

namespace vrn::script {

// Ctrl-C while a function waits: the interpreter's own handler marks the
// halt, which it acts on at the next clause, and the library's (set up by
// VORNA_LOAD_FUNCS) ends the wait at once, so the function returns early with
// whatever result it has. An interrupt belongs to the call it arrived in: the
// scope forgets any at the start and at the end of every call, so a script's
// HALT handler finds the package's waits as long as ever.
class InterruptScope {
 public:
  InterruptScope();
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;
};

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
