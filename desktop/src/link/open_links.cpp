#include "link/open_links.h"

#include <sstream>

#include <date/date.h>

#include "base/log.h"

namespace suite::link {

namespace {

constexpr std::string_view kDayPrefix = "zentcal://day/";

}  // namespace

std::optional<std::string> parse_day(std::string_view link) {
  if (!link.starts_with(kDayPrefix)) return std::nullopt;
  std::string_view rest = link.substr(kDayPrefix.size());
  rest = rest.substr(0, rest.find_first_of("?#"));
  while (rest.ends_with('/')) rest.remove_suffix(1);
  // Ten bytes exactly: the date parser would take "2024-5-1" too, which is
  // not a form the front end's day links use.
  if (rest.size() != 10) return std::nullopt;
  std::istringstream in{std::string(rest)};
  date::year_month_day day{};
  in >> date::parse("%Y-%m-%d", day);
  // parse() checks the date is real (no 30 February); a short read or
  // trailing bytes mean it was not the whole text.
  if (in.fail() || in.peek() != std::char_traits<char>::eof() || !day.ok()) return std::nullopt;
  return date::format("%Y-%m-%d", day);
}

nlohmann::json open_link_event(const std::string& link) {
  nlohmann::json event{{"link", link}, {"day", nullptr}};
  if (auto day = parse_day(link)) event["day"] = *day;
  return event;
}

void OpenLinks::forward(const std::string& link, const Deliver& deliver) {
  if (!ready()) {
    std::optional<std::string> dropped;
    {
      std::unique_lock lock(mutex_);
      // Asked again under the lock: a flush may have run in between (O1).
      if (!ready_.load(std::memory_order_relaxed)) {
        if (waiting_.size() >= kMaxWaiting) {
          dropped = std::move(waiting_.front());
          waiting_.erase(waiting_.begin());
        }
        waiting_.push_back(link);
        if (!dropped) return;
      }
    }
    if (dropped) {
      zlog::module("zentcal::link")->warn("link: demasiados enlaces en espera; se descarta {}", *dropped);
      return;
    }
  }
  deliver(link);
}

void OpenLinks::flush(const Deliver& deliver) {
  std::vector<std::string> taken;
  {
    std::scoped_lock lock(mutex_);
    ready_.store(true, std::memory_order_release);
    taken.swap(waiting_);
  }
  for (const auto& link : taken) deliver(link);  // O2: outside the lock
}

}  // namespace suite::link
