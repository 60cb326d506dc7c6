#include "call_trace.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/printable.h"
#include "script/title_pattern.h"
#include "vrnuser/platform/win.h"

namespace vrndryrun {

using vrntools::printable;
using vrntools::quoted;
namespace {

constexpr char kExitName[] = "VRN_DRYRUN_TRACE";
constexpr std::string_view kPackagePrefix = "VORNA_";
// Lists in reasons stop after this many entries.
constexpr size_t kListLimit = 24;
constexpr int32_t kTextLength = 256;
// No notebook of a description has more; a walk that goes on is cut short.
constexpr int kPageLimit = 100000;

void* library = nullptr;
std::function<void(const std::string&)> emitLine;
RXSYSEXIT exits[2];
bool installed = false;

// What the package has selected, followed from the results of its calls:
// a selection that succeeds puts the focus on the window it selected.
os2::HWND selected = 0;

// --- The desktop as the package's calls see it ------------------------------

// A top-level window's title as the selection matches it: its text, and
// " - " and the name of the atom its title bar names.
std::string titleOf(os2::HWND window) {
  char text[kTextLength] = "";
  if (os2::WinQueryWindowText(window, sizeof text, text) == 0) text[0] = '\0';
  std::string title = text;
  const os2::HWND bar = os2::WinWindowFromID(window, os2::FID_TITLEBAR);
  if (bar == 0) return title;
  const auto atom =
      static_cast<os2::ATOM>(os2::WinSendMsg(bar, os2::TBM_QUERYTITLEATOM, 0, 0) & 0xFFFF);
  char name[kTextLength] = "";
  if (atom == 0 ||
      os2::WinQueryAtomName(os2::WinQuerySystemAtomTable(), atom, name, sizeof name) == 0 ||
      name[0] == '\0' || name[0] == '#') {
    return title;
  }
  return title + " - " + name;
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size() && i < kListLimit; ++i) {
    if (i > 0) out += ", ";
    out += items[i];
  }
  if (items.size() > kListLimit) out += ", ...";
  return out;
}

std::string topLevelTitles() {
  std::vector<std::string> titles;
  const os2::HENUM henum = os2::WinBeginEnumWindows(os2::HWND_DESKTOP);
  for (os2::HWND w; (w = os2::WinGetNextWindow(henum)) != 0;) {
    if (os2::WinIsWindowVisible(w)) titles.push_back(quoted(titleOf(w)));
  }
  os2::WinEndEnumWindows(henum);
  return titles.empty() ? "no visible top-level windows" : "top-level windows: " + joined(titles);
}

// "; " and the hint for the topmost visible title that the pattern would
// have matched at a later occurrence of one of its pieces; empty when none.
std::string laterOccurrenceHint(const std::string& pattern) {
  std::string hint;
  const os2::HENUM henum = os2::WinBeginEnumWindows(os2::HWND_DESKTOP);
  for (os2::HWND w; hint.empty() && (w = os2::WinGetNextWindow(henum)) != 0;) {
    if (os2::WinIsWindowVisible(w)) {
      hint = vrn::script::title_pattern::laterOccurrenceHint(titleOf(w).c_str(), pattern.c_str());
    }
  }
  os2::WinEndEnumWindows(henum);
  return hint.empty() ? hint : "; " + hint;
}

struct Control {
  os2::HWND window;
  uint16_t id;
  uint32_t occurrence;
};

// The visible windows of the selected window, depth first, each with its ID
// and the how-manieth window of that ID it is, as controls are named.
void collect(os2::HWND window, std::vector<Control>& out) {
  if (!os2::WinIsWindowVisible(window)) return;
  const uint16_t id = os2::WinQueryWindowUShort(window, os2::QWS_ID);
  uint32_t occurrence = 1;
  for (const Control& c : out) occurrence += c.id == id ? 1 : 0;
  out.push_back(Control{window, id, occurrence});
  const os2::HENUM henum = os2::WinBeginEnumWindows(window);
  for (os2::HWND child; (child = os2::WinGetNextWindow(henum)) != 0;) collect(child, out);
  os2::WinEndEnumWindows(henum);
}

std::string controlName(const Control& c) {
  return std::to_string(c.id) + (c.occurrence > 1 ? ":" + std::to_string(c.occurrence) : "");
}

// The control a specification names, read as the package reads it (a number,
// then after a colon the occurrence, 1 without one); 0 when none is.
os2::HWND findControl(const std::string& spec, std::vector<Control>& controls) {
  controls.clear();
  if (selected != 0) collect(selected, controls);
  const long id = std::strtol(spec.c_str(), nullptr, 10);
  const size_t colon = spec.find(':');
  const long occurrence =
      colon == std::string::npos ? 1 : std::strtol(spec.c_str() + colon + 1, nullptr, 10);
  for (const Control& c : controls) {
    if (c.id == id && c.occurrence == static_cast<uint32_t>(occurrence)) return c.window;
  }
  return 0;
}

std::string notFound(const std::string& spec) {
  std::vector<Control> controls;
  findControl(spec, controls);
  std::vector<std::string> names;
  for (const Control& c : controls) names.push_back(controlName(c));
  return "no visible control " + quoted(spec, '\'') + " in " + quoted(titleOf(selected)) +
         "; controls: " + (names.empty() ? "none" : joined(names));
}

std::vector<uint32_t> pagesOf(os2::HWND notebook) {
  std::vector<uint32_t> pages;
  uint32_t page =
      static_cast<uint32_t>(os2::WinSendMsg(notebook, os2::BKM_QUERYPAGEID, 0, os2::BKA_FIRST));
  while (page != 0 && page != 0xFFFFFFFFu && pages.size() < kPageLimit) {
    pages.push_back(page);
    page =
        static_cast<uint32_t>(os2::WinSendMsg(notebook, os2::BKM_QUERYPAGEID, page, os2::BKA_NEXT));
  }
  return pages;
}

// --- Reasons -------------------------------------------------------------------

using Args = std::vector<std::string>;

std::string arg(const Args& args, size_t i) { return i < args.size() ? args[i] : std::string(); }

std::string notebookReason(const std::string& fn, const Args& args, long result) {
  const std::string spec = arg(args, 0);
  std::vector<Control> controls;
  const os2::HWND notebook = findControl(spec, controls);
  if (notebook == 0) return notFound(spec);
  const std::string named = "notebook " + quoted(spec, '\'');
  if (result == 1) return named + " refused the turn";
  const std::vector<uint32_t> pages = pagesOf(notebook);
  if (pages.empty()) return named + " has no pages (is it a notebook?)";
  if (fn == "VORNA_NOTEBOOK_SET_PAGE") {
    return named + " has " + std::to_string(pages.size()) + " page" +
           (pages.size() == 1 ? "" : "s") + ", no page " +
           std::to_string(std::strtol(arg(args, 1).c_str(), nullptr, 10));
  }
  std::vector<std::string> ids;
  for (uint32_t page : pages) {
    const auto window =
        static_cast<os2::HWND>(os2::WinSendMsg(notebook, os2::BKM_QUERYPAGEWINDOWHWND, page, 0));
    ids.push_back(window == 0 ? "none"
                              : std::to_string(os2::WinQueryWindowUShort(window, os2::QWS_ID)));
  }
  return "no page of " + named + " has a window with ID " +
         std::to_string(std::strtol(arg(args, 1).c_str(), nullptr, 10)) +
         "; its page windows' IDs: " + joined(ids);
}

std::string reason(const std::string& fn, const Args& args, long result) {
  switch (result) {
    case 10:
      return "no window selected";
    case 30:
      return "no window-system resources for this thread";
    case 41:
      return "the playback hook could not be installed";
    case 42:
      return "the library's module handle was not found";
    case 1:
    case 2:
      break;
    default:
      return {};
  }
  if (fn == "VORNA_SELECT_WINDOW" && result == 1) {
    return "no visible top-level window matches " + quoted(arg(args, 0), '\'') + "; " +
           topLevelTitles() + laterOccurrenceHint(arg(args, 0));
  }
  if (fn == "VORNA_SET_FOCUS" && result == 1) return notFound(arg(args, 0));
  if (fn == "VORNA_NOTEBOOK_SET_PAGE" || fn == "VORNA_NOTEBOOK_SET_INFOPAGE") {
    return notebookReason(fn, args, result);
  }
  if (fn == "VORNA_KEY" && result == 2) {
    return quoted(arg(args, 0), '\'') + " is not a key string";
  }
  if (fn == "VORNA_KEY_STRING" && result == 2) {
    const std::string text = arg(args, 0);
    const size_t typed = std::strlen(text.c_str());  // up to the first zero byte
    if (typed == 0) return "nothing to type before the first zero byte";
    return "the text has " + std::to_string(typed) + " characters; at most 79 can be typed";
  }
  if (fn == "VORNA_MOUSE") {
    if (result == 1) return notFound(arg(args, 0));
    static constexpr std::string_view kActions[] = {"MOVE", "CLICK1", "DBLCLICK1", "CLICK2",
                                                    "DBLCLICK2"};
    const std::string action = arg(args, 1);
    bool known = false;
    for (std::string_view a : kActions) known = known || action == a;
    if (!known) {
      return "unknown action " + quoted(action, '\'') +
             " (known: MOVE, CLICK1, DBLCLICK1, CLICK2, DBLCLICK2)";
    }
    return "control " + quoted(arg(args, 0), '\'') + " has no point on the desktop";
  }
  if (fn == "VORNA_SLEEP" && result == 2) return "a negative time";
  return {};
}

// --- The exit ----------------------------------------------------------------------

std::string callText(const std::string& fn, const RXFNCCAL_PARM& p) {
  std::string line = "call " + fn + "(";
  for (USHORT i = 0; i < p.rxfnc_argc; ++i) {
    if (i > 0) line += ", ";
    const RXSTRING& a = p.rxfnc_argv[i];
    if (a.strptr != nullptr) line += quoted(std::string_view(a.strptr, a.strlength), '\'');
  }
  return line + ")";
}

LONG APIENTRY functionExit(LONG function, LONG subfunction, PEXIT parameters) {
  if (function != RXFNC || subfunction != RXFNCCAL) return RXEXIT_NOT_HANDLED;
  auto& p = *reinterpret_cast<RXFNCCAL_PARM*>(parameters);
  const std::string fn(reinterpret_cast<const char*>(p.rxfnc_name), p.rxfnc_namel);
  // Only the package's functions, and only once the script registered them:
  // anything else the interpreter looks for as it always does.
  if (fn.compare(0, kPackagePrefix.size(), kPackagePrefix) != 0 ||
      RexxQueryFunction(fn.c_str()) != 0) {
    return RXEXIT_NOT_HANDLED;
  }
  auto* entry = reinterpret_cast<RexxFunctionHandler*>(dlsym(library, fn.c_str()));
  if (entry == nullptr) return RXEXIT_NOT_HANDLED;

  std::string queue;
  if (p.rxfnc_que != nullptr)
    queue.assign(reinterpret_cast<const char*>(p.rxfnc_que), p.rxfnc_quel);
  const APIRET rc = entry(fn.c_str(), p.rxfnc_argc, p.rxfnc_argv, queue.c_str(), &p.rxfnc_retc);

  std::string line = callText(fn, p);
  if (rc != 0) {
    p.rxfnc_flags.rxfferr = 1;  // the interpreter raises its error 40
    line += " = error " + std::to_string(rc) + " (incorrect call)";
    emitLine(line);
    return RXEXIT_HANDLED;
  }
  const std::string result = p.rxfnc_retc.strptr == nullptr
                                 ? ""
                                 : std::string(p.rxfnc_retc.strptr, p.rxfnc_retc.strlength);
  const long code = std::strtol(result.c_str(), nullptr, 10);
  if (fn == "VORNA_SELECT_WINDOW") {
    selected = code == 0 ? os2::WinQueryFocus(os2::HWND_DESKTOP) : 0;
  } else if (fn == "VORNA_DROP_WINDOW" || fn == "VORNA_LOAD_FUNCS") {
    selected = 0;
  }
  Args args;
  for (USHORT i = 0; i < p.rxfnc_argc; ++i) {
    const RXSTRING& a = p.rxfnc_argv[i];
    args.push_back(a.strptr == nullptr ? std::string() : std::string(a.strptr, a.strlength));
  }
  line += " = " + printable(result);
  if (const std::string why = reason(fn, args, code); !why.empty()) line += ": " + why;
  emitLine(line);
  return RXEXIT_HANDLED;
}

}  // namespace

bool installCallTrace(const std::string& libraryPath, std::function<void(const std::string&)> emit,
                      std::string* error) {
  library = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) {
    if (error != nullptr) *error = "the library " + libraryPath + " is not loaded";
    return false;
  }
  const APIRET rc = RexxRegisterExitExe(kExitName, functionExit, nullptr);
  if (rc != RXEXIT_OK && rc != RXEXIT_DUP) {
    if (error != nullptr) *error = "the interpreter refused the exit (" + std::to_string(rc) + ")";
    return false;
  }
  emitLine = std::move(emit);
  exits[0].sysexit_name = const_cast<char*>(kExitName);
  exits[0].sysexit_code = RXFNC;
  exits[1].sysexit_name = nullptr;
  exits[1].sysexit_code = RXENDLST;
  installed = true;
  return true;
}

RXSYSEXIT* callTraceExits() { return installed ? exits : nullptr; }

}  // namespace vrndryrun
