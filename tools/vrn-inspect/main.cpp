// vrn-inspect [--json] [--all] [--desktop FILE.json] [--wait MS] [--png FILE [--verbose]] PATTERN
//
// Lists the top-level windows whose title matches PATTERN, as
// VORNA_SELECT_WINDOW matches it, and below each one its controls with the
// specification that names them in VORNA_SET_FOCUS, VORNA_MOUSE and the
// notebook functions: how a script author finds the IDs to write. It reads
// the X display of DISPLAY (or whatever window system the environment
// names), or a desktop description of vrn-dryrun's format. With --png it
// also writes a picture of the selected window with each control outlined
// and labelled (window_picture.h).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "common/printable.h"
#include "common/tool_input.h"
#include "inspected_window.h"
#include "listing_writer.h"
#include "script/window_selection.h"
#include "vrnuser/platform/dos.h"
#include "vrnuser/platform/sim/desktop.h"
#include "vrnuser/platform/sim/desktop_description.h"
#include "vrnuser/platform/win.h"
#include "window_picture.h"

namespace {

using vrntools::printable;
using vrntools::quoted;

constexpr int kFound = 0;
constexpr int kNoMatch = 1;
constexpr int kUsageStatus = 2;
constexpr int kNoWindowSystem = 3;

constexpr char kHelp[] =
    R"(usage: vrn-inspect [--json] [--all] [--desktop FILE.json] [--wait MS]
                   [--png FILE [--verbose]] PATTERN

Lists the top-level windows whose title matches PATTERN exactly as
VORNA_SELECT_WINDOW matches it ('*' matches any run of characters, runs of
blanks do not matter, case does), topmost first, and below each one its
windows in the order the control lookup walks them, each with the control
specification that names it ("101", "43:2") once that window is selected.
The window marked "selected" is the one VORNA_SELECT_WINDOW(PATTERN) selects;
the specifications of the others hold once a pattern selects them.

Windows are read from the X display of DISPLAY (or the window system that
VRN_WINDOW_SYSTEM names), or, with --desktop, from a desktop description in
the format of vrn-dryrun(1).

Options:
  --json          print a JSON document instead of lines (see below)
  --all           also hidden windows: hidden top-level windows that match,
                  and hidden controls (marked hidden, specification "-": the
                  lookup does not count them, no specification names them)
  --desktop FILE  read the desktop described in FILE.json (also --desktop=FILE;
                  - for standard input)
  --wait MS       when no visible window matches, search again every 500 ms
                  for up to MS milliseconds, as VORNA_SELECT_WINDOW's timeout
                  does (also --wait=MS)
  --png FILE      also write a PNG picture of the selected window to FILE
                  ("-": standard output, the listing then goes to standard
                  error), each control listed as visible outlined in magenta
                  and labelled with its specification (also --png=FILE)
  --verbose       with --png, print on standard error what was drawn:
                    picture WxH pixels|blank "TITLE"
                    box SPEC X,Y WxH
                    label SPEC X,Y WxH
                  in the picture's pixels (origin upper left, y down)
  -h, --help      print this help and exit
  -V, --version   print the version and exit
Options may stand anywhere on the line; -- ends them.

Lines printed, for each window that matches:
  window "TITLE" [selected] [hidden]
    SPEC  X,Y WxH  visible|hidden  [CLASS]  "TEXT" [name=NAME]
TITLE is the text the pattern was matched against (a title atom's name
after " - "); then one line per window of its tree, the window itself first,
SPEC indented by its depth; X,Y is the lower left corner in desktop
coordinates (origin lower left, y up), W and H its size ("-" for a window
gone meanwhile); CLASS is the window's class or role name, PM's public
classes by number and word ("#6 entryfield"), "-" when the window system
does not tell; NAME is the description's name (--desktop only). Texts are escaped: \\, \0, \xHH, and \" inside quotes.

JSON (--json):
  { "pattern": STRING,
    "windows": [ { "title": STRING, "selected": BOOL, "visible": BOOL,
                   "controls": [ { "spec": STRING or null, "id": NUMBER,
                                   "occurrence": NUMBER or null, "depth": NUMBER,
                                   "class": STRING or null, "text": STRING,
                                   "visible": BOOL,
                                   "rect": { "x", "y", "width", "height" } or null,
                                   "name": STRING (--desktop, named windows only)
                                 }, ... ] }, ... ] }
Bytes of a text that are not UTF-8 are given as U+FFFD.

A window system that gives no pixels of windows (Wayland without a capture
protocol) gets its boxes drawn on a blank canvas of the window's size, and
one line on standard error says so.

Exit status: 0 a visible window matched (VORNA_SELECT_WINDOW would select
it), and with --png its picture was written; 1 none did, or the window went
away while it was captured; 2 a usage error, a description that cannot be
used or a picture that cannot be written; 3 no window system could be had.
)";

constexpr vrntools::Tool kTool = {"vrn-inspect", kHelp};

int usageError(const std::string& what) { return vrntools::usageError(kTool, what); }

// A whole decimal number from 0 to 2^31 - 1, as a timeout is written.
bool readMs(const std::string& text, int32_t* ms) {
  if (text.empty() || text.size() > 10) return false;
  long long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > INT32_MAX) return false;
  *ms = static_cast<int32_t>(v);
  return true;
}

