/*
 * Builds, reads, checks and writes the JSON texts of requests and replies. Reading goes from a
 * size limit through the JSON reader to a record decoder driven by the constant member tables, and
 * then to the rules that need the decoded values: for a request, validate, which ends in the
 * payload check of its action; for a reply, the version and the pairing of ok with error. Writing
 * assembles the text by hand, so the keys come out in a fixed order. The functions share no
 * mutable state, and the builders do not validate what they are given.
 */
#include "message.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <utility>

#include <sys/random.h>

#include <fmt/format.h>

#include "apps.h"
#include "decode.h"
#include "json_text.h"
#include "payload.h"

namespace suite::link {

namespace {

using decode::MemberSpec;
using decode::Presence;
using decode::RecordSpec;
using nlohmann::json;

// The outputs handed to the decoder carry no names, so their order in Message::parse has to follow
// this table. As id, from and action are all strings, a swap among them would still compile.
constexpr std::array<MemberSpec, 5> kMessageMembers = {{
    {"v", Presence::required},
    {"id", Presence::required},
    {"from", Presence::required},
    {"action", Presence::required},
    {"payload", Presence::with_default},  // null is a present, non-object payload
}};
constexpr RecordSpec kMessageSpec{"Message", kMessageMembers, false};

constexpr std::array<MemberSpec, 5> kReplyMembers = {{
    {"v", Presence::required},
    {"re", Presence::required},
    {"ok", Presence::required},
    {"result", Presence::optional},
    {"error", Presence::optional},
}};
constexpr RecordSpec kReplySpec{"Reply", kReplyMembers, false};

constexpr std::array<MemberSpec, 2> kErrorBodyMembers = {{
    {"code", Presence::required},
    {"msg", Presence::with_default},
}};
constexpr RecordSpec kErrorBodySpec{"ErrorBody", kErrorBodyMembers, false};

tl::unexpected<Error> bad_json(std::string detail) { return tl::unexpected(Error::bad_json(std::move(detail))); }

std::string duplicate_field(std::string_view name) { return fmt::format("duplicate field `{}`", name); }

// The system's random source; a failure other than an interrupted call
// cannot happen for 16 bytes on Linux, and an id must never be predictable.
std::array<unsigned char, 16> random_bytes() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom may deliver fewer bytes than asked for, so each round requests the rest at the
    // current offset: after a first 10 bytes, the next call asks for 6.
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::abort();
    }
    filled += static_cast<std::size_t>(got);
  }
  return bytes;
}

std::string fresh_uuid() {
  // Fixing the version and the variant leaves 122 of the 128 bits random. For instance, 0xab in
  // byte 6 becomes 0x4b and 0xff in byte 8 becomes 0xbf.
  auto b = random_bytes();
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // variant bits 1 0
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits. The 32 digits
    // and 4 dashes fill the 36 characters reserved above, and the result passes id_ok.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02x}", b[i]);
  }
  return out;
}

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

Result<ErrorBody> read_error_body(const json& value, const json_text::Document& doc) {
  if (value.is_object()) {
    // A parsed object holds one value per key, so repeats are asked of the document, by the path
    // of this object.
    if (const std::string* key = doc.repeated_in("/error")) return bad_json(duplicate_field(*key));
  }
  ErrorBody body;
  if (auto done = decode::record(value, kErrorBodySpec, body.code, body.msg); !done) return bad_json(done.error());
  return body;
}

}  // namespace

bool id_ok(std::string_view id) {
  return id.size() >= 8 && id.size() <= 64 &&
         std::all_of(id.begin(), id.end(), [](char c) { return is_ascii_alnum(c) || c == '-'; });
}

// Fills in the version and the id and takes the rest as given; an unknown sender or action comes
// to light when validate runs.
Message Message::create(std::string from, std::string action, json payload) {
  return Message{kContractVersion, fresh_uuid(), std::move(from), std::move(action), std::move(payload)};
}

Result<Message> Message::parse(std::string_view text) {
  if (text.size() > kMaxTextBytes) return tl::unexpected(Error::too_big(text.size()));
  auto doc = json_text::read(text);
  if (!doc) return bad_json(std::move(doc.error()));
  const json& value = doc->value;

  // The version is judged before anything else of the object, so that a
  // request of a newer contract is always answered as one.
  if (!value.is_object()) return bad_json("falta v");
  const auto v = value.find("v");
  // Negative, fractional and quoted versions count as missing: -1, 1.0 and "1" all end here.
  if (v == value.end() || !v->is_number_unsigned()) return bad_json("falta v");
  if (const auto version = v->get<std::uint64_t>(); version != kContractVersion) {
    // A version past 32 bits is still not ours; it is reported as the
    // largest one the error can carry rather than cut to a smaller number.
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
    // For 4,294,967,297 a plain cast would give 1, the supported version itself; the minimum gives
    // 4,294,967,295.
    return tl::unexpected(Error::unsupported_version(static_cast<std::uint32_t>(std::min(version, kMax))));
  }

  Message message;
  if (auto done =
          decode::record(value, kMessageSpec, message.v, message.id, message.from, message.action, message.payload);
      !done)
    return bad_json(std::move(done.error()));

  if (auto valid = message.validate(); !valid) return tl::unexpected(std::move(valid.error()));
  // Invariant of validate: the sender has a row.
  message.from = std::string(app_by_id_or_app_id(message.from)->id);
  return message;
}

