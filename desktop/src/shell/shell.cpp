// shell.cpp: the GTK 3 + WebKitGTK 4.1 application, its windows, the app://
// scheme, the command bridge and event emission.
//
// Invariants:
//  S1. GTK and WebKit objects are touched only on the main thread; Reply and
//      Emitter reach them only through sources on the default main context,
//      which the main thread runs.
//  S2. A command is answered only when the calling view shows a page of our
//      own origin, and the view never navigates anywhere else.
//  S3. Every call the page makes is answered exactly once (Reply's destructor
//      rejects what was never answered).
#include "shell/shell.h"

#include <fmt/format.h>
#include <gio/gunixconnection.h>
#include <gio/gunixfdlist.h>
#include <gio/gunixsocketaddress.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <mutex>
#include <utility>

#include "base/log.h"
#include "shell/log_modules.h"
#include "shell/origin.h"
#include "shell/window_controls.h"

namespace shell {

// ---- Reply ---------------------------------------------------------------

struct Reply::Pending {
  std::string command;
  Sink sink;
};

namespace {

// The page is one embedded document that plays no media, draws no 3D,
// stores nothing in the browser and never navigates back: the features for
// those stay off, so the web process neither loads nor keeps what they need.
void disable_unused_features(WebKitSettings* settings) {
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_media(settings, FALSE);
  webkit_settings_set_enable_mediasource(settings, FALSE);
  webkit_settings_set_enable_encrypted_media(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, FALSE);
  webkit_settings_set_enable_media_capabilities(settings, FALSE);
  webkit_settings_set_enable_webrtc(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_dns_prefetching(settings, FALSE);
  webkit_settings_set_enable_html5_database(settings, FALSE);
  webkit_settings_set_enable_html5_local_storage(settings, FALSE);
  webkit_settings_set_enable_offline_web_application_cache(settings, FALSE);
  webkit_settings_set_enable_hyperlink_auditing(settings, FALSE);
}

// The page draws flat boxes and text: composited layers on the GPU (or,
// without one, on Mesa's software rasteriser with its LLVM JIT) cost the web
// process far more memory than painting them on the CPU (188 MB against 274
// MB resident under Xvfb). Under automation the composited path stays:
// WebKitWebDriver's screenshots never answer without it.
void choose_painting(WebKitSettings* settings, bool automated) {
  webkit_settings_set_hardware_acceleration_policy(
      settings, automated ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

std::string answer_text(const nlohmann::json& answer) {
  // Replace rather than throw on invalid UTF-8: an answer must always go out.
  return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// Not g_main_context_invoke: from a worker it runs the work right there
// whenever it can acquire the context, as before the loop starts or after it
// ends.
void on_main_context(std::function<void()> work) {
  if (g_main_context_is_owner(g_main_context_default())) {
    work();
    return;
  }
  auto* boxed = new std::function<void()>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void wake_main_context() { g_main_context_wakeup(nullptr); }

Reply::Reply(std::string command, Sink sink)
    : pending_(std::make_unique<Pending>(Pending{std::move(command), std::move(sink)})) {}
Reply::Reply(Reply&&) noexcept = default;
Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    if (pending_) reject(fmt::format("command {} was not answered", pending_->command));
    pending_ = std::move(other.pending_);
  }
  return *this;
}
Reply::~Reply() {
  if (pending_) reject(fmt::format("command {} was not answered", pending_->command));
}

// Written around the value's own text, the same text as the object
// {"ok": true, "value": value} gives: building that object would copy the
// value whole first, and a month of occurrences is thousands of objects.
void Reply::resolve(const nlohmann::json& value) { settle(R"({"ok":true,"value":)" + answer_text(value) + "}"); }

void Reply::resolve_text(std::string_view value_json) {
  settle(R"({"ok":true,"value":)" + std::string(value_json) + "}");
}

void Reply::reject(std::string_view error) {
  settle(answer_text({{"ok", false}, {"error", std::string(error)}}));
}

void Reply::settle(std::string answer_json) {
  if (!pending_) return;
  // The sink holds WebKit references: it runs, and is destroyed, on the main
  // context (S1).
  auto sink = std::make_shared<Sink>(std::move(pending_->sink));
  pending_.reset();
  on_main_context([sink, answer = std::move(answer_json)]() mutable {
    (*sink)(std::move(answer));
    *sink = nullptr;
  });
}

// ---- Emitter -------------------------------------------------------------

class AppImpl;

struct Emitter::Target {
  std::mutex mutex;
  AppImpl* app = nullptr;  // null once the application is gone; read on the main thread
};

namespace {

std::shared_ptr<spdlog::logger> log() { return zlog::module(kWebviewLogModule); }

GdkRGBA to_gdk(Rgba c) { return GdkRGBA{c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0}; }

std::uint8_t to_byte(double v) { return static_cast<std::uint8_t>(v * 255.0 + 0.5); }

// Holds the WebKit side of one call until it is answered.
struct PageReply {
  WebKitScriptMessageReply* reply;
  JSCValue* message;  // keeps the message's JavaScript context alive
  PageReply(WebKitScriptMessageReply* r, JSCValue* m)
      : reply(webkit_script_message_reply_ref(r)), message(JSC_VALUE(g_object_ref(m))) {}
  ~PageReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(message);
  }
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;
};

}  // namespace

// ---- Windows -------------------------------------------------------------

namespace {

// Connected to the view before it loads anything, so that the first page's
// own navigation is decided by it too.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // Our own pages only (S2); links elsewhere go through the opener.
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri && is_own_origin(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        log()->warn("navegación rechazada: {}", uri ? uri : "");
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // One window per page; a new one would be a second, unguarded view.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      // What the view cannot show would become a download.
      if (webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
  }
  return FALSE;
}

// A web view loading one of our pages, with the content manager that carries
// its command handler. It is made before its window when the application
// prepares the page, so that the web process starts while the program opens
// its store; the window that shows the page takes it. Commands the page
// sends before then wait here, so that none goes unanswered whatever runs
// the main context first.
struct PageView {
  std::string page;
  WebKitUserContentManager* content = nullptr;  // our reference
  WebKitWebView* view = nullptr;                // our reference, until a window holds the view
  std::vector<std::unique_ptr<PageReply>> early;  // commands sent before a window took the page

  PageView(WebKitWebContext* context, bool automated, std::string page_path) : page(std::move(page_path)) {
    content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "invoke", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::invoke", G_CALLBACK(on_early_message), this);
    // "is-controlled-by-automation" can only be given at construction.
    view = WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                          "user-content-manager", content,
                                                          "is-controlled-by-automation", automated, nullptr)));
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, automated);
    disable_unused_features(settings);
    choose_painting(settings, automated);
    g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
    webkit_web_view_load_uri(view, page_uri(page).c_str());
  }
  ~PageView() {
    if (view) g_object_unref(view);
    if (content) {
      g_signal_handlers_disconnect_by_data(content, this);
      g_object_unref(content);
    }
  }
  PageView(const PageView&) = delete;
  PageView& operator=(const PageView&) = delete;

