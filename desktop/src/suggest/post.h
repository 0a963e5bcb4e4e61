// suggest/post.h: one suggestion posted to the service, and what its
// answer means for the record.
//
// The sender is a parameter so the outbox logic can run against a recording
// one; the application passes post_blocking.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "suggest/request.h"

namespace suggest {

// What a post meant: taken, try again later, or refused for good.
enum class PostOutcome { sent, retry, dropped };

// The HTTP status of the answer, or the text of a failure to get one.
using SendResult = tl::expected<std::uint16_t, std::string>;
using Sender = std::function<SendResult(const std::string& url, const std::string& body)>;

// The request body: compact JSON, keys in byte order: app ("calendar"),
// correo (null for none), id, idioma, prueba, so, texto, tipo, version.
std::string post_body(const Pending& record);

// The address the posts go to: ZENT_SUGGEST_URL (`override`) when it is
// UTF-8 and begins with "https://", "http://127.0.0.1:" or
// "http://localhost:", else the built-in endpoint; none when this build has
// no built-in endpoint either (the service address is a build setting).
std::optional<std::string> post_url(const char* override, std::string_view built_in_origin);
// The built-in origin of this build (the ZC_SUGGEST_ORIGIN setting).
std::string_view built_in_origin();

// An error text or 408, 429, 500-599: retry; 200 or 201: sent; any other
// status: dropped.
PostOutcome outcome_of(const SendResult& result);

// Posts `record` to post_url(ZENT_SUGGEST_URL read now) through `sender`.
// Without any address the record waits, as for a service out of reach.
PostOutcome post(const Pending& record, const Sender& sender);

// One POST with Content-Type application/json and the user agent "Zumbrel
// Calendar", run on a thread of its own that the caller waits for; the
// whole request may take `timeout_ms` (20 seconds for the application).
// "hilo" when that thread cannot start or ends without a result.
SendResult post_blocking(const std::string& url, const std::string& body);
SendResult post_blocking(const std::string& url, const std::string& body, long timeout_ms);

}  // namespace suggest
