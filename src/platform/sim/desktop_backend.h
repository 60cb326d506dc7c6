// The window system behind an installed Desktop (see desktop.h).
//
// The shared core (pm::MessageCore) keeps the anchor blocks, queues, atom
// table, hooks and their faults; this adds the desktop's own model under its
// own lock: the window tree (a desktop root, an object-window root and a
// table of windows), focus, pointer, notebooks, message boxes and the event
// log. Desktop's building calls and the Win... calls of the process meet
// here.
//
// Played input arrives through deliverPlayed, on the thread that plays the
// hook (the desktop starts no threads), and is recorded as an Input event
// where real input would have landed. Own windows (WinCreateWindow; see
// pm::WindowCore, which keeps their procedures, words and threads) are nodes
// of the same tree: played input that lands at one becomes its PM message
// in its thread's queue (keys at the focus, mouse messages at the window
// under the pointer, in that window's coordinates), and each keeps a 32-bit
// pixel buffer of its size for its presentation spaces.
//
// Lock order: this lock, then the core's (setTitleAtom enters atoms with its
// own held); the core never calls back with its lock held. Observers are
// called with neither held.
#ifndef VRN_PLATFORM_SIM_DESKTOP_BACKEND_H_
#define VRN_PLATFORM_SIM_DESKTOP_BACKEND_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/pm/handle_table.h"
#include "platform/pm/window_core.h"
#include "platform/util/mutex.h"
#include "vrnuser/platform/sim/desktop.h"

namespace os2::sim {

using pm::HandleTable;

class DesktopBackend final : public pm::WindowCore {
 public:
  DesktopBackend(int32_t width, int32_t height);
  ~DesktopBackend() override;

  // Installed: the core is active and the clock of showAfter starts.
  void setInstalled(bool installed);

  // --- Building and observing (Desktop's members) ---------------------------
  HWND buildWindow(HWND parent, const WindowSpec& spec);
  void tearDownWindow(HWND hwnd);
  void setText(HWND hwnd, const std::string& text);
  void setVisible(HWND hwnd, bool visible);
  void setRect(HWND hwnd, int32_t x, int32_t y, int32_t width, int32_t height);
  void setId(HWND hwnd, uint16_t id);
  void bringToTop(HWND hwnd);
  void setTitleAtom(HWND frame, const std::string& atomName);
  void showAfter(HWND hwnd, uint32_t ms);
  void closeWhenCaptured(HWND hwnd);
  void makeNotebook(HWND hwnd);
  uint32_t addPage(HWND notebook, HWND pageWindow, const std::optional<WindowSpec>& attachOnTurn);
  void setRefuseTurn(HWND notebook, bool refuse);
  uint32_t topPage(HWND notebook);
  HWND focus();
  POINTL pointer();
  const std::string& windowName(HWND hwnd);
  std::vector<Event> events();
  void clearEvents();
  void setObserver(std::function<void(const Event&)> observer);
  void setMessageBoxAnswer(uint32_t mbid);
  std::vector<EntryText> changedEntryTexts();
  void scriptTrackRect(const std::optional<RECTL>& answer);

  // --- pm::WindowSystem: what the core leaves to the backend ------------------
  int32_t queryClassName(HWND hwnd, int32_t length, char* buffer) override;
  bool trackRect(HWND hwnd, HPS hps, TRACKINFO* info) override;
  HENUM beginEnumWindows(HWND parent) override;
  HWND getNextWindow(HENUM henum) override;
  bool endEnumWindows(HENUM henum) override;
  bool isWindowVisible(HWND hwnd) override;
  bool showWindow(HWND hwnd, bool show) override;
  int32_t queryWindowText(HWND hwnd, int32_t length, char* buffer) override;
  bool setWindowText(HWND hwnd, const char* text) override;
  HWND windowFromId(HWND parent, uint32_t id) override;
  uint16_t queryWindowUShort(HWND hwnd, int32_t index) override;
  HWND queryWindow(HWND hwnd, int32_t relation) override;
  bool isWindow(HAB hab, HWND hwnd) override;
  bool queryWindowRect(HWND hwnd, RECTL* rect) override;
  bool mapWindowPoints(HWND from, HWND to, POINTL* points, int32_t count) override;
  bool setFocus(HWND desktop, HWND hwnd) override;
  HWND queryFocus(HWND desktop) override;
  bool setPointerPos(HWND desktop, int32_t x, int32_t y) override;
  bool queryPointerPos(HWND desktop, POINTL* point) override;
  uint32_t messageBox(HWND parent, HWND owner, const char* text, const char* title, uint32_t id,
                      uint32_t style) override;
  // Plain boxes: every visible window of the tree filled and edged, children
  // over their parents, the top of the z-order last (desktop_picture.cpp).
  pm::PixelsResult windowPixels(HWND hwnd, pm::WindowPixels* pixels) override;

