// Synchronisation runs on one thread while another edits, deletes, undoes
// and restores at random, against an in-memory stand-in of a CalDAV server:
// afterwards every change the user made has reached the server, is still
// queued, or is in the trash. Bounded: a few hundred changes, no timing.
#include <atomic>
#include <map>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "engine_fixture.h"

namespace {

using namespace engine_test;

constexpr const char* kCal = "dav:a";
constexpr const char* kCalRemote = "/remote/dav:a/";

std::string summary_of(const std::string& ics) {
  auto doc = ical::parse_calendar(ics);
  return doc && !doc->events.empty() ? doc->events.front().summary : std::string("?");
}

std::string uid_of(const std::string& ics) {
  auto doc = ical::parse_calendar(ics);
  return doc && !doc->events.empty() ? doc->events.front().uid : std::string("?");
}

// One calendar that takes conditional writes and deletions as a CalDAV
// server does: new objects get an id of the server's, every write a new tag,
// a stale tag is a conflict; every pull is a full listing. Every third new
// object is answered with the server's own copy of the text, and while
// `flaky` is set every seventh write fails as a server error would.
class MemoryServer : public FakeServer {
 public:
  SyncResult<std::vector<RemoteCalendar>> list_calendars() override {
    RemoteCalendar c;
    c.remote_id = kCalRemote;
    c.name = "A";
    return std::vector<RemoteCalendar>{c};
  }

  SyncResult<SyncChanges> sync(const std::string&, const nlohmann::json&, const KnownEtags& known) override {
    std::scoped_lock lock(mutex_);
    SyncChanges changes;
    changes.present = std::vector<std::string>{};
    for (const auto& [id, item] : items_) {
      changes.present->push_back(id);
      auto k = known.find(id);
      if (k == known.end() || k->second != item.etag) changes.changed.push_back({id, item.ics, item.etag});
    }
    changes.state = nlohmann::json::object();
    return changes;
  }

  SyncResult<PutResult> put(const std::string&, const std::string& remote_id, const std::optional<std::string>& etag,
                            const std::string& ics, IsNew is_new) override {
    std::scoped_lock lock(mutex_);
    if (flaky && ++writes_ % 7 == 0) return tl::unexpected(SyncError::other("500"));
    std::string id = remote_id;
    bool copy = false;
    if (is_new == IsNew::yes) {
      id = std::string(kCalRemote) + std::to_string(++objects_) + ".ics";
      copy = objects_ % 3 == 0;
    } else {
      auto it = items_.find(remote_id);
      if (it == items_.end()) return tl::unexpected(SyncError::not_found());
      if (etag != it->second.etag) return tl::unexpected(SyncError::conflict());
    }
    const std::string tag = "e" + std::to_string(++tags_);
    items_[id] = Item{ics, tag};
    return PutResult{id, tag, copy ? std::optional<std::string>(ics) : std::nullopt, false};
  }

  SyncResult<void> delete_object(const std::string&, const std::string& remote_id,
                                 const std::optional<std::string>& etag) override {
    std::scoped_lock lock(mutex_);
    auto it = items_.find(remote_id);
    if (it == items_.end()) return {};  // already gone: as good as deleted
    if (etag && *etag != it->second.etag) return tl::unexpected(SyncError::conflict());
    items_.erase(it);
    return {};
  }

  std::atomic<bool> flaky = true;

  // The summaries the server holds for a UID.
  std::vector<std::string> summaries(const std::string& uid) {
    std::scoped_lock lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [id, item] : items_)
      if (uid_of(item.ics) == uid) out.push_back(summary_of(item.ics));
    return out;
  }

 private:
  struct Item {
    std::string ics;
    std::string etag;
  };
  std::mutex mutex_;
  std::map<std::string, Item> items_;
  int writes_ = 0;
  int objects_ = 0;
  int tags_ = 0;
};

class SyncStressTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    add_account("dav", "caldav", {{"url", "https://dav.example/"}, {"user", "u"}});
    add_calendar(kCal, "dav");
    caldav_->serve(server_);
  }

  std::optional<StoredObject> current(const std::string& uid) {
    auto rows = store().objects_by_uid(uid);
    EXPECT_TRUE(rows);
    for (const StoredObject& o : rows ? *rows : std::vector<StoredObject>{})
      if (o.calendar_id == kCal) return o;
    return std::nullopt;
  }

  std::shared_ptr<MemoryServer> server_ = std::make_shared<MemoryServer>();
};

