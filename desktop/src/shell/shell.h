// shell/shell.h: our webview application shell, a thin layer over GTK 3 and
// WebKitGTK 4.1.
//
// It offers one `Application` with labelled windows, each holding one web
// view that shows a page of the embedded front end (served from the GResource
// under `asset_prefix` through the `app` URI scheme), and two roads between
// page and backend:
//   - commands: the page posts (name, JSON arguments); the shell hands them,
//     with a one-shot `Reply`, to the plug-in that owns a "plugin:" name or
//     else to the dispatcher, and rejects names nobody handles with
//     "Command {} not found";
//   - events: `Emitter::emit(name, json)`, callable from any thread, reaches
//     the page of every window.
// Only pages of our own origin may call commands; the views refuse
// navigation elsewhere, new windows and drops from other applications.
//
// Threads: an Application, its windows and its plug-ins are used on the main
// thread only (the thread that runs `run`). `Reply` and `Emitter` may be used
// on any thread; what they do in GTK and WebKit they hand to the main context.
//
// Folder shell/: the bottom of the desktop program: this shell, its origin rule,
// window controls, dialogs, notifications and opener; it knows no other
// folder of the program.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/core_error.h"

namespace shell {

// The answer to one command: settled exactly once, from any thread. A Reply
// dropped without an answer rejects its call, so the page never waits for
// an answer that cannot come.
class Reply {
 public:
  // Receives the JSON text {"ok":...} to hand to the page, on the main thread.
  using Sink = std::function<void(std::string answer_json)>;

  Reply() = default;
  Reply(std::string command, Sink sink);
  Reply(Reply&&) noexcept;
  Reply& operator=(Reply&&) noexcept;
  ~Reply();

  void resolve(const nlohmann::json& value);
  // The same with the value already written as JSON text, for a record
  // whose keys go out in an order of its own rather than sorted.
  void resolve_text(std::string_view value_json);
  void reject(std::string_view error);
  bool answered() const { return !pending_; }

 private:
  struct Pending;
  void settle(std::string answer_json);
  std::unique_ptr<Pending> pending_;
};

// One command call from a page.
struct Invocation {
  std::string command;
  nlohmann::json args;        // always an object
  std::string window_label;   // the window whose page called
  Reply reply;
};

// Handles an invocation, answering through its reply now or later, and
// returns true; returns false, leaving the reply untouched, for a name it
// does not know.
using Dispatcher = std::function<bool(Invocation&)>;

struct Rgba {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
  bool operator==(const Rgba&) const = default;
};

struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

// How a window is created. Sizes and positions are logical units.
struct WindowSpec {
  std::string label;
  std::string page;  // path of the page among the embedded assets
  std::string title;
  Size min_inner_size;
  Size inner_size{800, 600};
  std::optional<Point> outer_position;  // none: centred on the screen
  bool visible = false;
  bool decorations = true;
  Rgba background{255, 255, 255, 255};  // of the window and of its web view
};

enum class WindowEvent { close_requested };

class Application;

// A window of the application; handles stay valid until the window is
// destroyed (`Application::window` then no longer finds it).
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual void show() = 0;
  virtual void minimize() = 0;
  virtual void maximize() = 0;
  virtual void unmaximize() = 0;
  // Asks the window to close: the window-event handler sees the request
  // before the window goes, as when the window manager asks.
  virtual void request_close() = 0;
  // Lets the window manager move the window with the pointer while its
  // primary button stays held (a press on the page's own title bar); false,
  // doing nothing, when the button is not held.
  virtual bool begin_move_drag() = 0;

  virtual bool is_visible() const = 0;
  virtual bool is_maximized() const = 0;
  virtual bool is_decorated() const = 0;
  // Physical pixels; none while the window has no place on a screen.
  virtual std::optional<Point> outer_position() const = 0;
  virtual std::optional<Size> inner_size() const = 0;
  virtual double scale_factor() const = 0;
  virtual Rgba background() const = 0;
  virtual std::string title() const = 0;
  // The address of the page the view shows.
  virtual std::string uri() const = 0;
  // The GtkWindow, for native dialogs that need a parent.
  virtual void* native() const = 0;
};

// Pushes events to the pages. Copies share one target; once the application
// is gone, emitting fails.
class Emitter {
 public:
  struct Target;
  explicit Emitter(std::shared_ptr<Target> target) : target_(std::move(target)) {}
  Result<void> emit(std::string_view name, const nlohmann::json& payload) const;
  // The same with the payload already written as JSON text, delivered as it is.
  Result<void> emit_text(std::string_view name, std::string payload_json) const;

 private:
  std::shared_ptr<Target> target_;
};

// A part of the shell that owns the commands "plugin:<name>|<command>".
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  // Called once, when the plug-in is registered.
  virtual void attach(Application&) {}
  // As a Dispatcher, for `command` with the "plugin:<name>|" prefix removed.
  virtual bool handle(Application& app, const std::string& command, Invocation& call) = 0;
};

struct Options {
  std::string app_name;  // as the automation session reports it
  int version_major = 0, version_minor = 0, version_micro = 0;
  std::string asset_prefix;  // GResource path of the embedded front end
  // Lets WebKitWebDriver drive the window. Only for tests: the views are
  // then marked as automated. (Web storage is never kept, with or without.)
  bool automation = false;
};

// Runs `work` on the main thread: at once when called there while the loop
// runs, else queued on the default main context, which only the
// application's event loop dispatches (work queued after it has ended
// never runs). From any thread.
void on_main_context(std::function<void()> work);

// Wakes the default main context from any thread, so that a loop turning
// it (`Application::serve_until`) checks its condition again.
void wake_main_context();

class Application {
 public:
  // Initialises GTK; fails when there is no display to open.
  static Result<std::unique_ptr<Application>> create(Options options);
  virtual ~Application() = default;

  // Plug-ins answer before the dispatcher; the first registered for a name wins.
  virtual void add_plugin(std::unique_ptr<Plugin> plugin) = 0;
  virtual void set_dispatcher(Dispatcher dispatcher) = 0;
  virtual void set_window_event_handler(std::function<void(Window&, WindowEvent)> handler) = 0;

  // Starts loading `page` in a view of its own at once, so that the web
  // process and the page start while the program does other work; the first
  // window created for that page shows it. Once per application.
  virtual void prepare_page(const std::string& page) = 0;
  virtual Result<Window*> create_window(const WindowSpec& spec) = 0;
  virtual Window* window(std::string_view label) = 0;

  virtual Emitter emitter() = 0;
  // Turns the event loop until `done` holds, checked after every turn, so
  // that a prepared page's web process and assets are served while the
  // program waits for other work. Whoever makes `done` true from another
  // thread calls `wake_main_context` after. Commands the page sends meanwhile
  // wait for its window, as before the loop ran.
  virtual void serve_until(const std::function<bool()>& done) = 0;
  // Runs `setup` once and then the event loop, until the last window is
  // closed or `quit` is called.
  virtual Result<void> run(const std::function<Result<void>(Application&)>& setup) = 0;
  virtual void quit() = 0;
};

}  // namespace shell
