/*
 * Plays the authorization server of an OAuth sign-in over local HTTP, for clients set up like
 * Google's or Microsoft's. An authorize request is checked strictly and answered with a redirect
 * whose code is stored with its redirect address and challenge; the token request must then
 * present that code with the matching verifier. Tokens given out are remembered, so later
 * refreshes can be recognised. Requests, broken rules and secret values are recorded for the tests
 * to read. Handlers and tests share this state under one mutex, and the private helpers expect
 * their caller to hold it.
 */
#include "oauth_server.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "engine/oauth_sign_in.h"

namespace oauth_test {
namespace {

// The pairs of a form-encoded text, in their order.
Fields form_fields(const std::string& text) {
  Fields out;
  std::size_t pos = 0;
  // The <= lets a trailing & count as one more, empty pair: after "a=1&" pos is 4, equal to the
  // size, and the loop runs once more. Empty text is excluded separately, as it would otherwise
  // give an empty pair as well.
  while (pos <= text.size() && !text.empty()) {
    std::size_t amp = text.find('&', pos);
    if (amp == std::string::npos) amp = text.size();
    std::string pair = text.substr(pos, amp - pos);
    // Only the first = separates, so "a=b=c" gives the value "b=c". Without any =, the whole pair
    // is the name and the value is empty.
    std::size_t eq = pair.find('=');
    std::string name = httplib::detail::decode_url(pair.substr(0, eq), true);
    std::string value = eq == std::string::npos ? "" : httplib::detail::decode_url(pair.substr(eq + 1), true);
    out.emplace_back(std::move(name), std::move(value));
    pos = amp + 1;
  }
  return out;
}

// Keeps order and duplicates, so comparing the result with an expected list catches missing,
// extra, repeated and reordered fields at once.
std::vector<std::string> names(const Fields& f) {
  std::vector<std::string> n;
  for (const auto& [k, v] : f) n.push_back(k);
  return n;
}

// The first match wins. A missing key and an empty value both give "", so presence has to be
// checked through names().
std::string value(const Fields& f, const std::string& key) {
  for (const auto& [k, v] : f)
    if (k == key) return v;
  return {};
}

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : ",") + s;
  return out;
}

// Where the service would send the browser back: the registered loopback
// addresses of an installed application, any port.
bool is_loopback_redirect(const std::string& uri) {
  // rfind with position 0 tests for a prefix. back() is reached only after a prefix matched, so
  // uri is not empty there.
  for (const char* prefix : {"http://127.0.0.1:", "http://localhost:"})
    if (uri.rfind(prefix, 0) == 0 && uri.back() == '/') return true;
  return false;
}

}  // namespace

std::string id_token(const nlohmann::json& claims) {
  // The third part is fixed text and not computed from the claims, so a client that verified
  // signatures would reject this token.
  return oauth::base64url(R"({"alg":"RS256","typ":"JWT"})") + "." + oauth::base64url(claims.dump()) + ".c2lnbmF0dXJl";
}

FakeAuthServer::FakeAuthServer() {
  stand_in_.server().Get("/authorize", [this](const auto& req, auto& res) { on_authorize(req, res); });
  stand_in_.server().Post("/token", [this](const auto& req, auto& res) { on_token(req, res); });
}

