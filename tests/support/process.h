// Helpers for tests that run real processes or capture this process's output.
#ifndef VRN_TESTS_SUPPORT_PROCESS_H_
#define VRN_TESTS_SUPPORT_PROCESS_H_

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace vrntest {

struct ProcessResult {
  int exitCode = -1;                // exit status, or -1 when killed by a signal
  int signal = 0;                   // the signal that ended it, 0 when it exited
  std::string out, err;             // what it wrote to standard output and error
  long long msAfterInterrupt = -1;  // from the Interrupt's SIGINT to its end; -1: none was sent
};

// A Ctrl-C for runProcess: SIGINT, `delayMs` after the process's standard
// output first holds `afterOutput`. The process starts with SIGINT at its
// default action, whatever the test runner left.
struct Interrupt {
  std::string afterOutput;
  int delayMs = 0;
};

// Runs argv[0] (searched on PATH) with the given arguments, feeding `input` to
// its standard input, and waits for it (killing it after timeoutMs).
ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& input = "",
                         int timeoutMs = 60000, const Interrupt* interrupt = nullptr);

// Runs `body` in a forked child and returns how it ended, with its output.
ProcessResult runInChild(const std::function<int()>& body, int timeoutMs = 60000);

// Runs `body` in this process with file descriptors 1 and 2 redirected, and
// returns what was written to them (C and C++ streams are flushed first).
struct Captured {
  std::string out, err;
};
Captured captureOutput(const std::function<void()>& body);

// Writes `text` into a new file in a fresh temporary directory; returns its path.
std::string writeTempFile(const std::string& name, const std::string& text);
// A new empty temporary directory. The test program removes it with all it
// holds when its tests have run (removeTempDirs), unless VRN_TEST_KEEP_TMP
// is set.
std::string makeTempDir();
// Removes every directory makeTempDir made in this process.
void removeTempDirs();

// The command line that runs a REXX program by the plain interpreter, as a
// user runs a script: `env ENV... regina FILE ARGS...`. `env` holds env(1)'s
// arguments, every "-u NAME" before the first "NAME=value"; the sanitizer's
// runtime is preloaded after them where the library needs it. Every "@LIB@"
// in the text is replaced by the absolute path of the built library first.
std::vector<std::string> rexxCommand(const std::string& program,
                                     const std::vector<std::string>& env = {},
                                     const std::vector<std::string>& args = {});

// Runs a REXX program with the real interpreter (`regina`), as rexxCommand
// says.
ProcessResult runRexx(const std::string& program, const std::vector<std::string>& args = {},
                      int timeoutMs = 60000);

}  // namespace vrntest

#endif  // VRN_TESTS_SUPPORT_PROCESS_H_
