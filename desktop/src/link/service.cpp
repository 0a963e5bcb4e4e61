#include "link/service.h"

#include "log.h"

namespace suite::link {

namespace {

std::shared_ptr<spdlog::logger> log() { return zlog::module("zentcal::link"); }

constexpr std::string_view kDayLinkPrefix = "zentcal://day";

}  // namespace

void CalendarLink::forward_open_link(const std::string& link) {
  if (link.starts_with(kDayLinkPrefix) && !parse_day(link)) {
    log()->info("link: día no válido en {}", link);
    return;
  }
  open_links_.forward(link, [this](const std::string& l) { emit_open_link(l); });
}

void CalendarLink::emit_open_link(const std::string& link) {
  const AppHandle* app = this->app();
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

CalendarLink& calendar_link() {
  // Never destroyed: the server's worker threads may still answer a request
  // while the process's static objects go.
  static CalendarLink* const link = new CalendarLink;
  return *link;
}

void register_manifest(AppHandle app) { calendar_link().keep_app(std::move(app)); }

void forward_open_link(const std::string& link) { calendar_link().forward_open_link(link); }
void flush_open_links() { calendar_link().flush_open_links(); }
std::vector<nlohmann::json> pending_list() { return calendar_link().pending_list(); }
std::optional<nlohmann::json> take_pending(std::string_view id) { return calendar_link().take_pending(id); }

}  // namespace suite::link
