// handoffs.h: what the calendar hands to the other applications of the
// suite: a request with its attachments, a request to come to the front,
// and whether an installed application says it takes an action.
//
// Every call makes its own message, and the link client inside it its own
// bus connection; nothing outlives a call but the files written into the
// hand-off folder, which belong to the receiver from then on (the sender
// removes none, also when the send fails afterwards).
//
// A failure reaches the caller as one text, shown to the user as it is:
// the link error's wire code, ": " and its display text ("not_installed:
// no instalada: note"), or the target's own error code and message when it
// refused.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace suite::link {

// One file handed over with a request.
struct OutgoingAttachment {
  std::string name;  // what the receiver calls the file; the attachment-name rule applies
  std::string mime;  // as "text/calendar; method=REPLY"
  std::string data;  // the bytes, at most 52,428,800

  friend bool operator==(const OutgoingAttachment&, const OutgoingAttachment&) = default;
};

// The answer's result (null when the reply carries none), or the failure text.
using HandoffResult = tl::expected<nlohmann::json, std::string>;

// Sends `action` with `payload` (a JSON object) from the calendar to
// `target`, after writing each attachment into the request's own folder of
// the hand-off folder and listing it in the payload's `attachments` (name,
// mime, path, size), which it replaces. Blocks the calling thread for the
// whole exchange (at most 8 seconds of bus traffic, plus starting a target
// that was not running); it must not be a thread inside the link client's
// own exchange. The message is checked as its receiver will before it
// leaves, so a bad payload is refused here, after the attachments were
// written.
HandoffResult send_to_app(std::string_view target, std::string_view action, nlohmann::json payload,
                          std::vector<OutgoingAttachment> attachments);

// Asks `app` to come to the front (`app.open`, nothing in the payload);
// the reply's result is dropped.
tl::expected<void, std::string> open_app(std::string_view app);

// True when `app` has an installed manifest whose program still exists as
// a regular file and whose actions list `action`. Touches neither the bus
// nor the hand-off folder. What the manifest declares and what the shared
// table lets a sender ask for are separate lists: a true answer does not
// promise that send_to_app accepts the action.
bool can_deliver(std::string_view app, std::string_view action);

}  // namespace suite::link
