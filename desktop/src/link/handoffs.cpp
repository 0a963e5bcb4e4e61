#include "link/handoffs.h"

#include <fmt/format.h>

#include "error.h"
#include "handoff.h"
#include "link_dir.h"
#include "manifest.h"
#include "message.h"
#include "transport/mod.h"
#include "utf8.h"

namespace suite::link {
namespace {

// The sender name every request of this application carries.
constexpr std::string_view kCalendar = "calendar";

std::string failure_text(const Error& error) { return fmt::format("{}: {}", error.code(), error.fmt()); }

// The payload's entry for one written attachment: the shape of a received
// attachment, with `path` set and no `uri`.
Result<nlohmann::json> attachment_entry(const OutgoingAttachment& attachment, const std::filesystem::path& path) {
  // The entry carries the path as JSON text, which cannot hold arbitrary
  // bytes; the receiver could not open a mangled one.
  if (!utf8::is_valid(path.native()))
    return tl::unexpected(Error::io(fmt::format("la ruta del adjunto no es UTF-8: {}", utf8::lossy(path.native()))));
  return nlohmann::json{{"name", attachment.name},
                        {"mime", attachment.mime},
                        {"path", path.native()},
                        {"size", static_cast<std::uint64_t>(attachment.data.size())}};
}

// Writes every attachment into the request's folder and lists them, in the
// order given; the first failure stops the rest and leaves the earlier
// files in place.
Result<nlohmann::json> write_attachments(const Message& message, const std::vector<OutgoingAttachment>& attachments) {
  nlohmann::json entries = nlohmann::json::array();
  for (const auto& attachment : attachments) {
    auto path = write_attachment(message.id, attachment.name, attachment.data);
    if (!path) return tl::unexpected(std::move(path.error()));
    auto entry = attachment_entry(attachment, *path);
    if (!entry) return tl::unexpected(std::move(entry.error()));
    entries.push_back(std::move(*entry));
  }
  return entries;
}

// What the caller gets of a reply that arrived.
HandoffResult from_reply(Reply reply) {
  if (reply.ok) return reply.result ? std::move(*reply.result) : nlohmann::json();
  // A refusal without a body breaks the reply rule; it still is a refusal.
  if (!reply.error) return tl::unexpected(std::string("error"));
  return tl::unexpected(fmt::format("{}: {}", reply.error->code, reply.error->msg));
}

}  // namespace

HandoffResult send_to_app(std::string_view target, std::string_view action, nlohmann::json payload,
                          std::vector<OutgoingAttachment> attachments) {
  Message message = Message::create(std::string(kCalendar), std::string(action), nlohmann::json());
  if (!attachments.empty()) {
    // Only an object has a member to put the list in; anything else would
    // be refused by the payload check anyway, but after the files were written.
    if (!payload.is_object()) return tl::unexpected(failure_text(Error::bad_payload("el contenido no es un objeto")));
    auto entries = write_attachments(message, attachments);
    if (!entries) return tl::unexpected(failure_text(entries.error()));
    payload["attachments"] = std::move(*entries);
  }
  message.payload = std::move(payload);

  // The client runs its exchange on a main context of its own, pushed on
  // this thread for the call and dropped with it.
  auto reply = send(target, message);
  if (!reply) return tl::unexpected(failure_text(reply.error()));
  return from_reply(std::move(*reply));
}

tl::expected<void, std::string> open_app(std::string_view app) {
  auto sent = send_to_app(app, "app.open", nlohmann::json::object(), {});
  if (!sent) return tl::unexpected(std::move(sent.error()));
  return {};
}

bool can_deliver(std::string_view app, std::string_view action) {
  const auto manifest = installed_manifest(app);
  if (!manifest) return false;
  // The program may have gone since the folder was read.
  if (!names_regular_file(manifest->exe)) return false;
  return manifest->has_action(action);
}

}  // namespace suite::link
