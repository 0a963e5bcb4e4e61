// The background synchronisation loop in virtual time (pauses and waits
// advance a clock instead of waiting), its wake-up trigger, and one short
// smoke test in real time.
#include "engine/sync_loop.h"

#include <condition_variable>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "engine_fixture.h"

namespace {

using namespace engine_test;
using namespace std::chrono_literals;
using sync_trigger::Trigger;
using sync_trigger::Wait;

constexpr std::int64_t kBaseUnix = 1'700'000'000;

// Virtual time: a pause or a wait moves the clock on at once; steps the test
// schedules run at their moments (a step may notify the trigger). Beyond the
// horizon every pause and wait reports stop, which ends the loop.
class VirtualTime final : public sync_loop::Sleeper {
 public:
  explicit VirtualTime(std::chrono::milliseconds horizon) : horizon_(horizon) {}

  void at(std::chrono::milliseconds when, std::function<void()> step) { steps_.emplace(when, std::move(step)); }
  std::chrono::milliseconds now() const { return now_; }

  bool pause(std::chrono::milliseconds d) override {
    const auto end = now_ + d;
    while (run_step_before(end)) {
    }
    now_ = end;
    return now_ <= horizon_;
  }

  Wait wait(Trigger& trigger, std::chrono::milliseconds timeout) override {
    const auto deadline = now_ + timeout;
    for (;;) {
      if (trigger.take()) return Wait::woken;
      if (!run_step_before(deadline)) break;
    }
    now_ = deadline;
    return now_ <= horizon_ ? Wait::timed_out : Wait::stopped;
  }

  // The loop's clocks, on this virtual time.
  SyncClock clock() {
    return {[this] { return kBaseUnix + now_.count() / 1000; },
            [this] { return std::chrono::steady_clock::time_point(now_); },
            [this](std::chrono::milliseconds d) { return pause(d); }};
  }

 private:
  bool run_step_before(std::chrono::milliseconds limit) {
    if (steps_.empty() || steps_.begin()->first > limit) return false;
    auto step = std::move(steps_.begin()->second);
    now_ = std::max(now_, steps_.begin()->first);
    steps_.erase(steps_.begin());
    step();
    return true;
  }

  const std::chrono::milliseconds horizon_;
  std::chrono::milliseconds now_{0};
  std::multimap<std::chrono::milliseconds, std::function<void()>> steps_;
};

struct Emitted {
  std::chrono::milliseconds at;
  std::string name;
  nlohmann::ordered_json payload;
};

class SyncLoopTest : public EngineTest {
 protected:
  void TearDown() override { ::unsetenv("ZENTCAL_NO_SYNC"); }

  // Runs the loop until the horizon; `on_running` runs inside each pass.
  void run_loop(VirtualTime& time, std::function<void()> on_running = {}) {
    sync_loop::Hooks hooks;
    hooks.clock = time.clock();
    hooks.sleeper = &time;
    hooks.trigger = &trigger_;
    hooks.emit = [&](std::string_view name, const nlohmann::ordered_json& payload) {
      events_.push_back({time.now(), std::string(name), payload});
      if (name == "sync" && payload["state"] == "running" && on_running) on_running();
    };
    hooks.refresh_agenda = [&] { agenda_refreshes_.push_back(time.now()); };
    sync_loop::run(engine(), hooks);
  }

  // The moments at which passes began.
  std::vector<std::chrono::milliseconds> passes() const {
    std::vector<std::chrono::milliseconds> found;
    for (const auto& e : events_)
      if (e.name == "sync" && e.payload["state"] == "running") found.push_back(e.at);
    return found;
  }

  std::vector<nlohmann::ordered_json> idle_reports() const {
    std::vector<nlohmann::ordered_json> found;
    for (const auto& e : events_)
      if (e.name == "sync" && e.payload["state"] == "idle") found.push_back(e.payload["reports"]);
    return found;
  }

