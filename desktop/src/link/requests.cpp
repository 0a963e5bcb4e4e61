/*
 * Builds the JSON entries that wait for the user from a message and its decoded payload.
 * base_request supplies the members common to both kinds, and create_request and import_request
 * add their own. The smaller converters nest: a new event's payload calls on those for its source
 * and its attendees.
 */
#include "link/requests.h"

#include "message.h"
#include "payload.h"

namespace suite::link {

namespace {

// `verified` is the caller's verdict, not something read from the message; PendingRequests::push
// later reads it back to decide what may be evicted.
nlohmann::json base_request(const Message& message, const char* kind, bool verified) {
  return {{"id", message.id}, {"kind", kind}, {"fromApp", message.from}, {"verified", verified}};
}

}  // namespace

nlohmann::json source_json(const payload::Source& source) {
  nlohmann::json out{{"kind", source.kind}};
  if (source.link) out["link"] = *source.link;
  if (source.label) out["label"] = *source.label;
  if (source.date) out["date"] = *source.date;
  return out;
}

nlohmann::json person_json(const payload::Person& person) {
  nlohmann::json out{{"email", person.email}};
  if (!person.name.empty()) out["name"] = person.name;
  return out;
}

nlohmann::json create_payload_json(const payload::CalendarCreate& create) {
  nlohmann::json out{{"title", create.title}, {"start", create.start}, {"all_day", create.all_day}};
  // These four tests ask whether a value is present, not whether it is empty, whereas location and
  // description below are judged by emptiness.
  if (create.end) out["end"] = *create.end;
  if (create.tzid) out["tzid"] = *create.tzid;
  if (create.url) out["url"] = *create.url;
  if (create.source) out["source"] = source_json(*create.source);
  if (!create.location.empty()) out["location"] = create.location;
  if (!create.description.empty()) out["description"] = create.description;
  // With no attendees the key is absent, so a reader must not expect an empty array.
  if (!create.attendees.empty()) {
    nlohmann::json people = nlohmann::json::array();
    for (const auto& person : create.attendees) people.push_back(person_json(person));
    out["attendees"] = std::move(people);
  }
  return out;
}

nlohmann::json create_request(const Message& message, bool verified, const payload::CalendarCreate& create) {
  nlohmann::json out = base_request(message, "create", verified);
  out["payload"] = create_payload_json(create);
  return out;
}

nlohmann::json import_request(const Message& message, bool verified, nlohmann::json preview,
                              const std::optional<payload::Source>& source) {
  nlohmann::json out = base_request(message, "import", verified);
  out["preview"] = std::move(preview);
  // Unlike in a create payload, the key is written even without a source, as null.
  out["source"] = source ? source_json(*source) : nlohmann::json(nullptr);
  return out;
}

}  // namespace suite::link