 protected:
  // --- pm::MessageCore --------------------------------------------------------
  bool deliverPlayed(const QMSG& m) override;
  POINTL queuePointer() override;

  // --- pm::WindowCore: the tree of own windows ------------------------------------
  HWND nodeCreate(const pm::NodeSpec& spec, HWND insertBehind) override;
  void nodeDestroy(HWND hwnd) override;
  std::vector<HWND> nodeChildren(HWND hwnd) override;
  HWND nodeParent(HWND hwnd) override;
  bool nodeRect(HWND hwnd, int32_t* x, int32_t* y, int32_t* cx, int32_t* cy) override;
  void nodeSetRect(HWND hwnd, int32_t x, int32_t y, int32_t cx, int32_t cy) override;
  void nodeSetZOrder(HWND hwnd, HWND insertBehind) override;
  bool nodeShown(HWND hwnd) override;
  void nodeSetShown(HWND hwnd, bool shown) override;
  bool nodeVisible(HWND hwnd) override;
  void nodeSetParent(HWND hwnd, HWND parent) override;
  void nodeSetId(HWND hwnd, uint16_t id) override;
  uint16_t nodeId(HWND hwnd) override;
  std::string nodeText(HWND hwnd) override;
  void nodeSetText(HWND hwnd, const std::string& text) override;
  std::shared_ptr<pm::PixelSurface> nodeSurface(HWND hwnd) override;
  POINTL screenSize() override;
  MRESULT sendForeign(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) override;
  bool postForeign(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) override;

 private:
  struct Page {
    uint32_t id = 0;
    HWND window = 0;
    std::optional<WindowSpec> attachOnTurn;
  };
  struct Notebook {
    std::vector<Page> pages;
    size_t top = 0;
    bool refuseTurn = false;
  };
  struct Window {
    std::string text;
    uint16_t id = 0;
    bool visible = true;
    int32_t x = 0, y = 0, width = 0, height = 0;
    HWND parent = 0;
    std::vector<HWND> children;  // z-order, topmost first
    bool delayed = false;        // absent until showAfterMs after install
    uint32_t showAfterMs = 0;
    ATOM titleAtom = 0;  // what a title bar answers TBM_QUERYTITLEATOM with
    HWND pageOf = 0;     // the notebook this window is a page window of
    std::unique_ptr<Notebook> notebook;
    WindowClass windowClass = WindowClass::Plain;
    bool tabStop = false;
    std::string initialText;  // an entry field's text at creation
    bool own = false;         // made by WinCreateWindow (pm::WindowCore knows the rest)
    std::shared_ptr<pm::PixelSurface> surface;  // an own window's pixels
    bool closesWhenCaptured = false;            // see Desktop::closeWhenCaptured
  };
  struct Enumeration {
    std::vector<HWND> windows;
    size_t next = 0;
  };
  class Locked;

  static Event eventOf(Event::Kind kind) {
    Event e{};
    e.kind = kind;
    return e;
  }

