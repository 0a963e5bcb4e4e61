// sync_run.cpp: the synchronisation run of one account (Engine::sync_account),
// the runs of all accounts (Engine::sync_all) and the recency test the
// background loop asks before a timed pass (Engine::recently_synced).
//
// A run, under the account's lock and `sync.lock`, in this order:
//   1. push: every queued outbox entry of the account's calendars, oldest
//      first, through the account's provider;
//   2. reconcile: the account's calendar rows with the provider's listing;
//   3. pull: the changes of every enabled calendar into the store.
// The first error of a step ends the run; what was done before stays.
// Deciding is apart from doing: step_for_put() and step_for_error() say what
// a provider's answer to one entry calls for; apply_*() do it in the store.
//
// Invariants:
//  SR1. A local edit made while its push is in flight is never overwritten:
//      the hash of the pushed text is compared with the stored text in the
//      same store transaction that records the server's answer.
//  SR2. The pull neither overwrites nor deletes an object that still has a
//      queued outbox entry: the local change wins until it is pushed.
//  SR3. Only a listing that names at least one calendar removes calendars:
//      a server that briefly answers nothing must not wipe the account.
//  SR4. A run never fails as a call: every failure ends in its report.
//  SR5. The run pushes only entries the outbox still holds as they were read:
//      an entry an edit, a deletion or an undo replaced since the run began
//      is left to the entry that replaced it.
//  SR6. An object the user deleted while its write was in flight stays
//      deleted: the server's new copy is deleted in turn, with its new tag.
//  SR7. The pull's check for a local change (SR2) and its write share the
//      store's lock, so an edit made while the pull runs is never lost.
//  SR8. A full listing that names none of a calendar's objects removes them
//      only into the trash (reason "gone"): a server or proxy fault looks
//      exactly like that.
//  SR9. A calendar's new sync state is stored only after every change the
//      provider returned with it was applied (or was unreadable, or spared
//      for a local change under SR2): a failed write leaves the old state,
//      so the next run asks for the same changes again.
//  SR10. Pulled objects are written a batch at a time, each batch one store
//      transaction: a first sync of thousands of objects waits for the disk
//      once per batch instead of once per object. A batch holds the store's
//      lock while it writes, so it is kept small enough that a local edit
//      waiting on it is not held up noticeably; SR7's check still runs under
//      that lock right before each write.
//  SR11. A deletion given up after its fifth failure is never silent: the
//      text the user removed goes to the trash (reason "failed") and the
//      run's report names it, for the event is still on the server.
//  SR12. A pulled text that cannot be read, or holds no event, never
//      replaces a stored object, and the pass does not store a state past
//      it: the next pass asks for it again, up to PullRetries::kPasses
//      passes, after which it is left and the state moves on.
//  SR13. A full listing that names none of the calendar's objects (SR8)
//      stores the empty state: the next pass lists in full again, and the
//      objects the server still has come back (their trash copies go).
#include "engine/engine.h"

#include <algorithm>
#include <cassert>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/content_hash.h"
#include "ical/document.h"
#include "engine/engine_internal.h"
#include "vault/lockfile.h"
#include "base/log.h"
#include "vault/secrets.h"
#include "base/text.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kLockRetry = 200ms;
constexpr auto kLockPatience = 120s;
// Pulled objects per store transaction (SR10).
constexpr std::size_t kPulledPerTransaction = 200;

std::shared_ptr<spdlog::logger> log() { return zlog::module("zentcal_core::engine"); }

bool is_pending(std::string_view remote_id) { return remote_id.starts_with("pending:"); }

// What one provider answer asks of the store.
enum class Step {
  dropped,      // the provider took the object out of local bookkeeping
  renamed,      // written; the object takes the id and tag the server gave
  server_copy,  // written; the server's own text replaces ours unless edited meanwhile
  conflict,     // the server holds another version: ours to the trash, the next pull brings theirs
  gone,         // written to an object the server no longer has
  readonly,     // the server refuses writes here
  stop,         // the run cannot go on (credentials, connection)
  failed,       // one more failed attempt of this entry
};

Step step_for_put(const PutResult& result) {
  if (result.dropped) return Step::dropped;
  return result.ics ? Step::server_copy : Step::renamed;
}

