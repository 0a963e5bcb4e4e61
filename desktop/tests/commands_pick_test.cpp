// pick_paths through the dispatcher: the request decoded before any dialog,
// the dialog asked for over the calling window, and the answer given when
// the dialog responds, not before. The dialog itself runs for real in
// pickers_bus_test.
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "commands_fixture.h"

namespace {

using commands_test::CommandsTest;
using nlohmann::json;

// Puts a recorder in place of the dialog, so that the test itself decides when the dialog responds
// and with what. start() dispatches the command and leaves its answer null; calling the recorded
// done fills it in. The main context is drained after both steps, before the answer is read.
struct PickPaths : CommandsTest {
  struct Asked {
    std::string window;
    pickers::PickReq req;
    std::function<void(std::vector<std::string>)> done;
  };
  // Empty means that no dialog was asked for. It is reset before each round, or the request of an
  // earlier one would pass for the new one.
  std::optional<Asked> asked;

  void SetUp() override {
    CommandsTest::SetUp();
    ctx_.app.pick = [this](const std::string& window, const pickers::PickReq& req,
                           std::function<void(std::vector<std::string>)> done) {
      asked = Asked{window, req, std::move(done)};
    };
  }

  // Starts a call and leaves it waiting for the dialog.
  std::shared_ptr<json> start(json args) {
    // Shared because the answer is written later, after dispatch has returned; it stays null until
    // then.
    auto answer = std::make_shared<json>();
    auto inv = commands_test::invocation("pick_paths", std::move(args), answer);
    // True also for the requests refused below: their error arrives through the answer, not
    // through this result.
    EXPECT_TRUE(commands::dispatch(commands::command_table(), ctx_, inv));
    commands_test::drain_main_context();
    return answer;
  }
};

TEST_F(PickPaths, AnswersWhatTheDialogGaveAndNothingBefore) {
  const json req = {{"kind", "open"}, {"purpose", "import"}, {"title", "Importar"},
                    {"filterName", "iCalendar"}, {"extensions", {"ics"}}, {"multiple", true}};
  // The second round chooses nothing, which is still a success with an empty list and not an
  // error.
  for (const auto& chosen : {std::vector<std::string>{"/tmp/a.ics", "/tmp/b.ics"}, std::vector<std::string>{}}) {
    asked.reset();
    auto answer = start({{"req", req}});
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->window, "main");
    EXPECT_EQ(asked->req.title, "Importar");
    EXPECT_TRUE(asked->req.multiple);
    EXPECT_TRUE(answer->is_null()) << "answered before the dialog closed";
    asked->done(chosen);
    commands_test::drain_main_context();
    EXPECT_EQ(*answer, (json{{"ok", true}, {"value", chosen}}));
  }
}

TEST_F(PickPaths, ABadRequestIsRefusedWithoutADialog) {
  const struct {
    json args;
    std::string error;
  } cases[] = {
      {json::object(), "command pick_paths missing required key req"},
      {{{"req", {{"kind", "open"}, {"title", "x"}}}},
       "invalid args `req` for command `pick_paths`: missing field `purpose`"},
      {{{"req", {"open", "import"}}},
       "invalid args `req` for command `pick_paths`: invalid length 2, expected struct PickReq with 3 to 7 elements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto answer = start(c.args);
    // The answer is already there although done was never called.
    EXPECT_EQ(*answer, (json{{"ok", false}, {"error", c.error}}));
  }
  EXPECT_FALSE(asked);
}

}  // namespace