FakeAuthServer::~FakeAuthServer() {
  {
    // The flag is set under the mutex so that a handler between testing it and going to sleep
    // cannot miss the notification. Without the wake-up a stalled token request would wait for
    // ever.
    std::scoped_lock lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
}

oauth::OAuthConfig FakeAuthServer::google() const {
  // The ".apps." in this client id is what the handlers look for to apply Google's rules; an id
  // without it is treated as Microsoft's.
  oauth::OAuthConfig c = oauth::config_google("123456789012-abcdefghijklmnopqrstuvwxyz012345.apps.example", "GOCSPX-test-secret");
  c.authorization_endpoint = authorization_endpoint();
  c.token_endpoint = token_endpoint();
  return c;
}

oauth::OAuthConfig FakeAuthServer::microsoft() const {
  oauth::OAuthConfig c = oauth::config_microsoft("0b5e1c7a-3f2d-4e8a-9c61-7d2f4b8e1a90");
  c.authorization_endpoint = authorization_endpoint();
  c.token_endpoint = token_endpoint();
  return c;
}

void FakeAuthServer::redirect_with(Redirect r, std::string error, std::optional<std::string> description) {
  std::scoped_lock lock(mutex_);
  redirect_ = r;
  redirect_error_ = std::move(error);
  redirect_description_ = std::move(description);
}

std::string FakeAuthServer::known_refresh_token() {
  std::scoped_lock lock(mutex_);
  std::string t = fmt::format("rt-known-{}", ++counter_);
  // Listing the token here makes refresh() accept it, so a test can start from a signed-in account
  // without going through the authorize step.
  refresh_tokens_.push_back(t);
  secrets_.push_back(t);
  return t;
}

std::vector<Fields> FakeAuthServer::authorize_queries() const {
  std::scoped_lock lock(mutex_);
  return authorize_queries_;
}

std::vector<Fields> FakeAuthServer::token_requests() const {
  std::scoped_lock lock(mutex_);
  return token_requests_;
}

int FakeAuthServer::refreshes() const {
  std::scoped_lock lock(mutex_);
  return refreshes_;
}

std::vector<std::string> FakeAuthServer::secrets() const {
  std::scoped_lock lock(mutex_);
  auto all = secrets_;
  all.push_back("GOCSPX-test-secret");
  return all;
}

std::string FakeAuthServer::problems() const {
  std::scoped_lock lock(mutex_);
  std::string out;
  for (const auto& p : problems_) out += p + "\n";
  return out;
}

// The caller must hold mutex_, since problems_ is changed here without locking. The rule goes both
// to the client and into problems(), so a test notices it even if the client hides the error.
void FakeAuthServer::refuse(httplib::Response& res, const std::string& rule) {
  problems_.push_back(rule);
  res.status = 400;
  res.set_content(nlohmann::json{{"error", "invalid_request"}, {"error_description", rule}}.dump(), "application/json");
}

void FakeAuthServer::on_authorize(const httplib::Request& req, httplib::Response& res) {
  // The query is cut from the raw target because the order of its parameters is checked below.
  // Without a ? the cut starts at the end and gives no fields.
  const Fields q = form_fields(req.target.substr(req.target.find('?') == std::string::npos ? req.target.size()
                                                                                           : req.target.find('?') + 1));
  std::scoped_lock lock(mutex_);
  authorize_queries_.push_back(q);
  const std::string client = value(q, "client_id");
  std::vector<std::string> expected = {"client_id", "response_type", "redirect_uri", "scope",
                                       "state", "code_challenge", "code_challenge_method"};
  // Google's and Microsoft's extra parameters, by the client id's form.
  if (client.find(".apps.") != std::string::npos) {
    expected.insert(expected.end(), {"access_type", "prompt"});
  } else {
    expected.push_back("prompt");
  }
  // The hint is expected last, and only with a value: an empty login_hint stays off the expected
  // list and is refused.
  if (!value(q, "login_hint").empty()) expected.push_back("login_hint");
  if (names(q) != expected) return refuse(res, "authorize parameters: " + joined(names(q)));
  if (value(q, "response_type") != "code") return refuse(res, "response_type");
  // An S256 challenge is a 32-byte SHA-256 digest in base64url without padding: 256 bits at 6 per
  // character need 43 characters.
  if (value(q, "code_challenge_method") != "S256" || value(q, "code_challenge").size() != 43)
    return refuse(res, "code_challenge");
  const std::string redirect_uri = value(q, "redirect_uri");
  if (!is_loopback_redirect(redirect_uri)) return refuse(res, "redirect_uri " + redirect_uri);
  std::string state = value(q, "state");
  if (state.size() != 22) return refuse(res, "state");
  secrets_.push_back(state);

  // A page with no redirect leaves the browser at the service, so the client gets no callback from
  // this request.
  if (redirect_ == Redirect::none) {
    res.set_content("<!doctype html><title>Sign in</title><p>Choose an account</p>", "text/html");
    return;
  }
  std::string query;
  switch (redirect_) {
    case Redirect::none: break;
    case Redirect::code: {
      std::string code = fmt::format("code-{}-{}", ++counter_, state.substr(0, 4));
      // exchange_code() later compares both values with the token request, which ties the code to
      // the sign-in that asked for it.
      codes_[code] = Grant{redirect_uri, value(q, "code_challenge")};
      secrets_.push_back(code);
      query = oauth::form_encode({{"code", code}, {"state", state}});
      break;
    }
    case Redirect::wrong_state:
      // Changing one character keeps the length and alphabet, so only a real comparison can notice
      // it. A becomes B and anything else becomes A, so the result always differs.
      state.back() = state.back() == 'A' ? 'B' : 'A';
      query = oauth::form_encode({{"code", "code-for-another"}, {"state", state}});
      break;
    case Redirect::no_code: query = oauth::form_encode({{"state", state}}); break;
    case Redirect::error: {
      Fields f = {{"error", redirect_error_}};
      if (redirect_description_) f.emplace_back("error_description", *redirect_description_);
      f.emplace_back("state", state);
      query = oauth::form_encode(f);
      break;
    }
  }
  res.status = 302;
  res.set_header("Location", redirect_uri + "?" + query);
}

std::string FakeAuthServer::issue(bool with_refresh, bool with_id) {
  // One number serves the whole reply, so at-7-secret and rt-7-secret are known to belong
  // together.
  const int n = ++counter_;
  const std::string access = fmt::format("at-{}-secret", n);
  nlohmann::json reply = {{"access_token", access}, {"token_type", "Bearer"}};
  secrets_.push_back(access);
  // The callback runs while mutex_ is held, so it must not call the public methods that lock it.
  if (issued_) issued_(access);
  // Unset options leave their key out of the reply instead of sending null, which lets tests cover
  // replies without a lifetime, scope or ID token.
  if (expires_in_) reply["expires_in"] = *expires_in_;
  if (with_refresh) {
    std::string rt = fmt::format("rt-{}-secret", n);
    refresh_tokens_.push_back(rt);
    secrets_.push_back(rt);
    reply["refresh_token"] = rt;
  }
  if (scope_) reply["scope"] = *scope_;
  if (with_id && claims_) {
    const std::string id = id_token(*claims_);
    reply["id_token"] = id;
    secrets_.push_back(id);
  }
  return reply.dump();
}

void FakeAuthServer::on_token(const httplib::Request& req, httplib::Response& res) {
  const Fields f = form_fields(req.body);
  std::unique_lock lock(mutex_);
  // Recorded before any check, so refused, stalled and scripted requests show up in
  // token_requests() as well.
  token_requests_.push_back(f);
  if (req.get_header_value("Content-Type") != "application/x-www-form-urlencoded")
    return refuse(res, "content type " + req.get_header_value("Content-Type"));
  if (stall_next_) {
    // Cleared before waiting, so just one request stalls and the next is served normally. The wait
    // releases the mutex and ends only when the server is destroyed.
    stall_next_ = false;
    changed_.wait(lock, [this] { return stopping_; });
    return;
  }
  // A scripted answer is used up by one request and bypasses the checks on its fields. A refresh
  // answered this way is not counted in refreshes().
  if (!scripted_.empty()) {
    Answer a = std::move(scripted_.front());
    scripted_.pop_front();
    res.status = a.status;
    res.set_content(a.body, a.content_type.c_str());
    return;
  }
  const std::string grant = value(f, "grant_type");
  if (grant == "authorization_code") return exchange_code(f, res);
  if (grant == "refresh_token") {
    ++refreshes_;
    changed_.notify_all();
    if (hold_ms_ > 0) {
      // The count already includes this request. If it is the first, seen is 1, and a second
      // refresh arriving meanwhile raises the count to 2 and frees it early; otherwise it goes on
      // after hold_ms_. Overlapping refreshes are thus made visible in the count.
      const int seen = refreshes_;
      changed_.wait_for(lock, std::chrono::milliseconds(hold_ms_), [&] { return stopping_ || refreshes_ > seen; });
    }
    // Taking the step out makes it run once. The mutex is released around it so that the step may
    // call this server's public methods, and it runs before the token is looked up, so changes it
    // makes affect the answer.
    if (auto step = std::exchange(during_refresh_, nullptr)) {
      lock.unlock();
      step();
      lock.lock();
    }
    return refresh(f, res);
  }
  refuse(res, "grant_type " + grant);
}

void FakeAuthServer::exchange_code(const Fields& f, httplib::Response& res) {
  const bool google = value(f, "client_id").find(".apps.") != std::string::npos;
  std::vector<std::string> expected = {"grant_type", "code", "redirect_uri", "client_id", "code_verifier"};
  // The two services differ in the last field: Google's client sends its secret, Microsoft's
  // repeats the scope.
  expected.push_back(google ? "client_secret" : "scope");
  if (names(f) != expected) return refuse(res, "exchange fields: " + joined(names(f)));
  if (google && value(f, "client_secret") != "GOCSPX-test-secret") return refuse(res, "client_secret");
  if (!google && value(f, "scope") != oauth::scope_text(microsoft())) return refuse(res, "scope " + value(f, "scope"));
  const std::string verifier = value(f, "code_verifier");
  secrets_.push_back(verifier);
  auto grant = codes_.find(value(f, "code"));
  if (grant == codes_.end() || grant->second.used) {
    res.status = 400;
    res.set_content(R"({"error":"invalid_grant","error_description":"unknown or used code"})", "application/json");
    problems_.push_back("code");
    return;
  }
  // The code is spent before the remaining checks, so after a wrong redirect address or verifier a
  // second attempt with the same code gets invalid_grant.
  grant->second.used = true;
  if (value(f, "redirect_uri") != grant->second.redirect_uri) return refuse(res, "redirect_uri differs");
  // Hashing the verifier again must give the challenge from the authorize request, which shows
  // that the same client started the sign-in.
  if (verifier.size() != 64 || oauth::code_challenge(verifier) != grant->second.challenge)
    return refuse(res, "code_verifier does not match the challenge");
  res.set_content(issue(/*with_refresh=*/true, /*with_id=*/true), "application/json");
}

void FakeAuthServer::refresh(const Fields& f, httplib::Response& res) {
  const bool google = value(f, "client_id").find(".apps.") != std::string::npos;
  std::vector<std::string> expected = {"grant_type", "refresh_token", "client_id"};
  expected.push_back(google ? "client_secret" : "scope");
  if (names(f) != expected) return refuse(res, "refresh fields: " + joined(names(f)));
  if (!google && value(f, "scope") != oauth::scope_text(microsoft())) return refuse(res, "scope " + value(f, "scope"));
  const std::string rt = value(f, "refresh_token");
  // An unknown token is an ordinary answer and not a broken rule, so unlike an unknown code it
  // adds nothing to problems_.
  if (std::find(refresh_tokens_.begin(), refresh_tokens_.end(), rt) == refresh_tokens_.end()) {
    res.status = 400;
    res.set_content(R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})",
                    "application/json");
    return;
  }
  // With rotate_ set the reply carries a new refresh token; otherwise the client has to keep the
  // one it sent. The old one is not removed here.
  res.set_content(issue(rotate_, /*with_id=*/false), "application/json");
}

}  // namespace oauth_test