Step step_for_error(const SyncError& error, bool is_delete) {
  switch (error.kind) {
    case SyncError::Kind::Conflict:
      return Step::conflict;
    // No provider reports a deletion as NotFound (a missing object counts as
    // deleted); should one do so, it is a failure to retry, not a loss.
    case SyncError::Kind::NotFound:
      return is_delete ? Step::failed : Step::gone;
    case SyncError::Kind::ReadOnly:
      return Step::readonly;
    case SyncError::Kind::Auth:
    case SyncError::Kind::Offline:
      return Step::stop;
    case SyncError::Kind::StateExpired:
    case SyncError::Kind::Duplicate:
    case SyncError::Kind::Other:
      return Step::failed;
  }
  return Step::failed;
}

// The fifth failed attempt gives the entry up: attempts 1 to 4 stay queued.
constexpr std::int64_t kAttemptsKept = 3;

CoreError sync_failure(SyncError error) { return CoreError::from(std::move(error)); }

// A provider call that throws (a library's exception escaping a provider)
// fails as that call: a push counts one more failed attempt of its entry,
// a listing or pull ends the run in its report. Left to rise, it would end
// the background thread, and the process with it, at every start while the
// entry is queued.
template <class Call>
auto guarded(Call&& call) -> decltype(call()) {
  try {
    return call();
  } catch (const std::exception& e) {
    return tl::unexpected(SyncError::other(e.what()));
  }
}

// Whether the outbox row with the entry's id still stands for the change
// being pushed. Entry ids are SQLite row ids, which the store hands out
// again once the newest row is gone: an edit during the push replaces the
// entry and may get this very id, and another object's entry may get it
// after the entry was removed. The row is the push's own while it has the
// same op and names the object by its old or its new remote id.
Result<bool> still_queued(Store& store, const OutboxEntry& entry, std::string_view new_remote_id) {
  auto row = store.outbox_entry(entry.id);
  if (!row) return forward_error(row);
  return *row && (*row)->op == entry.op && ((*row)->remote_id == entry.remote_id || (*row)->remote_id == new_remote_id);
}

// The entry as the outbox holds it now, when it still stands for the change
// the run read at its start (SR5); none when it was replaced or removed.
Result<std::optional<OutboxEntry>> current_entry(Store& store, const OutboxEntry& entry) {
  auto row = store.outbox_entry(entry.id);
  if (!row) return forward_error(row);
  if (!*row || (*row)->op != entry.op || (*row)->remote_id != entry.remote_id || (*row)->calendar_id != entry.calendar_id)
    return std::optional<OutboxEntry>();
  return row;
}

// Drops the entry once its push is done with (SR1: never an edit's newer entry).
Result<void> drop_entry(Store& store, const OutboxEntry& entry, std::string_view new_remote_id) {
  auto ours = still_queued(store, entry, new_remote_id);
  if (!ours) return forward_error(ours);
  return *ours ? store.delete_outbox_entry(entry.id) : Result<void>();
}

// What recording a write the server accepted came to.
enum class Applied {
  recorded,
  duplicate,  // the server named an id another object here already has
};

// The object was deleted here while the server took its write (SR6): the
// server holds it now under the answer's id and tag, and a deletion with
// that tag is what keeps the next pull from bringing it back. The queued
// entries and undo steps of the old id follow it to the new one first, so
// an undo of the deletion writes over the server's copy.
Result<void> follow_deletion(Store& store, const Calendar& calendar, const std::string& old_remote_id,
                             const PutResult& result) {
  auto still = store.calendar(calendar.id);
  if (!still) return forward_error(still);
  if (!*still) return {};  // removed with its account: nothing is pushed for it any more
  if (auto r = store.rename_object(calendar.id, old_remote_id, result.remote_id, result.etag, std::nullopt); !r)
    return r;
  // The user's deletion, moved to the new id, kept the text it removed
  // (SR11); the deletion that replaces it keeps it too.
  auto queued = store.outbox(calendar.id);
  if (!queued) return forward_error(queued);
  std::string kept_text;
  for (const OutboxEntry& e : *queued) {
    if (e.remote_id != result.remote_id || e.op != OutboxOp::remove) continue;
    auto kept = store.outbox_kept_text(e.id);
    if (!kept) return forward_error(kept);
    kept_text = std::move(*kept);
  }
  return store.queue_outbox(calendar.id, result.remote_id, OutboxOp::remove, result.etag, kept_text);
}

