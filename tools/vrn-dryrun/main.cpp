// vrn-dryrun [--trace] DESKTOP.json SCRIPT.rexx [ARG...]
//
// Builds an in-memory desktop from a description file, runs a guidance
// script against it with the REXX interpreter inside this process, and
// prints one line per effect on the desktop, in step with the script's own
// output (see kHelp for the lines), then the text of every entry field the
// script changed. Everything this tool prints is escaped (printable.h); the
// script's own output and the library's playback trace are left as they are.
// The exit status is the script's; an unknown routine is an error of the
// script (the interpreter's error 43), never a command for the shell. A
// usage error, a description that cannot be used or a script that cannot be
// read (not a regular file, or larger than 8 MiB) stops the tool with a
// message and status 2 before the script runs.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "call_trace.h"
#include "common/command_line.h"
#include "common/printable.h"
#include "common/tool_input.h"
#include "script_text.h"
#include "vrnuser/platform/dos.h"
#include "vrnuser/platform/input_file.h"
#include "vrnuser/platform/sim/desktop.h"
#include "vrnuser/platform/sim/desktop_description.h"
#include "vrnuser/platform/win.h"

namespace {

using vrntools::printable;
using vrntools::quoted;

constexpr int kUsageStatus = 2;

constexpr char kHelp[] = R"(usage: vrn-dryrun [--trace] DESKTOP.json SCRIPT.rexx [ARG...]

Runs a guidance script against an in-memory desktop described in a JSON file,
with no display, and prints what the script does to it, in order with the
script's own output. The script's arguments are ARG..., as one string.

Options:
  --trace     also print each call of a package function with its arguments
              and result, and for the results 1, 2 and 10 the reason
  -h, --help     print this help and exit
  -V, --version  print the version and exit
Options may stand before, between or after DESKTOP.json and SCRIPT.rexx; what
follows SCRIPT.rexx is the script's. -- ends the options. Either file (not
both) may be - for standard input.

Lines printed (names are the windows' "name" in the description, #HANDLE in
hex for unnamed ones; every name and text is escaped: \\, \0, \xHH, and \"
inside quotes):
  focus NAME                    the focus moved
  pointer X Y                   the pointer was placed (desktop coordinates)
  turn NAME PAGE                a page turn was sent to a notebook (from 1)
  press NAME                    a push button was pressed (click, enter, space)
  beep FREQ MS                  a beep
  input TARGET MSG mp1=0xHHHHHHHH mp2=0xHHHHHHHH
                                played input reached TARGET (desktop: none)
  messagebox "TITLE" "TEXT" answer N
                                a message box was shown and answered
  call FUNCTION('ARG', ...) = RESULT[: REASON]
                                with --trace: a package call and its result
  text NAME = "TEXT"            at the end: an entry field whose text changed

The script loads the package the tool runs with from VRN_LIBRARY:
  call RxFuncAdd 'VORNA_LOAD_FUNCS', value('VRN_LIBRARY',, 'ENVIRONMENT'), 'VORNA_LOAD_FUNCS'
An unknown routine raises the interpreter's error 43 (it is not run as a
command). The description format is in vrn-dryrun(1).

Exit status: the script's (its EXIT value; a REXX error: 256 minus the error
number, e.g. 213 for error 43); 2 for a usage error, a description that cannot
be used or a script that cannot be read. Both must be regular files of at most
8 MiB.
)";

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
  return name.empty() ? "#" + hex(hwnd, 0) : printable(name);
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
      emit("messagebox " + quoted(e.title) + " " + quoted(e.text) + " answer " +
           std::to_string(e.answer));
      break;
    case Kind::Press:
      emit("press " + windowLabel(e.window));
      break;
  }
}

void showBeep(uint32_t frequency, uint32_t ms) {
  emit("beep " + std::to_string(frequency) + " " + std::to_string(ms));
}

// The largest script that is read, as for descriptions: a guidance script
// is a few kilobytes.
constexpr size_t kMaxScriptBytes = 8u << 20;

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

constexpr vrntools::Tool kTool = {"vrn-dryrun", kHelp};

int usageError(const std::string& what) { return vrntools::usageError(kTool, what); }