  // The content manager's reference and the commands held so far, for the
  // window that takes the page; nothing is held after this.
  WebKitUserContentManager* release_content() {
    g_signal_handlers_disconnect_by_data(content, this);
    return std::exchange(content, nullptr);
  }

 private:
  static gboolean on_early_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                   gpointer self) {
    static_cast<PageView*>(self)->early.push_back(std::make_unique<PageReply>(reply, message));
    return TRUE;
  }
};

}  // namespace

class WindowImpl final : public Window {
 public:
  WindowImpl(AppImpl& app, const WindowSpec& spec, std::unique_ptr<PageView> page);
  ~WindowImpl() override;

  const std::string& label() const override { return label_; }
  // Answers the commands its page sent before the window existed, in the
  // order they came; once the application holds the window.
  void answer_early() {
    for (auto& held : std::exchange(early_, {})) on_message(content_, held->message, held->reply, this);
  }
  void show() override { gtk_widget_show_all(window_); }
  void minimize() override { gtk_window_iconify(GTK_WINDOW(window_)); }
  void maximize() override { gtk_window_maximize(GTK_WINDOW(window_)); }
  void unmaximize() override { gtk_window_unmaximize(GTK_WINDOW(window_)); }
  void request_close() override { gtk_window_close(GTK_WINDOW(window_)); }
  bool begin_move_drag() override;

