#include <algorithm>
#include <vector>

#include "platform/sim/desktop_backend.h"
#include "vrnuser/platform/gpi.h"

// The desktop's side of own windows: they are nodes of its tree like the
// windows a description builds, so enumeration, control lookup and window
// selection find them; pm::WindowCore keeps their procedures and words.
namespace os2::sim {
namespace {

// A window's image: 32-bit pels, rows from the top down.
class Pixels final : public pm::PixelSurface {
 public:
  Pixels(int32_t width, int32_t height)
      : width_(width), height_(height), pels_(static_cast<size_t>(width) * height, 0) {}
  int32_t width() const override { return width_; }
  int32_t height() const override { return height_; }
  uint32_t* pixels() override { return pels_.data(); }
  int32_t stride() const override { return width_; }

 private:
  int32_t width_, height_;
  std::vector<uint32_t> pels_;
};

// PM's class of a window a description built.
const char* simClassOf(const std::string& name, bool topLevel, bool notebook, WindowClass c,
                       uint16_t id) {
  (void)name;
  if (notebook) return WC_NOTEBOOK;
  if (c == WindowClass::Entry) return WC_ENTRYFIELD;
  if (c == WindowClass::Button) return WC_BUTTON;
  if (id == FID_TITLEBAR) return WC_TITLEBAR;
  return topLevel ? WC_FRAME : WC_STATIC;
}

}  // namespace

HWND DesktopBackend::nodeCreate(const pm::NodeSpec& spec, HWND insertBehind) {
  Locked l(*this);
  Window* parent = win(spec.parent);
  if (parent == nullptr) {
    pm::setLastError(PMERR_INVALID_HWND);
    return 0;
  }
  Window w;
  w.text = spec.text;
  w.initialText = spec.text;
  w.id = spec.id;
  w.visible = false;  // shown by WM_SHOW's path, once made
  w.x = spec.x;
  w.y = spec.y;
  w.width = spec.cx;
  w.height = spec.cy;
  w.parent = spec.parent;
  w.tabStop = spec.tabStop;
  w.own = true;
  const HWND h = windows_.add(std::move(w));
  if (h == 0) {
    pm::setLastError(PMERR_PARAMETER_OUT_OF_RANGE);
    return 0;
  }
  pm::placeInZOrder(win(spec.parent)->children, h, insertBehind);
  names_[h] = std::make_unique<std::string>(spec.className + ":" + std::to_string(spec.id));
  return h;
}

void DesktopBackend::nodeDestroy(HWND hwnd) {
  Locked l(*this);
  destroyLocked(hwnd);
}

std::vector<HWND> DesktopBackend::nodeChildren(HWND hwnd) {
  Locked l(*this);
  Window* w = win(hwnd);
  return w == nullptr ? std::vector<HWND>{} : w->children;
}

HWND DesktopBackend::nodeParent(HWND hwnd) {
  Locked l(*this);
  Window* w = child(hwnd);
  return w == nullptr ? 0 : w->parent;
}

bool DesktopBackend::nodeRect(HWND hwnd, int32_t* x, int32_t* y, int32_t* cx, int32_t* cy) {
  Locked l(*this);
  Window* w = child(hwnd);
  if (w == nullptr) return false;
  *x = w->x;
  *y = w->y;
  *cx = w->width;
  *cy = w->height;
  return true;
}

void DesktopBackend::nodeSetRect(HWND hwnd, int32_t x, int32_t y, int32_t cx, int32_t cy) {
  setRect(hwnd, x, y, std::max(cx, 0), std::max(cy, 0));
}

void DesktopBackend::nodeSetZOrder(HWND hwnd, HWND insertBehind) {
  Locked l(*this);
  Window* w = child(hwnd);
  if (w == nullptr) return;
  pm::placeInZOrder(win(w->parent)->children, hwnd, insertBehind);
}

bool DesktopBackend::nodeShown(HWND hwnd) {
  Locked l(*this);
  Window* w = child(hwnd);
  return w != nullptr && w->visible;
}

void DesktopBackend::nodeSetShown(HWND hwnd, bool shown) { setVisible(hwnd, shown); }

bool DesktopBackend::nodeVisible(HWND hwnd) {
  Locked l(*this);
  return child(hwnd) != nullptr && visible(hwnd);
}

void DesktopBackend::nodeSetParent(HWND hwnd, HWND parent) {
  Locked l(*this);
  Window* w = child(hwnd);
  Window* p = win(parent);
  if (w == nullptr || p == nullptr || w->parent == parent) return;
  std::erase(win(w->parent)->children, hwnd);
  w->parent = parent;
  p->children.insert(p->children.begin(), hwnd);
}

void DesktopBackend::nodeSetId(HWND hwnd, uint16_t id) { setId(hwnd, id); }

uint16_t DesktopBackend::nodeId(HWND hwnd) {
  Locked l(*this);
  Window* w = child(hwnd);
  return w == nullptr ? 0 : w->id;
}

std::string DesktopBackend::nodeText(HWND hwnd) {
  Locked l(*this);
  Window* w = child(hwnd);
  return w == nullptr ? std::string() : w->text;
}

void DesktopBackend::nodeSetText(HWND hwnd, const std::string& text) { setText(hwnd, text); }

std::shared_ptr<pm::PixelSurface> DesktopBackend::nodeSurface(HWND hwnd) {
  Locked l(*this);
  Window* w = child(hwnd);
  if (w == nullptr || w->width <= 0 || w->height <= 0) return nullptr;
  // A new size gets a new image; spaces over the old one keep theirs.
  if (!w->surface || w->surface->width() != w->width || w->surface->height() != w->height) {
    w->surface = std::make_shared<Pixels>(w->width, w->height);
  }
  return w->surface;
}

POINTL DesktopBackend::screenSize() {
  Locked l(*this);
  return POINTL{desktop_.width, desktop_.height};
}

int32_t DesktopBackend::queryClassName(HWND hwnd, int32_t length, char* buffer) {
  if (isOwn(hwnd)) return WindowCore::queryClassName(hwnd, length, buffer);
  Locked l(*this);
  Window* w = child(hwnd);
  if (w == nullptr) {
    pm::setLastError(PMERR_INVALID_HWND);
    return 0;
  }
  if (length <= 0 || buffer == nullptr) return 0;
  const std::string name =
      simClassOf(w->text, w->parent == HWND_DESKTOP, w->notebook != nullptr, w->windowClass, w->id);
  return static_cast<int32_t>(copyOut(name, buffer, static_cast<uint32_t>(length)));
}

void DesktopBackend::scriptTrackRect(const std::optional<RECTL>& answer) {
  Locked l(*this);
  trackAnswers_.push_back(answer);
}

bool DesktopBackend::trackRect(HWND, HPS, TRACKINFO* info) {
  Locked l(*this);
  if (info == nullptr) {
    pm::setLastError(PMERR_INVALID_PARAMETERS);
    return false;
  }
  // Nothing scripted: the user pressed Esc at once.
  if (trackAnswers_.empty()) return false;
  const std::optional<RECTL> answer = trackAnswers_.front();
  trackAnswers_.pop_front();
  if (!answer) return false;
  info->rclTrack = *answer;
  return true;
}

}  // namespace os2::sim