// Records a write the server accepted (SR1, SR6).
Result<Applied> apply_put(Store& store, const Calendar& calendar, const std::string& old_remote_id,
                          std::uint64_t pushed_hash, const PutResult& result) {
  // The checks and the writes share one transaction: a commit from another
  // thread cannot slip in between them.
  auto tx = store.transaction();
  if (!tx) return forward_error(tx);
  const Step step = step_for_put(result);
  auto now = store.object_by_remote_id(calendar.id, old_remote_id);
  if (!now) return forward_error(now);
  if (!*now) {
    if (step != Step::dropped) {
      if (auto r = follow_deletion(store, calendar, old_remote_id, result); !r) return tl::unexpected(r.error());
    }
  } else if (step == Step::dropped) {
    if (auto r = store.delete_object(calendar.id, old_remote_id); !r) return tl::unexpected(r.error());
  } else {
    if (result.remote_id != old_remote_id) {
      auto taken = store.object_by_remote_id(calendar.id, result.remote_id);
      if (!taken) return forward_error(taken);
      // Renaming would break the calendar's one object per id; nothing is
      // written and the entry counts a failed attempt.
      if (*taken) return Applied::duplicate;
    }
    // The row moves to the new id with its queued entries and undo steps;
    // it stays dirty when edited during the push.
    if (auto r = store.rename_object(calendar.id, old_remote_id, result.remote_id, result.etag, pushed_hash); !r)
      return tl::unexpected(r.error());
    // The server's own text replaces ours only when ours is what was pushed.
    if (step == Step::server_copy && content_hash::of((*now)->ics) == pushed_hash) {
      auto put = store.put_object(calendar.id, result.remote_id, result.etag, *result.ics, Dirty::no);
      if (!put) return forward_error(put);
    }
  }
  if (auto done = tx->commit(); !done) return forward_error(done);
  return Applied::recorded;
}

// Moves the object of the entry, as it is stored now, to the trash; an
// object no longer there (deleted meanwhile, or the entry was a deletion)
// has nothing to keep. Gives the text trashed.
Result<std::optional<std::string>> trash_object(Store& store, const OutboxEntry& entry, TrashReason reason) {
  auto found = store.object_by_remote_id(entry.calendar_id, entry.remote_id);
  if (!found) return forward_error(found);
  if (!*found) return std::optional<std::string>();
  auto put = store.put_trash(entry.calendar_id, (*found)->ics, reason);
  if (!put) return forward_error(put);
  return std::optional<std::string>((*found)->ics);
}

// What recording a refused entry came to.
struct Recorded {
  bool conflict = false;
  // A deletion given up: what names it to the user (the event's summary,
  // else its remote id).
  std::optional<std::string> deletion_given_up;
};

// The event a deletion's kept text holds, as the user knows it.
std::string deletion_name(const OutboxEntry& entry, const std::string& kept_text) {
  if (auto document = ical::parse_calendar(kept_text); document && !document->events.empty() &&
                                                      !document->events.front().summary.empty())
    return document->events.front().summary;
  return entry.remote_id;
}

// A deletion the server kept refusing: the event is still there, so the
// text the user removed goes to the trash as "failed" (to put it back, or
// to delete it again) and the run names it (SR11).
Result<Recorded> give_up_deletion(Store& store, const OutboxEntry& entry) {
  auto kept = store.outbox_kept_text(entry.id);
  if (!kept) return forward_error(kept);
  // An entry queued before deletions kept their text has none to give.
  if (!kept->empty()) {
    if (auto put = store.put_trash(entry.calendar_id, *kept, TrashReason::failed); !put) return forward_error(put);
  }
  if (auto r = store.delete_outbox_entry(entry.id); !r) return tl::unexpected(r.error());
  return Recorded{false, deletion_name(entry, *kept)};
}

