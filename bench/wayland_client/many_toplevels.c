/* A native Wayland client for the benchmarks: COUNT top-level windows on
 * xdg-shell, titled "PREFIX 1" to "PREFIX COUNT" (app id "vrn-bench"), each
 * showing a small white buffer so that the compositor maps it. It prints
 * "ready" once every window has been configured and shown, and then one line
 * per keyboard event the benchmark wants to time, stamped with
 * CLOCK_MONOTONIC in nanoseconds (the clock std::chrono::steady_clock reads):
 *
 *   keymap NS      a keymap arrived
 *   key NS CODE    a key was pressed
 *
 *   vrn-bench-toplevels COUNT PREFIX
 *
 * It runs until the compositor goes away or it is killed. */
#define _GNU_SOURCE
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>

#include "xdg-shell-client.h"

enum { kSide = 16, kStride = kSide * 4, kBytes = kStride * kSide };

struct window {
  struct wl_surface *surface;
  struct xdg_surface *xdg;
  struct xdg_toplevel *toplevel;
  int shown;
};

static struct wl_compositor *compositor;
static struct wl_shm *shm;
static struct xdg_wm_base *wm_base;
static struct wl_seat *seat;
static struct wl_keyboard *keyboard;
static struct wl_buffer *buffer;
static int shown_count;

static long long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

static void wm_ping(void *data, struct xdg_wm_base *base, uint32_t serial) {
  (void)data;
  xdg_wm_base_pong(base, serial);
}
static const struct xdg_wm_base_listener wm_listener = {wm_ping};

/* Every configure is acknowledged; the first one also shows the buffer,
 * which maps the window. The buffer may be smaller than what the compositor
 * asks for: the benchmark needs windows, not pictures. */
static void surface_configure(void *data, struct xdg_surface *xdg, uint32_t serial) {
  struct window *w = data;
  xdg_surface_ack_configure(xdg, serial);
  if (!w->shown) {
    wl_surface_attach(w->surface, buffer, 0, 0);
    w->shown = 1;
    ++shown_count;
  }
  wl_surface_commit(w->surface);
}
static const struct xdg_surface_listener surface_listener = {surface_configure};

static void toplevel_configure(void *d, struct xdg_toplevel *t, int32_t w, int32_t h,
                               struct wl_array *s) {
  (void)d, (void)t, (void)w, (void)h, (void)s;
}
static void toplevel_close(void *d, struct xdg_toplevel *t) { (void)d, (void)t; }
/* Sent only to clients that bind xdg_wm_base at versions 4 and 5. */
static void toplevel_bounds(void *d, struct xdg_toplevel *t, int32_t w, int32_t h) {
  (void)d, (void)t, (void)w, (void)h;
}
static void toplevel_capabilities(void *d, struct xdg_toplevel *t, struct wl_array *c) {
  (void)d, (void)t, (void)c;
}
static const struct xdg_toplevel_listener toplevel_listener = {
    toplevel_configure, toplevel_close, toplevel_bounds, toplevel_capabilities};

static void kb_keymap(void *d, struct wl_keyboard *k, uint32_t format, int32_t fd, uint32_t size) {
  (void)d, (void)k, (void)format, (void)size;
  close(fd);
  printf("keymap %lld\n", now_ns());
}
static void kb_enter(void *d, struct wl_keyboard *k, uint32_t serial, struct wl_surface *s,
                     struct wl_array *keys) {
  (void)d, (void)k, (void)serial, (void)s, (void)keys;
}
static void kb_leave(void *d, struct wl_keyboard *k, uint32_t serial, struct wl_surface *s) {
  (void)d, (void)k, (void)serial, (void)s;
}
static void kb_key(void *d, struct wl_keyboard *k, uint32_t serial, uint32_t time, uint32_t key,
                   uint32_t state) {
  (void)d, (void)k, (void)serial, (void)time;
  if (state == WL_KEYBOARD_KEY_STATE_PRESSED) printf("key %lld %u\n", now_ns(), key);
}
static void kb_modifiers(void *d, struct wl_keyboard *k, uint32_t serial, uint32_t dep,
                         uint32_t lat, uint32_t lock, uint32_t group) {
  (void)d, (void)k, (void)serial, (void)dep, (void)lat, (void)lock, (void)group;
}
static void kb_repeat(void *d, struct wl_keyboard *k, int32_t rate, int32_t delay) {
  (void)d, (void)k, (void)rate, (void)delay;
}
static const struct wl_keyboard_listener keyboard_listener = {kb_keymap, kb_enter,     kb_leave,
                                                              kb_key,    kb_modifiers, kb_repeat};

/* A headless seat has a keyboard only while a virtual one exists: each
 * playback brings one and takes it away. The compositor makes a keyboard
 * object inert when the capability goes, so a new one is asked for each
 * time it comes back. */
