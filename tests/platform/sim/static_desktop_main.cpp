// A program whose desktop is installed and in use when the program ends,
// kept in the storage its one argument names: the desktop must uninstall
// itself at exit (or not at all, when it is never destroyed) without
// touching anything that is already gone.
//   function-static  a static Desktop inside a function
//   unique-ptr       a static std::unique_ptr, made with make_unique in main
//   static-object    a Desktop at namespace scope
//   local            a local of main
//   leaked           made with new and never destroyed
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "vrnuser/platform/sim/desktop.h"
#include "vrnuser/platform/win.h"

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

// Outside the anonymous namespace, so that the store into it stays and the
// desktop is still reachable at exit (never freed, not lost).
os2::sim::Desktop* leakedDesktop = nullptr;

namespace {

os2::sim::Desktop& functionStatic() {
  static os2::sim::Desktop d;
  return d;
}

// Constant-initialised: its destructor is registered before main, before
// anything the desktop makes, so it runs after all of that is gone.
std::unique_ptr<os2::sim::Desktop> uniquePtr;

// Made before main in every run; installed only when the argument asks.
os2::sim::Desktop staticObject;

int use(os2::sim::Desktop& desktop) {
  desktop.install();
  os2::sim::WindowSpec spec;
  spec.name = "frame";
  spec.width = 100;
  spec.height = 100;
  const os2::HWND frame = desktop.createWindow(os2::HWND_DESKTOP, spec);
  if (!os2::WinSetFocus(os2::HWND_DESKTOP, frame)) return 1;
  // Anchor block and queue stay for exit as well.
  const os2::HAB hab = os2::WinInitialize(0);
  if (hab == 0 || os2::WinCreateMsgQueue(hab, 0) == 0) return 1;
  std::puts(desktop.windowName(os2::WinQueryFocus(os2::HWND_DESKTOP)).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string storage = argc > 1 ? argv[1] : "function-static";
  if (storage == "function-static") return use(functionStatic());
  if (storage == "unique-ptr") {
    uniquePtr = std::make_unique<os2::sim::Desktop>();
    return use(*uniquePtr);
  }
  if (storage == "static-object") return use(staticObject);
  if (storage == "local") {
    os2::sim::Desktop local;
    return use(local);
  }
  if (storage == "leaked") {
    leakedDesktop = new os2::sim::Desktop;
    return use(*leakedDesktop);
  }
  std::fprintf(stderr, "unknown storage %s\n", storage.c_str());
  return 2;
}
