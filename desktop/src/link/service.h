// link/service.h: the calendar's own side of the suite link.
//
// What the calendar puts into the contract: at setup it keeps the
// application handle, writes its manifest, clears stale hand-off files and
// starts its link server; it answers the actions it serves
// (`calendar.create`, `calendar.import_ics`, `calendar.agenda`, `app.open`);
// it keeps the requests the user must see until the front end takes them,
// announcing each with the event `link`; it handles a request handed over as
// a file (`--link`); it passes `zentcal:` links to the front end as
// `open-link`, held back until `ui_ready`; and after every agenda refresh it
// broadcasts `Changed` ("calendar.agenda") on the server's connection.
//
// One `CalendarLink` holds the five process-wide slots of the calendar's
// link, each documented at its member; `calendar_link()` is the process's
// own, which the free functions at the end of this file use. Tests build
// their own.
//
// Threads: requests from the bus are handled on the server's worker threads,
// several at a time; a hand-off on the thread that handles the launch
// arguments. Every member may be called from any thread; no lock is held
// during an engine call, a window operation or an event emission.
//
// Folder link/: the calendar's side of the suite link (this service, its server,
// the queues of requests and links, the hand-offs, the agenda answer).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "link/open_links.h"
#include "link/pending.h"
#include "link/set_once.h"
#include "message.h"
#include "transport/dbus.h"
#include "transport/mod.h"

struct AppState;

namespace suite::link {

// The calendar's version, as its manifest states it.
inline constexpr std::string_view kCalendarVersion = "0.1.11";

// What the link reaches of the application once setup has begun. Every
// member may be called from any thread.
struct AppHandle {
  std::shared_ptr<AppState> st;
  // Pushes an event to every page; a failure is not the link's concern.
  std::function<void(std::string_view name, const nlohmann::json& payload)> emit;
  // Brings the window `main`, when it exists, to the front without an
  // activation token (the raise itself runs on the main thread).
  std::function<void()> present_main_window;
};

class CalendarLink {
 public:
  // Keeps `app` unless a handle is kept already (the first registration's
  // step 1). Until then the application counts as starting.
  void keep_app(AppHandle app) { app_.set(std::move(app)); }
  const AppHandle* app() const { return app_.get(); }

  // Queues a request for the user unless one with its id is queued.
  void push_pending(nlohmann::json request) { pending_.push(std::move(request)); }
  std::vector<nlohmann::json> pending_list() const { return pending_.list(); }
  std::optional<nlohmann::json> take_pending(std::string_view id) { return pending_.take(id); }

  // A `zentcal:` link for the front end: a day link without a real date is
  // logged ("link: día no válido en {}") and dropped; otherwise it is
  // emitted, or kept until the flush while the front end is not ready.
  void forward_open_link(const std::string& link);
  // `open-link` for `link`, when the application handle is kept.
  void emit_open_link(const std::string& link);
  // The step of `ui_ready`: marks the front end ready and emits the links
  // that waited, in arrival order.
  void flush_open_links();

  // Raises the window `main` when the handle is kept and the window exists.
  void show_main_window();

  // The request handler the server runs for every request that passed the
  // library's checks (parsing, target, sender): `calendar.create`,
  // `calendar.import_ics`, `calendar.agenda` and `app.open`; any other
  // action is answered `not_served`. Nothing is queued, raised or emitted
  // for a request that is refused.
  Reply handle_action(const Message& message, const Caller& caller);
  // handle_action as the library's handler type, bound to this object.
  Handler handler();
  // `text` through the library's whole request path as the application
  // "calendar", from a caller known only by its channel.
  Reply handle_for_calendar(std::string_view text, Channel channel);
  // Every "--link" hand-off of `args` (the program path first): the first
  // "--link <path>" or "--link=<path>" decides; its file is read, deleted and
  // handled on the channel `handoff_file`. A relative path names a file of
  // `cwd` when that is absolute (a second start's own folder), else of this
  // process's. Logs "link: --link rechazado ({})" or "link: --link {} →
  // ok={}"; the reply goes nowhere else.
  void handle_link_arg(std::span<const std::string> args, const std::filesystem::path& cwd = {});

  // Serves the calendar on the session bus and keeps the server for the
  // life of this object. A second successful start keeps the first server.
  // The server's requests reach this object from its worker threads, so an
  // object that started one must outlive them (the process's own is never
  // destroyed).
  Result<void> start_server();
  bool serving() const { return server_.get() != nullptr; }
  // `Changed` ("calendar.agenda") from the server; nothing when no server
  // started. Blocks until the signal is out; failures leave no trace.
  void agenda_signal();

 private:
  // APP_HANDLE: empty until setup registers; never cleared.
  SetOnce<AppHandle> app_;
  // PENDING: the requests the user must see, behind their own lock.
  PendingRequests pending_;
  // OPEN_LINKS and UI_READY: the links waiting for the front end.
  OpenLinks open_links_;
  // SERVER_CONNECTION: set by the first successful server start; never cleared.
  SetOnce<dbus::ServerConnection> server_;
};

// The value after the first "--link" of `args`: the next argument (an
// "--link" that is last is passed over), or the rest of "--link=...";
// none without one.
std::optional<std::string> link_arg_value(std::span<const std::string> args);
// That value's hand-off file (relative to `cwd` when that is absolute)
// read, deleted and parsed; none without one.
std::optional<Result<Message>> parse_link_arg(std::span<const std::string> args,
                                              const std::filesystem::path& cwd = {});

// The process's own link state (process-wide by design: the server, the
// launch arguments and the commands all reach the same queues).
CalendarLink& calendar_link();

// The operations the rest of the desktop calls, on calendar_link().

// The setup step's registration, once, before the main window exists:
// keeps `app`, writes the calendar's manifest ("link: manifiesto {}", or
// "link: sin manifiesto ({})"), sweeps hand-off files older than a day and
// starts the server on a thread of its own, without waiting for it ("link:
// servidor del contrato listo", or "link: sin servidor ({})"). Its failures
// are logged; nothing it does can stop the setup.
void register_manifest(AppHandle app);
void handle_link_arg(std::span<const std::string> args, const std::filesystem::path& cwd);
// After an agenda refresh: `Changed` on a short detached thread of its own,
// when the server is up; nothing, and no thread, otherwise.
void notify_agenda_changed();
void forward_open_link(const std::string& link);
void flush_open_links();
std::vector<nlohmann::json> pending_list();
std::optional<nlohmann::json> take_pending(std::string_view id);

}  // namespace suite::link
