// commands_fixture.h: the command tests' rig: a real engine on a temporary
// data folder shared through an AppState, an application handle whose
// hooks record what they were asked to do, and a call that drives the
// dispatcher as the shell does, answers included.
#pragma once

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/dispatcher.h"
#include "engine/engine.h"
#include "temp_dir.h"

namespace commands_test {

using nlohmann::json;

// What the hooks of the application handle were asked, in order: "emit
// {name} {payload}", "agenda", "wake", "show", "flush", "launch". Commands
// that run on the runtime's threads call the hooks from there, several at
// once, so each record is taken under a lock; the test reads `calls` once
// those commands have answered.
struct Recorder {
  std::vector<std::string> calls;
  bool emit_fails = false;

  commands::AppHandle handle() {
    commands::AppHandle app;
    app.emit = [this](std::string_view name, const json& payload) -> Result<void> {
      record(fmt::format("emit {} {}", name, payload.dump()));
      if (emit_fails) return tl::unexpected(CoreError::message("no window"));
      return {};
    };
    app.refresh_agenda = [this] { record("agenda"); };
    app.wake_sync = [this] { record("wake"); };
    app.show_main_window = [this] { record("show"); };
    app.flush_open_links = [this] { record("flush"); };
    app.handle_launch_args = [this] { record("launch"); };
    return app;
  }

 private:
  std::mutex mutex_;
  void record(std::string call) {
    const std::lock_guard lock(mutex_);
    calls.push_back(std::move(call));
  }
};

inline const std::vector<std::string> kLocalChange = {R"(emit changed {"why":"local"})", "agenda", "wake"};

// Runs what replies queued on the default main context, as the shell's loop would.
inline void drain_main_context() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// One call as the page sees it: whether the dispatcher took it, and the
// answer ({"ok":true,"value":...} or {"ok":false,"error":...}).
struct Outcome {
  bool handled = false;
  json answer;
  std::string text;  // the answer as the page received it
  bool ok() const { return answer.value("ok", false); }
  json value() const { return answer.value("value", json()); }
  std::string error() const { return answer.value("error", std::string()); }
  // The value with its keys in the order they were sent.
  nlohmann::ordered_json sent() const {
    return nlohmann::ordered_json::parse(text).value("value", nlohmann::ordered_json());
  }
};

// The keys of an object in their order.
template <class Json>
std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

inline shell::Invocation invocation(const std::string& name, json args, std::shared_ptr<json> answer,
                                    std::shared_ptr<std::string> text = nullptr) {
  return shell::Invocation{name, std::move(args), "main", shell::Reply(name, [answer, text](std::string sent) {
                             *answer = json::parse(sent);
                             if (text) *text = std::move(sent);
                           })};
}

inline Outcome call(std::span<const commands::Command> table, const commands::Context& ctx, const std::string& name,
                    json args = json::object()) {
  auto answer = std::make_shared<json>();
  auto text = std::make_shared<std::string>();
  auto inv = invocation(name, std::move(args), answer, text);
  Outcome out;
  out.handled = commands::dispatch(table, ctx, inv);
  // What the shell does with a declined call.
  if (!out.handled) inv.reply.reject(fmt::format("Command {} not found", name));
  drain_main_context();
  out.answer = *answer;
  out.text = *text;
  return out;
}

class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("ZENTCAL_KEYRING", "off", 1);
    ::setenv("TZ", "UTC", 1);
    auto engine = Engine::open(dir_.path(), std::nullopt, std::nullopt);
    ASSERT_TRUE(engine) << engine.error().full_text();
    auto st = std::make_shared<AppState>();
    st->data_dir = dir_.path();
    st->engine = std::move(*engine);
    ctx_.st = std::move(st);
    ctx_.app = recorder_.handle();
  }

  Outcome call(const std::string& name, json args = json::object()) {
    return commands_test::call(commands::command_table(), ctx_, name, std::move(args));
  }
  Engine& engine() { return *ctx_.st->engine; }
  std::vector<std::string>& calls() { return recorder_.calls; }

  TempDir dir_;
  Recorder recorder_;
  commands::Context ctx_;
};

}  // namespace commands_test