// What a refused write or deletion does in the store (the push table).
Result<Recorded> record_failure(Store& store, const OutboxEntry& entry, const SyncError& error, Step step) {
  if (step == Step::failed) {
    auto ours = still_queued(store, entry, entry.remote_id);
    if (!ours) return forward_error(ours);
    // Replaced meanwhile: the newer entry starts its own count.
    if (!*ours) return Recorded{};
    if (auto r = store.outbox_failed(entry.id, error.text()); !r) return tl::unexpected(r.error());
    if (entry.attempts <= kAttemptsKept) return Recorded{};
    if (entry.op == OutboxOp::remove) return give_up_deletion(store, entry);
    auto trashed = trash_object(store, entry, TrashReason::failed);
    if (!trashed) return tl::unexpected(trashed.error());
    if (*trashed) {
      // Given up, its text safe in the trash: no longer a local change the
      // pull must spare, or the server's next version could never replace it.
      auto kept = store.object_by_remote_id(entry.calendar_id, entry.remote_id);
      if (!kept) return forward_error(kept);
      if (*kept) {
        if (auto r = store.rename_object(entry.calendar_id, entry.remote_id, entry.remote_id, (*kept)->etag,
                                         content_hash::of((*kept)->ics));
            !r)
          return tl::unexpected(r.error());
      }
    }
    if (auto r = store.delete_outbox_entry(entry.id); !r) return tl::unexpected(r.error());
    return Recorded{};
  }

  const TrashReason reason = step == Step::conflict ? TrashReason::conflict
                             : step == Step::gone   ? TrashReason::gone
                                                    : TrashReason::readonly;
  auto trashed = trash_object(store, entry, reason);
  if (!trashed) return forward_error(trashed);
  if (*trashed) {
    if (step == Step::conflict) {
      // Kept, clean, under a tag no server gives: the full listing the reset
      // state asks for replaces it with the server's version.
      auto put = store.put_object(entry.calendar_id, entry.remote_id, std::string("conflict"), **trashed, Dirty::no);
      if (!put) return forward_error(put);
    } else if (auto r = store.delete_object(entry.calendar_id, entry.remote_id); !r) {
      return tl::unexpected(r.error());
    }
  }
  if (step != Step::gone) {
    if (auto r = store.set_sync_state(entry.calendar_id, nlohmann::json::object()); !r)
      return tl::unexpected(r.error());
  }
  if (auto r = drop_entry(store, entry, entry.remote_id); !r) return tl::unexpected(r.error());
  return Recorded{step != Step::readonly, std::nullopt};
}

// What the push of one account leaves for the end of its run.
struct PushTally {
  SyncReport& report;
  std::vector<std::string> deletions_given_up;  // SR11
};

Result<void> apply_failure(Store& store, const OutboxEntry& entry, const SyncError& error, bool is_delete,
                           PushTally& tally) {
  const Step step = step_for_error(error, is_delete);
  if (step == Step::stop) return tl::unexpected(sync_failure(error));
  if (step == Step::failed) log()->warn("subir {}: {}", entry.remote_id, error.text());
  // One transaction: an edit made between the trash copy and the writes
  // after it would be overwritten or deleted without a copy anywhere.
  auto tx = store.transaction();
  if (!tx) return forward_error(tx);
  auto recorded = record_failure(store, entry, error, step);
  if (!recorded) return forward_error(recorded);
  if (auto done = tx->commit(); !done) return done;
  if (recorded->conflict) ++tally.report.conflicts;
  if (recorded->deletion_given_up) tally.deletions_given_up.push_back(std::move(*recorded->deletion_given_up));
  return {};
}

Result<void> push_entry(Store& store, Provider& provider, const Calendar& calendar, const OutboxEntry& read,
                        PushTally& tally) {
  SyncReport& report = tally.report;
  auto current = current_entry(store, read);
  if (!current) return forward_error(current);
  if (!*current) return {};  // SR5
  const OutboxEntry& entry = **current;
  assert(entry.op == read.op && entry.remote_id == read.remote_id && entry.calendar_id == read.calendar_id);  // SR5

  if (entry.op == OutboxOp::remove) {
    auto done = guarded([&] { return provider.delete_object(calendar.remote_id, entry.remote_id, entry.etag); });
    if (!done) return apply_failure(store, entry, done.error(), /*is_delete=*/true, tally);
    if (auto r = drop_entry(store, entry, entry.remote_id); !r) return r;
    ++report.pushed;
    return {};
  }

  auto object = store.object_by_remote_id(entry.calendar_id, entry.remote_id);
  if (!object) return forward_error(object);
  // Nothing left to write: the entry has no purpose (unless its id went to
  // another object's entry meanwhile).
  if (!*object) return drop_entry(store, entry, entry.remote_id);
  const StoredObject& o = **object;
  const IsNew is_new = !o.etag || is_pending(o.remote_id) ? IsNew::yes : IsNew::no;
  const std::uint64_t pushed_hash = content_hash::of(o.ics);
  auto written = guarded([&] { return provider.put(calendar.remote_id, o.remote_id, o.etag, o.ics, is_new); });
  if (!written) return apply_failure(store, entry, written.error(), /*is_delete=*/false, tally);
  auto applied = apply_put(store, calendar, o.remote_id, pushed_hash, *written);
  if (!applied) return forward_error(applied);
  if (*applied == Applied::duplicate)
    return apply_failure(store, entry, SyncError::duplicate(), /*is_delete=*/false, tally);
  // Still dirty after recording the answer means edited during the push:
  // the edit's own entry, whatever its id, is the one to push next. The
  // test and the drop share a transaction: an edit in between would queue
  // an entry that may take this very row id.
  auto tx = store.transaction();
  if (!tx) return forward_error(tx);
  auto now = store.object_by_remote_id(calendar.id, written->remote_id);
  if (!now) return forward_error(now);
  if (!*now || !(*now)->dirty) {
    if (auto r = drop_entry(store, entry, written->remote_id); !r) return r;
  }
  if (auto done = tx->commit(); !done) return done;
  ++report.pushed;
  return {};
}