  // Lookups; all with the lock held.
  Window* win(HWND hwnd) VRN_REQUIRES(mu_);    // also the two roots
  Window* child(HWND hwnd) VRN_REQUIRES(mu_);  // a window of the table, not a root
  bool present(const Window& w) const VRN_REQUIRES(mu_);
  bool shownItself(HWND hwnd, const Window& w) VRN_REQUIRES(mu_);
  bool visible(HWND hwnd) VRN_REQUIRES(mu_);
  std::vector<HWND> presentChildren(const Window& w) VRN_REQUIRES(mu_);
  POINTL origin(HWND hwnd) VRN_REQUIRES(mu_);  // lower left corner in desktop coordinates
  HWND windowAt(int32_t x, int32_t y) VRN_REQUIRES(mu_);
  void record(Event e) VRN_REQUIRES(mu_);
  void movePointer(int32_t x, int32_t y) VRN_REQUIRES(mu_);  // kept on the screen
  void destroyLocked(HWND hwnd) VRN_REQUIRES(mu_);
  HWND createLocked(HWND parent, const WindowSpec& spec) VRN_REQUIRES(mu_);
  // Messages to the described windows, with the lock held.
  MRESULT windowProc(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) VRN_REQUIRES(mu_);
  MRESULT notebookProc(HWND hwnd, Window& w, uint32_t msg, MPARAM mp1, MPARAM mp2)
      VRN_REQUIRES(mu_);
  // How dialog controls take played input (desktop_dialog.cpp), with the lock held.
  void controlsTake(const Event& input) VRN_REQUIRES(mu_);
  void keyAtControl(HWND focus, uint32_t flags, uint32_t character, uint32_t virtualKey)
      VRN_REQUIRES(mu_);
  void moveTabFocus(HWND from, bool backwards) VRN_REQUIRES(mu_);
  void press(HWND button) VRN_REQUIRES(mu_);
  void giveFocus(HWND hwnd) VRN_REQUIRES(mu_);
  // Draws `hwnd` and its visible tree into `pixels`, whose top-left corner
  // lies at `top` (desktop coordinates of its upper left pel row).
  void paintBoxes(HWND hwnd, POINTL top, pm::WindowPixels& pixels) VRN_REQUIRES(mu_);

  util::Mutex mu_;
  bool installed_ VRN_GUARDED_BY(mu_) = false;
  std::chrono::steady_clock::time_point installedAt_ VRN_GUARDED_BY(mu_);

  Window desktop_ VRN_GUARDED_BY(mu_);
  Window object_ VRN_GUARDED_BY(mu_);
  HandleTable<Window> windows_ VRN_GUARDED_BY(mu_){pm::HandleKind::kWindow};
  HandleTable<Enumeration> enums_ VRN_GUARDED_BY(mu_){pm::HandleKind::kEnumeration};
  std::unordered_map<HWND, std::unique_ptr<std::string>> names_
      VRN_GUARDED_BY(mu_);  // kept for reports

  HWND focus_ VRN_GUARDED_BY(mu_) = 0;
  POINTL pointer_ VRN_GUARDED_BY(mu_){0, 0};
  HWND buttonDown_ VRN_GUARDED_BY(mu_) = 0;        // the push button button 1 went down on
  std::vector<HWND> entries_ VRN_GUARDED_BY(mu_);  // entry fields, in the order they were made
  // pointer_ for queuePointer, which must not take the lock: x low, y high.
  std::atomic<uint64_t> pointerStamp_{0};
  uint32_t nextPageId_ VRN_GUARDED_BY(mu_) = 0x101;

  std::optional<uint32_t> messageBoxAnswer_ VRN_GUARDED_BY(mu_);
  std::deque<std::optional<RECTL>> trackAnswers_ VRN_GUARDED_BY(mu_);  // WinTrackRect's, in turn

  std::vector<Event> events_ VRN_GUARDED_BY(mu_);
  std::vector<Event> outbox_ VRN_GUARDED_BY(mu_);  // for the observer, once the lock is released
  std::shared_ptr<std::function<void(const Event&)>> observer_;
};

// The lock, and the events recorded under it handed to the observer once it
// is released, on the thread that caused them.
class VRN_SCOPED_CAPABILITY DesktopBackend::Locked {
 public:
  explicit Locked(DesktopBackend& d) VRN_ACQUIRE(d.mu_) : d_(d) { d_.mu_.lock(); }
  ~Locked() VRN_RELEASE() { unlock(); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  // The analysis cannot follow the flag that makes a second unlock nothing.
  void unlock() VRN_RELEASE() VRN_NO_THREAD_SAFETY_ANALYSIS {
    if (!held_) return;
    held_ = false;
    std::vector<Event> out = std::move(d_.outbox_);
    d_.outbox_.clear();
    auto observer = d_.observer_;
    d_.mu_.unlock();
    if (observer && *observer) {
      for (const Event& e : out) (*observer)(e);
    }
  }

 private:
  DesktopBackend& d_;
  bool held_ = true;
};

}  // namespace os2::sim

#endif  // VRN_PLATFORM_SIM_DESKTOP_BACKEND_H_
