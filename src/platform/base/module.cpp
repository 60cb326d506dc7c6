// The library's own module: "VRNUSER.DLL" in any case, with or without a path
// or drive prefix, names this library; its file is the one that holds the
// code of this very function, wherever the library was loaded from (or the
// program, when the library was linked in statically).
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <string_view>

#include "vrnuser/platform/dos.h"

namespace os2 {
namespace {

constexpr HMODULE kOwnModule = 1;
constexpr std::string_view kModuleNames[] = {"VRNUSER.DLL", "VRNUSER"};

std::atomic<int> g_failures{0};

bool sameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// Takes one injected failure if any are pending.
bool injectedFailure() {
  int n = g_failures.load();
  while (n != 0) {
    if (n < 0) return true;
    if (g_failures.compare_exchange_weak(n, n - 1)) return true;
  }
  return false;
}

std::string ownFile() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&DosQueryModuleName), &info) != 0 &&
      info.dli_fname != nullptr && info.dli_fname[0] != 0) {
    char resolved[PATH_MAX];
    if (realpath(info.dli_fname, resolved) != nullptr) return resolved;
  }
  // Linked into the program itself, whose name dladdr may give only as typed.
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  exe[n] = 0;
  return exe;
}

}  // namespace

uint32_t DosQueryModuleHandle(const char* name, HMODULE* module) {
  if (name == nullptr || module == nullptr) return ERROR_INVALID_PARAMETER;
  if (injectedFailure()) return ERROR_FILE_NOT_FOUND;
  std::string_view full(name);
  size_t cut = full.find_last_of("\\/:");
  std::string_view base = cut == std::string_view::npos ? full : full.substr(cut + 1);
  for (std::string_view known : kModuleNames) {
    if (sameLetters(base, known)) {
      *module = kOwnModule;
      return NO_ERROR;
    }
  }
  return ERROR_FILE_NOT_FOUND;
}

uint32_t DosQueryModuleName(HMODULE module, uint32_t length, char* buffer) {
  if (module != kOwnModule) return ERROR_INVALID_HANDLE;
  if (buffer == nullptr) return ERROR_INVALID_PARAMETER;
  std::string file = ownFile();
  if (file.empty()) return ERROR_FILE_NOT_FOUND;
  if (file.size() + 1 > length) return ERROR_BAD_LENGTH;
  std::memcpy(buffer, file.c_str(), file.size() + 1);
  return NO_ERROR;
}

void injectModuleQueryFailure(int times) { g_failures.store(times); }

}  // namespace os2
