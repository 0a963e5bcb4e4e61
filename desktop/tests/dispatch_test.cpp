// The dispatcher start-up registers: the command layer's handler answers
// first, and the test commands exist only under --automation.
#include "app/dispatch.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

shell::Invocation call(const char* command) {
  return shell::Invocation{command, nlohmann::json::object(), "main", shell::Reply(command, [](std::string) {})};
}

TEST(Dispatch, TheCommandLayerAnswersFirst) {
  std::vector<std::string> seen;
  const dispatch::CommandHandler commands = [&](const dispatch::Context&, shell::Invocation& c) {
    seen.push_back(c.command);
    return c.command == "ui_ready";  // the command layer's own ui_ready wins
  };
  // No application: reaching start-up's own ui_ready would touch it.
  auto dispatcher = dispatch::make_dispatcher({}, commands, /*automation=*/false);
  auto ready = call("ui_ready");
  EXPECT_TRUE(dispatcher(ready));
  auto other = call("accounts");
  EXPECT_FALSE(dispatcher(other));
  EXPECT_EQ(seen, (std::vector<std::string>{"ui_ready", "accounts"}));
}

TEST(Dispatch, TestCommandsOnlyUnderAutomation) {
  for (const dispatch::CommandHandler& commands :
       {dispatch::CommandHandler{}, dispatch::CommandHandler([](const dispatch::Context&, shell::Invocation&) {
          return false;
        })}) {
    auto dispatcher = dispatch::make_dispatcher({}, commands, /*automation=*/false);
    for (const char* name : {"e2e_window_state", "e2e_emit_from_worker", "event_created"}) {
      SCOPED_TRACE(name);
      auto c = call(name);
      EXPECT_FALSE(dispatcher(c));  // declined: the shell answers "Command {} not found"
    }
  }
}

}  // namespace
