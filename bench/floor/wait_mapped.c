// wait_mapped: waits for a top-level window of a given name to be mapped and
// prints the CLOCK_MONOTONIC time of that moment in nanoseconds.
//
//   wait_mapped NAME [TIMEOUT_MS=30000]
//
// It listens to the root window's substructure events instead of polling,
// so the wait itself takes no processor time from the program it watches
// (a benchmark that starts xwininfo every few milliseconds does). The name
// is checked when a window is mapped and when a mapped window is renamed,
// as GTK may name its window after mapping it. Exits 1 on the time-out.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static long long now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

static int named(Display* d, Window w, const char* name) {
  char* got = NULL;
  int same = XFetchName(d, w, &got) && got && strcmp(got, name) == 0;
  if (got) XFree(got);
  return same;
}

static int viewable(Display* d, Window w) {
  XWindowAttributes a;
  return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "uso: wait_mapped NOMBRE [ESPERA_MS]\n");
    return 2;
  }
  const char* name = argv[1];
  const long long deadline = now_ns() + (argc > 2 ? atoll(argv[2]) : 30000) * 1000000LL;
  Display* d = XOpenDisplay(NULL);
  if (!d) return 2;
  Window root = DefaultRootWindow(d);
  XSelectInput(d, root, SubstructureNotifyMask);
  // Windows made before we listened: watched for renames, checked now.
  Window r, parent, *kids = NULL;
  unsigned n = 0;
  if (XQueryTree(d, root, &r, &parent, &kids, &n)) {
    for (unsigned i = 0; i < n; i++) {
      XSelectInput(d, kids[i], PropertyChangeMask);
      if (named(d, kids[i], name) && viewable(d, kids[i])) {
        printf("%lld\n", now_ns());
        return 0;
      }
    }
    if (kids) XFree(kids);
  }
  XSync(d, False);
  struct pollfd p = {.fd = ConnectionNumber(d), .events = POLLIN};
  for (;;) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == CreateNotify) XSelectInput(d, e.xcreatewindow.window, PropertyChangeMask);
      Window w = e.type == MapNotify ? e.xmap.window : e.type == PropertyNotify ? e.xproperty.window : 0;
      if (w && named(d, w, name) && viewable(d, w)) {
        printf("%lld\n", now_ns());
        return 0;
      }
    }
    const long long left_ms = (deadline - now_ns()) / 1000000;
    if (left_ms <= 0) return 1;
    poll(&p, 1, (int)left_ms);
  }
}
