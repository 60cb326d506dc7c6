#include "platform/pm/module_resources.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include "platform/pm/backend.h"

namespace os2::pm {
namespace {

namespace fs = std::filesystem;

// One version of a file: what it gave (a set, or why not).
struct FileVersion {
  fs::file_time_type modified;
  uintmax_t size = 0;
  std::shared_ptr<const ResourceSet> resources;
  std::string error;
};

struct Registry {
  std::mutex mu;
  std::map<HMODULE, std::shared_ptr<const ResourceSet>> installed;
  std::map<std::string, FileVersion> files;
  std::map<HMODULE, std::string> errors;
};

Registry& registry() {
  static Registry* r = new Registry;  // outlives every static that asks at exit
  return *r;
}

std::string programFile() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.string();
}

// The file's resources; reads it when this version has not been read yet.
std::shared_ptr<const ResourceSet> readFile(Registry& r, HMODULE module, const std::string& file) {
  std::error_code ec;
  const fs::file_status st = fs::status(file, ec);
  if (ec || !fs::exists(st)) {
    r.files.erase(file);
    r.errors.erase(module);
    return nullptr;
  }
  const uintmax_t size = fs::is_regular_file(st) ? fs::file_size(file, ec) : 0;
  const fs::file_time_type modified = fs::last_write_time(file, ec);
  auto it = r.files.find(file);
  if (it == r.files.end() || it->second.size != size || it->second.modified != modified) {
    FileVersion v;
    v.size = size;
    v.modified = modified;
    ResourceSet set;
    if (loadResourceFile(file, &set, &v.error)) {
      v.resources = std::make_shared<const ResourceSet>(std::move(set));
    } else {
      // Once per version of the file: the program keeps running without the
      // resources, and whoever wrote the file learns where it went wrong.
      std::fprintf(stderr, "vrnuser: %s\n", v.error.c_str());
    }
    it = r.files.insert_or_assign(file, std::move(v)).first;
  }
  if (it->second.error.empty()) {
    r.errors.erase(module);
  } else {
    r.errors[module] = it->second.error;
  }
  return it->second.resources;
}

}  // namespace

std::string resourceFileOf(HMODULE module) {
  if (module == 0) {
    const char* named = std::getenv(kProgramResourcesVariable);
    if (named != nullptr && named[0] != '\0') return named;
    const std::string program = programFile();
    return program.empty() ? std::string() : program + kResourceFileSuffix;
  }
  char name[PATH_MAX];
  if (DosQueryModuleName(module, sizeof name, name) != NO_ERROR) return {};
  return std::string(name) + kResourceFileSuffix;
}

std::shared_ptr<const ResourceSet> moduleResources(HMODULE module) {
  const std::string file = resourceFileOf(module);
  Registry& r = registry();
  std::shared_ptr<const ResourceSet> found;
  {
    std::lock_guard<std::mutex> lock(r.mu);
    if (auto it = r.installed.find(module); it != r.installed.end()) {
      found = it->second;
    } else if (!file.empty()) {
      found = readFile(r, module, file);
    }
  }
  if (!found) setLastError(PMERR_RESOURCE_NOT_FOUND);
  return found;
}

void setModuleResources(HMODULE module, std::shared_ptr<const ResourceSet> resources) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  if (resources) {
    r.installed[module] = std::move(resources);
  } else {
    r.installed.erase(module);
  }
}

std::string resourceError(HMODULE module) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  auto it = r.errors.find(module);
  return it == r.errors.end() ? std::string() : it->second;
}

const DialogTemplate* findDialogTemplate(HMODULE module, uint32_t id,
                                         std::shared_ptr<const ResourceSet>* holder) {
  std::shared_ptr<const ResourceSet> set = moduleResources(module);
  if (!set) return nullptr;
  auto it = set->dialogs.find(id);
  if (it == set->dialogs.end()) {
    setLastError(PMERR_RESOURCE_NOT_FOUND);
    return nullptr;
  }
  *holder = std::move(set);
  return &it->second;
}

}  // namespace os2::pm

namespace os2 {

int32_t WinLoadString(HAB, HMODULE module, uint32_t id, int32_t max, char* buffer) {
  std::shared_ptr<const pm::ResourceSet> set = pm::moduleResources(module);
  if (!set) return 0;
  auto it = set->strings.find(id);
  if (it == set->strings.end()) {
    pm::setLastError(PMERR_RESOURCE_NOT_FOUND);
    return 0;
  }
  // No room for even the terminator: nothing is written.
  if (buffer == nullptr || max <= 0) return 0;
  const std::string& s = it->second;
  size_t n = std::min(s.size(), static_cast<size_t>(max) - 1);
  // Resource text is UTF-8; a cut never leaves half a character behind.
  while (n > 0 && n < s.size() && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  std::memcpy(buffer, s.data(), n);
  buffer[n] = '\0';
  return static_cast<int32_t>(n);
}

}  // namespace os2
