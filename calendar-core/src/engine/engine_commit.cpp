// engine_commit.cpp: recording a local change (commit), playing a journal
// row back (undo) and restoring a trashed event (trash_restore).
//
// Every local change to events reaches the store here. A commit writes or
// deletes the stored objects of one change, queues the pushes the
// synchronisation run will make, and records exactly one journal row; all of
// it in one store transaction (E2). Undo and restore consume their journal
// row or trash item in the transaction that plays it back (E3).
#include "engine/engine.h"

#include <algorithm>
#include <utility>

#include "engine/engine_internal.h"
#include "ical/model.h"

namespace {

CoreError error(std::string text) { return CoreError::message(std::move(text)); }

bool is_local(const Account& account) { return provider::account_kind(account.kind) == AccountKind::local; }

// Objects the Microsoft provider named but the server has not seen yet.
bool is_pending(std::string_view remote_id) { return remote_id.starts_with("pending:"); }

// Removes every queued push of one object: it never reached the server, so
// there is nothing to delete there and nothing left to send.
Result<void> drop_outbox(Store& store, std::string_view calendar_id, std::string_view remote_id) {
  auto queued = store.outbox(calendar_id);
  if (!queued) return forward_error(queued);
  for (const OutboxEntry& entry : *queued) {
    if (entry.remote_id != remote_id) continue;
    if (auto gone = store.delete_outbox_entry(entry.id); !gone) return gone;
  }
  return {};
}

// What removing a stored object asks of the outbox: a "delete" with the
// object's tag when it reached the server, else no queued push at all.
Result<void> queue_removal(Store& store, const Account& account, const StoredObject& object) {
  if (is_local(account) || is_pending(object.remote_id) || !object.etag)
    return drop_outbox(store, object.calendar_id, object.remote_id);
  // The text goes with the entry: should the server never take the
  // deletion, the trash keeps what the user removed.
  return store.queue_outbox(object.calendar_id, object.remote_id, OutboxOp::remove, object.etag, object.ics);
}

bool has_master(const VCalendar& document) {
  return std::any_of(document.events.begin(), document.events.end(),
                     [](const Event& e) { return !e.recurrence_id; });
}

// The stored object of the calendar that holds the event of `text`: the
// same UID, and the same occurrence (RECURRENCE-ID), or both masters.
Result<std::optional<StoredObject>> same_event(Store& store, std::string_view calendar_id, const std::string& text) {
  auto wanted = ical::parse_calendar(text);
  if (!wanted || wanted->events.empty()) return std::optional<StoredObject>();
  const Event& event = wanted->events.front();
  const tz::Zone& zone = store.zone();
  const auto instant = [&](const Event& e) {
    return e.recurrence_id ? std::optional<std::int64_t>(e.recurrence_id->timestamp(zone)) : std::nullopt;
  };
  auto candidates = store.objects_by_uid(event.uid);
  if (!candidates) return forward_error(candidates);
  for (StoredObject& o : *candidates) {
    if (o.calendar_id != calendar_id) continue;
    auto doc = store.parsed(o);
    if (doc && !doc->events.empty() && instant(doc->events.front()) == instant(event))
      return std::optional<StoredObject>(std::move(o));
  }
  return std::optional<StoredObject>();
}

// One object to write: its remote id and its document, with the document's
// text when the caller wrote it already.
struct Write {
  std::string remote_id;
  VCalendar document;
  std::optional<std::string> text;
};

}  // namespace

Result<std::int64_t> Engine::commit(const Calendar& calendar, const Account& account,
                                    const std::vector<StoredObject>& before, VCalendar after, std::string_view label) {
  // Built before anything is written: a change its account cannot push is
  // refused whole.
  auto provider = provider_for(account);
  if (!provider) return forward_error(provider);
  auto tx = store_->transaction();
  if (!tx) return forward_error(tx);
  auto id = record(provider->get(), calendar, account, before, std::move(after), label);
  if (!id) return id;
  if (auto done = tx->commit(); !done) return forward_error(done);
  return id;
}

