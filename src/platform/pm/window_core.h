// Own windows: the part of them that is the same on every backend.
//
// WindowCore keeps the process's window classes (the public ones WC_FRAME,
// WC_STATIC, WC_ENTRYFIELD, WC_BUTTON and WC_NOTEBOOK built in, see
// builtin_controls.h), and for every window made with WinCreateWindow or
// WinCreateStdWindow its procedure, class, style, owner, window words, owning
// thread and invalid state. It carries out PM's orders: WM_CREATE (mp1 the
// control data, mp2 the CREATESTRUCT) before the window is visible, then
// WM_ADJUSTWINDOWPOS, WM_SIZE, WM_MOVE (CS_MOVENOTIFY classes) and WM_SHOW
// as the position and visibility change; WM_DESTROY to a window and then to
// its children, parent first, before any handle of them goes. Sends to a
// window of the calling thread call its procedure; sends to another thread's
// window wait for that thread (MessageCore::sendToThread); posts go to the
// owning thread's queue; WM_PAINT comes from the owning thread's message
// calls while a window is invalid.
//
// The tree, geometry, text and pixels are the backend's: it supplies the
// node... members below. A backend (the sim's desktop; X11, with frames as
// top-level X windows, clients and controls as subwindows carrying
// _VRN_WINDOW_ID, X events turned into the messages of postInput) derives
// from WindowCore, implements those members, and routes to it the
// WindowSystem calls on windows for which isOwn answers true; its own
// windows (the sim's description-built ones, X11's foreign windows) go to
// sendForeign / postForeign.
//
// Errors: PMERR_INVALID_HWND for a handle that is not (or no longer) a
// window, PMERR_INVALID_PARAMETERS for an unknown class or a null argument,
// PMERR_PARAMETER_OUT_OF_RANGE for a window word outside the window's,
// PMERR_NO_MSG_QUEUE when the thread making a window has no queue.
//
// Thread safety: every member may be called from any thread. The core's
// lock is never held while a window procedure or a node... member runs; a
// backend may call isOwn, ownerOf and threadOf with its own lock held.
#ifndef VRN_PLATFORM_PM_WINDOW_CORE_H_
#define VRN_PLATFORM_PM_WINDOW_CORE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/pm/message_core.h"
#include "platform/util/mutex.h"

namespace os2::pm {

class PixelSurface;

// Sizes of the platform's frame parts (WinQuerySysValue), in pels.
constexpr int32_t kSizeBorder = 4;
constexpr int32_t kThinBorder = 1;
constexpr int32_t kDialogFrame = 3;
constexpr int32_t kTitleBarHeight = 20;
constexpr int32_t kMinMaxButton = 20;
constexpr int32_t kMenuHeight = 20;

// What a backend makes a node of.
struct NodeSpec {
  HWND parent = 0;  // HWND_DESKTOP, HWND_OBJECT or a node
  std::string className;
  std::string text;
  uint16_t id = 0;
  int32_t x = 0, y = 0, cx = 0, cy = 0;  // in the parent's coordinates
  bool tabStop = false;
};

// Puts `hwnd` among `siblings` (topmost first) as PM's insert-behind handle
// says: right below a sibling, at the bottom for HWND_BOTTOM, on top for
// HWND_TOP or a handle that is not a sibling. `hwnd` is taken out first.
void placeInZOrder(std::vector<HWND>& siblings, HWND hwnd, HWND insertBehind);

class WindowCore : public MessageCore {
 public:
  WindowCore();
  ~WindowCore() override;

  // Whether the handle is an own window (made through WinCreateWindow).
  bool isOwn(HWND hwnd);
  HWND ownerOf(HWND hwnd);
  std::thread::id threadOf(HWND hwnd);
  // The class name of an own window ("" when not one).
  std::string classOf(HWND hwnd);

  // Real (or played) input for an own window: posted to its thread's queue.
  bool postInput(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2);
  // The focus moved between windows (either may be 0 or foreign): own ones
  // get WM_SETFOCUS (mp1 the other window, mp2 1 gaining, 0 losing), sent
  // when they belong to the calling thread, else posted.
  void focusMoved(HWND from, HWND to);

  // --- pm::WindowSystem ---------------------------------------------------------
  MRESULT dispatchMsg(HAB hab, const QMSG* qmsg) override;
  bool postMsg(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) override;
  MRESULT sendMsg(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) override;

  bool registerClass(HAB hab, const char* className, PFNWP proc, uint32_t classStyle,
                     uint32_t cbWindowData) override;
  int32_t queryClassName(HWND hwnd, int32_t length, char* buffer) override;
  HWND createStdWindow(HWND parent, uint32_t frameStyle, uint32_t* createFlags,
                       const char* clientClass, const char* title, uint32_t clientStyle,
                       HMODULE module, uint32_t resourceId, HWND* client) override;
  HWND createWindow(HWND parent, const char* className, const char* text, uint32_t style, int32_t x,
                    int32_t y, int32_t cx, int32_t cy, HWND owner, HWND insertBehind, uint32_t id,
                    void* ctlData, void* presParams) override;
  bool destroyWindow(HWND hwnd) override;
  PFNWP subclassWindow(HWND hwnd, PFNWP proc) override;
  MRESULT defWindowProc(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) override;
  uint32_t queryWindowULong(HWND hwnd, int32_t index) override;
  bool setWindowULong(HWND hwnd, int32_t index, uint32_t value) override;
  bool setWindowUShort(HWND hwnd, int32_t index, uint16_t value) override;
  bool setWindowPos(HWND hwnd, HWND insertBehind, int32_t x, int32_t y, int32_t cx, int32_t cy,
                    uint32_t fl) override;
  bool queryWindowPos(HWND hwnd, SWP* swp) override;
  bool setOwner(HWND hwnd, HWND owner) override;
  bool setParent(HWND hwnd, HWND parent, bool redraw) override;
  bool updateWindow(HWND hwnd) override;
  bool invalidateRect(HWND hwnd, const RECTL* rect, bool includeChildren) override;
  int32_t querySysValue(HWND desktop, int32_t index) override;
  HPS getPS(HWND hwnd) override;
  bool releasePS(HPS hps) override;
  HPS beginPaint(HWND hwnd, HPS hps, RECTL* update) override;
  bool endPaint(HPS hps) override;

