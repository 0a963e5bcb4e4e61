/*
 * Checks the fixed tables of sibling applications and link actions through the lookups built on
 * them. Id lookup, lookup by id or app id, position and action lookup are tried with hits, near
 * misses and unknown names. The two tables are then walked against each other, so that a row and
 * an action cannot disagree about who serves what. The tests share no state and may run in any
 * order.
 */
#include "apps.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace suite::link {
namespace {

// Turns a null row into "(none)", so that a missed lookup compares as text and the table can
// expect misses and hits alike.
std::string id_of(const SiblingApp* row) { return row == nullptr ? "(none)" : std::string(row->id); }

TEST(LinkApps, LookupBySenderName) {
  const struct {
    const char* name;
    std::string_view text;
    std::string by_id;
    std::string by_id_or_app_id;
  } cases[] = {
      {"short id", "calendar", "calendar", "calendar"},
      {"reverse-DNS id", "com.ostrelsystems.app.calendar", "(none)", "calendar"},
      {"case matters", "Calendar", "(none)", "(none)"},
      {"dock has no app id", "dock", "dock", "dock"},
      {"empty text matches no absent app id", "", "(none)", "(none)"},
      {"note's app id lacks .app", "com.ostrelsystems.note", "(none)", "note"},
      {"last row", "com.ostrelsystems.app.meditate", "(none)", "meditate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(id_of(app_by_id(c.text)), c.by_id);
    // The wider lookup must still find what the short id finds: "calendar" gives calendar in both
    // columns, while the reverse-DNS form gives "(none)" above and calendar here.
    EXPECT_EQ(id_of(app_by_id_or_app_id(c.text)), c.by_id_or_app_id);
  }
}

TEST(LinkApps, ActionRows) {
  const LinkAction* open = action_by_name("app.open");
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->owner, "*");
  EXPECT_EQ(open->kind, ActionKind::handoff);
  EXPECT_EQ(action_by_name("calendar.agenda")->kind, ActionKind::read);
  EXPECT_EQ(action_by_name("note.sticky.put")->kind, ActionKind::update);
  EXPECT_EQ(action_by_name("calendar.delete"), nullptr);
  EXPECT_EQ(action_by_name("App.open"), nullptr);
}

TEST(LinkApps, TablesHoldTheContractRowsInOrder) {
  ASSERT_EQ(sibling_apps().size(), 17u);
  ASSERT_EQ(link_actions().size(), 15u);
  EXPECT_EQ(sibling_apps()[1].id, "calendar");
  EXPECT_EQ(app_position("mail"), 0u);
  EXPECT_EQ(app_position("calendar"), 1u);
  EXPECT_EQ(app_position("meditate"), 16u);
  // An unknown id gets the table's size, 17, one past the last valid position 16.
  EXPECT_EQ(app_position("agenda"), 17u);

  // Only the mail row may start through Flatpak.
  for (const SiblingApp& row : sibling_apps()) EXPECT_EQ(row.flatpak_id.has_value(), row.id == "mail") << row.id;

  // Every action a row serves is a known action owned by it or by everyone,
  // and every owned action is served by its owner.
  for (const SiblingApp& row : sibling_apps()) {
    for (std::string_view action : row.actions) {
      const LinkAction* a = action_by_name(action);
      ASSERT_NE(a, nullptr) << action;
      // Actions owned by "*", such as app.open, may stand in the list of more than one row.
      EXPECT_TRUE(a->owner == row.id || a->owner == "*") << action;
    }
  }
  for (const LinkAction& a : link_actions()) {
    if (a.owner != "*") {
      EXPECT_TRUE(app_by_id(a.owner)->serves(a.action)) << a.action;
    }
  }
}

TEST(LinkApps, ServingFollowsTheRowsActionList) {
  EXPECT_TRUE(app_by_id("calendar")->serves("calendar.create"));
  EXPECT_FALSE(app_by_id("calendar")->serves("note.create"));
  EXPECT_TRUE(app_by_id("pass")->serves("app.open"));
  // Rows without actions take nothing, not even app.open.
  EXPECT_FALSE(app_by_id("files")->serves("app.open"));

  std::set<std::string_view> schemes;
  for (const SiblingApp& row : sibling_apps())
    if (row.scheme) schemes.insert(*row.scheme);
  // A set ignores table order but also merges equal schemes, so this pins the distinct values and
  // not how many rows have one.
  EXPECT_EQ(schemes, (std::set<std::string_view>{"zentmail", "zentcal", "zumbrelnote", "zenttalk", "zumbreldesk",
                                                 "zentrec"}));
}

}  // namespace
}  // namespace suite::link
