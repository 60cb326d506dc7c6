// vrn-dryrun --trace: one line per call of a package function, with its
// arguments, its result and, for the results that mean the script did not
// get what it asked for, the reason in words.
//
//   call VORNA_SELECT_WINDOW('Login*', '3000') = 1: no visible top-level window
//        matches 'Login*'; top-level windows: "Editor - notes.txt", "Help"
//
// (one line). The hook is the interpreter's function exit: it sees every call
// of an external function before the interpreter looks for it, runs the
// package functions that the script has registered itself, with the
// arguments as given, and hands their result and any error back unchanged; so
// a traced run does exactly what an untraced one does. The reasons are worked
// out afterwards from the desktop as the package's calls see it, with
// queries that change nothing and record no event.
//
// One trace per process, on the thread that runs the script.
#ifndef VRN_TOOLS_VRN_DRYRUN_CALL_TRACE_H_
#define VRN_TOOLS_VRN_DRYRUN_CALL_TRACE_H_

#include <functional>
#include <string>

#define INCL_RXSYSEXIT
#define INCL_RXFUNC
#include <rexxsaa.h>

namespace vrndryrun {

// Registers the exit. `library` is the path of the library whose package
// functions are traced; `emit` prints one line. False (and `error` says why)
// when the interpreter refuses the exit or the library is not loaded.
bool installCallTrace(const std::string& library, std::function<void(const std::string&)> emit,
                      std::string* error);

// The exit list for RexxStart once installCallTrace succeeded (null before).
RXSYSEXIT* callTraceExits();

}  // namespace vrndryrun

#endif  // VRN_TOOLS_VRN_DRYRUN_CALL_TRACE_H_