  bool is_visible() const override { return gtk_widget_get_visible(window_); }
  bool is_maximized() const override { return gtk_window_is_maximized(GTK_WINDOW(window_)); }
  bool is_decorated() const override { return gtk_window_get_decorated(GTK_WINDOW(window_)); }
  std::optional<Point> outer_position() const override {
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    const double scale = scale_factor();
    return Point{x * scale, y * scale};
  }
  std::optional<Size> inner_size() const override {
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    const double scale = scale_factor();
    return Size{w * scale, h * scale};
  }
  double scale_factor() const override { return gtk_widget_get_scale_factor(window_); }
  Rgba background() const override {
    GdkRGBA c;
    webkit_web_view_get_background_color(view_, &c);
    return Rgba{to_byte(c.red), to_byte(c.green), to_byte(c.blue), to_byte(c.alpha)};
  }
  std::string title() const override {
    const char* t = gtk_window_get_title(GTK_WINDOW(window_));
    return t ? t : "";
  }
  std::string uri() const override {
    const char* u = webkit_web_view_get_uri(view_);
    return u ? u : "";
  }

  void* native() const override { return window_; }

  WebKitWebView* view() const { return view_; }
  // Set when GTK destroys the window; the widgets are gone from then on.
  void forget_widgets() { window_ = nullptr; }

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_view_close(WebKitWebView*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer self);
  static gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer);
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer);

  AppImpl& app_;
  std::string label_;
  GtkWidget* window_;  // owned by GTK's toplevel list; destroyed by the destructor or by closing
  WebKitWebView* view_;  // owned by window_
  WebKitUserContentManager* content_;  // our reference
  std::vector<std::unique_ptr<PageReply>> early_;  // sent before this window took its page
};

class AppImpl final : public Application {
 public:
  explicit AppImpl(Options options);
  ~AppImpl() override;

  void add_plugin(std::unique_ptr<Plugin> plugin) override {
    plugins_.push_back(std::move(plugin));
    plugins_.back()->attach(*this);
  }
  void set_dispatcher(Dispatcher dispatcher) override { dispatcher_ = std::move(dispatcher); }
  void set_window_event_handler(std::function<void(Window&, WindowEvent)> handler) override {
    window_events_ = std::move(handler);
  }
  void prepare_page(const std::string& page) override;
  Result<Window*> create_window(const WindowSpec& spec) override;
  Window* window(std::string_view label) override {
    for (auto& w : windows_)
      if (w->label() == label) return w.get();
    return nullptr;
  }
  Emitter emitter() override { return Emitter(target_); }
  void serve_until(const std::function<bool()>& done) override {
    while (!done()) g_main_context_iteration(nullptr, TRUE);
  }
  Result<void> run(const std::function<Result<void>(Application&)>& setup) override;
  void quit() override {
    if (running_) gtk_main_quit();
  }

  // Main thread, from the windows and the emitter.
  // The request's command, with a Reply named after it (S3).
  void dispatch(WindowImpl& from, const std::string& request, Reply::Sink sink);
  void window_event(WindowImpl& w, WindowEvent e) {
    if (window_events_) window_events_(w, e);
  }
  void window_destroyed(WindowImpl& w);
  void deliver(const std::string& name, const std::string& payload_json);

 private:
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession*, gpointer self);
  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self);

  Options options_;
  WebKitWebContext* context_;  // our reference
  std::vector<std::unique_ptr<WindowImpl>> windows_;
  std::unique_ptr<PageView> prepared_;  // a page loading before its window exists
  // The view of the first page made, prepared or in a window, for an
  // automation session that asks at any point of the start; null once that
  // window is gone.
  WebKitWebView* first_view_ = nullptr;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  Dispatcher dispatcher_;
  std::function<void(Window&, WindowEvent)> window_events_;
  std::shared_ptr<Emitter::Target> target_ = std::make_shared<Emitter::Target>();
  bool handed_to_automation_ = false;
  bool running_ = false;
};

