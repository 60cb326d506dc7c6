// The window system behind an installed Desktop (see desktop.h).
//
// One model under one lock: the window tree (a desktop root, an object-window
// root and a table of windows), anchor blocks and queues per thread, the
// system atom table, focus, pointer, notebooks, playback hooks, message boxes,
// faults and the event log. Desktop's building calls and the Win... calls of
// the process meet here.
//
// Journal playback runs inside the message calls of the thread whose anchor
// block installed the hook: while a hook is installed, that thread's WinGetMsg
// (and WinPeekMsg, once per call) plays it whenever its queue has nothing for
// it. Nothing else in the process plays input, and the desktop starts no
// threads. Hook procedures and observers are called without the lock held.
#ifndef VRN_PLATFORM_SIM_DESKTOP_BACKEND_H_
#define VRN_PLATFORM_SIM_DESKTOP_BACKEND_H_

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/pm/backend.h"
#include "platform/sim/desktop.h"
#include "platform/sim/handle_table.h"

namespace os2::sim {

class DesktopBackend final : public pm::WindowSystem {
 public:
  DesktopBackend(int32_t width, int32_t height);
  ~DesktopBackend() override;

  void setInstalled(bool installed);

  // --- Building and observing (Desktop's members) ---------------------------
  HWND createWindow(HWND parent, const WindowSpec& spec);
  void destroyWindow(HWND hwnd);
  void setText(HWND hwnd, const std::string& text);
  void setVisible(HWND hwnd, bool visible);
  void setRect(HWND hwnd, int32_t x, int32_t y, int32_t width, int32_t height);
  void setId(HWND hwnd, uint16_t id);
  void bringToTop(HWND hwnd);
  void setTitleAtom(HWND frame, const std::string& atomName);
  void showAfter(HWND hwnd, uint32_t ms);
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
  bool hookInstalled();
  void setMessageBoxAnswer(uint32_t mbid);
  void injectFault(Fault fault, int times);
  void clearFaults();
  bool shutdownCancelled(HMQ hmq);

  // --- pm::WindowSystem ---------------------------------------------------------
  HAB initialize(uint32_t options) override;
  bool terminate(HAB hab) override;
  HMQ createMsgQueue(HAB hab, int32_t size) override;
  bool destroyMsgQueue(HMQ hmq) override;
  bool queryQueueInfo(HMQ hmq, MQINFO* info, uint32_t size) override;
  bool cancelShutdown(HMQ hmq, bool cancelAlways) override;
  bool getMsg(HAB hab, QMSG* qmsg, HWND filter, uint32_t first, uint32_t last) override;
  bool peekMsg(HAB hab, QMSG* qmsg, HWND filter, uint32_t first, uint32_t last,
               uint32_t options) override;
  MRESULT dispatchMsg(HAB hab, const QMSG* qmsg) override;
  bool postQueueMsg(HMQ hmq, uint32_t msg, MPARAM mp1, MPARAM mp2) override;
  bool postMsg(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) override;
  MRESULT sendMsg(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2) override;
  uint32_t currentTime(HAB hab) override;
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
  HATOMTBL querySystemAtomTable() override;
  ATOM addAtom(HATOMTBL table, const char* name) override;
  uint32_t queryAtomName(HATOMTBL table, ATOM atom, char* buffer, uint32_t length) override;
  bool setHook(HAB hab, HMQ hmq, int32_t type, JournalPlaybackHook proc, HMODULE module) override;
  bool releaseHook(HAB hab, HMQ hmq, int32_t type, JournalPlaybackHook proc,
                   HMODULE module) override;
  uint32_t messageBox(HWND parent, HWND owner, const char* text, const char* title, uint32_t id,
                      uint32_t style) override;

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
  };
  struct Anchor {
    std::thread::id thread;
  };
  struct Queue {
    std::thread::id thread;
    uint32_t tid = 0;
    HAB hab = 0;
    int32_t size = 0;
    std::deque<QMSG> messages;
    bool shutdownCancelled = false;
  };
  struct Enumeration {
    std::vector<HWND> windows;
    size_t next = 0;
  };
  struct Hook {
    uint64_t serial = 0;
    HAB hab = 0;
    JournalPlaybackHook proc = nullptr;
    HMODULE module = 0;
  };
  struct MessageFilter {
    HWND hwnd;
    uint32_t first, last;
    bool matches(const QMSG& m) const {
      return (hwnd == 0 || m.hwnd == hwnd) &&
             ((first == 0 && last == 0) || (m.msg >= first && m.msg <= last));
    }
  };
  class Locked;

  // Lookups; all with the lock held.
  Window* win(HWND hwnd);    // also the two roots
  Window* child(HWND hwnd);  // a window of the table, not a root
  Queue* queueOfThread();
  Queue* queueFor(HMQ hmq);  // HMQ_CURRENT: the calling thread's
  bool present(const Window& w) const;
  bool shownItself(HWND hwnd, const Window& w);
  bool visible(HWND hwnd);
  std::vector<HWND> presentChildren(const Window& w);
  POINTL origin(HWND hwnd);  // lower left corner in desktop coordinates
  HWND windowAt(int32_t x, int32_t y);
  bool consumeFault(Fault fault);
  void record(Event e);
  uint32_t now32() const;
  ATOM addAtomLocked(const std::string& name);
  void destroyLocked(HWND hwnd);
  HWND createLocked(HWND parent, const WindowSpec& spec);
  void dropQueue(HMQ hmq);
  void dropHooksOf(HAB hab);
  MRESULT windowProc(HWND hwnd, uint32_t msg, MPARAM mp1, MPARAM mp2);
  MRESULT notebookProc(HWND hwnd, Window& w, uint32_t msg, MPARAM mp1, MPARAM mp2);
  bool fetch(HAB hab, QMSG* qmsg, const MessageFilter& filter, bool wait, bool remove, bool* found);
  void playOnce(Locked& lock, HAB hab, HMQ hmq, const MessageFilter& filter);
  void deliver(const QMSG& m);
  bool hasMessage(HMQ hmq, const MessageFilter& filter);
  bool hookCurrent(uint64_t serial) const;

  std::mutex mu_;
  std::condition_variable cv_;
  bool installed_ = false;
  std::chrono::steady_clock::time_point installedAt_;

  Window desktop_;
  Window object_;
  HandleTable<Window> windows_{0x8};
  HandleTable<Anchor> anchors_{0x4};
  HandleTable<Queue> queues_{0x5};
  HandleTable<Enumeration> enums_{0x6};
  std::unordered_map<std::thread::id, HAB> anchorOfThread_;
  std::unordered_map<std::thread::id, HMQ> queueOfThread_;
  std::unordered_map<HWND, std::unique_ptr<std::string>> names_;  // kept for reports

  std::map<ATOM, std::pair<std::string, uint32_t>> atoms_;  // name, use count
  ATOM nextAtom_ = 0xC000;

  HWND focus_ = 0;
  POINTL pointer_{0, 0};
  uint32_t nextPageId_ = 0x101;

  std::vector<Hook> hooks_;  // newest last; the newest plays
  uint64_t nextHookSerial_ = 1;

  std::optional<uint32_t> messageBoxAnswer_;
  std::array<int, static_cast<size_t>(Fault::ReleaseHook) + 1> faults_{};  // ReleaseHook is last

  std::vector<Event> events_;
  std::vector<Event> outbox_;  // for the observer, once the lock is released
  std::shared_ptr<std::function<void(const Event&)>> observer_;
};

}  // namespace os2::sim

#endif  // VRN_PLATFORM_SIM_DESKTOP_BACKEND_H_
