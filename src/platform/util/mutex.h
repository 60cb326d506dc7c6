// A mutex, and its scoped lock, that clang's thread-safety analysis knows
// (util/thread_annotations.h): what the library's classes guard their
// members with.
//
// Mutex is std::mutex with the attributes, and waits on a
// std::condition_variable with itself held (the wait lets go of it and
// takes it again, as std::condition_variable does with a unique_lock).
// MutexLock holds a mutex for a scope and may let go of it and take it
// again inside that scope. A function that lets go of a mutex its caller
// holds (around a call out) unlocks and locks the Mutex itself and is
// declared VRN_REQUIRES: it returns with the mutex held. Neither type is
// copyable. Thread safety: that of std::mutex.
#ifndef VRN_PLATFORM_UTIL_MUTEX_H_
#define VRN_PLATFORM_UTIL_MUTEX_H_

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/util/thread_annotations.h"

namespace os2::util {

class VRN_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() VRN_ACQUIRE() { m_.lock(); }
  void unlock() VRN_RELEASE() { m_.unlock(); }
  bool tryLock() VRN_TRY_ACQUIRE(true) { return m_.try_lock(); }
  // Tells the analysis what a callback's contract says: its caller holds the
  // mutex, where the analysis cannot follow (a listener run inside a drain).
  void assertHeld() const VRN_ASSERT_CAPABILITY(this) {}

  void wait(std::condition_variable& cv) VRN_REQUIRES(this) {
    std::unique_lock<std::mutex> held(m_, std::adopt_lock);
    cv.wait(held);
    held.release();
  }
  // False when the time ran out.
  bool waitUntil(std::condition_variable& cv, std::chrono::steady_clock::time_point until)
      VRN_REQUIRES(this) {
    std::unique_lock<std::mutex> held(m_, std::adopt_lock);
    const bool woken = cv.wait_until(held, until) == std::cv_status::no_timeout;
    held.release();
    return woken;
  }
  bool waitFor(std::condition_variable& cv, std::chrono::milliseconds ms) VRN_REQUIRES(this) {
    return waitUntil(cv, std::chrono::steady_clock::now() + ms);
  }

 private:
  std::mutex m_;
};

class VRN_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) VRN_ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~MutexLock() VRN_RELEASE() {
    if (held_) mu_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void unlock() VRN_RELEASE() {
    mu_.unlock();
    held_ = false;
  }
  void lock() VRN_ACQUIRE() {
    mu_.lock();
    held_ = true;
  }

 private:
  Mutex& mu_;
  bool held_ = true;
};

}  // namespace os2::util

#endif  // VRN_PLATFORM_UTIL_MUTEX_H_