namespace {

// The writes, removals and queued pushes of one change, inside the caller's
// transaction; appends the change's journal entries to `entries`.
// The before rows as they are named now. The caller read them before the
// transaction began, and a push may have given one another remote id and
// tag since: the change applies to the row under its new name, or it would
// write a second object under the old one (and push it as new), and with
// the tag the server gave the text the caller read, or the server would
// refuse it as a conflict.
Result<std::vector<StoredObject>> as_named_now(Store& store, const std::vector<StoredObject>& read) {
  std::vector<StoredObject> before = read;
  for (StoredObject& b : before) {
    if (b.id == 0) continue;
    auto now = store.object_by_id(b.id);
    if (!now) return forward_error(now);
    // Row ids are reused once the newest row is gone: the same row only
    // when it still holds the same event in the same calendar.
    if (!*now || (*now)->calendar_id != b.calendar_id || (*now)->uid != b.uid) continue;
    const bool renamed = (*now)->remote_id != b.remote_id;
    // A new tag on the very text read: a push of it was recorded. A new
    // text (a pull, another edit) keeps the tag read, so the server can
    // still tell a conflict.
    const bool pushed = (*now)->etag != b.etag && (*now)->ics == b.ics;
    if (!renamed && !pushed) continue;
    b.remote_id = (*now)->remote_id;
    b.etag = (*now)->etag;
  }
  return before;
}

Result<void> write_change(Store& store, Provider* provider, const Calendar& calendar, const Account& account,
                          const std::vector<StoredObject>& before_read, VCalendar after,
                          std::vector<JournalEntry>& entries, bool push_same_text = false,
                          std::optional<std::string> after_text = std::nullopt) {
  const bool local = is_local(account);
  const tz::Zone& zone = store.zone();
  auto named = as_named_now(store, before_read);
  if (!named) return forward_error(named);
  const std::vector<StoredObject>& before = *named;

  for (const StoredObject& b : before) entries.push_back({b.calendar_id, b.remote_id, b.ics});

  // The series keeps the id it had: that of the object holding its master,
  // else of the first object replaced. A new series takes the provider's id,
  // else one of ours.
  std::optional<std::string> series;
  for (const StoredObject& b : before) {
    if (auto doc = store.parsed(b); doc && has_master(*doc)) {
      series = b.remote_id;
      break;
    }
  }
  if (!series && !before.empty()) series = before.front().remote_id;
  if (!series && provider) series = provider->new_remote_id(calendar.remote_id, after.events.empty() ? std::string()
                                                                                          : after.events.front().uid);
  if (!series) series = "local:" + model::new_uuid();

  std::vector<Write> writes;
  if (provider::traits_of(account.kind).series == ProviderTraits::Series::object_per_event) {
    // Each event of the series is an object of its own; an override keeps
    // the id of the object that held the same occurrence.
    for (const Event& event : after.events) {
      VCalendar one = engine_detail::calendar_level(after);
      one.events.push_back(event);
      if (!event.recurrence_id) {
        writes.push_back({*series, std::move(one), std::nullopt});
        continue;
      }
      const std::int64_t instant = event.recurrence_id->timestamp(zone);
      std::optional<std::string> remote_id;
      for (const StoredObject& b : before) {
        auto doc = store.parsed(b);
        if (!doc) continue;
        bool same = std::any_of(doc->events.begin(), doc->events.end(), [&](const Event& e) {
          return e.recurrence_id && e.recurrence_id->timestamp(zone) == instant;
        });
        if (same) {
          remote_id = b.remote_id;
          break;
        }
      }
      if (!remote_id && provider) remote_id = provider->instance_remote_id(*series, *event.recurrence_id);
      if (!remote_id) remote_id = *series + "_" + event.recurrence_id->ical_value();
      writes.push_back({std::move(*remote_id), std::move(one), std::nullopt});
    }
  } else if (!after.events.empty()) {
    writes.push_back({*series, std::move(after), std::move(after_text)});
  }

  // Objects the change leaves no place for go; only remote ids are compared,
  // so a move between calendars is two commits.
  for (const StoredObject& b : before) {
    bool kept = std::any_of(writes.begin(), writes.end(), [&](const Write& w) { return w.remote_id == b.remote_id; });
    if (kept) continue;
    if (auto gone = store.delete_object(b.calendar_id, b.remote_id); !gone) return tl::unexpected(gone.error());
    if (auto queued = queue_removal(store, account, b); !queued) return tl::unexpected(queued.error());
  }

  for (Write& w : writes) {
    std::string text = w.text ? std::move(*w.text) : ical::write_vcalendar(w.document);
    auto previous = std::find_if(before.begin(), before.end(),
                                 [&](const StoredObject& b) { return b.remote_id == w.remote_id; });
    std::optional<std::string> etag;
    if (previous != before.end()) {
      // Unchanged to the byte: nothing to store and nothing to push, unless
      // the caller knows the server lacks this text.
      if (previous->ics == text && !push_same_text) continue;
      etag = previous->etag;
    } else {
      entries.push_back({calendar.id, w.remote_id, std::nullopt});
    }
    auto put = store.put_object(calendar.id, w.remote_id, etag, text, local ? Dirty::no : Dirty::yes, &w.document);
    if (!put) return forward_error(put);
    if (!local) {
      if (auto queued = store.queue_outbox(calendar.id, w.remote_id, OutboxOp::put, etag); !queued)
        return tl::unexpected(queued.error());
    }
  }
  return {};
}

}  // namespace

