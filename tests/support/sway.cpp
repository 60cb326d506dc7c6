// The tests' private Wayland desktop. It reads sway's tree itself and never
// asks the library's Wayland backend: it is the yardstick that backend is
// measured against. Only the IPC's framing is the library's (sway_ipc.h).
#include "support/sway.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/wayland/sway_ipc.h"
#include "support/spawn.h"

namespace vrntest {
namespace {

using Clock = std::chrono::steady_clock;

// Bounds the whole start-up wait; at one look every kPollMs that is about 750 looks at most.
constexpr int kStartMs = 15000;
constexpr int kPollMs = 20;
// The user of the compositor when the tests run as root.
constexpr uid_t kUnprivileged = 65534;

// Walks the tree depth first and appends a node before its children, so `out` keeps the tree's
// order. A node counts as a window when it has a numeric pid and is not a workspace; a node
// without a type counts too. A matched node is still descended into.
void collectWindows(const nlohmann::json& node, std::vector<nlohmann::json>* out) {
  if (node.contains("pid") && node["pid"].is_number() && node.value("type", "") != "workspace") {
    out->push_back(node);
  }
  for (const char* list : {"nodes", "floating_nodes"}) {
    if (node.contains(list)) {
      for (const nlohmann::json& child : node[list]) collectWindows(child, out);
    }
  }
}

// Whom spawn() makes a started process: the clients' user when the tests
// run as root; else nobody else (only root may give up its groups, and the
// test's own user is the clients' already).
uid_t spawnUid(uid_t uid) { return geteuid() == 0 ? uid : static_cast<uid_t>(-1); }
gid_t spawnGid(gid_t gid) { return geteuid() == 0 ? gid : static_cast<gid_t>(-1); }

void makeDir(const std::string& path, mode_t mode, uid_t uid, gid_t gid) {
  // mkdir's mode is cut by the umask (0755 under umask 077 becomes 0700), so chmod sets it again
  // exactly. A path that already exists is a failure, as mkdir refuses it.
  if (mkdir(path.c_str(), mode) != 0 || chmod(path.c_str(), mode) != 0 ||
      (geteuid() == 0 && chown(path.c_str(), uid, gid) != 0)) {
    throw std::runtime_error("cannot make " + path + ": " + std::strerror(errno));
  }
}

}  // namespace

SwaySession::SwaySession(int width, int height)
    : uid_(geteuid() == 0 ? kUnprivileged : geteuid()),
      gid_(geteuid() == 0 ? kUnprivileged : getegid()) {
  std::string pattern = (std::filesystem::temp_directory_path() / "vrn-sway-XXXXXX").string();
  // mkdtemp writes the final name over the X's in place, so `pattern` holds the real path
  // afterwards. dir_ is set only on success, which leaves stopAll nothing to remove otherwise.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
  }
  dir_ = pattern;
  try {
    // The clients' user passes through the top; what is in it is theirs.
    chmod(dir_.c_str(), 0711);
    run_ = dir_ + "/run";
    home_ = dir_ + "/home";
    files_ = dir_ + "/files";
    makeDir(run_, 0700, uid_, gid_);
    makeDir(home_, 0700, uid_, gid_);
    makeDir(files_, 0755, uid_, gid_);
    const std::string config = dir_ + "/config";
    {
      // The inner scope closes the stream, so the text is on disk before sway is started to read
      // it.
      std::ofstream out(config);
      out << "output HEADLESS-1 mode " << width << "x" << height << " position 0 0\n"
          << "xwayland disable\n";
    }
    // The file belongs to the test's user, and under a strict umask sway running as another user
    // could not read it.
    chmod(config.c_str(), 0644);
    const std::string log = dir_ + "/sway.log";
    // The `true` is clearEnv: sway sees only the variables listed here, so nothing of the user's
    // own desktop reaches it.
    compositor_ = spawn({{"sway", "-c", config},
                         {"HOME=" + home_, "XDG_RUNTIME_DIR=" + run_, "WLR_BACKENDS=headless",
                          "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman",
                          "PATH=/usr/local/bin:/usr/bin:/bin", "LC_ALL=C.UTF-8"},
                         log,
                         -1,
                         true,
                         spawnUid(uid_),
                         spawnGid(gid_)});
    const auto deadline = Clock::now() + std::chrono::milliseconds(kStartMs);
    // Both paths start empty, so the first pass always goes to the scan below. The version request
    // is sent only once both sockets are found, and any non-empty reply ends the wait.
    while (ipc_.empty() || socket_.empty() ||
           os2::wayland::ipcRequest(ipc_, os2::wayland::kIpcGetVersion).empty()) {
      if (reaped(compositor_)) {
        // A reaped pid may be given to another process, so it is forgotten before the catch block
        // runs stopAll.
        compositor_ = -1;
        throw std::runtime_error("sway ended at its start" + logTail(log));
      }
      if (msLeft(deadline) == 0) throw std::runtime_error("sway did not come up" + logTail(log));
      sleepMs(kPollMs);
      std::error_code ignored;
      // With the error code, a directory that cannot be opened yields no entries, and the next
      // round looks again.
      for (const auto& e : std::filesystem::directory_iterator(run_, ignored)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("sway-ipc.", 0) == 0) ipc_ = e.path().string();
        // The dot test skips the lock file beside the socket: "wayland-1" is taken,
        // "wayland-1.lock" is not.
        if (name.rfind("wayland-", 0) == 0 && name.find('.') == std::string::npos) {
          socket_ = e.path().string();
        }
      }
    }
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the compositor and
    // the directory have to be cleaned up here.
    stopAll();
    throw;
  }
}

