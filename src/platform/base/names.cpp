#include "platform/base/names.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>

#include "vrnuser/platform/dos.h"

namespace os2 {
namespace {

constexpr size_t kMaxNamespace = 64;
constexpr size_t kMaxFileName = 255;  // NAME_MAX of the shm file system
constexpr size_t kReadablePrefix = 64;
constexpr std::string_view kShareMem = "\\SHAREMEM\\";
constexpr char kShareMemFolded[] = "\\sharemem\\";
static_assert(sizeof(kShareMemFolded) - 1 == kShareMem.size());
constexpr char kHex[] = "0123456789ABCDEF";

std::mutex g_mutex;
std::string g_namespace;  // chosen by setObjectNamespace, empty when not chosen
bool g_fixed = false;
std::string g_prefix;

// The bytes a namespace's directory name keeps as they are: ASCII letters,
// digits, '-' and '_'. Everything else, '.' and '/' above all, is escaped, so
// a namespace is always one plain name inside the user's directory (never
// ".", "..", a path or empty), and a name with a '.' there is never one.
bool namespaceByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

bool validNamespace(std::string_view ns) {
  if (ns.empty() || ns.size() > kMaxNamespace) return false;
  for (unsigned char c : ns) {
    if (!namespaceByte(c)) return false;
  }
  return true;
}

bool plainByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
}

void escapeInto(std::string& out, std::string_view in) {
  for (unsigned char c : in) {
    if (plainByte(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

// 128 bits from two independent 64-bit FNV-1a passes with a final mix; it only
// has to tell names apart, and the object records the full name besides.
std::string hash128(std::string_view s) {
  auto pass = [&](uint64_t h) {
    for (unsigned char c : s) {
      h ^= c;
      h *= 0x100000001b3ull;
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
  };
  std::string out;
  for (uint64_t h : {pass(0xcbf29ce484222325ull), pass(0x84222325cbf29ce4ull ^ s.size())}) {
    for (int shift = 60; shift >= 0; shift -= 4) out += kHex[(h >> shift) & 15];
  }
  return out;
}

// The namespace in effect; the caller holds g_mutex. VRN_NAMESPACE comes from
// outside, so whatever it holds is escaped, never trusted; an empty one is
// taken as not set.
std::string effectiveNamespace() {
  if (!g_namespace.empty()) return g_namespace;
  const char* env = std::getenv("VRN_NAMESPACE");
  if (env == nullptr || *env == 0) return "default";
  if (validNamespace(env)) return env;
  std::string escaped;
  for (unsigned char c : std::string_view(env)) {
    if (namespaceByte(c)) {
      escaped += static_cast<char>(c);
    } else {
      escaped += '%';
      escaped += kHex[c >> 4];
      escaped += kHex[c & 15];
    }
  }
  if (escaped.size() > kMaxNamespace) escaped = "h" + hash128(env);
  return escaped;
}

void fixPrefix() {
  if (g_fixed) return;
  effectiveNamespace();
  g_prefix.clear();
  g_fixed = true;
}

// ASCII capitals to lower case in each byte of `word`, all others as they
// are: a byte gets the 0x20 bit where its low seven bits lie in 'A'..'Z' and
// its top bit is clear. No byte's sum carries into the next (at most
// 0x7F + 0x3F).
uint64_t foldCapitals(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  const uint64_t low = word & (0x7F * kOnes);
  const uint64_t fromA = low + (0x80 - 'A') * kOnes;      // top bit: at least 'A'
  const uint64_t pastZ = low + (0x80 - 'Z' - 1) * kOnes;  // top bit: beyond 'Z'
  const uint64_t capitals = fromA & ~pastZ & ~word & (0x80 * kOnes);
  return word | capitals >> 2;
}

}  // namespace

uint32_t setObjectNamespace(const char* ns) {
  if (ns == nullptr || !validNamespace(ns)) return ERROR_INVALID_NAME;
  std::lock_guard lock(g_mutex);
  if (g_fixed) return effectiveNamespace() == ns ? NO_ERROR : ERROR_ACCESS_DENIED;
  g_namespace = ns;
  return NO_ERROR;
}

std::string objectNamespace() {
  std::lock_guard lock(g_mutex);
  fixPrefix();
  return effectiveNamespace();
}

namespace detail {

const std::string& objectPrefix() {
  std::lock_guard lock(g_mutex);
  fixPrefix();
  return g_prefix;
}

std::string userLockName() { return "lock"; }

uint32_t foldSegmentName(const char* name, char* out, size_t* length) {
  if (name == nullptr) return ERROR_INVALID_NAME;
  size_t n = std::strlen(name);
  if (n > kMaxObjectName || n <= kShareMem.size()) return ERROR_INVALID_NAME;
  // Every call of a notification folds its segment's name: eight bytes at a
  // time, the last few in a word filled up with zeros (gathered byte by byte,
  // since a copy of a length known only here would be a call of its own).
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, name + i, 8);
    word = foldCapitals(word);
    std::memcpy(out + i, &word, 8);
  }
  if (i < n) {
    uint64_t word = 0;
    for (size_t k = 0; i + k < n; ++k) word |= uint64_t{static_cast<uint8_t>(name[i + k])} << 8 * k;
    word = foldCapitals(word);
    for (size_t k = 0; i + k < n; ++k) out[i + k] = static_cast<char>(word >> 8 * k);
  }
  out[n] = 0;
  if (std::memcmp(out, kShareMemFolded, kShareMem.size()) != 0) return ERROR_INVALID_NAME;
  *length = n;
  return NO_ERROR;
}

uint32_t segmentObjectName(const char* name, std::string* object, std::string* folded) {
  char buffer[kMaxObjectName + 1];
  size_t length = 0;
  if (uint32_t rc = foldSegmentName(name, buffer, &length)) return rc;
  std::string lower(buffer, length);
  std::string_view rest = std::string_view(lower).substr(kShareMem.size());

  const std::string& prefix = objectPrefix();
  std::string escaped;
  escapeInto(escaped, rest);
  std::string obj = prefix + "m." + escaped;
  if (obj.size() > kMaxFileName) {
    obj = prefix + "m~" + escaped.substr(0, kReadablePrefix) + "~" + hash128(rest);
  }
  *object = std::move(obj);
  *folded = std::move(lower);
  return NO_ERROR;
}

bool mappedObjectFile(std::string_view file) {
  return file == "d" || file == "s" || file.substr(0, 2) == "m." || file.substr(0, 2) == "m~";
}

std::string escapedObjectName(std::string_view folded) {
  std::string out;
  escapeInto(out, folded);
  return out;
}

std::string objectNameHash(std::string_view folded) { return hash128(folded); }

bool namespaceDirectoryName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNamespace) return false;
  for (unsigned char c : name) {
    if (!namespaceByte(c) && c != '%') return false;
  }
  return true;
}

}  // namespace detail
}  // namespace os2