Result<std::int64_t> Engine::record(Provider* provider, const Calendar& calendar, const Account& account,
                                    const std::vector<StoredObject>& before, VCalendar after, std::string_view label,
                                    SameText same_text, std::optional<std::string> after_text) {
  std::vector<JournalEntry> entries;
  if (auto written = write_change(*store_, provider, calendar, account, before, std::move(after), entries,
                                  same_text == SameText::push, std::move(after_text));
      !written)
    return forward_error(written);
  return store_->push_journal(label, entries);
}

Result<std::int64_t> Engine::commit_parts(std::vector<ChangePart> parts, std::string_view label) {
  // Every provider is built before anything is written, as for one commit.
  std::vector<std::unique_ptr<Provider>> providers;
  for (const ChangePart& part : parts) {
    auto provider = provider_for(part.account);
    if (!provider) return forward_error(provider);
    providers.push_back(std::move(*provider));
  }
  auto tx = store_->transaction();
  if (!tx) return forward_error(tx);
  // The entries of all parts in one row, in the order written: an undo
  // plays them back together.
  std::vector<JournalEntry> entries;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    ChangePart& part = parts[i];
    auto written = write_change(*store_, providers[i].get(), part.calendar, part.account, part.before,
                                std::move(part.after), entries);
    if (!written) return forward_error(written);
  }
  auto id = store_->push_journal(label, entries);
  if (!id) return id;
  if (auto done = tx->commit(); !done) return forward_error(done);
  return id;
}

