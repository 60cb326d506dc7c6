// vrn-dryrun DESKTOP.json SCRIPT.rexx [ARG...]
//
// Builds an in-memory desktop from a description file, runs a guidance
// script against it with the REXX interpreter inside this process, and
// prints one line per effect on the desktop, in step with the script's own
// output:
//   focus NAME            the focus moved (unnamed windows: #<hex handle>)
//   pointer X Y           the pointer was placed (desktop coordinates)
//   turn NAME PAGE        a notebook was turned (pages counted from 1)
//   beep FREQ MS          a beep
//   input TARGET MSG mp1=0x... mp2=0x...   an input message was delivered
// The exit status is the script's; a description that cannot be used stops
// the tool with a message and status 2 before the script runs.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#define INCL_RXFUNC
#include <rexxsaa.h>

#include "platform/base/dos.h"
#include "platform/pm/win.h"
#include "platform/sim/desktop.h"
#include "platform/sim/desktop_description.h"

namespace {

constexpr int kUsageStatus = 2;

std::mutex outputLock;

// Lines go through the same stream as the interpreter's SAY, flushed at once
// so that they stay in order with it and with anything the script runs.
void emit(const std::string& line) {
  std::lock_guard<std::mutex> lock(outputLock);
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string hex(uint32_t v, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*x", width, v);
  return buf;
}

os2::sim::Desktop* desktop = nullptr;

std::string windowLabel(os2::HWND hwnd) {
  if (hwnd == 0) return "desktop";
  const std::string& name = desktop->windowName(hwnd);
  return name.empty() ? "#" + hex(hwnd, 0) : name;
}

std::string messageName(uint32_t msg) {
  switch (msg) {
    case os2::WM_CHAR:
      return "WM_CHAR";
    case os2::WM_MOUSEMOVE:
      return "WM_MOUSEMOVE";
    case os2::WM_BUTTON1DOWN:
      return "WM_BUTTON1DOWN";
    case os2::WM_BUTTON1UP:
      return "WM_BUTTON1UP";
    case os2::WM_BUTTON2DOWN:
      return "WM_BUTTON2DOWN";
    case os2::WM_BUTTON2UP:
      return "WM_BUTTON2UP";
    default:
      return "0x" + hex(msg, 4);
  }
}

void showEvent(const os2::sim::Event& e) {
  using Kind = os2::sim::Event::Kind;
  switch (e.kind) {
    case Kind::Focus:
      emit("focus " + windowLabel(e.window));
      break;
    case Kind::Pointer:
      emit("pointer " + std::to_string(e.x) + " " + std::to_string(e.y));
      break;
    case Kind::Turn:
      emit("turn " + windowLabel(e.window) + " " + std::to_string(e.page));
      break;
    case Kind::Input:
      emit("input " + windowLabel(e.window) + " " + messageName(e.msg) + " mp1=0x" + hex(e.mp1, 8) +
           " mp2=0x" + hex(e.mp2, 8));
      break;
    case Kind::MessageBox:
      emit("messagebox \"" + e.title + "\" \"" + e.text + "\" answer " + std::to_string(e.answer));
      break;
  }
}

void showBeep(uint32_t frequency, uint32_t ms) {
  emit("beep " + std::to_string(frequency) + " " + std::to_string(ms));
}

bool readFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return !in.bad();
}

// The absolute path of the library this tool runs with, for scripts that
// want to load exactly it (VRN_LIBRARY in their environment).
std::string libraryPath() {
  os2::HMODULE module = 0;
  char path[4096] = "";
  if (os2::DosQueryModuleHandle("VRNUSER.DLL", &module) != 0 ||
      os2::DosQueryModuleName(module, sizeof path, path) != 0) {
    return {};
  }
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: vrn-dryrun DESKTOP.json SCRIPT.rexx [ARG...]\n");
    return kUsageStatus;
  }
  const std::string descriptionFile = argv[1];
  const std::string scriptFile = argv[2];

  std::string error;
  std::unique_ptr<os2::sim::Desktop> built = os2::sim::loadDesktop(descriptionFile, &error);
  if (!built) {
    std::fprintf(stderr, "vrn-dryrun: %s\n", error.c_str());
    return kUsageStatus;
  }

  std::string script;
  if (!readFile(scriptFile, script)) {
    std::fprintf(stderr, "vrn-dryrun: %s: cannot read: %s\n", scriptFile.c_str(),
                 std::strerror(errno));
    return kUsageStatus;
  }
  desktop = built.get();

  const std::string lib = libraryPath();
  if (!lib.empty()) setenv("VRN_LIBRARY", lib.c_str(), 1);

  // The script's arguments reach it as one string, as with the interpreter's
  // own command.
  std::string args;
  for (int i = 3; i < argc; ++i) {
    if (i > 3) args += ' ';
    args += argv[i];
  }
  RXSTRING arg;
  MAKERXSTRING(arg, args.data(), args.size());
  RXSTRING result;
  MAKERXSTRING(result, nullptr, 0);
  short scriptRc = 0;

  desktop->setObserver(showEvent);
  os2::setBeepObserver(showBeep);
  desktop->install();  // appearAfterMs counts from here
  // The script is handed over as text, so that the interpreter runs exactly
  // the file named, whatever its macro search path holds.
  RXSTRING instore[2];
  MAKERXSTRING(instore[0], script.data(), script.size());
  MAKERXSTRING(instore[1], nullptr, 0);
  const long rc = RexxStart(argc > 3 ? 1 : 0, &arg, scriptFile.c_str(), instore, nullptr, RXCOMMAND,
                            nullptr, &scriptRc, &result);
  std::fflush(stdout);
  os2::setBeepObserver(nullptr);
  desktop->setObserver(nullptr);
  desktop->uninstall();
  if (result.strptr != nullptr) RexxFreeMemory(result.strptr);
  if (instore[1].strptr != nullptr) RexxFreeMemory(instore[1].strptr);

  // As the interpreter's own command: a REXX error ends with minus its
  // number, a script's EXIT with its value, both as the host carries them.
  return rc != 0 ? static_cast<int>(rc) & 0xFF : scriptRc & 0xFF;
}
