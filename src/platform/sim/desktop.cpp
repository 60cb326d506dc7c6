#include "vrnuser/platform/sim/desktop.h"

#include <array>

#include "platform/pm/backend.h"
#include "platform/pm/message_core.h"
#include "platform/sim/desktop_backend.h"

namespace os2::sim {
namespace {

// Every fault of the desktop is one of the shared core's, in the same order.
constexpr std::array<pm::CoreFault, 8> kCoreFaultOf = {
    pm::CoreFault::Initialize,
    pm::CoreFault::CreateMsgQueue,
    pm::CoreFault::QueueAlreadyExists,
    pm::CoreFault::QueryQueueInfo,
    pm::CoreFault::QueueInfoWithoutHandle,
    pm::CoreFault::SetHook,
    pm::CoreFault::ReleaseHook,
    pm::CoreFault::PlayedInputLost,
};
static_assert(kCoreFaultOf.size() == static_cast<size_t>(pm::CoreFault::kCount));
static_assert(static_cast<size_t>(Fault::PlayedInputLost) + 1 == kCoreFaultOf.size(),
              "PlayedInputLost is the last fault");
static_assert(kCoreFaultOf[static_cast<size_t>(Fault::Initialize)] == pm::CoreFault::Initialize);
static_assert(kCoreFaultOf[static_cast<size_t>(Fault::CreateMsgQueue)] ==
              pm::CoreFault::CreateMsgQueue);
static_assert(kCoreFaultOf[static_cast<size_t>(Fault::QueueAlreadyExists)] ==
              pm::CoreFault::QueueAlreadyExists);
static_assert(kCoreFaultOf[static_cast<size_t>(Fault::QueryQueueInfo)] ==
              pm::CoreFault::QueryQueueInfo);
static_assert(kCoreFaultOf[static_cast<size_t>(Fault::QueueInfoWithoutHandle)] ==
              pm::CoreFault::QueueInfoWithoutHandle);
static_assert(kCoreFaultOf[static_cast<size_t>(Fault::SetHook)] == pm::CoreFault::SetHook);
static_assert(kCoreFaultOf[static_cast<size_t>(Fault::ReleaseHook)] == pm::CoreFault::ReleaseHook);
static_assert(kCoreFaultOf[static_cast<size_t>(Fault::PlayedInputLost)] ==
              pm::CoreFault::PlayedInputLost);

}  // namespace

struct Desktop::Model {
  std::shared_ptr<DesktopBackend> backend;
};

// The dispatcher's slot is never destroyed, so uninstalling at exit is safe
// whatever this desktop's storage and whenever its destructor runs.
Desktop::Desktop(int32_t width, int32_t height)
    : model_(std::make_unique<Model>(Model{std::make_shared<DesktopBackend>(width, height)})) {}

Desktop::~Desktop() { uninstall(); }

void Desktop::install() {
  std::shared_ptr<pm::WindowSystem> old = pm::installWindowSystem(model_->backend);
  if (old != model_->backend) {
    if (auto replaced = std::dynamic_pointer_cast<DesktopBackend>(old)) {
      replaced->setInstalled(false);
    }
  }
  model_->backend->setInstalled(true);
}

void Desktop::uninstall() {
  pm::uninstallWindowSystem(model_->backend.get());
  model_->backend->setInstalled(false);
}

HWND Desktop::createWindow(HWND parent, const WindowSpec& spec) {
  return model_->backend->buildWindow(parent, spec);
}
void Desktop::destroyWindow(HWND hwnd) { model_->backend->tearDownWindow(hwnd); }
void Desktop::setText(HWND hwnd, const std::string& text) { model_->backend->setText(hwnd, text); }
void Desktop::setVisible(HWND hwnd, bool visible) { model_->backend->setVisible(hwnd, visible); }
void Desktop::setRect(HWND hwnd, int32_t x, int32_t y, int32_t width, int32_t height) {
  model_->backend->setRect(hwnd, x, y, width, height);
}
void Desktop::setId(HWND hwnd, uint16_t id) { model_->backend->setId(hwnd, id); }
void Desktop::bringToTop(HWND hwnd) { model_->backend->bringToTop(hwnd); }
void Desktop::setTitleAtom(HWND frame, const std::string& atomName) {
  model_->backend->setTitleAtom(frame, atomName);
}
void Desktop::showAfter(HWND hwnd, uint32_t ms) { model_->backend->showAfter(hwnd, ms); }
void Desktop::closeWhenCaptured(HWND hwnd) { model_->backend->closeWhenCaptured(hwnd); }
void Desktop::makeNotebook(HWND hwnd) { model_->backend->makeNotebook(hwnd); }
uint32_t Desktop::addPage(HWND notebook, HWND pageWindow) {
  return model_->backend->addPage(notebook, pageWindow, std::nullopt);
}
uint32_t Desktop::addPage(HWND notebook, HWND pageWindow, const WindowSpec& attachOnTurn) {
  return model_->backend->addPage(notebook, pageWindow, attachOnTurn);
}
void Desktop::setRefuseTurn(HWND notebook, bool refuse) {
  model_->backend->setRefuseTurn(notebook, refuse);
}
uint32_t Desktop::topPage(HWND notebook) const { return model_->backend->topPage(notebook); }

HWND Desktop::focus() const { return model_->backend->focus(); }
POINTL Desktop::pointer() const { return model_->backend->pointer(); }
const std::string& Desktop::windowName(HWND hwnd) const {
  return model_->backend->windowName(hwnd);
}
std::vector<Event> Desktop::events() const { return model_->backend->events(); }
void Desktop::clearEvents() { model_->backend->clearEvents(); }
void Desktop::setObserver(std::function<void(const Event&)> observer) {
  model_->backend->setObserver(std::move(observer));
}
bool Desktop::hookInstalled() const { return model_->backend->hookInstalled(); }
bool Desktop::shutdownCancelled(HMQ hmq) const { return model_->backend->shutdownCancelled(hmq); }
void Desktop::setMessageBoxAnswer(uint32_t mbid) { model_->backend->setMessageBoxAnswer(mbid); }
void Desktop::scriptTrackRect(const std::optional<RECTL>& answer) {
  model_->backend->scriptTrackRect(answer);
}
void Desktop::injectFault(Fault fault, int times) {
  model_->backend->injectFault(kCoreFaultOf[static_cast<size_t>(fault)], times);
}
void Desktop::clearFaults() { model_->backend->clearFaults(); }
std::vector<EntryText> Desktop::changedEntryTexts() const {
  return model_->backend->changedEntryTexts();
}

}  // namespace os2::sim