// Entries of calendars of other accounts stay queued for their own runs; a
// disabled calendar of this account is still pushed.
Result<void> push(Store& store, Provider& provider, const Account& account, PushTally& tally) {
  auto calendars = store.calendars();
  if (!calendars) return forward_error(calendars);
  std::map<std::string, Calendar> mine;
  for (Calendar& c : *calendars)
    if (c.account_id == account.id) mine.emplace(c.id, std::move(c));
  auto entries = store.outbox();
  if (!entries) return forward_error(entries);
  for (const OutboxEntry& entry : *entries) {
    auto calendar = mine.find(entry.calendar_id);
    if (calendar == mine.end()) continue;
    if (auto r = push_entry(store, provider, calendar->second, entry, tally); !r) return r;
  }
  return {};
}

Result<void> reconcile(Engine& engine, Provider& provider, const Account& account) {
  Store& store = engine.store();
  auto listed = guarded([&] { return provider.list_calendars(); });
  if (!listed) return tl::unexpected(sync_failure(std::move(listed.error())));
  auto calendars = store.calendars();
  if (!calendars) return forward_error(calendars);
  std::vector<Calendar> current;
  for (Calendar& c : *calendars)
    if (c.account_id == account.id) current.push_back(std::move(c));
  const auto known = static_cast<std::int64_t>(current.size());

  for (std::size_t i = 0; i < listed->size(); ++i) {
    const RemoteCalendar& remote = (*listed)[i];
    auto match = std::find_if(current.begin(), current.end(),
                              [&](const Calendar& c) { return c.remote_id == remote.remote_id; });
    Calendar row;
    if (match != current.end()) {
      row = *match;
      // Unless the service's names win, a calendar keeps the name the user
      // gave it.
      if (provider::traits_of(account.kind).names_calendars) row.name = remote.name;
    } else {
      row.id = fmt::format("{}:{}", account.id, engine_detail::random_hex(8));
      row.account_id = account.id;
      row.remote_id = remote.remote_id;
      row.name = remote.name;
      auto ink = engine.next_ink();  // asked anew, so calendars new in one run differ
      if (!ink) return forward_error(ink);
      row.ink = std::move(*ink);
      row.enabled = true;
      row.sync_state = nlohmann::json::object();
      row.position = known + static_cast<std::int64_t>(i);
    }
    row.color = remote.color;
    row.readonly = remote.readonly;
    row.is_default = remote.is_default;
    if (auto r = store.put_calendar(row); !r) return r;
  }

  if (listed->empty()) return {};  // SR3
  for (const Calendar& c : current) {
    bool still_listed = std::any_of(listed->begin(), listed->end(),
                                    [&](const RemoteCalendar& r) { return r.remote_id == c.remote_id; });
    if (still_listed) continue;
    auto queued = store.outbox(c.id);
    if (!queued) return forward_error(queued);
    // Its queued changes are pushed or given up first.
    if (!queued->empty()) continue;
    if (auto r = store.delete_calendar(c.id); !r) return r;
  }
  return {};
}

// Removes a pulled deletion unless the object has a local change (SR7);
// with a reason, its text goes to the trash first. True when removed.
Result<bool> remove_pulled(Store& store, const Calendar& calendar, const std::string& remote_id,
                           std::optional<TrashReason> trash_reason = std::nullopt) {
  auto tx = store.transaction();
  if (!tx) return forward_error(tx);
  auto changed = store.has_local_change(calendar.id, remote_id);
  if (!changed) return forward_error(changed);
  if (*changed) return false;
  if (trash_reason) {
    auto found = store.object_by_remote_id(calendar.id, remote_id);
    if (!found) return forward_error(found);
    if (*found) {
      // A text the trash cannot take stays where it is: better kept than lost.
      if (auto put = store.put_trash(calendar.id, (*found)->ics, *trash_reason); !put) {
        log()->warn("objeto {} ilegible: {}", remote_id, put.error().full_text());
        return false;
      }
    }
  }
  if (auto r = store.delete_object(calendar.id, remote_id); !r) return forward_error(r);
  if (auto done = tx->commit(); !done) return forward_error(done);
  return true;
}