  Trigger trigger_;
  std::vector<Emitted> events_;
  std::vector<std::chrono::milliseconds> agenda_refreshes_;
};

using Times = std::vector<std::chrono::milliseconds>;

TEST_F(SyncLoopTest, EachPassEmitsRunningIdleChangedAndRefreshesTheAgenda) {
  VirtualTime time(10s);
  run_loop(time);
  // Only the local account: the timer never finds anything stale.
  EXPECT_EQ(passes(), (Times{800ms}));
  ASSERT_EQ(events_.size(), 3u);
  EXPECT_EQ(events_[0].payload.dump(), R"({"state":"running"})");
  EXPECT_EQ(events_[1].payload.dump(), R"({"state":"idle","reports":[]})");
  EXPECT_EQ(events_[2].name, "changed");
  EXPECT_EQ(events_[2].payload.dump(), R"({"why":"sync"})");
  EXPECT_EQ(agenda_refreshes_, (Times{800ms}));
}

TEST_F(SyncLoopTest, WakeUpsLeadToOnePassAfterAPause) {
  VirtualTime time(1000s);
  time.at(100s, [&] { trigger_.notify(); });
  int running = 0;
  // Three wake-ups during the first pass count as one.
  run_loop(time, [&] {
    if (++running == 1)
      for (int i = 0; i < 3; ++i) trigger_.notify();
  });
  EXPECT_EQ(passes(), (Times{800ms, 2300ms, 101500ms}));
}

TEST_F(SyncLoopTest, TimerRunsAPassWhileAnAccountIsNotFresh) {
  add_account("dav", "caldav");  // never answers: every run ends with an error
  VirtualTime time(1000s);
  run_loop(time);
  EXPECT_EQ(passes(), (Times{800ms, 300800ms, 600800ms, 900800ms}));
  auto reports = idle_reports();
  ASSERT_EQ(reports.size(), 4u);
  ASSERT_EQ(reports[0].size(), 1u);
  EXPECT_EQ(reports[0][0]["accountId"], "dav");
  EXPECT_EQ(reports[0][0]["errorKind"], "other");
}

TEST_F(SyncLoopTest, TimerSkipsThePassWhileEveryAccountIsFresh) {
  add_account("dav", "caldav");
  for (int i = 0; i < 4; ++i) caldav_->script_list_calendars(std::vector<RemoteCalendar>{});
  VirtualTime time(1000s);
  // A command synchronises the account meanwhile: at the timer it is 50 s old.
  time.at(250s, [&] { ASSERT_TRUE(store().set_sync_result("dav", kBaseUnix + 250, std::nullopt)); });
  run_loop(time);
  // 300.8 skipped; 600.8: 350 s old; 900.8: the pass at 600 is 300 s old.
  EXPECT_EQ(passes(), (Times{800ms, 600800ms, 900800ms}));
  for (const auto& r : idle_reports()) EXPECT_TRUE(r[0]["error"].is_null()) << r.dump();
}

TEST_F(SyncLoopTest, NoSyncOnlyForExactlyOne) {
  add_account("dav", "caldav");
  struct Case {
    const char* value;
    bool synchronised;
  };
  const Case cases[] = {{"1", false}, {"true", true}, {"01", true}, {"", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ::setenv("ZENTCAL_NO_SYNC", c.value, 1);
    events_.clear();
    const auto builds = caldav_->builds().size();
    VirtualTime time(1s);
    run_loop(time);
    auto reports = idle_reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].size(), c.synchronised ? 1u : 0u);
    EXPECT_EQ(caldav_->builds().size(), builds + (c.synchronised ? 1 : 0));
    EXPECT_EQ(events_.back().name, "changed");
  }
}

TEST_F(SyncLoopTest, UnreadableAccountsDoNotSilenceTheTimer) {
  sql("ALTER TABLE accounts RENAME TO accounts_gone");
  VirtualTime time(700s);
  run_loop(time);
  EXPECT_EQ(passes(), (Times{800ms, 300800ms, 600800ms}));
  for (const auto& r : idle_reports()) EXPECT_TRUE(r.empty());
}

// A provider call that throws (a library's exception escaping a provider)
// is one more failed attempt of the entry being pushed: the pass ends in its
// report and the loop, the process's thread, goes on to the next one.
TEST_F(SyncLoopTest, AProviderThatThrowsCountsAFailedAttemptAndTheLoopGoesOn) {
  add_account("dav", "caldav");
  add_calendar("dav:1", "dav");
  ASSERT_TRUE(store().put_object("dav:1", "/e.ics", std::nullopt, event_ics("e@x", "Cita"), Dirty::yes));
  ASSERT_TRUE(store().queue_outbox("dav:1", "/e.ics", OutboxOp::put, std::nullopt));
  for (int i = 0; i < 3; ++i) caldav_->during("put", [] { throw std::runtime_error("type_error.316"); });
  VirtualTime time(700s);
  ASSERT_NO_THROW(run_loop(time));
  EXPECT_EQ(passes(), (Times{800ms, 300800ms, 600800ms}));
  auto queued = outbox();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].attempts, 3);
  EXPECT_EQ(queued[0].last_error, "type_error.316");
  for (const auto& r : idle_reports()) {
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]["errorKind"], "other") << r.dump();
  }
}

TEST(SyncTrigger, KeepsOneWakeUpAndEndsOnStop) {
  Trigger trigger;
  EXPECT_FALSE(trigger.take());
  trigger.notify();
  trigger.notify();
  EXPECT_TRUE(trigger.take());
  EXPECT_FALSE(trigger.take());

  std::stop_source stop;
  trigger.notify();
  EXPECT_EQ(trigger.wait_for(1h, stop.get_token()), Wait::woken);
  stop.request_stop();
  EXPECT_EQ(trigger.wait_for(1h, stop.get_token()), Wait::stopped);
}

// The one test in real time: the loop as the application starts it makes
// its first pass, and a notification brings the next one.
TEST_F(SyncLoopTest, StartedLoopPassesAndWakesInRealTime) {
  std::mutex m;
  std::condition_variable cv;
  int changed = 0;
  auto loop = sync_loop::start(
      engine_,
      [&](std::string_view name, const nlohmann::ordered_json&) {
        if (name != "changed") return;
        std::scoped_lock lock(m);
        ++changed;
        cv.notify_all();
      },
      [] {});
  ASSERT_TRUE(loop) << loop.error().full_text();
  std::unique_lock lock(m);
  // The bounds only guard against a loop that never runs.
  ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return changed == 1; }));
  sync_trigger::notify();
  ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return changed == 2; }));
  lock.unlock();
  loop->request_stop();
  loop->join();
  EXPECT_EQ(changed, 2);
}

}  // namespace
