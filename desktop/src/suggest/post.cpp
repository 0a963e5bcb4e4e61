#include "suggest/post.h"

#include <array>
#include <cstdlib>
#include <future>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "provider/http.h"
#include "utf8.h"

#ifndef ZC_SUGGEST_ORIGIN
#define ZC_SUGGEST_ORIGIN ""
#endif

namespace suggest {

namespace {

constexpr long kTimeoutMs = 20'000;
constexpr const char* kPath = "/api/app/v1/sugerencias";
// The answer's body is not read; a larger one than this fails the post,
// which keeps the record for a later pass.
constexpr std::size_t kAnswerLimitBytes = 1024 * 1024;

SendResult send_once(const std::string& url, const std::string& body, long timeout_ms) {
  // No separate connect time-out: the whole request has `timeout_ms`.
  auto client = http::Client::create({.total_timeout_ms = timeout_ms, .connect_timeout_ms = 0});
  if (!client) return tl::unexpected(client.error());
  http::Request request;
  request.method = "POST";
  request.url = url;
  // A header of its own replaces the providers' user agent.
  request.headers = {{"Content-Type", "application/json"}, {"User-Agent", "Zumbrel Calendar"}};
  request.body = body;
  request.max_body_bytes = kAnswerLimitBytes;
  auto answer = client->send(request);
  if (!answer) return tl::unexpected(answer.error().message);
  return static_cast<std::uint16_t>(answer->status);
}

}  // namespace

std::string post_body(const Pending& record) {
  // nlohmann::json keeps its keys in byte order, as the service expects.
  const nlohmann::json body = {
      {"app", "calendar"},
      {"correo", record.correo ? nlohmann::json(*record.correo) : nlohmann::json(nullptr)},
      {"id", record.id},
      {"idioma", record.idioma},
      {"prueba", record.prueba},
      {"so", record.so},
      {"texto", record.texto},
      {"tipo", record.tipo},
      {"version", record.version},
  };
  return body.dump();
}

std::string_view built_in_origin() { return ZC_SUGGEST_ORIGIN; }

std::optional<std::string> post_url(const char* override, std::string_view origin) {
  constexpr std::array<std::string_view, 3> kAllowed = {"https://", "http://127.0.0.1:", "http://localhost:"};
  if (override && suite::utf8::is_valid(override)) {
    const std::string_view value(override);
    for (std::string_view prefix : kAllowed)
      if (value.starts_with(prefix)) return std::string(value);
  }
  // Anything else is ignored without a word, so a stray variable can never
  // send the user's text to an address of its choosing.
  if (origin.empty()) return std::nullopt;
  return std::string(origin) + kPath;
}

PostOutcome outcome_of(const SendResult& result) {
  if (!result) return PostOutcome::retry;  // no answer: out of reach, timed out
  const std::uint16_t status = *result;
  if (status == 200 || status == 201) return PostOutcome::sent;
  if (status == 408 || status == 429 || (status >= 500 && status <= 599)) return PostOutcome::retry;
  return PostOutcome::dropped;  // refused for good: other 2xx, 1xx, 3xx, 4xx, 600+
}

PostOutcome post(const Pending& record, const Sender& sender) {
  const auto url = post_url(std::getenv("ZENT_SUGGEST_URL"), built_in_origin());
  if (!url) return PostOutcome::retry;
  return outcome_of(sender(*url, post_body(record)));
}

SendResult post_blocking(const std::string& url, const std::string& body) {
  return post_blocking(url, body, kTimeoutMs);
}

SendResult post_blocking(const std::string& url, const std::string& body, long timeout_ms) {
  std::promise<SendResult> promise;
  std::future<SendResult> result = promise.get_future();
  try {
    // The thread owns copies of the texts and the promise; an exception
    // inside it breaks the promise instead of ending the process.
    std::thread worker([url, body, timeout_ms, promise = std::move(promise)]() mutable {
      try {
        promise.set_value(send_once(url, body, timeout_ms));
      } catch (const std::exception&) {
        // the promise breaks when the thread ends: "hilo" below
      }
    });
    worker.join();
  } catch (const std::system_error&) {
    return tl::unexpected(std::string("hilo"));  // the thread could not start
  }
  try {
    return result.get();
  } catch (const std::future_error&) {
    return tl::unexpected(std::string("hilo"));
  }
}

}  // namespace suggest