Result<void> pull_calendar(Engine& engine, Provider& provider, const Calendar& calendar, SyncReport& report) {
  Store& store = engine.store();
  auto known = store.etags(calendar.id);
  if (!known) return forward_error(known);
  auto changes = guarded([&] { return provider.sync(calendar.remote_id, calendar.sync_state, *known); });
  if (!changes) return tl::unexpected(sync_failure(std::move(changes.error())));
  // A first sieve (SR2); each write checks again under the store's lock (SR7).
  auto queued = store.outbox_remote_ids(calendar.id);
  if (!queued) return forward_error(queued);
  const std::set<std::string, std::less<>> protected_ids(queued->begin(), queued->end());
  auto is_protected = [&](std::string_view id) { return protected_ids.contains(id); };

  // Only where a series is stored one object per event can a pulled
  // override need its series' UID. A calendar row the store cannot read
  // ends the pull, as any other store failure here does.
  auto where = engine.calendar(calendar.id);
  if (!where) return forward_error(where);
  const bool relinks = provider::traits_of(where->account.kind).series == ProviderTraits::Series::object_per_event;
  // SR13: copies a listing that named none of the objects sent to the
  // trash; only a calendar that has any looks for them.
  auto trashed = store.trash_items();
  if (!trashed) return forward_error(trashed);
  const bool has_gone = std::any_of(trashed->begin(), trashed->end(), [&](const TrashItem& t) {
    return t.calendar_id == calendar.id && t.reason == store::text_of(TrashReason::gone);
  });
  PullRetries& retries = engine.pull_retries();
  bool all_taken = true;  // SR12: else the old state stays
  // SR10: a few hundred objects to a transaction, not one each.
  const std::vector<RemoteObject>& changed = changes->changed;
  for (std::size_t from = 0; from < changed.size(); from += kPulledPerTransaction) {
    auto tx = store.batch_transaction();
    if (!tx) return forward_error(tx);
    const std::size_t to = std::min(changed.size(), from + kPulledPerTransaction);
    assert(to - from <= kPulledPerTransaction);  // SR10
    std::size_t pulled = 0;
    for (std::size_t i = from; i < to; ++i) {
      const RemoteObject& object = changed[i];
      if (is_protected(object.remote_id)) continue;
      std::string text = relinks ? engine.relink_google_override(calendar.id, object.remote_id, object.ics) : object.ics;
      auto put = store.put_pulled_object(calendar.id, object.remote_id, object.etag, text);
      if (!put || *put == Store::Pulled::refused) {
        // One unreadable object must not hold the rest of the calendar back
        // (its text was refused before anything was written); a store that
        // failed to write ends the pull before its state is stored, so the
        // next run brings the objects again (SR9).
        if (!put && !put.error().innermost<ical::ParseError>()) return forward_error(put);
        log()->warn("objeto {} ilegible: {}", object.remote_id,
                    put ? std::string("sin VEVENT") : put.error().full_text());
        // SR12: asked for again by the next passes, until it is left.
        if (!retries.failed(calendar.id, object.remote_id)) {
          all_taken = false;
        } else {
          log()->warn("objeto {} ilegible en {} pasadas: se deja", object.remote_id, PullRetries::kPasses);
        }
        continue;
      }
      retries.taken(calendar.id, object.remote_id);
      if (*put != Store::Pulled::written) continue;
      ++pulled;
      if (has_gone) {
        if (auto r = store.take_trash_copies(calendar.id, text, TrashReason::gone); !r) return r;
      }
    }
    if (auto done = tx->commit(); !done) return forward_error(done);
    report.pulled += pulled;  // only what reached the disk
  }
  for (const std::string& remote_id : changes->deleted) {
    if (is_protected(remote_id)) continue;
    auto removed = remove_pulled(store, calendar, remote_id);
    if (!removed) return forward_error(removed);
    // Counted whether or not such an object existed, unless a local change spared it.
    if (*removed) ++report.deleted;
  }
  if (changes->present) {
    const std::set<std::string, std::less<>> present(changes->present->begin(), changes->present->end());
    std::vector<std::string> absent;
    bool names_one = false;
    for (const auto& [remote_id, etag] : *known) {
      // A "pending:" object has not reached the server yet: its absence there says nothing.
      if (is_pending(remote_id)) continue;
      if (present.contains(remote_id)) {
        names_one = true;
        continue;
      }
      if (!is_protected(remote_id)) absent.push_back(remote_id);
    }
    // SR8: everything gone at once is more likely the server's fault than
    // the user's wish; the trash keeps it restorable.
    std::optional<TrashReason> reason;
    if (!names_one && !absent.empty()) {
      reason = TrashReason::gone;
      log()->warn("el listado completo de {} no nombra ninguno de sus objetos: {} a la papelera", calendar.id,
                  absent.size());
    }
    for (const std::string& remote_id : absent) {
      auto removed = remove_pulled(store, calendar, remote_id, reason);
      if (!removed) return forward_error(removed);
      if (*removed) ++report.deleted;
    }
    // SR13: a state past such a listing would make every later pass an
    // incremental one that hears nothing changed, and the calendar would
    // stay empty when the server recovers; the next pass lists in full.
    if (reason) return store.set_sync_state(calendar.id, nlohmann::json::object());
  }
  if (!all_taken) return {};  // SR12
  return store.set_sync_state(calendar.id, changes->state);
}

