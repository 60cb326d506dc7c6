// A program whose desktop has static storage, installed and in use when the
// program ends: the desktop must uninstall itself at exit without touching
// anything that is already gone.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/pm/win.h"
#include "platform/sim/desktop.h"

// Freed memory is overwritten at once, so that a use after free finds
// garbage (a mutex that no longer locks) instead of the old state that would
// hide it.
void* operator new(std::size_t size) {
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Called through a volatile pointer: a store into memory that is freed next
// would otherwise be left out.
void* (*volatile wipe)(void*, int, std::size_t) = std::memset;
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  wipe(p, 0xA5, malloc_usable_size(p));
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

os2::sim::Desktop& desktop() {
  static os2::sim::Desktop d;
  return d;
}

}  // namespace

int main() {
  desktop().install();
  os2::sim::WindowSpec spec;
  spec.name = "frame";
  spec.width = 100;
  spec.height = 100;
  const os2::HWND frame = desktop().createWindow(os2::HWND_DESKTOP, spec);
  if (!os2::WinSetFocus(os2::HWND_DESKTOP, frame)) return 1;
  std::puts(desktop().windowName(os2::WinQueryFocus(os2::HWND_DESKTOP)).c_str());
  return 0;
}