const vrninspect::InspectedWindow* selectedOf(
    const std::vector<vrninspect::InspectedWindow>& windows) {
  for (const auto& w : windows) {
    if (w.selected) return &w;
  }
  return nullptr;
}

bool anySelected(const std::vector<vrninspect::InspectedWindow>& windows) {
  return selectedOf(windows) != nullptr;
}

// The picture of the selected window; the exit status it leaves.
int writePng(const vrninspect::InspectedWindow& window, const std::string& path, bool verbose) {
  vrninspect::Picture picture;
  std::string error;
  switch (vrninspect::writePicture(window, path, &picture, &error)) {
    case vrninspect::PictureStatus::kGone:
      std::fprintf(stderr, "vrn-inspect: the window %s went away while it was captured\n",
                   quoted(window.title).c_str());
      return kNoMatch;
    case vrninspect::PictureStatus::kWriteFailed:
      std::fprintf(stderr, "vrn-inspect: cannot write the picture: %s\n", error.c_str());
      return kUsageStatus;
    case vrninspect::PictureStatus::kWritten:
      break;
  }
  if (picture.blank) {
    std::fprintf(stderr,
                 "vrn-inspect: this window system gives no pixels of windows: the boxes are "
                 "drawn on a blank canvas\n");
  }
  if (verbose) std::fputs(vrninspect::pictureRecord(picture).c_str(), stderr);
  return kFound;
}

}  // namespace

int main(int argc, char** argv) {
  bool json = false;
  vrninspect::ListingOptions options;
  std::string descriptionFile;
  bool haveDescription = false;
  int32_t waitMs = 0;
  std::string pngFile;
  bool png = false, verbose = false;

  static constexpr vrntools::OptionSpec kOptions[] = {{"--json", ""},
                                                      {"--all", ""},
                                                      {"--desktop", "a file"},
                                                      {"--wait", "a number of milliseconds"},
                                                      {"--png", "a file (- for standard output)"},
                                                      {"--verbose", ""}};
  vrntools::CommandLine line;
  if (auto done = vrntools::parseCommandLine(kTool, argc, argv, kOptions, &line)) return *done;
  if (!line.faults.empty()) return usageError(line.faults.front());
  json = line.has("--json");
  options.all = line.has("--all");
  verbose = line.has("--verbose");
  if (const std::string* file = line.value("--png")) {
    if (file->empty()) return usageError("--png needs a file (- for standard output)");
    pngFile = *file;
    png = true;
  }
  if (const std::string* file = line.value("--desktop")) {
    if (file->empty()) return usageError("--desktop needs a file");
    descriptionFile = *file;
    haveDescription = true;
  }
  if (const std::string* ms = line.value("--wait"); ms != nullptr && !readMs(*ms, &waitMs)) {
    return usageError("--wait needs a number of milliseconds, not " + quoted(*ms, '\''));
  }
  const std::vector<std::string>& positional = line.operands;
  if (positional.empty()) return usageError("a title pattern is needed");
  if (positional.size() > 1) {
    return usageError("one title pattern only (quote a pattern that holds blanks)");
  }
  const std::string pattern = positional[0];
  // As VORNA_SELECT_WINDOW, which takes an empty argument for none.
  if (pattern.empty()) return usageError("the title pattern is empty");
  if (verbose && !png) return usageError("--verbose tells what --png drew; it needs --png");

  std::unique_ptr<os2::sim::Desktop> desktop;
  if (haveDescription) {
    std::string error;
    desktop = vrntools::loadDesktopInput(descriptionFile, &error);
    if (!desktop) {
      std::fprintf(stderr, "vrn-inspect: %s\n", printable(error).c_str());
      return kUsageStatus;
    }
    desktop->install();
    options.nameOf = [d = desktop.get()](os2::HWND w) { return d->windowName(w); };
  }

  // Without a window system the platform layer has already said why.
  const os2::HAB hab = os2::WinInitialize(0);
  if (hab == 0) {
    std::fprintf(stderr, "vrn-inspect: no window system to inspect\n");
    return kNoWindowSystem;
  }

  const uint32_t start = os2::WinGetCurrentTime(hab);
  std::vector<vrninspect::InspectedWindow> windows =
      vrninspect::listWindows(pattern.c_str(), options);
  while (!anySelected(windows) &&
         vrn::script::beforeDeadline(start, os2::WinGetCurrentTime(hab), waitMs)) {
    if (os2::DosSleep(vrn::script::kSelectPollMs) == os2::ERROR_INTERRUPT) break;
    windows = vrninspect::listWindows(pattern.c_str(), options);
  }

  const std::string out =
      json ? vrninspect::listingJson(pattern, windows) : vrninspect::writeListing(windows);
  // A picture on standard output leaves it to the PNG alone.
  std::FILE* listing = png && pngFile == "-" ? stderr : stdout;
  std::fwrite(out.data(), 1, out.size(), listing);
  std::fflush(listing);
  const vrninspect::InspectedWindow* selected = selectedOf(windows);
  int status = selected != nullptr ? kFound : kNoMatch;
  if (png && selected != nullptr) {
    status = writePng(*selected, pngFile, verbose);
  } else if (png) {
    std::fprintf(stderr, "vrn-inspect: no picture: no visible window matches\n");
  }
  os2::WinTerminate(hab);
  if (desktop) desktop->uninstall();
  return status;
}
