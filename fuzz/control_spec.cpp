// Control specifications: any text names a control of a small dialog on the
// in-memory desktop, or none; the window found always carries the ID the
// text names.
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>

#include "script/control_lookup.h"
#include "script/rexx_entry.h"
#include "vrnuser/platform/sim/desktop.h"
#include "vrnuser/platform/win.h"

namespace {

struct Dialog {
  Dialog() {
    desktop.install();
    os2::sim::WindowSpec frame{"frame", "Dialog", 1, true, 0, 0, 300, 200};
    root = desktop.createWindow(os2::HWND_DESKTOP, frame);
    for (uint16_t id : {101, 101, 102, 0, 65535}) {
      os2::sim::WindowSpec child{"", "", id, true, 10, 10, 50, 20};
      desktop.createWindow(root, child);
    }
  }
  os2::sim::Desktop desktop;
  os2::HWND root = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Dialog* dialog = new Dialog;  // lives as long as the process
  vrn::script::selectedWindow = dialog->root;
  const std::string spec(reinterpret_cast<const char*>(data), size);
  const os2::HWND found = vrn::script::findControl(spec.c_str());
  if (found != 0) {
    const long id = std::atol(spec.c_str());
    if (os2::WinQueryWindowUShort(found, os2::QWS_ID) != static_cast<uint16_t>(id)) std::abort();
  }
  return 0;
}
