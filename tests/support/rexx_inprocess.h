// Runs a REXX program inside this process with Regina's RexxStart, so that a
// test can prepare the process first (install a desktop, set hooks) and the
// package the program loads is the very library instance the test links.
#ifndef VRN_TESTS_SUPPORT_REXX_INPROCESS_H_
#define VRN_TESTS_SUPPORT_REXX_INPROCESS_H_

#include <string>
#include <vector>

namespace vrntest {

struct RexxRun {
  long startRc = 0;      // RexxStart's answer: 0, or minus the REXX error number
  short returnCode = 0;  // the program's numeric result (RETURN/EXIT value)
  std::string result;    // the program's result string
  std::string out, err;  // what was written to standard output and error
};

// "@LIB@" in the program is replaced by the absolute path of the built
// library. The program is run as a command (RXCOMMAND), with `args` as its
// arguments.
RexxRun runRexxInProcess(const std::string& program, const std::vector<std::string>& args = {});

// The lines every package test starts with: register and load the package.
inline constexpr const char* kLoadPackage =
    "call RxFuncAdd 'VORNA_LOAD_FUNCS', '@LIB@', 'VORNA_LOAD_FUNCS'\n"
    "call VORNA_LOAD_FUNCS\n";

}  // namespace vrntest

#endif  // VRN_TESTS_SUPPORT_REXX_INPROCESS_H_
