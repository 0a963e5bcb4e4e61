/*
 * Asks the X server over private Xlib connections: one stays open with a focused window for a
 * FocusThief's lifetime, the other is opened and closed within each hint query.
 */
#include "x11_probe.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace x11_probe {

FocusThief::FocusThief(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
  auto* ours = static_cast<Display*>(display_);
  if (!ours) return;
  const Window other = XCreateSimpleWindow(ours, DefaultRootWindow(ours), 0, 0, 10, 10, 0, 0, 0);
  XMapRaised(ours, other);
  XSync(ours, False);
  // The server rejects focus on a window that is not viewable, so the map request is synced before
  // this call.
  XSetInputFocus(ours, other, RevertToParent, CurrentTime);
  XSync(ours, False);
}

FocusThief::~FocusThief() {
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

bool has_urgency_hint(const std::string& display, void* gtk_window) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(gtk_window));
  if (!gdk_window) return false;
  // What GTK has sent reaches the server before we ask it.
  gdk_display_sync(gdk_window_get_display(gdk_window));
  const Window xid = gdk_x11_window_get_xid(gdk_window);
  Display* ours = XOpenDisplay(display.c_str());
  if (!ours) return false;
  XWMHints* hints = XGetWMHints(ours, xid);
  // XGetWMHints returns null for a window without the property, which counts as not urgent.
  const bool urgent = hints && (hints->flags & XUrgencyHint);
  if (hints) XFree(hints);
  XCloseDisplay(ours);
  return urgent;
}

}  // namespace x11_probe