TEST_F(SyncStressTest, NoChangeVanishesWhileRunsGoOnBesideTheUser) {
  constexpr int kChanges = 300;
  std::atomic<bool> done = false;
  std::atomic<int> runs = 0;
  std::thread sync([&] {
    while (!done) {
      SyncReport report = engine().sync_account("dav");
      EXPECT_FALSE(report.error) << *report.error;
      ++runs;
    }
  });

  // What the user last made of each UID: a text with that summary, or none.
  std::map<std::string, std::optional<std::string>> intent;
  std::map<std::int64_t, std::string> journal_uid;
  std::map<std::string, std::string> history;  // what the user did to each UID, for a failure's message
  std::vector<std::int64_t> journals;
  std::mt19937 random(23);
  const auto where = target(kCal);
  auto note = [&](const std::string& uid, const std::string& what) {
    auto o = current(uid);
    intent[uid] = o ? std::optional<std::string>(summary_of(o->ics)) : std::nullopt;
    history[uid] += " " + what + ":" + intent[uid].value_or("-");
  };
  auto commit = [&](const std::string& uid, std::vector<StoredObject> before, VCalendar after, const char* label) {
    auto id = engine().commit(where.calendar, where.account, before, std::move(after), label);
    ASSERT_TRUE(id) << id.error().full_text();
    journals.push_back(*id);
    journal_uid[*id] = uid;
  };

  for (int i = 0; i < kChanges; ++i) {
    const unsigned op = random() % 10;
    const std::string summary = "v" + std::to_string(i);
    // A few events at a time, so that changes meet the runs' pushes of them.
    std::vector<StoredObject> mine = objects(kCal);
    std::optional<StoredObject> now;
    if (!mine.empty()) now = mine[random() % mine.size()];
    if (now && op < 5) {
      commit(now->uid, {*now}, parse(event_ics(now->uid, summary)), "update");
      intent[now->uid] = summary;
      history[now->uid] += " edit:" + summary;
    } else if (now && op < 7 && mine.size() > 2) {
      commit(now->uid, {*now}, VCalendar{}, "delete");
      intent[now->uid] = std::nullopt;
      history[now->uid] += " delete";
    } else if (op < 7) {
      // New events get UIDs of their own, as the editor makes them.
      const std::string uid = "u" + std::to_string(i);
      commit(uid, {}, parse(event_ics(uid, summary)), "create");
      intent[uid] = summary;
      history[uid] += " create:" + summary;
    } else if (op < 9 && !journals.empty()) {
      const std::size_t pick = random() % journals.size();
      const std::int64_t journal = journals[pick];
      journals.erase(journals.begin() + static_cast<std::ptrdiff_t>(pick));
      if (engine().undo(journal)) note(journal_uid[journal], "undo");
    } else {
      auto items = store().trash_items();
      ASSERT_TRUE(items);
      if (items->empty()) continue;
      const TrashItem item = (*items)[random() % items->size()];
      if (engine().trash_restore(item.id)) note(item.uid, "restore");
    }
  }
  done = true;
  sync.join();

  // Whatever is still queued goes now; a bounded number of runs.
  server_->flaky = false;
  for (int i = 0; i < 10 && !outbox().empty(); ++i) EXPECT_FALSE(engine().sync_account("dav").error);
  EXPECT_FALSE(engine().sync_account("dav").error);
  EXPECT_GT(runs.load(), 0);
  const bool drained = outbox().empty();
  EXPECT_TRUE(drained);

  auto trash = store().trash_items();
  ASSERT_TRUE(trash);
  for (const auto& [uid, wanted] : intent) {
    const std::vector<std::string> on_server = server_->summaries(uid);
    std::vector<std::string> here;
    for (const StoredObject& o : objects(kCal))
      if (o.uid == uid) here.push_back(summary_of(o.ics));
    std::set<std::string> trashed;
    for (const TrashItem& t : *trash)
      if (t.uid == uid) trashed.insert(t.summary);
    SCOPED_TRACE(::testing::Message() << uid << " wanted " << wanted.value_or("(deleted)") << ", server "
                                      << ::testing::PrintToString(on_server) << ", here "
                                      << ::testing::PrintToString(here) << ", trash "
                                      << ::testing::PrintToString(trashed) << "; done:" << history[uid]);
    EXPECT_LE(on_server.size(), 1u);
    EXPECT_EQ(here, on_server) << "the store and the server agree once nothing is queued";
    if (wanted) {
      const bool reached = on_server == std::vector<std::string>{*wanted};
      EXPECT_TRUE(reached || trashed.contains(*wanted));
    } else {
      EXPECT_TRUE(on_server.empty()) << "a deletion reaches the server";
    }
  }
}

}  // namespace
