// open_links.h: the `zentcal:` deep links on their way to the front end.
//
// A link arrives as a launch argument or through the link action `app.open`
// and reaches the page as the event `open-link`. Until the page has said it
// is ready (`ui_ready`), links wait in arrival order; the flush of `ui_ready`
// marks the page ready, once and for good, and hands over what waited.
//
// Invariants:
//  O1. Every forwarded link is either in the list a flush takes or handed
//      on directly, never both, and lost only when kMaxWaiting newer links
//      wait behind it: a link is queued only after
//      the ready flag was found false a second time under the list's lock,
//      and the flush sets the flag and takes the list under that same lock.
//  O2. No lock is held while a link is handed on.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "link/pending.h"

namespace suite::link {

// The date of a day link, "zentcal://day/" then a date written "%Y-%m-%d":
// the text up to the first "?" or "#", without trailing "/", must be
// exactly ten bytes naming a real date. None for any other link.
std::optional<std::string> parse_day(std::string_view link);

// The payload of `open-link`: {"day": the day of a day link or null,
// "link": the text exactly as received}.
nlohmann::json open_link_event(const std::string& link);

// The waiting list and the ready flag of one front end. Safe from any thread.
class OpenLinks {
 public:
  // Hands one link on (to the page, for the caller).
  using Deliver = std::function<void(const std::string& link)>;

  // Delivers `link` at once when the page is ready, else keeps a copy (O1).
  void forward(const std::string& link, const Deliver& deliver);
  // Marks the page ready and delivers every waiting link in arrival order
  // (O1, O2). A later flush finds nothing: links no longer wait.
  void flush(const Deliver& deliver);

  bool ready() const { return ready_.load(std::memory_order_acquire); }

  // The most links that wait, as many as the requests that may wait for the
  // user (PendingRequests::kMaxEntries): a caller who sends links faster
  // than the page comes up costs bounded memory. A link past it drops the
  // oldest one waiting, with a warning in the log.
  static constexpr std::size_t kMaxWaiting = PendingRequests::kMaxEntries;

 private:
  std::atomic<bool> ready_{false};
  std::mutex mutex_;
  std::vector<std::string> waiting_;  // guarded by mutex_
};

}  // namespace suite::link
