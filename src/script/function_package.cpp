// The package entry: registration and deregistration of the eleven functions,
// and the plain waiting function.
#include <cstdint>
#include <iostream>
#include <string_view>

#include "platform/rexx/rexx.h"
#include "script/rexx_entry.h"
#include "vrnuser/foundation/lite_window_resources.h"
#include "vrnuser/foundation/text_string.h"
#include "vrnuser/platform/dos.h"

namespace {

using vrn::TextString;
using namespace vrn::script;

// Every name followed by exactly one blank; the order is the order of
// registration, deregistration and console reports.
constexpr char kFunctionList[] =
    "VORNA_LOAD_FUNCS VORNA_DROP_FUNCS VORNA_SELECT_WINDOW VORNA_DROP_WINDOW VORNA_SET_FOCUS "
    "VORNA_NOTEBOOK_SET_PAGE VORNA_KEY VORNA_KEY_STRING VORNA_MOUSE VORNA_SLEEP "
    "VORNA_NOTEBOOK_SET_INFOPAGE ";
constexpr char kModuleName[] = "VRNUSER.DLL";
constexpr char kLoadFuncs[] = "VORNA_LOAD_FUNCS";

// Registration codes the walks do not count towards their result.
constexpr unsigned long kAlreadyRegistered = 10;
constexpr unsigned long kNotRegistered = 30;

// Calls `visit` with each name of the list in order: word n for n = 1, 2, …
// up to the first empty word.
template <typename Visit>
void walkFunctionList(Visit visit) {
  const TextString list(kFunctionList);
  for (unsigned n = 1;; ++n) {
    const TextString name = TextString::word(list, n, 1);
    if (static_cast<const char*>(name)[0] == '\0') break;
    visit(static_cast<const char*>(name));
  }
}

// Records `rc` in the walk's result unless it is the ignored code, and reports
// every nonzero code on the console.
void account(const char* verb, const char* name, unsigned long rc, unsigned long ignored,
             uint32_t& highest) {
  const auto code = static_cast<uint32_t>(rc);
  if (code > highest && rc != ignored) highest = code;
  if (rc != 0) std::cout << verb << ' ' << name << " rc=" << code << std::endl;
}

}  // namespace

VORNA_ENTRY(VORNA_LOAD_FUNCS) {
  if (argc > 1) return kIncorrectCall;
  const int32_t reload = argNumber(argc, argv, 0);

  vrn::releaseThreadResources();
  selectedWindow = 0;
  // From now on Ctrl-C ends the package's waits (the interpreter's halt then
  // stops the script); a program that only links the C interface never gets
  // here, and its signals stay as it set them.
  os2::DosSetSignalExceptionFocus(os2::SIG_SETFOCUS, nullptr);

  uint32_t highest = 0;
  walkFunctionList([&](const char* fn) {
    const bool self = std::string_view(fn) == kLoadFuncs;
    unsigned long rc = 0;
    if (reload != 0 && os2::rexx::queryFunction(fn) == 0 && !self) {
      os2::rexx::deregisterFunction(fn);
    }
    if (reload != 0 && !self) {
      rc = os2::rexx::registerFunctionDll(fn, kModuleName, fn);
    } else if (os2::rexx::queryFunction(fn) != 0) {
      rc = os2::rexx::registerFunctionDll(fn, kModuleName, fn);
    }
    account("load", fn, rc, kAlreadyRegistered, highest);
  });
  return setResult(retstr, highest);
}

VORNA_ENTRY(VORNA_DROP_FUNCS) {
  if (argc > 0) return kIncorrectCall;
  uint32_t highest = 0;
  walkFunctionList([&](const char* fn) {
    account("drop", fn, os2::rexx::deregisterFunction(fn), kNotRegistered, highest);
  });
  return setResult(retstr, highest);
}

VORNA_ENTRY(VORNA_SLEEP) {
  if (argc != 1 || !argPresent(argc, argv, 0)) return kIncorrectCall;
  const int32_t ms = argNumber(argc, argv, 0);
  if (ms < 0) return setResult(retstr, 2);
  os2::DosSleep(static_cast<uint32_t>(ms));
  return setResult(retstr, 0);
}
