/*
 * Fetches the feed's envelope with a redirect loop of its own: each turn checks the current
 * address, sends one GET, then returns the body, fails, or puts the resolved Location in place of
 * the address and goes round again. One client serves the whole loop. The body comes back
 * unverified; verify_envelope decides whether it counts.
 */
#include "update/fetch.h"

#include <fmt/format.h>

#include "state/product.h"
#include "provider/http.h"
#include "update/feed.h"

namespace update {

namespace {

tl::unexpected<CoreError> fail(std::string text) { return tl::unexpected(CoreError::message(std::move(text))); }

bool is_redirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

}  // namespace

Result<std::string> fetch_feed(const std::string& address, const FetchSettings& settings) {
  // The client follows nothing itself: each hop is checked here first (U1).
  auto client = http::Client::create({.total_timeout_ms = settings.total_timeout_ms, .redirects = http::Redirects::manual});
  if (!client) return fail(client.error());
  std::string current = address;
  for (int hop = 0;; ++hop) {
    if (!url_allowed(current)) return fail(fmt::format("dirección no permitida: {}", current));
    http::Request request;
    request.url = current;
    request.headers = {{"User-Agent", fmt::format("ZumbrelCalendar/{}", lib::kVersion)}};
    request.max_body_bytes = kMaxEnvelopeBytes;  // U2: the client stops one byte past it
    auto answer = client->send(request);
    if (!answer) {
      if (answer.error().kind == http::Failure::Kind::too_big) return fail("canal demasiado grande");
      return fail(answer.error().message);
    }
    if (is_redirect(answer->status)) {
      const auto location = answer->headers.find("Location");
      // `hop` is the number of redirects already followed. With max_redirects at 10, hops 0 to 9
      // may redirect and an eleventh request still goes out; if that one redirects too, its status
      // becomes the error.
      if (location == answer->headers.end() || hop >= settings.max_redirects)
        return fail(fmt::format("HTTP {}", http::status_text(answer->status)));
      const auto base = url::parse(current);
      // A relative Location resolves against the address just requested, not the first one, and
      // meets url_allowed at the top of the next turn.
      const auto next = base ? url::resolve(*base, location->second) : url::parse(location->second);
      if (!next) return fail(fmt::format("dirección no permitida: {}", location->second));
      current = next->text();
      continue;
    }
    if (answer->status < 200 || answer->status > 299)
      return fail(fmt::format("HTTP {}", http::status_text(answer->status)));
    return std::move(answer->body);
  }
}

}  // namespace update
