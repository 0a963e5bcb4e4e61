// google_server.h: a fake Google Calendar API v3 on 127.0.0.1, written from
// the public API reference, for the provider's and the engine's tests.
//
// It serves under "/calendar/v3": the calendar list (paged), the events of a
// calendar (paged, showDeleted, syncToken with expiry as 410 Gone, iCalUID
// look-ups), insert (409 duplicate for a UID it holds, deleted or not),
// patch and delete (If-Match checked, 412 on a stale tag; 410 for a deleted
// event) and the per-occurrence events of a recurring series, which a patch
// or delete of "{series}_{original start}" creates as an exception (moved or
// cancelled). Every request needs "Authorization: Bearer" with a token the
// test accepted, else 401. A test can queue error answers (rate limits,
// outages) that the next requests get instead of their own.
//
// Not served: the instances listing, watch channels, colours, ACLs. The
// occurrence ids are not checked against the series' rule.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "http_stand_in.h"

namespace google_test {

struct LoggedRequest {
  std::string method;
  std::string target;  // path and query exactly as sent (still percent-encoded)
  std::string path;    // decoded
  std::map<std::string, std::string> query;  // decoded
  std::optional<std::string> if_match;
  std::string token;  // the bearer token
  nlohmann::json body;  // null without one
};

class FakeGoogle {
 public:
  explicit FakeGoogle(std::string account_email = "yo@example.com");

  // The API base to give the provider.
  std::string base() const { return stand_in_.base() + "/calendar/v3"; }

  // Bearer tokens answered; any other gets 401.
  void accept_token(const std::string& token);
  void revoke_token(const std::string& token);

  // A calendar list entry (must have "id").
  void add_calendar(nlohmann::json entry);
  // Items per page of every listing (default 250).
  void set_page_size(std::size_t n);

  // An event created at the service (by another client): ids, tag and
  // stamps are the service's. Returns the stored resource.
  nlohmann::json add_event(const std::string& calendar, nlohmann::json resource);
  // add_event of a one-hour event on 5 January 2026 at 09:30 UTC in
  // Europe/Madrid, with `extra` fields set over it.
  nlohmann::json add_timed(const std::string& calendar, const std::string& id, const std::string& summary,
                           const nlohmann::json& extra = nlohmann::json::object());
  // An edit or deletion made at the service by another client.
  nlohmann::json edit_event(const std::string& calendar, const std::string& id, const nlohmann::json& patch);
  void delete_event(const std::string& calendar, const std::string& id);
  // The stored resource; null when there is none.
  nlohmann::json event(const std::string& calendar, const std::string& id) const;
  std::vector<nlohmann::json> events(const std::string& calendar) const;

  // Every sync token handed out so far answers 410 from now on.
  void expire_sync_tokens();

  // The next request (of any kind, after the token check) gets this answer
  // instead of its own: a Google error body with the reason and message, or,
  // with `raw`, that text as a plain body.
  void fail_next(int status, std::string reason, std::string message = "fallo simulado",
                 std::optional<std::string> raw = std::nullopt);

  std::vector<LoggedRequest> requests() const;
  void clear_requests();

 private:
  struct Stored {
    nlohmann::json resource;
    std::uint64_t changed = 0;  // the change counter when it last changed
  };
  struct Calendar {
    std::vector<Stored> events;  // in creation order
  };
  struct Fault {
    int status;
    std::string reason, message;
    std::optional<std::string> raw;
  };

  void install_routes();
  // Runs the common steps (log, token, queued fault); false when answered.
  bool admit(const httplib::Request& req, httplib::Response& res);
  Stored* find(const std::string& calendar, const std::string& id);
  const Stored* find(const std::string& calendar, const std::string& id) const;
  // Creates the exception of one occurrence of a recurring series; nullptr
  // when `id` names no occurrence of a stored series.
  Stored* occurrence(const std::string& calendar, const std::string& id);
  void touch(Stored& s);
  nlohmann::json listed(const Stored& s) const;

  void list_calendars(const httplib::Request& req, httplib::Response& res);
  void list_events(const std::string& calendar, const httplib::Request& req, httplib::Response& res);
  void insert(const std::string& calendar, const httplib::Request& req, httplib::Response& res);
  void patch(const std::string& calendar, const std::string& id, const httplib::Request& req, httplib::Response& res);
  void remove(const std::string& calendar, const std::string& id, const httplib::Request& req, httplib::Response& res);

  const std::string email_;
  mutable std::mutex mutex_;  // guards everything below; handlers run on the server's threads
  std::set<std::string> tokens_;
  std::vector<nlohmann::json> calendar_list_;
  std::map<std::string, Calendar> calendars_;
  std::size_t page_size_ = 250;
  std::uint64_t counter_ = 0;       // the change counter; sync tokens name it
  std::uint64_t valid_from_ = 0;    // sync tokens below this are expired
  std::uint64_t next_id_ = 0;
  std::vector<Fault> faults_;
  std::vector<LoggedRequest> log_;
  StandIn stand_in_;  // last: stopped first, while the state above still lives
};

}  // namespace google_test
