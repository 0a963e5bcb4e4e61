/*
 * Answers the requests that sibling applications send to the calendar and passes deep links on to
 * the front end. handle_action packs the message, the caller's verified flag and the application
 * handle into one Request, then picks a handler by the action's name. A handler validates first
 * and returns a failure early; after that it may queue an entry, raise the window and emit events.
 * The handle can be null while the application starts, so code that uses it checks it first. The
 * free functions at the end forward to the one process-wide CalendarLink.
 */
#include "link/service.h"

#include "records/records.h"
#include "engine/engine.h"
#include "handoff.h"
#include "link/agenda_reply.h"
#include "link/requests.h"
#include "base/log.h"
#include "utf8.h"
#include "payload.h"
#include "state/state.h"

namespace suite::link {

namespace {

std::shared_ptr<spdlog::logger> log() { return zlog::module("zentcal::link"); }

constexpr std::string_view kDayLinkPrefix = "zentcal://day";
constexpr std::string_view kDeepLinkPrefix = "zentcal:";

// The double braces build the object {"shown": true}, because nlohmann reads a list of
// string-keyed pairs as an object; an element that is not such a pair would turn the whole into an
// array.
nlohmann::json shown() { return {{"shown", true}}; }

}  // namespace

// ---- deep links -----------------------------------------------------------

void CalendarLink::forward_open_link(const std::string& link) {
  if (link.starts_with(kDayLinkPrefix) && !parse_day(link)) {
    log()->info("link: día no válido en {}", link);
    return;
  }
  open_links_.forward(link, [this](const std::string& l) { emit_open_link(l); });
}

void CalendarLink::emit_open_link(const std::string& link) {
  const AppHandle* app = this->app();
  // The handle may be kept with no `emit` set, and calling an empty std::function throws
  // std::bad_function_call.
  if (!app || !app->emit) return;
  app->emit("open-link", open_link_event(link));
}

void CalendarLink::flush_open_links() {
  open_links_.flush([this](const std::string& l) { emit_open_link(l); });
}

void CalendarLink::show_main_window() {
  const AppHandle* app = this->app();
  if (app && app->present_main_window) app->present_main_window();
}

// ---- requests -------------------------------------------------------------

namespace {

// What the handler of one request needs besides the message.
struct Request {
  // Both references borrow from the running handle_action call, so a Request must not be stored or
  // passed to a thread that outlives it.
  CalendarLink& link;
  const AppHandle* app;  // null while the application is starting
  const Message& message;
  bool verified;

  void emit(std::string_view name, const nlohmann::json& payload) const {
    if (app && app->emit) app->emit(name, payload);
  }
  Reply fail(const Error& error) const { return Reply::failure(message.id, error); }
};

// Accepts unverified callers, unlike import_ics: the flag travels in the queued entry, and no
// event is stored here.
Reply create_event(const Request& r) {
  auto create = payload::CalendarCreate::deserialize(r.message.payload);
  if (!create) return r.fail(create.error());
  // Queued before the event goes out, so that a page reacting to `link` finds the id in the
  // pending list. Without a handle the entry still waits there, while the raise and the event do
  // nothing.
  r.link.push_pending(create_request(r.message, r.verified, *create));
  r.link.show_main_window();
  r.emit("link", {{"action", r.message.action}, {"id", r.message.id}});
  return Reply::success(r.message.id, shown());
}

// The iCalendar text of an import: inline, or read from its attachment.
Result<std::string> import_text(const payload::CalendarImportIcs& import) {
  if (import.ics) return *import.ics;
  // The payload check let exactly one of `ics` and `file` through.
  if (!import.file || !import.file->path) return tl::unexpected(Error::bad_payload("sin path"));
  auto bytes = check_attachment(*import.file->path);
  if (!bytes) return tl::unexpected(std::move(bytes.error()));
  return suite::utf8::lossy(*bytes);
}

Reply import_ics(const Request& r) {
  // An unidentified bus caller could slip invitations into the store.
  if (!r.verified) return r.fail(Error::denied("remitente sin identificar"));
  auto import = payload::CalendarImportIcs::deserialize(r.message.payload);
  if (!import) return r.fail(import.error());
  auto text = import_text(*import);
  if (!text) return r.fail(text.error());
  // Checked after the payload, so a malformed import gets its own error even during startup.
  if (!r.app) return r.fail(Error::io("arrancando"));
  const std::string_view source_word = r.message.from == "mail" ? "mail" : "link";
  // Runs before anything is queued because the pending entry carries the preview; text the engine
  // refuses is answered as a bad payload.
  auto preview = r.app->st->engine->import_ics(*text, source_word);
  if (!preview) return r.fail(Error::bad_payload(preview.error().full_text()));
  r.link.push_pending(
      import_request(r.message, r.verified, commands::import_preview_json(*preview), import->source));
  r.link.show_main_window();
  r.emit("link", {{"action", r.message.action}, {"id", r.message.id}});
  r.emit("changed", {{"why", "import"}});
  return Reply::success(r.message.id, shown());
}

// The answer travels in the reply alone: no window, queue or event is involved. With `dockShare`
// off the request ends before the agenda is built.
Reply agenda(const Request& r) {
  if (!r.app) return r.fail(Error::io("arrancando"));
  if (!state::setting_bool(*r.app->st, "dockShare", true)) return r.fail(Error::disabled());
  auto reply = agenda_reply(*r.app->st);
  if (!reply) return r.fail(Error::io(std::move(reply.error())));
  return Reply::success(r.message.id, std::move(*reply));
}

// A missing or non-string `link` counts as empty text, which still raises the window and succeeds.
Reply open_app(const Request& r) {
  const auto link = r.message.payload.find("link");
  const std::string text = link != r.message.payload.end() && link->is_string() ? link->get<std::string>() : "";
  r.link.show_main_window();
  // Only the calendar's own links are for the front end; a web link, which
  // the payload rule also allows, is not opened from here.
  if (text.size() >= kDeepLinkPrefix.size() && text.starts_with(kDeepLinkPrefix)) r.link.forward_open_link(text);
  return Reply::success(r.message.id, shown());
}

}  // namespace

Reply CalendarLink::handle_action(const Message& message, const Caller& caller) {
  // app() is read once, so the whole request sees the same handle even if setup finishes
  // meanwhile.
  const Request request{*this, app(), message, caller.verified()};
  if (message.action == "calendar.create") return create_event(request);
  if (message.action == "calendar.import_ics") return import_ics(request);
  if (message.action == "calendar.agenda") return agenda(request);
  if (message.action == "app.open") return open_app(request);
  return request.fail(Error::not_served(message.action));  // calendar.respond too
}

// ---- the process's own ----------------------------------------------------

CalendarLink& calendar_link() {
  // Never destroyed: the server's worker threads may still answer a request
  // while the process's static objects go.
  static CalendarLink* const link = new CalendarLink;
  return *link;
}

void forward_open_link(const std::string& link) { calendar_link().forward_open_link(link); }
void flush_open_links() { calendar_link().flush_open_links(); }
std::vector<nlohmann::json> pending_list() { return calendar_link().pending_list(); }
std::optional<nlohmann::json> take_pending(std::string_view id) { return calendar_link().take_pending(id); }

}  // namespace suite::link
