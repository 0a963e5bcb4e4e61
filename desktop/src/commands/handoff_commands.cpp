/*
 * Turns each call from the page into one request to a sibling application. A body decodes its
 * keys, moves the decoded values into a JSON payload and passes it to send, and sent folds the
 * outcome into null or the failure text. link_open carries no payload and goes to open_app
 * instead. No body here uses the context or calls notify_changed.
 */
#include "commands/handoff_commands.h"

#include <utility>

#include "link/handoffs.h"

namespace commands::handoff {

namespace {

// The answer of a send: null, or its failure text as the call's error.
Answer sent(const suite::link::HandoffResult& result) {
  if (!result) return tl::unexpected(result.error());
  return nullptr;
}

Answer send(std::string_view target, std::string_view action, nlohmann::json payload,
            std::vector<suite::link::OutgoingAttachment> attachments = {}) {
  return sent(suite::link::send_to_app(target, action, std::move(payload), std::move(attachments)));
}

}  // namespace

Answer link_open(const Context&, const Args& args) {
  auto app = args.text("app");
  if (!app) return forward_error(app);
  auto opened = suite::link::open_app(*app);
  if (!opened) return forward_error(opened);
  return nullptr;
}

Answer send_to_note(const Context&, const Args& args) {
  auto decoded = decode_all(args.text("title"), args.text("bodyMd"), args.text("link"), args.text("label"));
  if (!decoded) return forward_error(decoded);
  // Bound by non-const reference so that the moves below empty the decoded tuple; a const binding
  // would still compile but copy each text.
  auto& [title, body_md, link, label] = *decoded;
  // Members left out take the receiver's defaults.
  nlohmann::json payload = {
      {"title", std::move(title)},
      {"body_md", std::move(body_md)},
      {"source", {{"kind", "event"}, {"link", std::move(link)}, {"label", std::move(label)}}},
  };
  return send("note", "note.create", std::move(payload));
}

Answer mail_attendees(const Context&, const Args& args) {
  auto decoded = decode_all(args.values("to"), args.text("subject"), args.text("link"));
  if (!decoded) return forward_error(decoded);
  auto& [to, subject, link] = *decoded;
  // `to` is a vector of JSON values, so it becomes an array whatever its elements are, and an
  // empty list goes out as [].
  nlohmann::json payload = {
      {"to", std::move(to)},
      {"subject", std::move(subject)},
      {"source", {{"kind", "event"}, {"link", std::move(link)}}},
  };
  return send("mail", "mail.compose", std::move(payload));
}

Answer reply_via_mail(const Context&, const Args& args) {
  auto decoded = decode_all(args.text("organizer"), args.text("subject"), args.text("body"), args.text("ics"));
  if (!decoded) return forward_error(decoded);
  auto& [organizer, subject, body, ics] = *decoded;
  nlohmann::json to_organizer = nlohmann::json::object();
  to_organizer["email"] = std::move(organizer);
  // The explicit array call keeps the single recipient a list of one object, where bare braces
  // could be read as the object itself.
  nlohmann::json payload = {
      {"to", nlohmann::json::array({std::move(to_organizer)})},
      {"subject", std::move(subject)},
      {"body_text", std::move(body)},
      {"source", {{"kind", "event"}}},
  };
  std::vector<suite::link::OutgoingAttachment> attachments;
  // The method parameter should agree with the METHOD property inside `ics`, which is attached
  // just as the page gave it.
  attachments.push_back({"respuesta.ics", "text/calendar; method=REPLY", std::move(ics)});
  return send("mail", "mail.compose", std::move(payload), std::move(attachments));
}

}  // namespace commands::handoff
