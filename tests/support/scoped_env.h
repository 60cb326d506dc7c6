// An environment variable set (or, with a null value, unset) for one scope
// and put back as it was after.
// Not thread-safe, as setenv is not: tests set it before starting threads.
#ifndef VRN_TESTS_SUPPORT_SCOPED_ENV_H_
#define VRN_TESTS_SUPPORT_SCOPED_ENV_H_

#include <stdlib.h>

#include <optional>
#include <string>

namespace vrntest {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace vrntest

#endif  // VRN_TESTS_SUPPORT_SCOPED_ENV_H_
