// The display harness itself: a server of the test's own, with and without
// a window manager, windows found by title through frames, and nothing left
// running when it ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/xvfb.h"

namespace {

using vrntest::XServer;

struct XcbClose {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, XcbClose>;

template <typename T>
std::unique_ptr<T, decltype(&std::free)> reply(T* r) {
  return {r, &std::free};
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  auto r = reply(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name), nullptr));
  return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
}

xcb_window_t rootOf(xcb_connection_t* c) {
  return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

bool hasProperty(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property) {
  auto r = reply(xcb_get_property_reply(
      c, xcb_get_property(c, 0, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr));
  return r && r->type != XCB_ATOM_NONE;
}

xcb_window_t parentOf(xcb_connection_t* c, xcb_window_t w) {
  auto r = reply(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
  return r ? r->parent : 0;
}

// Gone for good: no such process, or a zombie nobody has reaped yet (a
// grandchild's parent is whoever adopts it).
bool gone(pid_t pid) {
  if (kill(pid, 0) != 0 && errno == ESRCH) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pidField, comm, state;
  stat >> pidField >> comm >> state;
  return !stat || state == "Z";
}

bool goneWithin(pid_t pid, int ms) {
  for (int waited = 0; !gone(pid); waited += 10) {
    if (waited >= ms) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

pid_t pidFromFile(const std::string& path) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(path);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

TEST(XServer, ServesADisplayOfItsOwnWithoutAManager) {
  XServer x(XServer::Manager::None, 800, 600);
  ASSERT_EQ(x.display()[0], ':');
  EXPECT_EQ(x.managerPid(), -1);
  Connection c(xcb_connect(x.display().c_str(), nullptr));
  ASSERT_EQ(xcb_connection_has_error(c.get()), 0);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c.get())).data;
  EXPECT_EQ(screen->width_in_pixels, 800);
  EXPECT_EQ(screen->height_in_pixels, 600);
  EXPECT_FALSE(hasProperty(c.get(), screen->root, atom(c.get(), "_NET_SUPPORTING_WM_CHECK")));

  x.startClient({"xmessage", "-title", "Harness plain", "hello"});
  const xcb_window_t w = x.waitForWindow("Harness plain");
  ASSERT_NE(w, 0u);
  // No manager: the client's own window is the root's child, without WM_STATE.
  EXPECT_EQ(parentOf(c.get(), w), screen->root);
  EXPECT_FALSE(hasProperty(c.get(), w, atom(c.get(), "WM_STATE")));

  // A title is matched whole, and a search that finds nothing takes its time.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(x.waitForWindow("Harness", 200), 0u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
}

TEST(XServer, FindsClientsInsideOpenboxFrames) {
  XServer x(XServer::Manager::Openbox);
  ASSERT_GT(x.managerPid(), 0);
  Connection c(xcb_connect(x.display().c_str(), nullptr));
  ASSERT_EQ(xcb_connection_has_error(c.get()), 0);
  const xcb_window_t root = rootOf(c.get());
  EXPECT_TRUE(hasProperty(c.get(), root, atom(c.get(), "_NET_SUPPORTING_WM_CHECK")));

  x.startClient({"xmessage", "-title", "Harness framed", "hello"});
  const xcb_window_t w = x.waitForWindow("Harness framed");
  ASSERT_NE(w, 0u);
  // The window found is the client in the frame, the one carrying WM_STATE.
  EXPECT_NE(parentOf(c.get(), w), root);
  EXPECT_TRUE(hasProperty(c.get(), w, atom(c.get(), "WM_STATE")));
}

TEST(XServer, EndsEverythingItStarted) {
  pid_t server, manager, plain, stubborn, stubbornChild, orphan;
  std::string dir;
  {
    XServer x(XServer::Manager::Openbox);
    server = x.serverPid();
    manager = x.managerPid();
    dir = std::filesystem::path(x.tempPath("x")).parent_path();
    plain = x.startClient({"xmessage", "-title", "Harness end", "bye"});
    // A client that ignores SIGTERM, with a child that ignores it too.
    const std::string childPid = x.tempPath("stubborn.pid");
    stubborn = x.startClient(
        {"sh", "-c", "trap '' TERM; sleep 60 & echo $! > " + childPid + "; wait; wait; wait"});
    stubbornChild = pidFromFile(childPid);
    // A client that ends at once but leaves a process behind.
    const std::string orphanPid = x.tempPath("orphan.pid");
    const pid_t parent = x.startClient({"sh", "-c", "sleep 60 & echo $! > " + orphanPid});
    EXPECT_EQ(x.waitClient(parent, 5000), 0);
    orphan = pidFromFile(orphanPid);

    EXPECT_EQ(x.waitClient(x.startClient({"sh", "-c", "exit 3"}), 5000), 3);
    EXPECT_EQ(x.waitClient(x.startClient({"sh", "-c", "kill -9 $$"}), 5000), -1);
    EXPECT_EQ(x.waitClient(stubborn, 50), -2);
    ASSERT_NE(x.waitForWindow("Harness end"), 0u);
    ASSERT_GT(stubbornChild, 0);
    ASSERT_GT(orphan, 0);
  }
  // The ones the harness started itself are reaped by it; the grandchildren
  // only need to have been killed.
  for (pid_t p : {server, manager, plain, stubborn}) {
    EXPECT_TRUE(kill(p, 0) != 0 && errno == ESRCH) << p;
  }
  EXPECT_TRUE(goneWithin(stubbornChild, 2000));
  EXPECT_TRUE(goneWithin(orphan, 2000));
  EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST(XServer, ReportsAServerThatCannotStartAndLeavesNothingBehind) {
  // A PATH with Xvfb on it and no openbox: the manager cannot start.
  const std::string bin =
      std::filesystem::temp_directory_path() / ("vrn-harness-path-" + std::to_string(getpid()));
  std::filesystem::create_directories(bin);
  std::filesystem::create_symlink("/usr/bin/Xvfb", bin + "/Xvfb");
  const std::string savedPath = std::getenv("PATH");
  setenv("PATH", bin.c_str(), 1);
  EXPECT_THROW(XServer x(XServer::Manager::Openbox), std::runtime_error);
  std::filesystem::remove(bin + "/Xvfb");
  EXPECT_THROW(XServer x(XServer::Manager::None), std::runtime_error);
  setenv("PATH", savedPath.c_str(), 1);
  std::filesystem::remove_all(bin);
  // Not one child of this process is left, running or unreaped.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