SwaySession::~SwaySession() { stopAll(); }

void SwaySession::stopAll() {
  clients_.endAll();
  terminate({compositor_});
  compositor_ = -1;
  // Removed last, because the runtime directory, HOME and log of the processes above lie in it.
  // Clearing dir_ makes a repeated call skip this step.
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    dir_.clear();
  }
}

std::vector<std::string> SwaySession::env() const {
  return {"WAYLAND_DISPLAY=" + socket_, "SWAYSOCK=" + ipc_, "DISPLAY="};
}

std::string SwaySession::tempPath(const std::string& name) const { return files_ + "/" + name; }

pid_t SwaySession::startClient(const std::vector<std::string>& argv,
                               const std::vector<std::string>& env, const std::string& logFile) {
  // The bare socket name is enough here, unlike in env(), because the client's XDG_RUNTIME_DIR is
  // run_, where the socket lies.
  std::vector<std::string> all{
      "HOME=" + home_,
      "XDG_RUNTIME_DIR=" + run_,
      "WAYLAND_DISPLAY=" + std::filesystem::path(socket_).filename().string(),
      "SWAYSOCK=" + ipc_,
      "PATH=/usr/local/bin:/usr/bin:/bin",
      "LC_ALL=C.UTF-8"};
  all.insert(all.end(), env.begin(), env.end());
  // clearEnv is set here too: a variable of the test's own environment reaches the client only
  // when the caller passes it in `env`.
  const pid_t pid = spawn({argv, all, logFile, -1, true, spawnUid(uid_), spawnGid(gid_)});
  return clients_.add(pid);
}

int SwaySession::waitClient(pid_t pid, int timeoutMs) { return clients_.wait(pid, timeoutMs); }

nlohmann::json SwaySession::tree() const {
  const std::string reply = os2::wayland::ipcRequest(ipc_, os2::wayland::kIpcGetTree);
  if (reply.empty()) return nullptr;
  // With exceptions off, a malformed reply gives a discarded value rather than null; windowsOf's
  // is_object check turns either into an empty list.
  return nlohmann::json::parse(reply, nullptr, false);
}

std::vector<nlohmann::json> SwaySession::windowsOf(const nlohmann::json& tree) {
  std::vector<nlohmann::json> out;
  if (tree.is_object()) collectWindows(tree, &out);
  return out;
}

nlohmann::json SwaySession::waitForWindow(const std::string& title, int timeoutMs) const {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // The tree is read before the deadline is checked, so a timeout of 0 still gets one look.
    // Among equal titles the first in tree order wins.
    for (const nlohmann::json& w : windowsOf(tree())) {
      // A node's name may be null, hence the string check before comparing.
      if (w.contains("name") && w["name"].is_string() && w["name"] == title) return w;
    }
    if (msLeft(deadline) == 0) return nullptr;
    sleepMs(kPollMs);
  }
}

}  // namespace vrntest
