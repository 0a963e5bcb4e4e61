// The update commands through the dispatcher, and the schedule's steps
// over a real store: what they store and what the page receives.
#include <gtest/gtest.h>

#include "commands_fixture.h"
#include "state/state.h"
#include "update/schedule.h"
#include "update/updater.h"
#include "update_support.h"

namespace {

using nlohmann::json;

class UpdateCommands : public commands_test::CommandsTest {
 protected:
  void SetUp() override {
    CommandsTest::SetUp();
    use_feed(server.url());
  }
  // Replaces the whole updater, so its state starts at idle again. A test calls this a second time
  // to move to another address, and the store keeps its settings across the change.
  void use_feed(const std::string& url) {
    ctx_.updater = update::Updater::create(dir_.path(), "0.1.11", "deb", {},
                                               {.feed_url = url, .keys = key.table(), .fetch = {}, .clock = {}});
  }
  json stored() { return state::load_settings(*ctx_.st); }

  update_test::KeyPair key;
  update_test::FeedServer server;
};

TEST_F(UpdateCommands, StateBeforeAnyCheckIsIdleWithTheStoredLastCheck) {
  // The time is put straight into the store, with no check made: the answer joins the updater's
  // state and kind with a value read from the settings.
  ASSERT_TRUE(state::settings_patch(*ctx_.st, {{"lastUpdateCheck", 1700000000000}}));
  const auto out = call("update_state");
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out.value(), json({{"state", {{"state", "idle"}}}, {"kind", "deb"}, {"lastCheck", 1700000000000}}));
}

TEST_F(UpdateCommands, CheckAnswersTheStateAndStoresTimeAndLanguage) {
  server.serve(update_test::signed_feed(update_test::manifest("0.2.0"), key));
  // Taken before the command, so the stored time may equal it when both fall in the same
  // millisecond; hence the comparison with "greater or equal".
  const std::int64_t before = update::now_ms();
  const auto out = call("update_check", {{"lang", "es"}});
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out.value()["state"], "available");
  EXPECT_EQ(out.value()["notes"], "Búsqueda más rápida.");
  EXPECT_EQ(out.value()["size"], 1234);
  EXPECT_GE(stored()["lastUpdateCheck"].get<std::int64_t>(), before);
  EXPECT_EQ(stored()["uiLang"], "es");
  // The save is not announced: no `settings` event went out.
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(call("update_state").value()["state"]["state"], "available");
}

TEST_F(UpdateCommands, UnreachableFeedStillStoresAndAnswersFailed) {
  // A loopback port where no server is expected, so the connection fails without leaving the
  // machine. The error's wording belongs to the transfer library, and the test asks just that it
  // is not empty.
  use_feed("http://127.0.0.1:1/feed.json");
  const auto out = call("update_check", {{"lang", "de"}});
  // A failed check is a state and not a command error: the call answers ok, and the failure is
  // read from the value.
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out.value()["state"], "failed");
  EXPECT_FALSE(out.value()["error"].get<std::string>().empty());
  EXPECT_TRUE(stored()["lastUpdateCheck"].is_number_integer());
  EXPECT_EQ(stored()["uiLang"], "de");
}

TEST_F(UpdateCommands, InstallNeedsACheckAndReportsTheDownloadsFailure) {
  auto out = call("update_install");
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), "primero buscar");
  EXPECT_EQ(call("update_state").value()["state"]["state"], "idle");

  // The feed offers a package the server does not have: nothing to install.
  server.serve(update_test::signed_feed(update_test::manifest("0.2.0"), key));
  // The check itself succeeds, which moves the updater past "primero buscar". The later 404 then
  // shows up twice: as the command's error and as the updater's failed state.
  ASSERT_TRUE(call("update_check", {{"lang", "en"}}).ok());
  out = call("update_install");
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), "HTTP 404 Not Found");
  EXPECT_EQ(call("update_state").value()["state"], json({{"state", "failed"}, {"error", "HTTP 404 Not Found"}}));
}

TEST_F(UpdateCommands, CheckNeedsItsLanguage) {
  const auto out = call("update_check");
  EXPECT_FALSE(out.ok());
  // A refused call must leave no trace, or the page would show a check that never took place.
  EXPECT_TRUE(stored()["lastUpdateCheck"].is_null());
}

TEST_F(UpdateCommands, ScheduleStepsOverTheStore) {
  server.serve(update_test::signed_feed(update_test::manifest("0.1.11"), key));
  int waits = 0;
  // The wait hook ends the loop: the first call tests 0 < 1 and lets a tick run, the second tests
  // 1 < 1 and stops. It holds `waits` by reference, so setting that back to 0 allows another run
  // with the same hooks.
  const auto hooks = update::schedule_hooks(ctx_.st, ctx_.updater, [&](std::chrono::seconds) { return waits++ < 1; });

  // autoUpdate false: the tick asks nothing and stores nothing.
  ASSERT_TRUE(state::settings_patch(*ctx_.st, {{"autoUpdate", false}}));
  update::run_schedule(std::chrono::seconds(0), hooks);
  EXPECT_EQ(server.hits(), 0);
  EXPECT_TRUE(stored()["lastUpdateCheck"].is_null());

  // Missing or not a text, uiLang asks for "en"; the empty text is kept.
  EXPECT_EQ(hooks.language(), "en");
  ASSERT_TRUE(state::settings_patch(*ctx_.st, {{"uiLang", 3}}));
  EXPECT_EQ(hooks.language(), "en");
  ASSERT_TRUE(state::settings_patch(*ctx_.st, {{"uiLang", ""}}));
  EXPECT_EQ(hooks.language(), "");

  ASSERT_TRUE(state::settings_patch(*ctx_.st, {{"autoUpdate", "yes"}}));  // not a boolean: on
  waits = 0;
  update::run_schedule(std::chrono::seconds(0), hooks);
  // The count covers both runs. One hit in total means that the disabled run asked nothing and the
  // enabled one asked once.
  EXPECT_EQ(server.hits(), 1);
  EXPECT_TRUE(stored()["lastUpdateCheck"].is_number_integer());
  EXPECT_TRUE(std::holds_alternative<update::UpToDate>(ctx_.updater->status()));
}

}  // namespace
