/*
 * Each call opens its own connection to the named X server, does one job and closes the connection
 * on return, so no state is kept between calls. The id found by title can be passed to the close
 * and rectangle calls, since window ids belong to the server and not to a connection. If the
 * server cannot be reached, a call returns 0, false or no pixels.
 */
#include "support/xwin.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cstring>

namespace {

struct x_connection {
  Display *d;
  explicit x_connection(const std::string &display) : d(XOpenDisplay(display.c_str())) {}
  ~x_connection() {
    if (d) XCloseDisplay(d);
  }
};

// Searches depth first, `w` itself included, and returns the first window whose title matches byte
// for byte.
unsigned long find_below(Display *d, Window w, const std::string &title, int depth) {
  // The name's bytes whatever its encoding: SDL's message boxes set it as UTF-8, which XFetchName skips.
  XTextProperty name;
  if (XGetWMName(d, w, &name) && name.value) {
    bool same = name.format == 8 && title == std::string((const char *)name.value, name.nitems);
    XFree(name.value);
    if (same) return w;
  }
  // The title is compared before this check, so with the root at depth 0, windows at depth 4 can
  // still match; only their children are skipped.
  if (depth > 3) return 0;
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
  unsigned long found = 0;
  for (unsigned i = 0; i < n && !found; i++) found = find_below(d, children[i], title, depth + 1);
  if (children) XFree(children);
  return found;
}

}  // namespace

unsigned long x_find_window(const std::string &display, const std::string &title) {
  x_connection c(display);
  if (!c.d) return 0;
  return find_below(c.d, DefaultRootWindow(c.d), title, 0);
}

bool x_close_window(const std::string &display, unsigned long window) {
  x_connection c(display);
  if (!c.d) return false;
  XEvent e;
  memset(&e, 0, sizeof e);
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(c.d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = (long)XInternAtom(c.d, "WM_DELETE_WINDOW", False);
  e.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers to the client that created the window. True means
  // the event was sent, not that the window closed.
  bool sent = XSendEvent(c.d, window, False, NoEventMask, &e) != 0;
  XSync(c.d, False);
  return sent;
}

bool x_window_rect(const std::string &display, unsigned long window, x_rect *out) {
  x_connection c(display);
  if (!c.d) return false;
  XWindowAttributes a;
  if (!XGetWindowAttributes(c.d, window, &a)) return false;
  Window child;
  int x = 0, y = 0;
  // The attributes give a position relative to the parent, which may be a window manager's frame,
  // so the window's origin is translated to root coordinates.
  if (!XTranslateCoordinates(c.d, window, DefaultRootWindow(c.d), 0, 0, &x, &y, &child)) return false;
  *out = {x, y, a.width, a.height};
  return true;
}

std::vector<uint32_t> x_screenshot(const std::string &display, x_rect r) {
  std::vector<uint32_t> px;
  x_connection c(display);
  if (!c.d) return px;
  XImage *img = XGetImage(c.d, DefaultRootWindow(c.d), r.x, r.y, (unsigned)r.w, (unsigned)r.h, AllPlanes, ZPixmap);
  if (!img) return px;
  px.reserve((size_t)r.w * r.h);
  for (int y = 0; y < r.h; y++)
    for (int x = 0; x < r.w; x++) px.push_back((uint32_t)XGetPixel(img, x, y) & 0xFFFFFF);
  XDestroyImage(img);
  return px;
}
