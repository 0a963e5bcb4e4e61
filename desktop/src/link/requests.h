// requests.h: the `LinkRequest` entries the calendar queues for the user,
// built from a request and the payload record it decoded to.
//
// An entry is a JSON object {"fromApp", "id", "kind", "verified"} plus, for
// a new event ("create"), the `payload` written back from its
// `CalendarCreate`, or, for an import ("import"), the engine's `preview`
// and the request's `source` (null without one). Written back means: the
// members always present, the optional ones only when present, and the
// texts and lists that default to empty only when not empty.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

namespace suite::link {

struct Message;
namespace payload {
struct Source;
struct Person;
struct CalendarCreate;
}  // namespace payload

nlohmann::json source_json(const payload::Source& source);
nlohmann::json person_json(const payload::Person& person);
nlohmann::json create_payload_json(const payload::CalendarCreate& create);

// The entry of a `calendar.create` request.
nlohmann::json create_request(const Message& message, bool verified, const payload::CalendarCreate& create);
// The entry of a `calendar.import_ics` request; `preview` is the engine's
// ImportPreview in its front-end form.
nlohmann::json import_request(const Message& message, bool verified, nlohmann::json preview,
                              const std::optional<payload::Source>& source);

}  // namespace suite::link