WindowImpl::WindowImpl(AppImpl& app, const WindowSpec& spec, std::unique_ptr<PageView> page)
    : app_(app), label_(spec.label), view_(page->view), content_(nullptr) {
  // The content manager's reference moves here; the view's goes to the
  // window below.
  content_ = page->release_content();
  early_ = std::move(page->early);
  g_signal_connect(content_, "script-message-with-reply-received::invoke", G_CALLBACK(on_message), this);

  const GdkRGBA background = to_gdk(spec.background);
  webkit_web_view_set_background_color(view_, &background);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(window_);
  gtk_window_set_title(win, spec.title.c_str());
  gtk_window_set_decorated(win, spec.decorations);
  GdkGeometry hints{};
  hints.min_width = static_cast<int>(spec.min_inner_size.width);
  hints.min_height = static_cast<int>(spec.min_inner_size.height);
  gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_default_size(win, static_cast<int>(spec.inner_size.width), static_cast<int>(spec.inner_size.height));
  if (spec.outer_position) {
    gtk_window_move(win, static_cast<int>(spec.outer_position->x), static_cast<int>(spec.outer_position->y));
  } else {
    gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  }
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule =
      fmt::format("window {{ background-color: rgba({},{},{},{}); }}", spec.background.red, spec.background.green,
                  spec.background.blue, spec.background.alpha / 255.0);
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_object_unref(page->view);  // the window holds the view now
  page->view = nullptr;
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
  // Connected before WebKit's own handlers run (they are the class's, run last).
  g_signal_connect(view_, "drag-motion", G_CALLBACK(on_drag_motion), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);

  gtk_widget_show(GTK_WIDGET(view_));
  if (spec.visible) {
    gtk_widget_show(window_);
  } else {
    // A window shown later (once its page says it is ready) gets its native
    // surface and the view's drawing area now, while the page loads: the
    // show then only maps them, and the first frame is not held up by it.
    gtk_widget_realize(GTK_WIDGET(view_));
  }
}

// The page asks on its pointer-down, so the press is usually still held when
// the request arrives; after a quick click it is not, and a move started then
// would stick the window to the pointer until the next click. The position
// and time are the pointer's now, which is what the window manager (or GDK's
// own move, without one) takes as the start of the drag.
bool WindowImpl::begin_move_drag() {
  GdkWindow* surface = gtk_widget_get_window(window_);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!surface || !pointer) return false;
  GdkModifierType held{};
  gdk_window_get_device_position(surface, pointer, nullptr, nullptr, &held);
  if (!(held & GDK_BUTTON1_MASK)) return false;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(window_), GDK_BUTTON_PRIMARY, x, y, gtk_get_current_event_time());
  return true;
}

WindowImpl::~WindowImpl() {
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(window_);
  }
  g_signal_handlers_disconnect_by_data(content_, this);
  webkit_user_content_manager_unregister_script_message_handler(content_, "invoke");
  g_object_unref(content_);
}

gboolean WindowImpl::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<WindowImpl*>(self);
  w->app_.window_event(*w, WindowEvent::close_requested);
  return FALSE;  // the close goes on
}

void WindowImpl::on_view_close(WebKitWebView*, gpointer self) {
  // The page (window.close()) or the automation session asks: the same close
  // request as the window manager's.
  auto* w = static_cast<WindowImpl*>(self);
  w->app_.window_event(*w, WindowEvent::close_requested);
  gtk_widget_destroy(w->window_);
}

void WindowImpl::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<WindowImpl*>(self);
  w->forget_widgets();
  w->app_.window_destroyed(*w);  // deletes w
}

// A drag that starts in this view (an event dragged across the grid) goes
// on; one from another application (files, links) is refused, since a drop
// would hand the page a file or navigate the view.
gboolean WindowImpl::on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (gtk_drag_get_source_widget(context) == widget) return FALSE;
  gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
  return TRUE;
}

gboolean WindowImpl::on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (gtk_drag_get_source_widget(context) == widget) return FALSE;
  gtk_drag_finish(context, FALSE, FALSE, time);
  return TRUE;
}

gboolean WindowImpl::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                gpointer self) {
  auto* w = static_cast<WindowImpl*>(self);
  auto page = std::make_shared<PageReply>(reply, message);
  Reply::Sink sink = [page](std::string text) {
    JSCValue* value = jsc_value_new_string(jsc_value_get_context(page->message), text.c_str());
    webkit_script_message_reply_return_value(page->reply, value);
    g_object_unref(value);
  };
  if (!is_own_origin(w->uri())) {
    log()->warn("orden rechazada de {}", w->uri());
    Reply("", std::move(sink)).reject("origen no permitido");
    return TRUE;
  }
  if (!jsc_value_is_string(message)) {
    Reply("", std::move(sink)).reject("petición no válida");
    return TRUE;
  }
  char* text = jsc_value_to_string(message);
  std::string request(text ? text : "");
  g_free(text);
  w->app_.dispatch(*w, request, std::move(sink));
  return TRUE;
}

