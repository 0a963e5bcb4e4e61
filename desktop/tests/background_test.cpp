// The background work of the window process over real stores: the reminders
// ticker, the external-change watcher against a second process (the sqlite3
// shell), the agenda file, the synchronisation loop and the vault listener.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "background/agenda_file.h"
#include "background/reminders.h"
#include "background/tasks.h"
#include "background/vault_events.h"
#include "background/watcher.h"
#include "background/worker.h"
#include "background_support.h"
#include "vault/lockfile.h"
#include "subprocess.h"

namespace {

using namespace background_test;
using nlohmann::json;
using namespace std::chrono_literals;

// ---- worker ----

TEST(Worker, DroppingItEndsALongPauseAtOnce) {
  std::atomic<int> ticks = 0;
  auto worker = background::Worker::every("zumbrelcal-test", std::chrono::hours(1), [&] { ++ticks; });
  ASSERT_TRUE(worker) << worker.error().full_text();
  worker->reset();  // would hang for an hour were the pause not stoppable
  EXPECT_EQ(ticks, 0);
}

// The reminders and the external-change watcher run on such workers: a
// tick that throws must not end the process, and the next tick still comes.
TEST(Worker, ATickThatThrowsIsFollowedByTheNextOne) {
  std::mutex mutex;
  std::condition_variable cv;
  int ticks = 0;
  auto worker = background::Worker::every("zumbrelcal-test", 1ms, [&] {
    {
      std::scoped_lock lock(mutex);
      ++ticks;
    }
    cv.notify_all();
    throw std::runtime_error("type_error.316");
  });
  ASSERT_TRUE(worker) << worker.error().full_text();
  std::unique_lock lock(mutex);
  EXPECT_TRUE(cv.wait_for(lock, 10s, [&] { return ticks >= 3; }));
}

// ---- reminders ----

TEST(ReminderBody, TimeInTheDefaultZoneAndLocation) {
  const auto madrid = *tz::lookup("Europe/Madrid");
  struct Case {
    const char* name;
    bool all_day;
    const char* location;
    const char* body;
  };
  const Case cases[] = {
      {"timed with location", false, "Sala", "14:30 · Sala"},
      {"timed without location", false, "", "14:30"},
      {"all-day with location", true, "Sala", "Sala"},
      {"all-day without location", true, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DueReminder r;
    r.start = utc("2025-01-15T13:30:00");  // 14:30 in Madrid in winter
    r.allDay = c.all_day;
    r.location = c.location;
    EXPECT_EQ(reminders::body_text(r, madrid), c.body);
  }
}

TEST(ReminderBody, EventPayloadKeysInOrder) {
  DueReminder r{"u:1:2", "Reunión", utc("2025-01-15T13:30:00"), false, "Sala", std::nullopt,
                utc("2025-01-15T13:20:00")};
  EXPECT_EQ(reminders::reminder_json(r).dump(),
            R"({"key":"u:1:2","summary":"Reunión","start":"2025-01-15T13:30:00Z","allDay":false,)"
            R"("location":"Sala","join":null,"at":"2025-01-15T13:20:00Z"})");
  r.join = "https://meet.example/x";
  EXPECT_EQ(reminders::reminder_json(r)["join"], "https://meet.example/x");
}

class Reminders : public BackgroundTest {
 protected:
  void SetUp() override { open("Europe/Madrid"); }
  reminders::Ticker ticker(const char* start) {
    return reminders::Ticker(st_, log_.text_emitter(),
                             [this](const std::string& title, const std::string& body) {
                               log_.add("notify", {{"title", title}, {"body", body}});
                             },
                             utc(start));
  }
  Recorder log_;
};

TEST_F(Reminders, AnAlarmDueInTheTickGivesOneEventAndOneNotification) {
  put_local("r1", event_text("r1", "Reunión", "DTSTART;TZID=Europe/Madrid:20250115T143000",
                             "LOCATION:Sala\r\n" + alarm("-PT10M")));
  auto t = ticker("2025-01-15T13:19:55");
  t.tick(utc("2025-01-15T13:20:10"));
  const auto entries = log_.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "reminder");
  // What goes out, not what was built: the keys in the record's own order.
  EXPECT_EQ(entries[0].text, R"({"key":"r1:1736947800:1736947200","summary":"Reunión",)"
                             R"("start":"2025-01-15T13:30:00Z","allDay":false,"location":"Sala","join":null,)"
                             R"("at":"2025-01-15T13:20:00Z"})");
  EXPECT_EQ(entries[1].payload, (json{{"title", "Reunión"}, {"body", "14:30 · Sala"}}));

  t.tick(utc("2025-01-15T13:20:25"));  // the next interval no longer holds it
  EXPECT_EQ(log_.entries().size(), 2u);
}

TEST_F(Reminders, OverlappingIntervalsShowAnAlarmOnce) {
  // Two alarms with one trigger are one reminder; a clock set back makes a
  // later interval cover the trigger again.
  put_local("r1", event_text("r1", "Reunión", "DTSTART;TZID=Europe/Madrid:20250115T143000",
                             alarm("-PT10M") + alarm("-PT10M")));
  auto t = ticker("2025-01-15T13:19:55");
  t.tick(utc("2025-01-15T13:20:10"));
  t.tick(utc("2025-01-15T13:19:00"));  // the clock jumps back
  t.tick(utc("2025-01-15T13:20:20"));
  EXPECT_EQ(log_.named("reminder").size(), 1u);
  EXPECT_EQ(log_.named("notify").size(), 1u);
}

TEST_F(Reminders, NotificationsOffShowsNothingAndDoesNotCatchUp) {
  put_local("r1", event_text("r1", "Reunión", "DTSTART;TZID=Europe/Madrid:20250115T143000", alarm("-PT10M")));
  set_setting({{"notifications", false}});
  auto t = ticker("2025-01-15T13:19:55");
  t.tick(utc("2025-01-15T13:20:10"));
  set_setting({{"notifications", true}});
  t.tick(utc("2025-01-15T13:20:25"));
  EXPECT_TRUE(log_.entries().empty());
}

TEST_F(Reminders, AllDayAlarmWithoutLocationHasAnEmptyBody) {
  put_local("d1", event_text("d1", "Cumpleaños", "DTSTART;VALUE=DATE:20250116", alarm("-PT1H")));
  // Midnight of the 16th in Madrid is 23:00 UTC on the 15th; the alarm an hour before.
  auto t = ticker("2025-01-15T21:59:50");
  t.tick(utc("2025-01-15T22:00:05"));
  ASSERT_EQ(log_.named("notify").size(), 1u);
  EXPECT_EQ(log_.named("notify")[0].payload, (json{{"title", "Cumpleaños"}, {"body", ""}}));
}

// ---- agenda file ----

class AgendaFile : public BackgroundTest {
 protected:
  lib::AnnounceAgenda announce() {
    return [this] { log_.add("announce"); };
  }
  std::filesystem::path agenda() const { return dir_ / "agenda.ics"; }
  Recorder log_;
};

TEST_F(AgendaFile, DockShareOnWritesTheComingDaysWhole) {
  put_local("a1", event_text("a1", "Próxima", "DTSTART:" + utc_text(now_seconds() + 3h)));
  lib::write_agenda_file(*st_, announce());
  const std::string text = read_text(agenda());
  EXPECT_TRUE(text.starts_with("BEGIN:VCALENDAR\r\n")) << text;
  EXPECT_NE(text.find("SUMMARY:Próxima"), std::string::npos) << text;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "agenda.ics.tmp"));
  EXPECT_EQ(log_.named("announce").size(), 1u);
  // The siblings that read it run as the same user: nobody else needs it.
  EXPECT_EQ(std::filesystem::status(agenda()).permissions(), std::filesystem::perms(0600));
}