  // A 16-bit window word of an own window (index 0 and up).
  uint16_t queryOwnUShort(HWND hwnd, int32_t index);
  // Own windows' text goes through here (entry fields tell their owner).
  bool setOwnText(HWND hwnd, const char* text);
  bool showOwn(HWND hwnd, bool show);

 protected:
  // --- What the backend supplies --------------------------------------------------
  // A new node, hidden, topmost among its siblings unless insertBehind is
  // HWND_BOTTOM or a sibling; 0 on failure (last error set).
  virtual HWND nodeCreate(const NodeSpec& spec, HWND insertBehind) = 0;
  // Removes the node alone (its children are gone already).
  virtual void nodeDestroy(HWND hwnd) = 0;
  // Children, topmost first (own and foreign).
  virtual std::vector<HWND> nodeChildren(HWND hwnd) = 0;
  virtual HWND nodeParent(HWND hwnd) = 0;
  // Position and size in the parent's coordinates.
  virtual bool nodeRect(HWND hwnd, int32_t* x, int32_t* y, int32_t* cx, int32_t* cy) = 0;
  virtual void nodeSetRect(HWND hwnd, int32_t x, int32_t y, int32_t cx, int32_t cy) = 0;
  virtual void nodeSetZOrder(HWND hwnd, HWND insertBehind) = 0;
  virtual bool nodeShown(HWND hwnd) = 0;  // its own flag, not its ancestors'
  virtual void nodeSetShown(HWND hwnd, bool shown) = 0;
  virtual bool nodeVisible(HWND hwnd) = 0;  // it and all its ancestors
  virtual void nodeSetParent(HWND hwnd, HWND parent) = 0;
  virtual void nodeSetId(HWND hwnd, uint16_t id) = 0;
  virtual uint16_t nodeId(HWND hwnd) = 0;
  virtual std::string nodeText(HWND hwnd) = 0;
  virtual void nodeSetText(HWND hwnd, const std::string& text) = 0;
  // The window's pixels (null: none; then no PS).
  virtual std::shared_ptr<PixelSurface> nodeSurface(HWND hwnd) = 0;
  virtual POINTL screenSize() = 0;
  // WM_PAINT reached the default procedure: a backend that shows windows
  // draws what the window's class looks like (built-in controls) or puts its
  // pixels back. Runs on the window's thread after it has been made valid.
  virtual void nodePaint(HWND hwnd) { (void)hwnd; }
  // Messages to windows that are not own ones.
  virtual MRESULT sendForeign(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) = 0;
  virtual bool postForeign(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) = 0;

  // --- pm::MessageCore ------------------------------------------------------------
  MRESULT takeSent(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) override;
  HWND nextPaint(HWND filter) override;

 private:
  struct ClassInfo {
    PFNWP proc = nullptr;
    uint32_t style = 0;
    uint32_t cbWindowData = 0;
  };
  struct Own {
    std::string className;
    uint32_t classStyle = 0;
    PFNWP proc = nullptr;
    uint32_t style = 0;
    HWND owner = 0;
    std::thread::id thread;
    std::vector<uint8_t> words;
    bool invalid = false;
    RECTL invalidRect{0, 0, 0, 0};
    bool destroying = false;
  };
  struct PaintPS {
    HWND hwnd = 0;
    bool painting = false;  // from beginPaint
  };

  std::shared_ptr<Own> find(HWND hwnd);
  std::shared_ptr<Own> findOrFail(HWND hwnd);  // sets PMERR_INVALID_HWND
  MRESULT callProc(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2);
  void collectSubtree(HWND hwnd, std::vector<HWND>* out);
  void invalidateLocked(Own& w, const RECTL& r) VRN_REQUIRES(mu_);
  // Moves, sizes, shows or hides with PM's messages; `creating` sends no
  // WM_ADJUSTWINDOWPOS for a window not yet placed.
  bool position(HWND hwnd, HWND insertBehind, int32_t x, int32_t y, int32_t cx, int32_t cy,
                uint32_t fl);

  // Guards the tables and every Own's fields.
  util::Mutex mu_;
  std::unordered_map<std::string, ClassInfo> classes_ VRN_GUARDED_BY(mu_);
  std::unordered_map<HWND, std::shared_ptr<Own>> own_ VRN_GUARDED_BY(mu_);
  std::unordered_map<HPS, PaintPS> ps_ VRN_GUARDED_BY(mu_);
};

}  // namespace os2::pm

#endif  // VRN_PLATFORM_PM_WINDOW_CORE_H_