Result<void> Engine::undo(std::int64_t journal_id) {
  auto tx = store_->transaction();
  if (!tx) return forward_error(tx);
  auto step = store_->take_journal(journal_id);
  if (!step) return forward_error(step);
  if (!*step) return tl::unexpected(error("nada que deshacer"));

  // Whether any step found something to put back: a row whose every step
  // found nothing (the objects it created are gone) did not undo anything,
  // and saying it did would hide that.
  bool acted = (*step)->entries.empty();
  for (JournalEntry entry : (*step)->entries) {
    auto where = calendar(entry.calendar_id);
    if (!where) return forward_error(where);
    const bool local = is_local(where->account);
    auto current = store_->object_by_remote_id(entry.calendar_id, entry.remote_id);
    if (!current) return forward_error(current);
    if (!*current && entry.before) {
      // The event may live on under another id (deleted and restored from
      // the trash, which names it anew): the old text goes over it there,
      // or the undo would leave the calendar with the event twice.
      auto elsewhere = same_event(*store_, entry.calendar_id, *entry.before);
      if (!elsewhere) return forward_error(elsewhere);
      if (*elsewhere) {
        entry.remote_id = (*elsewhere)->remote_id;
        current = std::move(elsewhere);
      }
    }

    if (entry.before) {
      // The old text goes back over whatever the server holds now: the tag
      // to present is the current object's, or the one its queued push
      // carries when the object is gone.
      std::optional<std::string> etag;
      if (*current && (*current)->etag) {
        etag = (*current)->etag;
      } else {
        auto queued = store_->outbox(entry.calendar_id);
        if (!queued) return forward_error(queued);
        auto first = std::find_if(queued->begin(), queued->end(),
                                  [&](const OutboxEntry& o) { return o.remote_id == entry.remote_id; });
        if (first != queued->end()) etag = first->etag;
      }
      auto put = store_->put_object(entry.calendar_id, entry.remote_id, etag, *entry.before,
                                    local ? Dirty::no : Dirty::yes);
      if (!put) return forward_error(put);
      if (!local) {
        if (auto queued = store_->queue_outbox(entry.calendar_id, entry.remote_id, OutboxOp::put, etag); !queued)
          return queued;
      }
      acted = true;
      continue;
    }

    // The change created this object: it goes again, if it is still there.
    if (!*current) continue;
    acted = true;
    if (auto gone = store_->delete_object(entry.calendar_id, entry.remote_id); !gone) return gone;
    if (!(*current)->etag || local) {
      if (auto dropped = drop_outbox(*store_, entry.calendar_id, entry.remote_id); !dropped) return dropped;
    } else if (auto queued = store_->queue_outbox(entry.calendar_id, entry.remote_id, OutboxOp::remove,
                                                  (*current)->etag, (*current)->ics);
               !queued) {
      return queued;
    }
  }
  if (!acted) return tl::unexpected(error("nada que deshacer"));
  return tx->commit();
}

Result<void> Engine::trash_restore(std::int64_t trash_id) {
  auto tx = store_->transaction();
  if (!tx) return forward_error(tx);
  auto item = store_->take_trash_item(trash_id);
  if (!item) return forward_error(item);
  if (!*item) return tl::unexpected(error("no está en la papelera"));

  // Back where it was while that calendar takes writes; else into the one
  // calendar that always does.
  std::string target(kLocalCalendarId);
  auto original = store_->calendar((*item)->calendar_id);
  if (!original) return forward_error(original);
  if (*original && !(*original)->readonly) target = (*item)->calendar_id;
  auto where = calendar(target);
  if (!where) return forward_error(where);

  auto document = ical::parse_calendar((*item)->ics);
  if (!document) return tl::unexpected(CoreError::from(std::move(document.error())));
  const std::string uid = document->events.empty() ? std::string() : document->events.front().uid;
  auto same_uid = store_->objects_by_uid(uid);
  if (!same_uid) return forward_error(same_uid);
  std::vector<StoredObject> before;
  for (StoredObject& o : *same_uid)
    if (o.calendar_id == target) before.push_back(std::move(o));

  auto provider = provider_for(where->account);
  if (!provider) return forward_error(provider);
  // A failed or conflicting push leaves the very text it trashed in the
  // store: restoring it writes the same bytes, and must still queue them,
  // or the next pull replaces the user's version for good.
  auto recorded = record(provider->get(), where->calendar, where->account, before, std::move(*document), "restore",
                         SameText::push);
  if (!recorded) return forward_error(recorded);
  return tx->commit();
}