TEST_F(AgendaFile, DockShareOffDeletesTheFileAndStillAnnounces) {
  lib::write_agenda_file(*st_, announce());
  ASSERT_TRUE(std::filesystem::exists(agenda()));
  set_setting({{"dockShare", false}});
  lib::write_agenda_file(*st_, announce());
  EXPECT_FALSE(std::filesystem::exists(agenda()));
  lib::write_agenda_file(*st_, announce());  // already gone: no harm
  EXPECT_EQ(log_.named("announce").size(), 3u);
}

TEST_F(AgendaFile, AFailedWriteKeepsThePreviousFileAndStillAnnounces) {
  lib::write_agenda_file(*st_, announce());
  const std::string before = read_text(agenda());
  std::filesystem::create_directory(dir_ / "agenda.ics.tmp");  // the temporary file cannot be made
  put_local("a1", event_text("a1", "Nueva", "DTSTART:" + utc_text(now_seconds() + 3h)));
  lib::write_agenda_file(*st_, announce());
  EXPECT_EQ(read_text(agenda()), before);
  EXPECT_EQ(log_.named("announce").size(), 2u);
}

TEST_F(AgendaFile, ConcurrentRefreshesNeverLeaveAPartialFile) {
  // The watcher, the synchronisation loop and the commands refresh at once:
  // a reader must only ever see a whole calendar.
  for (int i = 0; i < 80; ++i)
    put_local(fmt::format("a{}", i), event_text(fmt::format("a{}", i), fmt::format("Evento {} con un título largo", i),
                                                "DTSTART:" + utc_text(now_seconds() + std::chrono::hours(i + 1))));
  lib::write_agenda_file(*st_, {});
  std::atomic<bool> writing = true;
  std::vector<std::string> partial;
  std::thread reader([&] {
    while (writing) {
      const std::string text = read_text(agenda());
      if (!text.starts_with("BEGIN:VCALENDAR\r\n") || !text.ends_with("END:VCALENDAR\r\n") ||
          text.find("BEGIN:VCALENDAR", 1) != std::string::npos)
        partial.push_back(text);
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 8; ++w)
    writers.emplace_back([&] {
      for (int i = 0; i < 15; ++i) lib::write_agenda_file(*st_, {});
    });
  for (auto& t : writers) t.join();
  writing = false;
  reader.join();
  EXPECT_TRUE(partial.empty()) << partial.size() << " partial reads, first:\n" << partial.front();
}

// ---- external-change watcher ----

class Watcher : public BackgroundTest {
 protected:
  watcher::Hooks hooks() {
    return {log_.emitter(),
            [this] {
              lib::write_agenda_file(*st_, {});
              log_.add("agenda");
            },
            [this] { log_.add("wake"); }};
  }
  // SQL run by the sqlite3 shell: a second process on the same calendar.db.
  void external(const std::string& sql) {
    auto done = run_process({"sqlite3", (dir_ / "calendar.db").string()}, ".timeout 5000\n" + sql + "\n");
    ASSERT_EQ(done.exit_code, 0) << sql;
  }
  // An event two hours ahead, inserted as another instance would store it.
  void external_event(const std::string& uid, const std::string& summary) {
    const auto start = now_seconds() + 2h;
    const std::string ics = event_text(uid, summary, "DTSTART:" + utc_text(start));
    external(fmt::format("INSERT INTO objects(calendar_id, remote_id, uid, ics, summary, first_start, last_end) "
                         "VALUES('local:personal', '{0}', '{0}', '{1}', '{2}', {3}, {4});",
                         uid, ics, summary, start.time_since_epoch().count(),
                         (start + 1h).time_since_epoch().count()));
  }
  void external_outbox_entry() {
    external("INSERT INTO outbox(calendar_id, remote_id, op, created) VALUES('cal:x', 'r1', 'put', 0);");
  }
  Recorder log_;
};

TEST_F(Watcher, AnotherProcessWritingGivesChangedAndARefreshedAgenda) {
  watcher::ChangeWatch watch(st_, hooks());
  EXPECT_FALSE(watch.check());
  external_event("ext-1", "Desde fuera");
  EXPECT_TRUE(watch.check());
  const auto entries = log_.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "changed");
  EXPECT_EQ(entries[0].payload, (json{{"why", "external"}}));
  EXPECT_EQ(entries[1].name, "agenda");
  EXPECT_NE(read_text(dir_ / "agenda.ics").find("SUMMARY:Desde fuera"), std::string::npos);
  EXPECT_FALSE(watch.check());  // seen once
}

TEST_F(Watcher, OurOwnWritesNeverCountAsExternal) {
  watcher::ChangeWatch watch(st_, hooks());
  put_local("own", event_text("own", "Mía", "DTSTART:20250115T100000Z"));
  set_setting({{"theme", "dark"}});
  EXPECT_FALSE(watch.check());
  EXPECT_TRUE(log_.entries().empty());
}

TEST_F(Watcher, WakesTheSyncLoopOnlyForQueuedChangesAndAFreeLock) {
  struct Case {
    const char* name;
    bool queued;
    bool lock_held;
    bool wakes;
  };
  const Case cases[] = {
      {"queued, lock free", true, false, true},
      {"outbox empty", false, false, false},
      {"lock held by a run", true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    external("DELETE FROM outbox;");
    Recorder log;
    watcher::ChangeWatch watch(st_, {log.emitter(), [] {}, [&] { log.add("wake"); }});
    if (c.queued)
      external_outbox_entry();
    else
      external_event(fmt::format("e-{}", c.name[0]), "Otro");
    std::optional<SyncLock> held;
    if (c.lock_held) {
      auto taken = acquire_sync_lock(dir_.path());
      ASSERT_TRUE(taken && *taken);
      held.emplace(std::move(**taken));
    }
    EXPECT_TRUE(watch.check());
    EXPECT_EQ(log.named("wake").size(), c.wakes ? 1u : 0u);
  }
}

TEST_F(Watcher, TheThreadSeesAnInsertOnItsOwn) {
  auto worker = lib::external_change_watcher(st_, hooks());
  ASSERT_TRUE(worker) << worker.error().full_text();
  external_event("ext-rt", "En tiempo real");
  // One 2-second period and the refresh take about 3 seconds; the deadline
  // only bounds a hang, timing is the benchmarks' business.
  ASSERT_TRUE(log_.wait_for("agenda", 1, 20s));
  EXPECT_EQ(log_.named("changed").at(0).payload, (json{{"why", "external"}}));
  EXPECT_NE(read_text(dir_ / "agenda.ics").find("SUMMARY:En tiempo real"), std::string::npos);
}

// ---- the setup step's background work ----

TEST_F(Watcher, TasksStartWithTheAgendaAndAFirstPass) {
  // The agenda's link signal finds no bus here and ends at once.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir_ / "no-bus").string()).c_str(), 1);
  // An account this build has no provider for: its run fails at once, in its report.
  Account google;
  google.id = "google-1";
  google.kind = "google";
  google.config = nlohmann::json::object();
  google.position = 1;
  ASSERT_TRUE(store().put_account(google));
  auto tasks = background::Tasks::start(st_, log_.emitter(), log_.text_emitter());
  ASSERT_TRUE(tasks) << tasks.error().full_text();
  // The first agenda is written on a thread of its own, beside the start.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!std::filesystem::exists(dir_ / "agenda.ics") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "agenda.ics"));
  // The loop's first pass comes 0.8 seconds after the start.
  ASSERT_TRUE(log_.wait_for("sync", 2, 10s));
  // The reports reach the page with their keys in the report's own order, as sent.
  const std::string idle = log_.named("sync")[1].text;
  EXPECT_TRUE(idle.starts_with(R"({"state":"idle","reports":[{"accountId":"google-1","pushed":0,"pulled":0,)"
                               R"("deleted":0,"conflicts":0,"error":")"))
      << idle;
  EXPECT_TRUE(idle.ends_with(R"(","errorKind":"other"}]})")) << idle;
  tasks->reset();  // stops all three threads
}

// ---- vault listener ----

TEST(VaultChanged, TellsTheWindowAndWakesOnUnlocking) {
  struct Case {
    const char* name;
    bool window;
    bool locked;
    std::vector<std::string> seen;
  };
  const Case cases[] = {
      {"unlocked with a window", true, false, {"vault", "wake"}},
      {"locked with a window", true, true, {"vault"}},
      {"unlocked before the window", false, false, {"wake"}},
      {"locked before the window", false, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder log;
    background::EventCell cell;
    if (c.window) cell.set(log.emitter());
    lib::vault_changed(c.locked, cell, [&] { log.add("wake"); });
    std::vector<std::string> seen;
    for (auto& e : log.entries()) seen.push_back(e.name);
    EXPECT_EQ(seen, c.seen);
    if (c.window) {
      EXPECT_EQ(log.named("vault").at(0).payload, (json{{"locked", c.locked}}));
    }
  }
}

}  // namespace
