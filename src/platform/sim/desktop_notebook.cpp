#include <optional>

#include "platform/sim/desktop_backend.h"

// Notebook controls of the desktop: their pages, the page windows that
// applications build when a page is first shown, and turns that may be
// refused.
namespace os2::sim {

void DesktopBackend::makeNotebook(HWND hwnd) {
  Locked l(*this);
  Window* w = child(hwnd);
  if (w != nullptr && !w->notebook) w->notebook = std::make_unique<Notebook>();
}

uint32_t DesktopBackend::addPage(HWND notebook, HWND pageWindow,
                                 const std::optional<WindowSpec>& attachOnTurn) {
  Locked l(*this);
  Window* nb = child(notebook);
  if (nb == nullptr || !nb->notebook) return 0;
  Page page;
  page.id = nextPageId_++;
  Window* pw = child(pageWindow);
  if (pw != nullptr && pw->parent == notebook) {
    page.window = pageWindow;
    pw->pageOf = notebook;
  }
  if (page.window == 0) page.attachOnTurn = attachOnTurn;
  nb->notebook->pages.push_back(std::move(page));
  return nb->notebook->pages.back().id;
}

void DesktopBackend::setRefuseTurn(HWND notebook, bool refuse) {
  Locked l(*this);
  Window* nb = child(notebook);
  if (nb != nullptr && nb->notebook) nb->notebook->refuseTurn = refuse;
}

uint32_t DesktopBackend::topPage(HWND notebook) {
  Locked l(*this);
  Window* nb = child(notebook);
  if (nb == nullptr || !nb->notebook || nb->notebook->pages.empty()) return 0;
  return static_cast<uint32_t>(nb->notebook->top + 1);
}

MRESULT DesktopBackend::notebookProc(HWND hwnd, Window& w, uint32_t msg, MPARAM mp1, MPARAM mp2) {
  Notebook& nb = *w.notebook;
  auto indexOf = [&](MPARAM id) -> std::optional<size_t> {
    for (size_t i = 0; i < nb.pages.size(); ++i) {
      if (nb.pages[i].id == id) return i;
    }
    return std::nullopt;
  };
  switch (msg) {
    case BKM_QUERYPAGEID: {
      // Pages carry no tab kinds here, so every page style sees every page.
      uint32_t order = static_cast<uint32_t>(mp2 & 0xFFFF);
      if (order == BKA_FIRST) return nb.pages.empty() ? 0 : nb.pages.front().id;
      if (order != BKA_NEXT) return BOOKERR_INVALID_PARAMETERS;
      std::optional<size_t> i = indexOf(mp1);
      if (!i) return BOOKERR_INVALID_PARAMETERS;
      return *i + 1 < nb.pages.size() ? nb.pages[*i + 1].id : 0;
    }
    case BKM_QUERYPAGEWINDOWHWND: {
      std::optional<size_t> i = indexOf(mp1);
      if (!i) return BOOKERR_INVALID_PARAMETERS;
      return child(nb.pages[*i].window) ? nb.pages[*i].window : 0;
    }
    case BKM_TURNTOPAGE: {
      std::optional<size_t> i = indexOf(mp1);
      if (!i) return 0;
      // A turn that is sent is seen, whether or not the notebook goes along.
      Event e = eventOf(Event::Kind::Turn);
      e.window = hwnd;
      e.page = static_cast<uint32_t>(*i + 1);
      e.answer = nb.refuseTurn ? 0 : 1;
      if (nb.refuseTurn) {
        record(std::move(e));
        return 0;
      }
      nb.top = *i;
      Page& page = nb.pages[*i];
      if (child(page.window) == nullptr && page.attachOnTurn) {
        // The application makes the page's window when the page is first shown.
        WindowSpec spec = *page.attachOnTurn;
        page.attachOnTurn.reset();
        HWND pw = createLocked(hwnd, spec);
        if (Window* p = child(pw)) {
          p->pageOf = hwnd;
          // createLocked may have moved the table: look the page up again.
          child(hwnd)->notebook->pages[*i].window = pw;
        }
      }
      record(std::move(e));
      return 1;
    }
    default:
      (void)mp2;
      return 0;
  }
}

}  // namespace os2::sim