// Unknown routines are errors of the script: without this the interpreter
// would run a misspelled function as a shell command and carry on. Put last,
// so that it wins over the same option switched the other way in the
// environment; a script may still switch it back with OPTIONS.
void noCommandsAsFunctions() {
  const char* old = std::getenv("REGINA_OPTIONS");
  std::string options = old != nullptr ? std::string(old) + " " : std::string();
  options += "NOEXT_COMMANDS_AS_FUNCS";
  setenv("REGINA_OPTIONS", options.c_str(), 1);
}

}  // namespace

int main(int argc, char** argv) {
  // After the script's name the rest of the line is the script's.
  static constexpr vrntools::OptionSpec kOptions[] = {{"--trace", ""}};
  vrntools::CommandLine line;
  if (auto done = vrntools::parseCommandLine(kTool, argc, argv, kOptions, &line, 2)) return *done;
  if (!line.faults.empty()) return usageError(line.faults.front());
  const bool trace = line.has("--trace");
  const std::vector<std::string>& operands = line.operands;
  if (operands.size() < 2) {
    return usageError(operands.empty() ? "a desktop description and a script are needed"
                                       : "a script is needed after the description");
  }
  const std::string descriptionFile = operands[0];
  const std::string scriptFile = operands[1];
  if (descriptionFile == vrntools::kStandardInput && scriptFile == vrntools::kStandardInput) {
    return usageError("only one of the description and the script can be standard input");
  }

  std::string error;
  std::unique_ptr<os2::sim::Desktop> built = vrntools::loadDesktopInput(descriptionFile, &error);
  if (!built) {
    std::fprintf(stderr, "vrn-dryrun: %s\n", printable(error).c_str());
    return kUsageStatus;
  }

  std::string script;
  if (!vrntools::readInput(scriptFile, kMaxScriptBytes, &script, &error)) {
    std::fprintf(stderr, "vrn-dryrun: %s: cannot read: %s\n",
                 printable(vrntools::inputName(scriptFile)).c_str(), printable(error).c_str());
    return kUsageStatus;
  }
  // A script without clauses goes to the interpreter by name (see
  // script_text.h), with the name made absolute so that no search path is
  // asked.
  std::string byName;
  if (!vrndryrun::hasClauses(script) && scriptFile != vrntools::kStandardInput) {
    char* absolute = realpath(scriptFile.c_str(), nullptr);
    if (absolute == nullptr) {
      std::fprintf(stderr, "vrn-dryrun: %s: cannot read: %s\n", printable(scriptFile).c_str(),
                   std::strerror(errno));
      return kUsageStatus;
    }
    byName = absolute;
    std::free(absolute);
  }
  desktop = built.get();

  const std::string lib = libraryPath();
  if (!lib.empty()) setenv("VRN_LIBRARY", lib.c_str(), 1);
  noCommandsAsFunctions();
  if (trace && !vrndryrun::installCallTrace(lib, emit, &error)) {
    std::fprintf(stderr, "vrn-dryrun: --trace: %s\n", printable(error).c_str());
    return kUsageStatus;
  }

  // The script's arguments reach it as one string, as with the interpreter's
  // own command.
  std::string args;
  for (size_t i = 2; i < operands.size(); ++i) {
    if (i > 2) args += ' ';
    args += operands[i];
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
  const long rc = RexxStart(operands.size() > 2 ? 1 : 0, &arg,
                            byName.empty() ? scriptFile.c_str() : byName.c_str(),
                            byName.empty() ? instore : nullptr, nullptr, RXCOMMAND,
                            vrndryrun::callTraceExits(), &scriptRc, &result);
  std::fflush(stdout);
  os2::setBeepObserver(nullptr);
  desktop->setObserver(nullptr);
  // What the script left in the entry fields, as a user would find it.
  for (const os2::sim::EntryText& t : desktop->changedEntryTexts()) {
    emit("text " + windowLabel(t.window) + " = " + quoted(t.text));
  }
  desktop->uninstall();
  if (result.strptr != nullptr) RexxFreeMemory(result.strptr);
  if (instore[1].strptr != nullptr) RexxFreeMemory(instore[1].strptr);

  // As the interpreter's own command: a REXX error ends with minus its
  // number, a script's EXIT with its value, both as the host carries them.
  return rc != 0 ? static_cast<int>(rc) & 0xFF : scriptRc & 0xFF;
}
