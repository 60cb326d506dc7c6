// notes: the sample application of the window classes. A frame "Notes" with
// an entry field (101), a two-page notebook (200) and a Save button (1001);
// typing, page turns and Save are reported to the guidance engine (see
// notes_window.h and README.md). It runs on whatever window system the
// process gets (VRN_WINDOW_SYSTEM, else the X display of DISPLAY) and ends
// when its frame is closed.
#include <cstdio>
#include <cstring>

#include "notes_window.h"
#include "vrnuser/foundation/lite_window_resources.h"

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf(
        "usage: notes\n"
        "Shows the Notes window and reports typing, page turns and Save to the\n"
        "guidance engine (\\SHAREMEM\\RECOGDLL). Ends when the window is closed.\n");
    return 0;
  }
  notes::NotesWindow window;
  window.create();
  vrn::runMessageLoop();
  return 0;
}
