// What the tree keeps of one application on the bus, and the frame of
// every call of the tree, for the accessibility code's .cpp files only.
#ifndef VRN_PLATFORM_ATSPI_ACCESSIBILITY_APPLICATION_H_
#define VRN_PLATFORM_ATSPI_ACCESSIBILITY_APPLICATION_H_

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/atspi/accessibility_bus.h"
#include "platform/atspi/accessibility_snapshot.h"
#include "platform/atspi/accessibility_tree.h"
#include "platform/atspi/dbus_calls.h"

namespace os2::atspi {

// What the tree knows of one application on the bus.
struct AccessibilityTree::App {
  std::string bus;
  bool silent = false;  // did not answer: skipped until the liveness question is answered
  Clock::time_point livenessSent{};
  std::unique_ptr<Batch> liveness;
  uint64_t call = 0;  // the call whose deadline runs
  Clock::time_point deadline{};
  std::optional<Snapshot> snapshot;
  // GTK 4's SHOWING on frames only (toolkit_quirks.h); asked once.
  std::optional<bool> showingOnFramesOnly;
};

// One call of the tree: the bus's lock, the signals taken off the
// connection, and (outermost, outside a walk) a new call with its deadlines.
class AccessibilityTree::Question {
 public:
  explicit Question(AccessibilityTree& t) : t_(t), lock_(AccessibilityBus::instance().lock()) {
    if (t_.asking_++ == 0) {
      if (t_.walkDepth_ == 0) ++t_.call_;
      t_.takeNews();
    }
  }
  ~Question() { --t_.asking_; }
  Question(const Question&) = delete;
  Question& operator=(const Question&) = delete;

 private:
  AccessibilityTree& t_;
  std::lock_guard<std::recursive_mutex> lock_;
};

}  // namespace os2::atspi

#endif  // VRN_PLATFORM_ATSPI_ACCESSIBILITY_APPLICATION_H_
