// google_service.cpp: the fake Google authorization server and Calendar API
// of the unit tests, as a program the end-to-end sign-in test starts beside
// the application, both on 127.0.0.1.
//
// The API holds the calendars of ana@example.com, "Ana Pérez" (primary)
// and "Team", with one event on Monday 5 January 2026 at 09:30 UTC; it
// accepts exactly the access tokens the authorization server hands out.
//
// The first line on standard output describes the services as the test
// program reads them (ZENTCAL_TEST_GOOGLE). Then each line on standard input
// is a command, answered with one JSON line of what the services saw:
//   "approve"  the next visits of the authorization page are sent back with
//              a code (as at the start);
//   "stay"     they are shown the page and left there;
//   "state"    only the answer.
// The program ends when standard input closes.
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "google_server.h"
#include "oauth_server.h"

namespace {

nlohmann::json seen(const oauth_test::FakeAuthServer& auth, const google_test::FakeGoogle& api) {
  std::string redirect;
  const auto queries = auth.authorize_queries();
  if (!queries.empty()) {
    for (const auto& [name, value] : queries.back())
      if (name == "redirect_uri") redirect = value;
  }
  return {{"authorizations", queries.size()},
          {"tokenRequests", auth.token_requests().size()},
          {"apiRequests", api.requests().size()},
          {"lastRedirect", redirect},
          {"problems", auth.problems()},
          {"secrets", auth.secrets()}};
}

}  // namespace

int main() {
  google_test::FakeGoogle api("ana@example.com");
  api.add_calendar({{"id", "ana@example.com"}, {"summary", "Ana Pérez"}, {"accessRole", "owner"}, {"primary", true}});
  api.add_calendar({{"id", "team@group.calendar.google.com"}, {"summary", "Team"}, {"accessRole", "writer"}});
  api.add_timed("ana@example.com", "ev1", "Design review");

  oauth_test::FakeAuthServer auth;
  auth.identity(nlohmann::json{{"email", "ana@example.com"}, {"name", "Ana Pérez"}});
  auth.on_issue([&api](const std::string& token) { api.accept_token(token); });

  const oauth::OAuthConfig google = auth.google();
  std::cout << nlohmann::json{{"authorize", auth.authorization_endpoint()},
                              {"token", auth.token_endpoint()},
                              {"api", api.base()},
                              {"clientId", google.client_id},
                              {"clientSecret", google.client_secret.value_or("")}}
                   .dump()
            << std::endl;

  for (std::string line; std::getline(std::cin, line);) {
    if (line == "approve") auth.redirect_with(oauth_test::FakeAuthServer::Redirect::code);
    if (line == "stay") auth.redirect_with(oauth_test::FakeAuthServer::Redirect::none);
    std::cout << seen(auth, api).dump() << std::endl;
  }
  return 0;
}
