// The tests' private X display. It speaks plain XCB and never the library's
// own X11 backend: it is the yardstick that backend is measured against.
#include "support/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/spawn.h"

namespace vrntest {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kServerStartMs = 15000;  // Xvfb compiles its keymap first
constexpr int kManagerStartMs = 15000;
constexpr int kPollMs = 20;

// Openbox as a user would meet it (click to focus and raise, move by the
// title bar), but with no key bindings, so every key played reaches the
// clients, and without reading the user's own configuration.
constexpr char kOpenboxConfig[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <placement><policy>Smart</policy></placement>
  <desktops><number>1</number></desktops>
  <keyboard></keyboard>
  <mouse>
    <context name="Client">
      <mousebind button="Left" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
    </context>
    <context name="Titlebar">
      <mousebind button="Left" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
      <mousebind button="Left" action="Drag"><action name="Move"/></mousebind>
    </context>
  </mouse>
</openbox_config>
)";

struct XcbClose {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using XcbConnection = std::unique_ptr<xcb_connection_t, XcbClose>;

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <typename T>
Reply<T> reply(T* r) {
  return Reply<T>(r, &std::free);
}

XcbConnection connectTo(const std::string& display) {
  XcbConnection c(xcb_connect(display.c_str(), nullptr));
  if (xcb_connection_has_error(c.get())) c.reset();
  return c;
}

xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
  auto r = reply(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
  return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// Reads the display number Xvfb writes to -displayfd ("N\n"); -1 when the
// pipe closes first or the time runs out.
int readDisplayNumber(int fd, Clock::time_point deadline) {
  std::string got;
  for (;;) {
    const int left = msLeft(deadline);
    if (left == 0) return -1;
    pollfd p{fd, POLLIN, 0};
    const int n = poll(&p, 1, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    char buf[32];
    const ssize_t r = read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return -1;
    got.append(buf, static_cast<size_t>(r));
    const size_t nl = got.find('\n');
    if (nl != std::string::npos) {
      if (nl == 0 || got.find_first_not_of("0123456789") < nl) return -1;
      return std::atoi(got.c_str());
    }
  }
}

// The window _NET_SUPPORTING_WM_CHECK on the root names, when that window
// names itself too (EWMH): the manager has taken over the screen.
bool managerRunning(xcb_connection_t* c, xcb_window_t root, xcb_atom_t check) {
  auto readCheck = [&](xcb_window_t w) -> xcb_window_t {
    auto r = reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, w, check, XCB_ATOM_WINDOW, 0, 1), nullptr));
    if (!r || r->format != 32 || xcb_get_property_value_length(r.get()) != 4) return 0;
    return *static_cast<xcb_window_t*>(xcb_get_property_value(r.get()));
  };
  const xcb_window_t w = readCheck(root);
  return w != 0 && readCheck(w) == w;
}

std::string latin1ToUtf8(const std::string& in) {
  std::string out;
  for (unsigned char ch : in) {
    if (ch < 0x80) {
      out += static_cast<char>(ch);
    } else {
      out += static_cast<char>(0xC0 | (ch >> 6));
      out += static_cast<char>(0x80 | (ch & 0x3F));
    }
  }
  return out;
}

struct TitleAtoms {
  xcb_atom_t wmState, netWmName, utf8String;
};

// The title of a window from its _NET_WM_NAME and WM_NAME replies:
// _NET_WM_NAME when it has one, else WM_NAME (Latin-1 made UTF-8).
bool titleFrom(const TitleAtoms& a, xcb_get_property_reply_t* net, xcb_get_property_reply_t* name,
               std::string* title) {
  if (net && net->type == a.utf8String && net->format == 8) {
    *title = std::string(static_cast<const char*>(xcb_get_property_value(net)),
                         static_cast<size_t>(xcb_get_property_value_length(net)));
    return true;
  }
  if (!name || name->type == XCB_ATOM_NONE || name->format != 8) return false;
  std::string raw(static_cast<const char*>(xcb_get_property_value(name)),
                  static_cast<size_t>(xcb_get_property_value_length(name)));
  *title = name->type == XCB_ATOM_STRING ? latin1ToUtf8(raw) : raw;
  return true;
}

// One pass over the root's children, from the top. The requests of each
// step go out together and their replies are collected after, so a pass
// costs a few round trips however many windows there are; a window that
// vanishes in between is an error reply, and simply drops out.
xcb_window_t findTitled(xcb_connection_t* c, const TitleAtoms& a, const std::string& title) {
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  auto tree = reply(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
  if (!tree) return 0;
  const xcb_window_t* kids = xcb_query_tree_children(tree.get());
  // The tree lists the bottom first.
  std::vector<xcb_window_t> tops(kids, kids + xcb_query_tree_children_length(tree.get()));
  std::reverse(tops.begin(), tops.end());

  std::vector<xcb_get_window_attributes_cookie_t> attrs;
  for (xcb_window_t w : tops) attrs.push_back(xcb_get_window_attributes(c, w));
  // Override-redirect windows are frames too (fluxbox and icewm make theirs
  // so), but only through a client inside: alone they are menus or panels.
  std::vector<xcb_window_t> shown;
  std::vector<bool> overrideRedirect;
  for (size_t i = 0; i < tops.size(); ++i) {
    auto r = reply(xcb_get_window_attributes_reply(c, attrs[i], nullptr));
    if (r && r->map_state == XCB_MAP_STATE_VIEWABLE) {
      shown.push_back(tops[i]);
      overrideRedirect.push_back(r->override_redirect != 0);
    }
  }

  // The client each shown top-level stands for: itself when it carries
  // WM_STATE, else the first window of its subtree (breadth first) that
  // does; without any, itself (no window manager sets WM_STATE), or nothing
  // for an override-redirect window.
  std::vector<xcb_window_t> client(shown.size(), XCB_WINDOW_NONE);
  struct Pending {
    size_t top;
    xcb_window_t window;
  };
  std::vector<Pending> level;
  for (size_t i = 0; i < shown.size(); ++i) level.push_back({i, shown[i]});
  while (!level.empty()) {
    std::vector<xcb_get_property_cookie_t> states;
    std::vector<xcb_query_tree_cookie_t> trees;
    for (const Pending& p : level) {
      states.push_back(
          xcb_get_property(c, 0, p.window, a.wmState, XCB_GET_PROPERTY_TYPE_ANY, 0, 0));
      trees.push_back(xcb_query_tree(c, p.window));
    }
    std::vector<Pending> next;
    for (size_t k = 0; k < level.size(); ++k) {
      auto state = reply(xcb_get_property_reply(c, states[k], nullptr));
      auto sub = reply(xcb_query_tree_reply(c, trees[k], nullptr));
      const size_t top = level[k].top;
      if (client[top] != XCB_WINDOW_NONE) continue;
      if (state && state->type != XCB_ATOM_NONE) {
        client[top] = level[k].window;
        continue;
      }
      if (!sub) continue;
      const xcb_window_t* below = xcb_query_tree_children(sub.get());
      for (int j = 0; j < xcb_query_tree_children_length(sub.get()); ++j) {
        next.push_back({top, below[j]});
      }
    }
    std::erase_if(next, [&](const Pending& p) { return client[p.top] != XCB_WINDOW_NONE; });
    level = std::move(next);
  }

  std::vector<xcb_get_window_attributes_cookie_t> clientAttrs;
  std::vector<xcb_get_property_cookie_t> netNames, names;
  for (size_t i = 0; i < shown.size(); ++i) {
    if (client[i] == XCB_WINDOW_NONE && !overrideRedirect[i]) client[i] = shown[i];
    clientAttrs.push_back(xcb_get_window_attributes(c, client[i]));
    netNames.push_back(xcb_get_property(c, 0, client[i], a.netWmName, a.utf8String, 0, 1024));
    names.push_back(
        xcb_get_property(c, 0, client[i], XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024));
  }
  xcb_window_t found = 0;
  for (size_t i = 0; i < shown.size(); ++i) {
    auto attr = reply(xcb_get_window_attributes_reply(c, clientAttrs[i], nullptr));
    auto net = reply(xcb_get_property_reply(c, netNames[i], nullptr));
    auto name = reply(xcb_get_property_reply(c, names[i], nullptr));
    std::string text;
    if (found == 0 && attr && attr->map_state == XCB_MAP_STATE_VIEWABLE &&
        titleFrom(a, net.get(), name.get(), &text) && text == title) {
      found = client[i];
    }
  }
  return found;
}

// The command that starts manager `m`, its configuration written into `dir`
// first where it needs one.
std::vector<std::string> managerCommand(XServer::Manager m, const std::string& dir) {
  switch (m) {
    case XServer::Manager::Openbox: {
      const std::string config = dir + "/rc.xml";
      std::ofstream(config) << kOpenboxConfig;
      return {"openbox", "--sm-disable", "--config-file", config};
    }
    case XServer::Manager::Fluxbox: {
      // No key bindings (the default ones take some keys the tests play),
      // and no wallpaper: the default style's one makes fbsetbg open an
      // xmessage box of its own when it finds no program to set it with
      // ("unset" keeps fluxbox from running fbsetbg at all).
      const std::string home = dir + "/.fluxbox";
      std::filesystem::create_directories(home);
      std::ofstream(home + "/keys") << "";
      std::ofstream(home + "/overlay") << "background: unset\n";
      std::ofstream(home + "/init") << "session.configVersion: 13\n"
                                    << "session.keyFile: " << home << "/keys\n"
                                    << "session.styleOverlay: " << home << "/overlay\n";
      return {"fluxbox", "-rc", dir + "/.fluxbox/init"};
    }
    case XServer::Manager::Icewm: {
      // No task bar: icewm manages it as a client of its own, so it is a
      // top-level that may lie above the test's windows.
      std::filesystem::create_directories(dir + "/.icewm");
      std::ofstream(dir + "/.icewm/preferences") << "ShowTaskBar=0\n";
      return {"icewm", "--replace"};
    }
    case XServer::Manager::Xfwm4:
      // xfwm4 reads its settings through xfconf, which needs a session bus:
      // a private one, ending with the manager.
      return {"dbus-run-session", "--", "xfwm4", "--compositor=off", "--sm-client-disable"};
    case XServer::Manager::None:
      break;
  }
  return {};
}

xcb_window_t parentOf(xcb_connection_t* c, xcb_window_t w) {
  auto r = reply(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
  return r ? r->parent : xcb_window_t{XCB_WINDOW_NONE};
}

}  // namespace

XServer::XServer(Manager manager, int width, int height) : manager_(manager) {
  std::string pattern = (std::filesystem::temp_directory_path() / "vrn-xvfb-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
  }
  dir_ = pattern;
  try {
    int displayPipe[2];
    if (pipe2(displayPipe, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
    }
    const std::string serverLog = tempPath("xvfb.log");
    try {
      server_ = spawn({{"Xvfb", "-displayfd", "3", "-screen", "0",
                        std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten",
                        "tcp", "-noreset"},
                       {},
                       serverLog,
                       displayPipe[1]});
    } catch (...) {
      close(displayPipe[0]);
      close(displayPipe[1]);
      throw;
    }
    close(displayPipe[1]);
    const auto deadline = Clock::now() + std::chrono::milliseconds(kServerStartMs);
    const int number = readDisplayNumber(displayPipe[0], deadline);
    close(displayPipe[0]);
    if (number < 0) throw std::runtime_error("Xvfb gave no display number" + logTail(serverLog));
    display_ = ":" + std::to_string(number);

    XcbConnection c;
    while (!(c = connectTo(display_)) && msLeft(deadline) > 0) sleepMs(kPollMs);
    if (!c) throw std::runtime_error("no connection to Xvfb on " + display_ + logTail(serverLog));

    if (manager_ != Manager::None) {
      const std::string name = managerName(manager_);
      const std::string wmLog = tempPath(name + ".log");
      // HOME and the XDG folders are the server's own: no manager reads the
      // user's configuration or leaves files behind.
      wm_ = spawn({managerCommand(manager_, dir_),
                   {"DISPLAY=" + display_, "HOME=" + dir_, "XDG_CONFIG_HOME=" + dir_,
                    "XDG_CACHE_HOME=" + dir_, "XDG_DATA_HOME=" + dir_},
                   wmLog});
      const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c.get())).data->root;
      const xcb_atom_t check = internAtom(c.get(), "_NET_SUPPORTING_WM_CHECK");
      const auto wmDeadline = Clock::now() + std::chrono::milliseconds(kManagerStartMs);
      auto failIfEnded = [&] {
        if (reaped(wm_)) {
          wm_ = -1;
          throw std::runtime_error(name + " ended at its start" + logTail(wmLog));
        }
        if (msLeft(wmDeadline) == 0) {
          throw std::runtime_error(name + " did not take over the screen" + logTail(wmLog));
        }
      };
      while (!managerRunning(c.get(), root, check)) {
        failIfEnded();
        sleepMs(kPollMs);
      }
      // Managers name their check window before they are done starting, and a
      // window mapped in between may never be managed. It is ready once it
      // manages a probe window; the probe's map request is repeated, in case
      // the first one was lost.
      const xcb_window_t probe = xcb_generate_id(c.get());
      xcb_create_window(c.get(), XCB_COPY_FROM_PARENT, probe, root, 0, 0, 1, 1, 0,
                        XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
      for (int round = 0; parentOf(c.get(), probe) == root; ++round) {
        failIfEnded();
        if (round % 10 == 0) xcb_map_window(c.get(), probe);
        xcb_flush(c.get());
        sleepMs(kPollMs);
      }
      xcb_destroy_window(c.get(), probe);
      std::free(xcb_get_input_focus_reply(c.get(), xcb_get_input_focus(c.get()), nullptr));
    }
  } catch (...) {
    stopAll();
    throw;
  }
}

XServer::~XServer() { stopAll(); }

void XServer::stopAll() {
  clients_.endAll();
  terminate({wm_});
  wm_ = -1;
  terminate({server_});
  server_ = -1;
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    dir_.clear();
  }
}

std::string managerName(XServer::Manager m) {
  switch (m) {
    case XServer::Manager::None:
      return "NoWindowManager";
    case XServer::Manager::Openbox:
      return "Openbox";
    case XServer::Manager::Fluxbox:
      return "Fluxbox";
    case XServer::Manager::Icewm:
      return "Icewm";
    case XServer::Manager::Xfwm4:
      return "Xfwm4";
  }
  return "?";
}

std::string XServer::tempPath(const std::string& name) const { return dir_ + "/" + name; }

pid_t XServer::startClient(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env, const std::string& logFile) {
  std::vector<std::string> all{"DISPLAY=" + display_};
  all.insert(all.end(), env.begin(), env.end());
  const pid_t pid = spawn({argv, all, logFile});
  return clients_.add(pid);
}

int XServer::waitClient(pid_t pid, int timeoutMs) { return clients_.wait(pid, timeoutMs); }

void XServer::closeWindow(unsigned window) const {
  xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
  auto atom = [&](const char* name) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r != nullptr ? r->atom : 0;
    std::free(r);
    return a;
  };
  xcb_client_message_event_t e{};
  e.response_type = XCB_CLIENT_MESSAGE;
  e.format = 32;
  e.window = window;
  e.type = atom("WM_PROTOCOLS");
  e.data.data32[0] = atom("WM_DELETE_WINDOW");
  e.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
  // A round trip before hanging up: a server may drop the requests of a
  // client that is gone before it read them.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
}

unsigned XServer::waitForWindow(const std::string& title, int timeoutMs) {
  XcbConnection c = connectTo(display_);
  if (!c) return 0;
  const TitleAtoms atoms{internAtom(c.get(), "WM_STATE"), internAtom(c.get(), "_NET_WM_NAME"),
                         internAtom(c.get(), "UTF8_STRING")};
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const xcb_window_t w = findTitled(c.get(), atoms, title);
    if (w != 0) return w;
    if (msLeft(deadline) == 0) return 0;
    sleepMs(kPollMs);
  }
}

std::vector<std::string> readLines(const std::string& path) {
  const std::string text = readFile(path);
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  return lines;
}

std::string waitForLine(const std::string& path, const std::string& text, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    for (const std::string& line : readLines(path)) {
      if (line.find(text) != std::string::npos) return line;
    }
    if (msLeft(deadline) == 0) return "";
    sleepMs(kPollMs);
  }
}

}  // namespace vrntest
