// Reply: answered once, on the thread that runs the default main context,
// whichever thread settles it.
#include <thread>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "shell/shell.h"

namespace {

using nlohmann::json;

// The callback captures this, so an Answers must stay in place until the replies it made have been
// delivered; the main context may call back after the Reply is gone.
struct Answers {
  std::vector<json> texts;
  std::vector<std::thread::id> threads;
  shell::Reply reply(const char* command) {
    return shell::Reply(command, [this](std::string text) {
      texts.push_back(json::parse(text));
      threads.push_back(std::this_thread::get_id());
    });
  }
};

// Runs what is already pending without blocking and stops at the first pass that dispatches
// nothing, so replies must be settled before the call.
void run_main_context() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

TEST(Reply, SettledOnAWorkerIsAnsweredOnTheMainContext) {
  Answers answers;
  std::thread([reply = answers.reply("echo")]() mutable { reply.resolve({{"a", 1}}); }).join();
  EXPECT_TRUE(answers.texts.empty());  // the worker never touches the page
  run_main_context();
  ASSERT_EQ(answers.texts.size(), 1u);
  EXPECT_EQ(answers.texts[0], (json{{"ok", true}, {"value", {{"a", 1}}}}));
  EXPECT_EQ(answers.threads[0], std::this_thread::get_id());
}

TEST(Reply, AnsweredOnceAndRejectedWhenDropped) {
  Answers answers;
  {
    auto reply = answers.reply("fail");
    reply.reject("offline|sin conexión");
    reply.resolve(1);  // already answered: ignored
    EXPECT_TRUE(reply.answered());
    // Leaving the scope destroys this one unsettled, which rejects it with an error naming its
    // command, sync_now.
    auto dropped = answers.reply("sync_now");
  }
  run_main_context();
  ASSERT_EQ(answers.texts.size(), 2u);
  EXPECT_EQ(answers.texts[0], (json{{"ok", false}, {"error", "offline|sin conexión"}}));
  EXPECT_EQ(answers.texts[1], (json{{"ok", false}, {"error", "command sync_now was not answered"}}));
}

TEST(Reply, InvalidUtf8InTheAnswerIsReplaced) {
  Answers answers;
  // The literal is split because \xff followed directly by b would be read as one longer hex
  // escape.
  answers.reply("echo").resolve(std::string("a\xff") + "b");
  run_main_context();
  ASSERT_EQ(answers.texts.size(), 1u);
  EXPECT_EQ(answers.texts[0]["value"], "a\xEF\xBF\xBD" "b");
}

}  // namespace
