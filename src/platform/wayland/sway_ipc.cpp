/*
 * Finds a window's content rectangle and process id by asking sway for its whole tree.
 * ipcRequest() opens a connection for each request, sends one framed message and reads one framed
 * reply. placeOf() parses that reply, gathers the windows with collect(), narrows them to the
 * key's title and app id, and picks one by its position among the equals. A failed exchange comes
 * back as an empty reply, which placeOf() turns into nullopt, as it does text that is not JSON.
 */
#include "platform/wayland/sway_ipc.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

namespace os2::wayland {
namespace {

constexpr char kMagic[] = "i3-ipc";

// A stream socket may hand over fewer bytes than asked for, so this loops until n are in; an end
// of stream before that is a failure.
bool readAll(int fd, char* p, size_t n) {
  while (n > 0) {
    const ssize_t r = read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

std::string text(const nlohmann::json& node, const char* field) {
  auto it = node.find(field);
  return it != node.end() && it->is_string() ? it->get<std::string>() : "";
}

int32_t number(const nlohmann::json& node, const char* field) {
  auto it = node.find(field);
  return it != node.end() && it->is_number_integer() ? it->get<int32_t>() : 0;
}

// The pointers lead into the caller's tree, which has to outlive them.
void collect(const nlohmann::json& node, std::vector<const nlohmann::json*>* out) {
  if (node.contains("pid") && node["pid"].is_number_integer() && node.contains("rect")) {
    out->push_back(&node);
  }
  for (const char* list : {"nodes", "floating_nodes"}) {
    auto it = node.find(list);
    if (it == node.end() || !it->is_array()) continue;
    for (const nlohmann::json& child : *it) collect(child, out);
  }
}

}  // namespace

std::string ipcRequest(const std::string& path, uint32_t type, const std::string& payload) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path has to leave room in sun_path for its terminating zero.
  if (path.empty() || path.size() >= sizeof addr.sun_path) return "";
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  std::string reply;
  // 6 bytes of magic, 4 of payload length and 4 of type, both numbers in host byte order.
  char head[14];
  std::memcpy(head, kMagic, 6);
  const uint32_t fields[2] = {static_cast<uint32_t>(payload.size()), type};
  std::memcpy(head + 6, fields, sizeof fields);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
      writeAll(fd, head, sizeof head) && writeAll(fd, payload.data(), payload.size()) &&
      readAll(fd, head, sizeof head) && std::memcmp(head, kMagic, 6) == 0) {
    uint32_t length = 0;
    std::memcpy(&length, head + 6, 4);
    // A tree of thousands of windows stays far below this.
    if (length <= (64u << 20)) {
      reply.resize(length);
      // A reply cut short is dropped whole, so the caller gets no partial JSON.
      if (!readAll(fd, reply.data(), length)) reply.clear();
    }
  }
  close(fd);
  return reply;
}

std::optional<WindowPlace> placeOf(const std::string& socket, const WindowKey& key) {
  const std::string reply = ipcRequest(socket, kIpcGetTree);
  if (reply.empty()) return std::nullopt;
  const nlohmann::json tree = nlohmann::json::parse(reply, nullptr, false);
  if (!tree.is_object()) return std::nullopt;
  std::vector<const nlohmann::json*> windows;
  collect(tree, &windows);
  std::vector<const nlohmann::json*> alike;
  for (const nlohmann::json* w : windows) {
    if (text(*w, "name") == key.title && text(*w, "app_id") == key.appId) alike.push_back(w);
  }
  std::sort(alike.begin(), alike.end(), [](const nlohmann::json* a, const nlohmann::json* b) {
    return a->value("id", int64_t{0}) < b->value("id", int64_t{0});
  });
  // With ids 12 and 7 alike, sameBefore 0 picks 7 and 1 picks 12; 2 is past the end and matches
  // nothing.
  if (key.sameBefore >= alike.size()) return std::nullopt;
  const nlohmann::json& w = *alike[key.sameBefore];
  const nlohmann::json& rect = w["rect"];
  // Without a window_rect this is null, its offsets read as 0 and the size comes from rect. With
  // rect at x = 100 and window_rect at x = 2, the content starts at 102.
  const nlohmann::json& content = w.contains("window_rect") ? w["window_rect"] : nlohmann::json();
  WindowPlace p;
  // The content sits at window_rect inside the container's rect.
  p.x = number(rect, "x") + number(content, "x");
  p.y = number(rect, "y") + number(content, "y");
  p.width = content.is_object() ? number(content, "width") : number(rect, "width");
  p.height = content.is_object() ? number(content, "height") : number(rect, "height");
  p.pid = static_cast<uint32_t>(number(w, "pid"));
  return p;
}

}  // namespace os2::wayland
