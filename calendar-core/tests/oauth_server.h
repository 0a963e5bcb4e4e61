// oauth_server.h: a fake OAuth 2.0 authorization server on 127.0.0.1 for
// the token and sign-in tests, written from the services' documented
// behaviour (the authorization endpoint's redirect with `code` and `state`
// or `error`; the token endpoint's authorization_code grant with PKCE S256
// and refresh_token grant; JSON replies and `error` refusals).
//
// What the real services check, it checks too, and it answers a request
// that breaks a rule with invalid_request, noting the rule in problems():
// the parameters and their order, the client id and secret, the redirect
// address, the `state`, the code and its single use, and the verifier
// against the challenge. Scripted answers stand in for the refusals and
// outages a test asks for; stall() holds a token request until the server
// is dropped.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "http_stand_in.h"
#include "provider/oauth.h"

namespace oauth_test {

using Fields = std::vector<std::pair<std::string, std::string>>;

// A JWT whose payload holds the claims (signature not checked by anyone).
std::string id_token(const nlohmann::json& claims);

class FakeAuthServer {
 public:
  FakeAuthServer();
  ~FakeAuthServer();
  FakeAuthServer(const FakeAuthServer&) = delete;
  FakeAuthServer& operator=(const FakeAuthServer&) = delete;

  std::string authorization_endpoint() const { return stand_in_.base() + "/authorize"; }
  std::string token_endpoint() const { return stand_in_.base() + "/token"; }
  // The two services' configurations, with their endpoints here.
  oauth::OAuthConfig google() const;
  oauth::OAuthConfig microsoft() const;

  // ---- what the authorization endpoint answers ----
  enum class Redirect { code, wrong_state, no_code, error, none };
  // The next redirects: a code (the default), a `state` one character off,
  // neither code nor error, or `error` with its description (none: absent);
  // or none at all: the service shows its page and the user has not chosen.
  void redirect_with(Redirect r, std::string error = "", std::optional<std::string> description = std::nullopt);

  // ---- what the token endpoint hands out ----
  // The identity in the ID token of the next codes (none: no ID token).
  void identity(std::optional<nlohmann::json> claims) { set([&] { claims_ = std::move(claims); }); }
  // The `scope` member of the replies (none: absent).
  void granted_scope(std::optional<std::string> scope) { set([&] { scope_ = std::move(scope); }); }
  void expires_in(std::optional<std::int64_t> seconds) { set([&] { expires_in_ = seconds; }); }
  // Whether a refresh reply brings a new refresh token (Google's do not).
  void rotate_refresh_tokens(bool on) { set([&] { rotate_ = on; }); }
  // Called with every access token handed out, as it is issued (under the
  // server's lock): how a fake API learns the tokens it accepts.
  void on_issue(std::function<void(const std::string&)> issued) { set([&] { issued_ = std::move(issued); }); }
  // A refresh token the server knows, as if handed out at an earlier sign-in.
  std::string known_refresh_token();

  // The next token request gets this answer instead of being served.
  struct Answer {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
  };
  void script(Answer answer) { set([&] { scripted_.push_back(std::move(answer)); }); }
  // The next token request is held until the server is dropped.
  void stall() { set([&] { stall_next_ = true; }); }
  // Runs `step` inside the next refresh, before it answers.
  void during_refresh(std::function<void()> step) { set([&] { during_refresh_ = std::move(step); }); }
  // Holds each refresh until another one arrives or `ms` pass: how a test
  // lets concurrent callers pile up behind the first refresh.
  void hold_refreshes(long ms) { set([&] { hold_ms_ = ms; }); }

  // ---- what was asked ----
  std::vector<Fields> authorize_queries() const;
  std::vector<Fields> token_requests() const;
  int refreshes() const;
  // Every code, token, ID token and verifier that crossed this server, and
  // the client secret: what must never reach a log.
  std::vector<std::string> secrets() const;
  // The rules requests broke, one line each; empty when all were kept.
  std::string problems() const;

 private:
  void set(const std::function<void()>& change) {
    std::scoped_lock lock(mutex_);
    change();
  }
  void on_authorize(const httplib::Request& req, httplib::Response& res);
  void on_token(const httplib::Request& req, httplib::Response& res);
  void exchange_code(const Fields& f, httplib::Response& res);
  void refresh(const Fields& f, httplib::Response& res);
  // The reply for a new set; with_id: an ID token from the claims. Locked.
  std::string issue(bool with_refresh, bool with_id);
  void refuse(httplib::Response& res, const std::string& rule);  // locked

  struct Grant {
    std::string redirect_uri;
    std::string challenge;
    bool used = false;
  };

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  int counter_ = 0;
  Redirect redirect_ = Redirect::code;
  std::string redirect_error_;
  std::optional<std::string> redirect_description_;
  std::optional<nlohmann::json> claims_ = nlohmann::json{{"email", "Ana@Example.com"}, {"name", "Ana Pérez"}};
  std::optional<std::string> scope_;
  std::optional<std::int64_t> expires_in_ = 3599;
  bool rotate_ = false;
  std::function<void(const std::string&)> issued_;
  std::deque<Answer> scripted_;
  bool stall_next_ = false;
  std::function<void()> during_refresh_;
  long hold_ms_ = 0;
  std::map<std::string, Grant> codes_;
  std::vector<std::string> refresh_tokens_;
  std::vector<Fields> authorize_queries_;
  std::vector<Fields> token_requests_;
  std::vector<std::string> secrets_;
  std::vector<std::string> problems_;
  int refreshes_ = 0;
  StandIn stand_in_;  // last: stopped first, while the state above is alive
};

}  // namespace oauth_test