static void seat_capabilities(void *d, struct wl_seat *s, uint32_t caps) {
  (void)d;
  if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && keyboard == NULL) {
    keyboard = wl_seat_get_keyboard(s);
    wl_keyboard_add_listener(keyboard, &keyboard_listener, NULL);
  } else if (!(caps & WL_SEAT_CAPABILITY_KEYBOARD) && keyboard != NULL) {
    if (wl_keyboard_get_version(keyboard) >= WL_KEYBOARD_RELEASE_SINCE_VERSION) {
      wl_keyboard_release(keyboard);
    } else {
      wl_keyboard_destroy(keyboard);
    }
    keyboard = NULL;
  }
}
static void seat_name(void *d, struct wl_seat *s, const char *name) {
  (void)d, (void)s, (void)name;
}
static const struct wl_seat_listener seat_listener = {seat_capabilities, seat_name};

static void global(void *d, struct wl_registry *r, uint32_t name, const char *iface, uint32_t v) {
  (void)d;
  if (strcmp(iface, wl_compositor_interface.name) == 0) {
    compositor = wl_registry_bind(r, name, &wl_compositor_interface, 4);
  } else if (strcmp(iface, wl_shm_interface.name) == 0) {
    shm = wl_registry_bind(r, name, &wl_shm_interface, 1);
  } else if (strcmp(iface, xdg_wm_base_interface.name) == 0) {
    wm_base = wl_registry_bind(r, name, &xdg_wm_base_interface, 1);
    xdg_wm_base_add_listener(wm_base, &wm_listener, NULL);
  } else if (strcmp(iface, wl_seat_interface.name) == 0 && seat == NULL) {
    seat = wl_registry_bind(r, name, &wl_seat_interface, v < 5 ? v : 5);
    wl_seat_add_listener(seat, &seat_listener, NULL);
  }
}
static void global_remove(void *d, struct wl_registry *r, uint32_t name) {
  (void)d, (void)r, (void)name;
}
static const struct wl_registry_listener registry_listener = {global, global_remove};

static struct wl_buffer *white_buffer(void) {
  const int fd = memfd_create("vrn-bench-buffer", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, kBytes) != 0) return NULL;
  void *pixels = mmap(NULL, kBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (pixels == MAP_FAILED) return NULL;
  memset(pixels, 0xff, kBytes);
  munmap(pixels, kBytes);
  struct wl_shm_pool *pool = wl_shm_create_pool(shm, fd, kBytes);
  struct wl_buffer *b =
      wl_shm_pool_create_buffer(pool, 0, kSide, kSide, kStride, WL_SHM_FORMAT_XRGB8888);
  wl_shm_pool_destroy(pool);
  close(fd);
  return b;
}

int main(int argc, char **argv) {
  if (argc != 3 || atoi(argv[1]) <= 0) {
    fprintf(stderr, "usage: %s COUNT PREFIX\n", argv[0]);
    return 2;
  }
  const int count = atoi(argv[1]);
  setvbuf(stdout, NULL, _IOLBF, 0);
  struct wl_display *display = wl_display_connect(NULL);
  if (display == NULL) {
    fprintf(stderr, "cannot connect to the compositor\n");
    return 1;
  }
  struct wl_registry *registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registry_listener, NULL);
  wl_display_roundtrip(display);
  if (compositor == NULL || shm == NULL || wm_base == NULL) {
    fprintf(stderr, "the compositor lacks wl_compositor, wl_shm or xdg_wm_base\n");
    return 1;
  }
  buffer = white_buffer();
  if (buffer == NULL) {
    fprintf(stderr, "cannot make a buffer\n");
    return 1;
  }
  struct window *windows = calloc((size_t)count, sizeof *windows);
  for (int i = 0; i < count; ++i) {
    struct window *w = &windows[i];
    char title[256];
    snprintf(title, sizeof title, "%s %d", argv[2], i + 1);
    w->surface = wl_compositor_create_surface(compositor);
    w->xdg = xdg_wm_base_get_xdg_surface(wm_base, w->surface);
    xdg_surface_add_listener(w->xdg, &surface_listener, w);
    w->toplevel = xdg_surface_get_toplevel(w->xdg);
    xdg_toplevel_add_listener(w->toplevel, &toplevel_listener, w);
    xdg_toplevel_set_title(w->toplevel, title);
    xdg_toplevel_set_app_id(w->toplevel, "vrn-bench");
    wl_surface_commit(w->surface);
  }
  while (shown_count < count) {
    if (wl_display_dispatch(display) < 0) return 1;
  }
  wl_display_roundtrip(display);
  printf("ready\n");
  while (wl_display_dispatch(display) >= 0) {
  }
  return 0;
}
