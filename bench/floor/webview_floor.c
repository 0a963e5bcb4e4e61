/* The smallest WebKitGTK program: one GtkWindow holding one WebKitWebView
 * that loads an HTML string. It prints, on stdout, one line per milestone,
 * in milliseconds since the moment in ZF_T0_NS (CLOCK_MONOTONIC nanoseconds
 * taken by the launcher just before it started this process; without it,
 * since main):
 *
 *   t main N        main() entered (dynamic loading and relocation before it)
 *   t mapped N      the window's X window mapped (map-event)
 *   t committed N   the page load committed
 *   t loaded N      the page load finished
 *   t painted N     the page posted "painted" (it does so from its second
 *                   requestAnimationFrame after its content is in place)
 *   t draw N        the first GTK draw of the web view after the load committed
 *   msg TEXT        any other message the page posts (results, as JSON)
 *
 *   webview_floor [--hw=default|never|always] [--cache=docviewer]
 *                 [--hold=MS] [--size=WxH] [--automation] PAGE.html
 *
 * --automation: lets WebKitWebDriver drive the view (browserName
 * "webview_floor"); the session gets the already loaded view.
 *
 * --hold: after "painted", quit after MS milliseconds; -1 (the default) waits
 * for the page to post "quit" or for SIGTERM/SIGINT. Built with -DGTK_ONLY it
 * links GTK alone, shows an empty window, prints "t main", "t mapped" and
 * "t draw" and quits after its first draw.
 *
 *   gcc -O2 webview_floor.c -o /tmp/webview_floor \
 *       $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)
 *   gcc -O2 -DGTK_ONLY webview_floor.c -o /tmp/gtk_floor \
 *       $(pkg-config --cflags --libs gtk+-3.0)
 */
#include <gtk/gtk.h>
#include <glib-unix.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#ifndef GTK_ONLY
#include <webkit2/webkit2.h>
#endif

static gint64 t0_ns;
static int hold_ms = -1;
static gboolean drawn;
#ifndef GTK_ONLY
static gboolean committed;
#endif

static gint64 now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (gint64)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

static void mark(const char *what) {
  printf("t %s %.2f\n", what, (now_ns() - t0_ns) / 1e6);
  fflush(stdout);
}

static gboolean quit_cb(gpointer data) {
  (void)data;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

static gboolean on_map(GtkWidget *w, GdkEvent *e, gpointer data) {
  (void)w, (void)e, (void)data;
  mark("mapped");
  return FALSE;
}

static gboolean on_draw(GtkWidget *w, cairo_t *cr, gpointer data) {
  (void)w, (void)cr, (void)data;
#ifdef GTK_ONLY
  if (!drawn) {
    drawn = TRUE;
    mark("draw");
    g_idle_add(quit_cb, NULL);
  }
#else
  if (committed && !drawn) {
    drawn = TRUE;
    mark("draw");
  }
#endif
  return FALSE;
}

#ifndef GTK_ONLY
static void on_load(WebKitWebView *v, WebKitLoadEvent ev, gpointer data) {
  (void)v, (void)data;
  if (ev == WEBKIT_LOAD_COMMITTED) {
    committed = TRUE;
    mark("committed");
  } else if (ev == WEBKIT_LOAD_FINISHED) {
    mark("loaded");
  }
}

static GtkWidget *the_view;

static WebKitWebView *on_create_web_view(WebKitAutomationSession *session, gpointer data) {
  (void)session, (void)data;
  return WEBKIT_WEB_VIEW(the_view);
}

static void on_automation_started(WebKitWebContext *ctx, WebKitAutomationSession *session, gpointer data) {
  (void)ctx, (void)data;
  WebKitApplicationInfo *info = webkit_application_info_new();
  webkit_application_info_set_name(info, "webview_floor");
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), NULL);
}

static void on_message(WebKitUserContentManager *m, WebKitJavascriptResult *r, gpointer data) {
  (void)m, (void)data;
  JSCValue *value = webkit_javascript_result_get_js_value(r);
  char *text = jsc_value_to_string(value);
  if (strcmp(text, "painted") == 0) {
    mark("painted");
    if (hold_ms >= 0) g_timeout_add(hold_ms, quit_cb, NULL);
  } else if (strcmp(text, "quit") == 0) {
    gtk_main_quit();
  } else {
    printf("msg %s\n", text);
    fflush(stdout);
  }
  g_free(text);
}
#endif

int main(int argc, char **argv) {
  const char *t0 = getenv("ZF_T0_NS");
  t0_ns = t0 ? g_ascii_strtoll(t0, NULL, 10) : now_ns();
  mark("main");

  const char *hw = "default", *cache = NULL, *page = NULL;
  int width = 1280, height = 800;
  gboolean automation = FALSE;
  for (int i = 1; i < argc; i++) {
    if (g_str_has_prefix(argv[i], "--hw=")) hw = argv[i] + 5;
    else if (g_str_has_prefix(argv[i], "--cache=")) cache = argv[i] + 8;
    else if (g_str_has_prefix(argv[i], "--hold=")) hold_ms = atoi(argv[i] + 7);
    else if (g_str_has_prefix(argv[i], "--size=")) sscanf(argv[i] + 7, "%dx%d", &width, &height);
    else if (strcmp(argv[i], "--automation") == 0) automation = TRUE;
    else page = argv[i];
  }
  (void)hw, (void)cache, (void)automation;

  gtk_init(&argc, &argv);
  g_unix_signal_add(SIGTERM, quit_cb, NULL);
  g_unix_signal_add(SIGINT, quit_cb, NULL);

  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

#ifdef GTK_ONLY
  (void)page;
  g_signal_connect_after(window, "draw", G_CALLBACK(on_draw), NULL);
#else
  if (!page) {
    fprintf(stderr, "usage: %s [--hw=default|never|always] [--cache=docviewer] [--hold=MS] [--size=WxH] [--automation] PAGE.html\n", argv[0]);
    return 2;
  }
  char *html = NULL;
  GError *error = NULL;
  if (!g_file_get_contents(page, &html, NULL, &error)) {
    fprintf(stderr, "%s\n", error->message);
    return 1;
  }
  if (cache && strcmp(cache, "docviewer") == 0)
    webkit_web_context_set_cache_model(webkit_web_context_get_default(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  WebKitUserContentManager *ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-received::floor", G_CALLBACK(on_message), NULL);
  webkit_user_content_manager_register_script_message_handler(ucm, "floor");
  if (automation) {
    webkit_web_context_set_automation_allowed(webkit_web_context_get_default(), TRUE);
    g_signal_connect(webkit_web_context_get_default(), "automation-started", G_CALLBACK(on_automation_started), NULL);
  }
  GtkWidget *view = g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm,
                                 "is-controlled-by-automation", automation, NULL);
  the_view = view;
  WebKitSettings *settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  if (strcmp(hw, "never") == 0)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  else if (strcmp(hw, "always") == 0)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
  g_signal_connect_after(view, "draw", G_CALLBACK(on_draw), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html, NULL);
  g_free(html);
#endif

  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
