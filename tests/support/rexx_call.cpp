#include "support/rexx_call.h"

#include <chrono>

#include "support/process.h"

namespace vrntest {

EntryCall callEntry(RexxEntry entry, std::vector<RexxArg> args) {
  std::vector<RXSTRING> argv(args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i]) {
      MAKERXSTRING(argv[i], args[i]->data(), args[i]->size());
    } else {
      MAKERXSTRING(argv[i], nullptr, 0);
    }
  }
  char buffer[256] = "untouched";
  RXSTRING ret;
  MAKERXSTRING(ret, buffer, sizeof buffer);
  EntryCall c;
  const auto t0 = std::chrono::steady_clock::now();
  c.out = captureOutput([&] {
            c.rc = entry("X", static_cast<ULONG>(argv.size()), argv.data(), nullptr, &ret);
          }).out;
  c.ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count();
  c.result = ret.strptr == buffer && ret.strlength == sizeof buffer
                 ? "untouched"
                 : std::string(ret.strptr, ret.strlength);
  return c;
}

}  // namespace vrntest
