// Calls a package entry directly, the way the interpreter calls it, for tests
// of argument rules and results that need no script around them.
#ifndef VRN_TESTS_SUPPORT_REXX_CALL_H_
#define VRN_TESTS_SUPPORT_REXX_CALL_H_

#include <optional>
#include <string>
#include <vector>

#include "platform/rexx/rexx.h"

// Declares a package entry exported by the library.
#define VORNA_DECLARE(fn) extern "C" APIRET APIENTRY fn(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING)

namespace vrntest {

using RexxEntry = APIRET(APIENTRY*)(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING);
using RexxArg = std::optional<std::string>;  // nullopt: an omitted argument

struct EntryCall {
  APIRET rc = 0;       // what the entry returned to the interpreter
  std::string result;  // "untouched" when the result buffer was not written
  std::string out;     // what the call wrote to standard output
  long long ms = 0;    // how long the call took
};

// Runs the entry with a 256-byte result buffer, as the interpreter supplies.
// Standard output is captured, so only one thread may call this at a time.
EntryCall callEntry(RexxEntry entry, std::vector<RexxArg> args);

}  // namespace vrntest

#endif  // VRN_TESTS_SUPPORT_REXX_CALL_H_
