// The providers built into the program, as the engine finds them by kind.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "provider/mod.h"
#include "provider/sync_error.h"

namespace {

// An OAuth account whose token session is missing (no client for the
// service in this build, or no tokens) asks for a new sign-in before any
// request leaves.
TEST(BuiltinRegistry, OAuthKindsWithoutASessionAskForANewSignIn) {
  const ProviderRegistry registry = provider::builtin_registry();
  for (const std::string kind : {"google", "microsoft"}) {
    SCOPED_TRACE(kind);
    const ProviderFactory* factory = registry.find(kind);
    ASSERT_NE(factory, nullptr);
    ProviderSettings settings;
    settings.account_id = "a1";
    settings.kind = kind;
    settings.email = "someone@example.org";
    auto built = (*factory)(settings);
    ASSERT_TRUE(built) << built.error().full_text();
    auto calendars = (*built)->list_calendars();
    ASSERT_FALSE(calendars);
    EXPECT_EQ(calendars.error().kind, SyncError::Kind::Auth) << calendars.error().text();
  }
  EXPECT_EQ(registry.find("local"), nullptr);
}

}  // namespace
