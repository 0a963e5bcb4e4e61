// graph_server.h: a fake Microsoft Graph v1.0 calendar service on
// 127.0.0.1, written from the service's public reference, for the Microsoft
// provider's tests (the real service cannot run here).
//
// It serves, under "/v1.0": the calendar list with paging; the calendar view
// delta of a window (startDateTime, endDateTime), paged by the smaller of
// `odata.maxpagesize` and its own page size with @odata.nextLink, ending in
// an @odata.deltaLink whose token remembers the window and the change count;
// 410 for a delta token it was told to forget; event creation (a series with
// a daily, weekly or absolute-monthly pattern becomes a master and its
// occurrences), change (If-Match, 412 on a stale tag; a changed occurrence
// becomes an exception; a changed master passes its texts to its
// occurrences), deletion, and accept / decline / tentativelyAccept. Times
// come back in UTC when the request prefers outlook.timezone="UTC", else in
// the event's own zone. Its clock is set by the test, so months of use take
// no time. A bearer token other than the one it expects gets 401.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "http_stand_in.h"

namespace graph_test {

class FakeGraph {
 public:
  FakeGraph();
  FakeGraph(const FakeGraph&) = delete;
  FakeGraph& operator=(const FakeGraph&) = delete;

  // The service root, ".../v1.0".
  std::string root() const;

  void set_now(std::int64_t unix_seconds);
  void advance_days(std::int64_t days);
  std::int64_t now() const;

  // The bearer token it accepts ("t1" at first).
  void set_token(std::string token);
  // Pages hold at most this many items (and never more than asked for).
  void set_page_size(std::size_t n);
  // The next request gets this status and body instead of its answer, with
  // a Retry-After header when one is given.
  void fail_next(int status, nlohmann::json body = nullptr, std::string retry_after = "");
  // Every delta token issued so far answers 410 from now on.
  void forget_delta_tokens();
  // Links (next and delta) name this authority ("host:port") instead of its own.
  void set_link_authority(std::string authority);

  std::string add_calendar(const std::string& name, bool can_edit = true, bool is_default = false);
  // A single event, stored as given plus id, type, etag and iCalUId when missing.
  std::string add_event(const std::string& calendar, nlohmann::json event);
  // A series master with its occurrences (event.recurrence is read).
  std::string add_series(const std::string& calendar, nlohmann::json master);
  // Changes done "in another client": merged into the event, tag renewed.
  void change_event(const std::string& id, const nlohmann::json& patch);
  void remove_event(const std::string& id);

  std::optional<nlohmann::json> event(const std::string& id) const;
  // The ids of a master's instances still there, in start order.
  std::vector<std::string> instances(const std::string& master_id) const;
  std::size_t event_count() const;

  struct Seen {
    std::string method;
    std::string target;  // path and query as sent
    std::string authorization;
    std::string prefer;
    std::string if_match;
    nlohmann::json body;
  };
  std::vector<Seen> requests() const;
  void clear_requests();

 private:
  struct Stored {
    nlohmann::json event;
    std::string calendar;
    std::int64_t seq = 0;
    bool removed = false;
  };
  struct DeltaToken {
    std::string calendar;
    std::int64_t start = 0, end = 0;  // the window, Unix seconds
    std::int64_t seq = 0;             // changes up to this one were delivered
    bool forgotten = false;
  };
  struct Paging {
    std::vector<nlohmann::json> items;
    std::size_t offset = 0;
    std::size_t page = 0;
    std::string delta_token;  // for the last page; empty for the calendar list
  };

  void handle(const httplib::Request& req, httplib::Response& res);
  void answer(httplib::Response& res, int status, const nlohmann::json& body);
  void error(httplib::Response& res, int status, const std::string& code, const std::string& message);
  std::string link(const std::string& path_and_query) const;
  std::string new_id(const std::string& hint);
  void touch(Stored& s);
  std::string etag_of(const Stored& s) const;
  nlohmann::json shown(const Stored& s, bool utc) const;
  bool in_window(const Stored& s, std::int64_t start, std::int64_t end) const;
  std::string store_series(const std::string& calendar, nlohmann::json master);
  void page_out(httplib::Response& res, Paging paging, std::size_t max_page, const std::string& base_path);
  void delta(httplib::Response& res, const std::string& calendar, const httplib::Request& req, bool utc,
             std::size_t page);

  mutable std::mutex mutex_;  // guards everything below; handlers run on the server's threads
  std::int64_t now_ = 1'781'690'589;  // 2026-06-17T10:03:09Z
  std::string token_ = "t1";
  std::size_t page_size_ = 100;
  std::optional<std::pair<int, std::pair<nlohmann::json, std::string>>> fail_next_;
  std::string link_authority_;
  std::vector<nlohmann::json> calendars_;
  std::map<std::string, Stored> events_;
  std::map<std::string, DeltaToken> tokens_;
  std::map<std::string, Paging> pagings_;
  std::int64_t seq_ = 0;
  std::int64_t ids_ = 0;
  std::vector<Seen> seen_;
  StandIn stand_in_;  // last: stopped first, before the state its handlers use
};

}  // namespace graph_test