// A disabled calendar is reconciled but never pulled. The rows are read
// anew: reconciling may have added calendars, and a conflict reset a state.
Result<void> pull(Engine& engine, Provider& provider, const Account& account, SyncReport& report) {
  auto calendars = engine.store().calendars();
  if (!calendars) return forward_error(calendars);
  for (const Calendar& c : *calendars) {
    if (c.account_id != account.id || !c.enabled) continue;
    if (auto r = pull_calendar(engine, provider, c, report); !r) return r;
  }
  return {};
}

// The body of a run, past its locks; counts into `report` as it goes.
Result<void> run_account(Engine& engine, const std::string& account_id, SyncReport& report) {
  auto account = engine.store().account(account_id);
  if (!account) return forward_error(account);
  if (!*account) return tl::unexpected(CoreError::message(fmt::format("cuenta {} no existe", account_id)));
  auto provider = engine.provider_for(**account);
  if (!provider) return forward_error(provider);
  if (!*provider) return {};  // the built-in local account: nothing to bring in line
  PushTally tally{report, {}};
  if (auto r = push(engine.store(), **provider, **account, tally); !r) return r;
  if (auto r = reconcile(engine, **provider, **account); !r) return r;
  if (auto r = pull(engine, **provider, **account, report); !r) return r;
  // SR11: the rest of the run went on; the run still says what it could not do.
  if (!tally.deletions_given_up.empty())
    return tl::unexpected(CoreError::message(
        fmt::format("no se pudo borrar en el servidor: {}", fmt::join(tally.deletions_given_up, ", "))));
  return {};
}

// What waiting for `sync.lock` ended with.
struct LockWait {
  bool busy = false;             // another holder kept it for the whole patience
  std::optional<SyncLock> held;  // none also when the file could not be used
};

LockWait wait_for_sync_lock(const std::filesystem::path& data_dir, const SyncClock& clock) {
  const auto start = clock.steady_now();
  for (;;) {
    auto attempt = acquire_sync_lock(data_dir);
    if (!attempt) {
      // Synchronising unguarded beats never synchronising on a folder where
      // the lock file cannot be made.
      log()->warn("sync.lock: {}; se sincroniza sin candado", attempt.error().full_text());
      return {};
    }
    if (attempt->has_value()) return {false, std::move(*attempt)};
    if (clock.steady_now() - start >= kLockPatience || !clock.sleep(kLockRetry)) return {true, std::nullopt};
  }
}

SyncErrorKind kind_of(const CoreError& error) {
  if (const auto* sync = error.innermost<SyncError>()) {
    if (sync->kind == SyncError::Kind::Auth) return SyncErrorKind::auth;
    if (sync->kind == SyncError::Kind::Offline) return SyncErrorKind::offline;
  }
  return SyncErrorKind::other;
}

}  // namespace

bool PullRetries::failed(std::string_view calendar_id, std::string_view remote_id) {
  std::scoped_lock lock(mutex_);
  auto [at, added] = passes_.try_emplace({std::string(calendar_id), std::string(remote_id)}, 0);
  if (++at->second < kPasses) return false;
  passes_.erase(at);
  return true;
}

void PullRetries::taken(std::string_view calendar_id, std::string_view remote_id) {
  std::scoped_lock lock(mutex_);
  if (passes_.empty()) return;
  passes_.erase({std::string(calendar_id), std::string(remote_id)});
}

std::string_view sync_error_kind_text(SyncErrorKind kind) {
  switch (kind) {
    case SyncErrorKind::vault_locked:
      return "vault-locked";
    case SyncErrorKind::busy:
      return "busy";
    case SyncErrorKind::auth:
      return "auth";
    case SyncErrorKind::offline:
      return "offline";
    case SyncErrorKind::other:
      return "other";
  }
  return "other";
}