// ---- Application ---------------------------------------------------------

namespace {

void serve_asset(WebKitURISchemeRequest* request, gpointer prefix_data) {
  const auto& prefix = *static_cast<const std::string*>(prefix_data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const auto path = asset_path(webkit_uri_scheme_request_get_path(request));
  GBytes* bytes = nullptr;
  if (uri && is_own_origin(uri) && path) {
    bytes = g_resources_lookup_data((prefix + "/" + *path).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  }
  if (!bytes) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such asset: %s", uri ? uri : "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const gsize size = g_bytes_get_size(bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  const std::string type(mime_type(*path));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Given headers replace the response's own, the content type included.
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

AppImpl::AppImpl(Options options) : options_(std::move(options)) {
  // The pages keep nothing of their own (the backend holds every setting),
  // so the context is ephemeral: a persistent one writes its storage, HSTS
  // and media-key files to $XDG_DATA_HOME/<program name>, which is the
  // application's own data folder, and its cache beside it.
  context_ = webkit_web_context_new_ephemeral();
  // One document for the program's life, loaded from memory: the caches
  // sized for browsing many pages would only hold memory.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context_, std::string(kScheme).c_str(), serve_asset,
                                         &options_.asset_prefix, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }
  target_->app = this;
  add_plugin(window_controls());
}

AppImpl::~AppImpl() {
  {
    std::scoped_lock lock(target_->mutex);
    target_->app = nullptr;
  }
  windows_.clear();
  prepared_.reset();
  plugins_.clear();
  g_signal_handlers_disconnect_by_data(context_, this);
  g_object_unref(context_);
}

Result<Window*> AppImpl::create_window(const WindowSpec& spec) {
  if (window(spec.label)) return tl::unexpected(CoreError::message(fmt::format("la ventana {} ya existe", spec.label)));
  if (!asset_path("/" + spec.page))
    return tl::unexpected(CoreError::message(fmt::format("página no válida: {}", spec.page)));
  std::unique_ptr<PageView> page = prepared_ && prepared_->page == spec.page
                                       ? std::move(prepared_)
                                       : std::make_unique<PageView>(context_, options_.automation, spec.page);
  windows_.push_back(std::make_unique<WindowImpl>(*this, spec, std::move(page)));
  WindowImpl* made = windows_.back().get();
  if (!first_view_) first_view_ = made->view();
  made->answer_early();
  return made;
}

void AppImpl::prepare_page(const std::string& page) {
  if (prepared_ || !asset_path("/" + page)) return;  // a page that is no asset fails when its window is made
  prepared_ = std::make_unique<PageView>(context_, options_.automation, page);
  if (!first_view_) first_view_ = prepared_->view;
}

void AppImpl::window_destroyed(WindowImpl& w) {
  if (w.view() == first_view_) first_view_ = nullptr;
  std::erase_if(windows_, [&](const auto& p) { return p.get() == &w; });
  if (windows_.empty()) quit();  // the application ends with its last window
}

Result<void> AppImpl::run(const std::function<Result<void>(Application&)>& setup) {
  if (auto done = setup(*this); !done) return done;
  if (windows_.empty()) return {};
  running_ = true;
  gtk_main();
  running_ = false;
  return {};
}

void AppImpl::dispatch(WindowImpl& from, const std::string& request, Reply::Sink sink) {
  auto parsed = nlohmann::json::parse(request, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object() || !parsed["cmd"].is_string()) {
    Reply("", std::move(sink)).reject("petición no válida");
    return;
  }
  const std::string command = parsed["cmd"].get<std::string>();
  Invocation call{command, parsed.value("args", nlohmann::json::object()), from.label(),
                  Reply(command, std::move(sink))};
  if (!call.args.is_object()) {
    call.reply.reject(fmt::format("command {} expected a JSON object of arguments", call.command));
    return;
  }
  constexpr std::string_view kPluginPrefix = "plugin:";
  if (call.command.starts_with(kPluginPrefix)) {
    const std::string rest = call.command.substr(kPluginPrefix.size());
    const auto bar = rest.find('|');
    if (bar != std::string::npos) {
      const std::string name = rest.substr(0, bar), command = rest.substr(bar + 1);
      for (auto& plugin : plugins_) {
        if (plugin->name() == name && plugin->handle(*this, command, call)) return;
      }
    }
  } else if (dispatcher_ && dispatcher_(call)) {
    return;
  }
  call.reply.reject(fmt::format("Command {} not found", call.command));
}

void AppImpl::deliver(const std::string& name, const std::string& payload_json) {
  for (auto& w : windows_) {
    if (!is_own_origin(w->uri())) continue;  // S2: events are for our pages only
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert(&args, "name", "s", name.c_str());
    g_variant_dict_insert(&args, "payload", "s", payload_json.c_str());
    webkit_web_view_call_async_javascript_function(
        w->view(), "if (window.__zentcalEvent) window.__zentcalEvent(name, JSON.parse(payload));", -1,
        g_variant_dict_end(&args), nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer) {
          // A page between loads misses the event, as events are fire-and-forget.
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
          if (value) g_object_unref(value);
          if (error) g_error_free(error);
        },
        nullptr);
  }
}

void AppImpl::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  auto* app = static_cast<AppImpl*>(self);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, app->options_.app_name.c_str());
  webkit_application_info_set_version(info, app->options_.version_major, app->options_.version_minor,
                                      app->options_.version_micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
}

WebKitWebView* AppImpl::on_create_web_view(WebKitAutomationSession*, gpointer self) {
  // The session drives the first page made, which the first window shows,
  // whether or not that window exists yet; there is no second one to give.
  auto* app = static_cast<AppImpl*>(self);
  if (app->handed_to_automation_) return nullptr;
  WebKitWebView* view = app->first_view_;
  if (view) app->handed_to_automation_ = true;
  return view;
}

namespace {

// GLib initialises classes under one process-wide lock, and GIO loads its
// modules under another, each taken while the other may be held. The view's
// start on the main thread and a D-Bus client on another (the program opens
// its keyring while the page loads) both initialise GIO's socket and D-Bus
// classes and can take the two in opposite orders, so these are made ready
// here, before the program starts any thread.
void initialise_shared_gio_classes() {
  (void)g_proxy_resolver_get_default();  // loads GIO's modules
  for (GType type : {G_TYPE_DBUS_CONNECTION, G_TYPE_DBUS_MESSAGE, G_TYPE_DBUS_PROXY, G_TYPE_DBUS_AUTH_OBSERVER,
                     G_TYPE_SOCKET, G_TYPE_SOCKET_CLIENT, G_TYPE_SOCKET_CONNECTION, G_TYPE_UNIX_CONNECTION,
                     G_TYPE_UNIX_SOCKET_ADDRESS, G_TYPE_INET_SOCKET_ADDRESS, G_TYPE_PROXY_ADDRESS_ENUMERATOR,
                     G_TYPE_CREDENTIALS, G_TYPE_UNIX_FD_LIST, G_TYPE_TASK, G_TYPE_CANCELLABLE,
                     G_TYPE_DATA_INPUT_STREAM, G_TYPE_MEMORY_INPUT_STREAM, G_TYPE_SUBPROCESS_LAUNCHER}) {
    g_type_class_unref(g_type_class_ref(type));
  }
}

}  // namespace

Result<std::unique_ptr<Application>> Application::create(Options options) {
  if (!gtk_init_check(nullptr, nullptr)) return tl::unexpected(CoreError::message("no se puede abrir la pantalla"));
  initialise_shared_gio_classes();
  return std::unique_ptr<Application>(std::make_unique<AppImpl>(std::move(options)));
}

// ---- Emitter -------------------------------------------------------------

Result<void> Emitter::emit(std::string_view name, const nlohmann::json& payload) const {
  return emit_text(name, answer_text(payload));
}

Result<void> Emitter::emit_text(std::string_view name, std::string payload_json) const {
  {
    std::scoped_lock lock(target_->mutex);
    if (!target_->app) return tl::unexpected(CoreError::message("la aplicación ya terminó"));
  }
  on_main_context([target = target_, name = std::string(name), text = std::move(payload_json)] {
    AppImpl* app = nullptr;
    {
      std::scoped_lock lock(target->mutex);
      app = target->app;
    }
    if (app) app->deliver(name, text);
  });
  return {};
}

}  // namespace shell
