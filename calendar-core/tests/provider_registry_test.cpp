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

// The stored kind texts are the kinds' one spelling: each reads back as its
// kind, anything else as `other`, and the registry serves every remote kind.
TEST(AccountKinds, StoredTextsReadBackAndTheRegistryServesEachRemoteKind) {
  struct Case {
    const char* text;
    AccountKind kind;
  };
  const Case known[] = {{"local", AccountKind::local},   {"caldav", AccountKind::caldav},
                        {"fastmail", AccountKind::fastmail}, {"icloud", AccountKind::icloud},
                        {"ics", AccountKind::ics},       {"google", AccountKind::google},
                        {"microsoft", AccountKind::microsoft}};
  const ProviderRegistry registry = provider::builtin_registry();
  for (const Case& c : known) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(provider::account_kind(c.text), c.kind);
    EXPECT_EQ(provider::text_of(c.kind), c.text);
    EXPECT_TRUE(provider::is_known_kind(c.text));
    EXPECT_EQ(registry.find(c.text) != nullptr, c.kind != AccountKind::local);
  }
  for (const char* unknown : {"", "CalDAV", "exchange", "local "}) {
    SCOPED_TRACE(unknown);
    EXPECT_EQ(provider::account_kind(unknown), AccountKind::other);
    EXPECT_FALSE(provider::is_known_kind(unknown));
  }
}

}  // namespace
