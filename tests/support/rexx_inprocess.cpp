#include "support/rexx_inprocess.h"

#define INCL_RXFUNC
#include <rexxsaa.h>

#include "support/process.h"

namespace vrntest {

RexxRun runRexxInProcess(const std::string& program, const std::vector<std::string>& args) {
  std::string text = program;
  const std::string lib = VRN_TEST_LIBRARY;
  for (size_t p; (p = text.find("@LIB@")) != std::string::npos;) text.replace(p, 5, lib);

  std::vector<RXSTRING> argv(args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    MAKERXSTRING(argv[i], const_cast<char*>(args[i].data()), args[i].size());
  }
  RXSTRING instore[2];
  MAKERXSTRING(instore[0], text.data(), text.size());
  MAKERXSTRING(instore[1], nullptr, 0);
  RXSTRING result;
  MAKERXSTRING(result, nullptr, 0);

  RexxRun run;
  Captured c = captureOutput([&] {
    run.startRc = static_cast<long>(RexxStart(static_cast<LONG>(argv.size()), argv.data(),
                                              "test.rexx", instore, nullptr, RXCOMMAND, nullptr,
                                              &run.returnCode, &result));
  });
  run.out = c.out;
  run.err = c.err;
  if (result.strptr != nullptr) {
    run.result.assign(result.strptr, result.strlength);
    RexxFreeMemory(result.strptr);
  }
  return run;
}

}  // namespace vrntest