nlohmann::ordered_json sync_report_json(const SyncReport& report) {
  nlohmann::ordered_json j;
  j["accountId"] = report.account_id;
  j["pushed"] = report.pushed;
  j["pulled"] = report.pulled;
  j["deleted"] = report.deleted;
  j["conflicts"] = report.conflicts;
  j["error"] = report.error ? nlohmann::ordered_json(*report.error) : nlohmann::ordered_json();
  j["errorKind"] = report.error_kind ? nlohmann::ordered_json(std::string(sync_error_kind_text(*report.error_kind)))
                                     : nlohmann::ordered_json();
  return j;
}

SyncClock SyncClock::system() {
  return {Store::system_now, [] { return std::chrono::steady_clock::now(); },
          [](std::chrono::milliseconds d) {
            std::this_thread::sleep_for(d);
            return true;
          }};
}

SyncReport Engine::sync_account(const std::string& account_id, const SyncClock& clock) {
  const std::shared_ptr<std::mutex> account_mutex = account_lock(account_id);
  std::scoped_lock account_guard(*account_mutex);  // released last, after sync.lock
  SyncReport report;
  report.account_id = account_id;

  if (vault_->is_locked()) {
    report.error = secrets::VaultLocked{}.text();
    report.error_kind = SyncErrorKind::vault_locked;
    return report;
  }
  LockWait file_lock = wait_for_sync_lock(data_dir_, clock);
  if (file_lock.busy) {
    report.error = "otra sincronización sigue en marcha";
    report.error_kind = SyncErrorKind::busy;
    return report;
  }

  // SR4 also for what throws outside a provider call (the store, memory):
  // the run ends in its report, never on the caller's thread.
  Result<void> done;
  try {
    done = run_account(*this, account_id, report);
  } catch (const std::exception& e) {
    done = tl::unexpected(CoreError::message(e.what()));
  }
  if (done) {
    (void)store_->set_sync_result(account_id, clock.unix_now(), std::nullopt);
    return report;
  }
  const SyncErrorKind kind = kind_of(done.error());
  report.error = done.error().full_text();
  report.error_kind = kind;
  // The row keeps the kind, never the message: texts may carry server details.
  (void)store_->set_sync_result(account_id, std::nullopt, std::string(sync_error_kind_text(kind)));
  log()->warn("sincronizar {}: {}", account_id, *report.error);
  return report;
}

std::vector<SyncReport> Engine::sync_all(const SyncClock& clock) {
  std::vector<SyncReport> reports;
  auto accounts = store_->accounts();
  if (!accounts) {
    // No account can be named in a report: the failure is told here.
    log()->warn("sincronizar: no se leen las cuentas: {}", accounts.error().full_text());
    return reports;
  }
  for (const Account& a : *accounts) {
    if (provider::account_kind(a.kind) == AccountKind::local) continue;
    reports.push_back(sync_account(a.id, clock));
  }
  return reports;
}

bool Engine::recently_synced(std::int64_t max_age_s, std::int64_t now_s) {
  auto accounts = store_->accounts();
  // A store that cannot list accounts says nothing about recency: the timer
  // then synchronises rather than skip every pass silently.
  if (!accounts) return false;
  return std::all_of(accounts->begin(), accounts->end(), [&](const Account& a) {
    return provider::account_kind(a.kind) == AccountKind::local || (!a.last_error && a.last_sync && now_s - *a.last_sync < max_age_s);
  });
}

std::string Engine::relink_google_override(std::string_view calendar_id, std::string_view remote_id, std::string ics) {
  auto where = calendar(calendar_id);
  if (!where) return ics;
  const ProviderTraits& traits = provider::traits_of(where->account.kind);
  if (traits.series != ProviderTraits::Series::object_per_event) return ics;
  auto document = ical::parse_calendar(ics);
  if (!document || document->events.empty()) return ics;
  std::optional<std::string> series;
  for (const Event& e : document->events) {
    auto p = std::find_if(e.extra_properties.begin(), e.extra_properties.end(),
                          [&](const ical::Property& p) { return p.name == traits.series_property; });
    if (p != e.extra_properties.end()) {
      series = std::string(text::trim(p->value));
      break;
    }
  }
  // Only an override delivered under its own id is re-linked.
  if (!series || document->events.front().uid != remote_id) return ics;
  auto stored = store_->object_by_remote_id(calendar_id, *series);
  if (!stored || !*stored) return ics;
  for (Event& e : document->events) e.uid = (*stored)->uid;
  return ical::write_vcalendar(*document);
}