// The order decides which error a message with several faults gets. The payload rules come last
// because they rely on an action that exists and a payload that is an object.
Result<void> Message::validate() const {
  if (v != kContractVersion) return tl::unexpected(Error::unsupported_version(v));
  if (!id_ok(id)) return tl::unexpected(Error::bad_id());
  if (app_by_id_or_app_id(from) == nullptr) return tl::unexpected(Error::unknown_app(from));
  if (action_by_name(action) == nullptr) return tl::unexpected(Error::unknown_action(action));
  if (!payload.is_object()) return tl::unexpected(Error::bad_payload("payload debe ser un objeto"));
  return payload::validate(action, payload);
}

Result<void> Message::check_target(std::string_view target) const {
  if (auto valid = validate(); !valid) return valid;
  // Here a short id is required, whereas validate takes the sender in either of its two forms.
  const SiblingApp* app = app_by_id(target);
  if (app == nullptr) return tl::unexpected(Error::unknown_app(std::string(target)));
  if (!app->serves(action)) return tl::unexpected(Error::not_served(action));
  return {};
}

std::string Message::to_json() const {
  return fmt::format(R"({{"v":{},"id":{},"from":{},"action":{},"payload":{}}})", v, json_text::write_string(id),
                     json_text::write_string(from), json_text::write_string(action), json_text::write(payload));
}

Reply Reply::success(std::string re, json result) {
  return Reply{kContractVersion, std::move(re), true, std::move(result), std::nullopt};
}

Reply Reply::failure(std::string re, const Error& error) {
  return Reply{kContractVersion, std::move(re), false, std::nullopt, ErrorBody{std::string(error.code()), error.fmt()}};
}

Result<Reply> Reply::parse(std::string_view text) {
  if (text.size() > kMaxTextBytes) return tl::unexpected(Error::too_big(text.size()));
  auto doc = json_text::read(text);
  if (!doc) return bad_json(std::move(doc.error()));
  if (doc->value.is_object()) {
    if (const std::string* key = doc->repeated_in("")) return bad_json(duplicate_field(*key));
  }

  Reply reply;
  // The error stays raw JSON at first, since read_error_body needs it together with the document
  // to find repeated keys.
  std::optional<json> error;
  if (auto done = decode::record(doc->value, kReplySpec, reply.v, reply.re, reply.ok, reply.result, error); !done)
    return bad_json(std::move(done.error()));
  if (error) {
    auto body = read_error_body(*error, *doc);
    if (!body) return tl::unexpected(std::move(body.error()));
    reply.error = std::move(*body);
  }

  // Judged after the fields, unlike in Message::parse: a reply of another version that also has a
  // malformed field is reported as bad_json.
  if (reply.v != kContractVersion) return tl::unexpected(Error::unsupported_version(reply.v));
  // Equal values are the two contradictions: true and true is a success with an error, false and
  // false a failure without one.
  if (reply.ok == reply.error.has_value()) return bad_json("ok y error no cuadran");
  return reply;
}

std::string Reply::to_json() const {
  // The object is left open here and closed by the last append, so that the optional members can
  // follow.
  std::string out = fmt::format(R"({{"v":{},"re":{},"ok":{})", v, json_text::write_string(re), ok);
  if (result) out += fmt::format(R"(,"result":{})", json_text::write(*result));
  if (error) {
    out += fmt::format(R"(,"error":{{"code":{})", json_text::write_string(error->code));
    // An omitted msg is allowed by kErrorBodyMembers, so a body without display text can be read
    // back.
    if (!error->msg.empty()) out += fmt::format(R"(,"msg":{})", json_text::write_string(error->msg));
    out += '}';
  }
  out += '}';
  return out;
}

std::string bus_name(const SiblingApp& app) {
  std::string id(app.id);
  // Plain ASCII arithmetic, independent of the locale: 'c' becomes 'C', while a digit or a capital
  // stays as it is.
  if (!id.empty() && id[0] >= 'a' && id[0] <= 'z') id[0] = static_cast<char>(id[0] - 'a' + 'A');
  return fmt::format("com.ostrelsystems.{}1", id);
}

}  // namespace suite::link
