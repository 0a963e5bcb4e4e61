// store.h: the calendar data of the application in one SQLite database.
//
// A Store is one connection to `calendar.db` shared by every thread of the
// process behind one lock, plus a cache of parsed iCalendar objects. It keeps
// accounts, calendars, objects (one iCalendar object per UID), the outbox of
// pushes, the trash, invitations, the undo journal and the settings. The
// tables are the file format and are created, never migrated, at every open.
//
// Invariants:
//  ST1. Every operation holds the connection lock from its first statement to
//      its last, so the statements of two operations never interleave.
//  ST2. An operation of several statements runs as one transaction (or, inside
//      a caller's Transaction, one savepoint): a failure part-way leaves the
//      database as it was before the operation.
//  ST3. Lock order: connection lock first, then the parse-cache lock; iCalendar
//      parsing runs with neither held (unless the caller holds a Transaction,
//      which keeps the connection lock for its whole life).
//  ST4. A cached document is handed out only for the very text it was parsed
//      from (content hash), whoever rewrote the row.
//  ST5. The object index (object_index.h) is consulted only under the
//      connection lock, after comparing "PRAGMA data_version" with the one it
//      was built at: a commit by another connection makes it rebuild, the
//      store's own writes update it, and a rolled-back scope drops it.
//
// All times are Unix seconds in UTC, whole seconds.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/core_error.h"
#include "store/journal_entry.h"
#include "store/outbox_op.h"
#include "store/trash_reason.h"
#include "base/shared_text.h"
#include "ical/tz.h"

// The calendar document of the model: what the parse cache hands out.
struct VCalendar;
class ExpansionCache;

// One object of a window listing: what the listing needs of its row, and
// its parsed document.
struct WindowObject {
  std::int64_t id = 0;
  SharedText calendar_id;  // shared with the store's index
  SharedText uid;
  std::uint64_t hash = 0;  // the content hash of its text
  std::shared_ptr<const VCalendar> document;  // null only for a text the caller said it knows
  // The document is the object's brief (Store::fill_briefs), not its text:
  // fit for the object's own window records and nothing else.
  bool brief = false;
  // What a Store::BriefTaker kept of the row's brief, for its caller; the
  // row then comes without a document.
  std::shared_ptr<void> kept = nullptr;
};

// One row of `objects` as every object query returns it.
struct StoredObject {
  std::int64_t id = 0;
  std::string calendar_id;
  std::string remote_id;
  std::string uid;
  std::optional<std::string> etag;
  std::string ics;
  bool dirty = false;

  bool operator==(const StoredObject&) const = default;
};

struct Account {
  std::string id;
  std::string kind;
  std::string name;
  std::string email;
  nlohmann::json config = nlohmann::json::object();  // null when the stored text is not JSON
  std::optional<std::int64_t> last_sync;
  std::optional<std::string> last_error;
  std::int64_t position = 0;

  bool operator==(const Account&) const = default;
};

struct Calendar {
  std::string id;
  std::string account_id;
  std::string remote_id;
  std::string name;
  std::optional<std::string> color;
  std::string ink = "azul";
  bool readonly = false;
  bool enabled = true;
  bool is_default = false;
  nlohmann::json sync_state = nlohmann::json::object();  // null when the stored text is not JSON
  std::int64_t position = 0;

  bool operator==(const Calendar&) const = default;
};

struct OutboxEntry {
  std::int64_t id = 0;  // also the push order
  std::string calendar_id;
  std::string remote_id;
  OutboxOp op = OutboxOp::put;
  std::optional<std::string> etag;
  std::int64_t attempts = 0;
  std::optional<std::string> last_error;

  bool operator==(const OutboxEntry&) const = default;
};

struct TrashItem {
  std::int64_t id = 0;
  std::string calendar_id;
  std::string uid;
  std::string summary;
  std::int64_t deleted_at = 0;
  std::string reason;  // as stored: a TrashReason's text (store/trash_reason.h)

  bool operator==(const TrashItem&) const = default;
};

// What restoring a trash item needs.
struct TrashedObject {
  std::string calendar_id;
  std::string ics;

  bool operator==(const TrashedObject&) const = default;
};

struct Invite {
  std::string id;
  std::string uid;
  std::string ics;
  std::string source;
  std::int64_t received = 0;
  std::string state = "pending";  // "pending", "cancelled", "responded", "dismissed"
  std::optional<std::string> responded;  // the PARTSTAT answered

  bool operator==(const Invite&) const = default;
};

// One journal row as undo takes it.
struct JournalStep {
  std::string label;
  std::vector<JournalEntry> entries;

  bool operator==(const JournalStep&) const = default;
};

enum class Dirty : bool { no = false, yes = true };

class Store {
 public:
  // The wall clock in Unix seconds; tests pass a fixed one.
  using Clock = std::function<std::int64_t()>;
  static std::int64_t system_now();

  // Creates the database's folder when missing (mode 0700, it also holds the
  // vault's key), opens the database with WAL, foreign keys and a 5,000 ms
  // busy time-out, and creates missing tables. `zone` is the one used for the
  // stored spans of objects.
  static Result<Store> open(const std::string& path, tz::Zone zone, Clock clock = system_now);

  Store(Store&&) noexcept;
  Store& operator=(Store&&) noexcept;
  ~Store();

  // A transaction over several store calls, for changes that must happen
  // whole or not at all. It holds the connection lock for its whole life, so
  // other threads wait; store calls made by the same thread join it (as
  // savepoints). Dropped without commit() it rolls back. It must end on the
  // thread that began it and before the store goes.
  class Transaction;
  Result<Transaction> transaction();
  // A transaction for a batch of many writes (an import, a pull): the same, except
  // that the rows the batch writes are left pending in the file's word
  // index instead of taken in row by row, which would cost about as much as
  // writing them; index_pending takes them in later. Search finds them all
  // the same, for this connection and others: it reads pending rows whole.
  Result<Transaction> batch_transaction();
  // Called on the committing thread each time a batch transaction has
  // committed, with the store still locked: it must not call the store.
  // Whoever takes pending rows in learns here that there may be some.
  void set_batch_committed(std::function<void()> hook);

  // The zone given at opening: the one dates and floating times are read in.
  const tz::Zone& zone() const;

  // "PRAGMA data_version": changes whenever another connection commits.
  Result<std::int64_t> data_version();

  // ---- objects ----

  // Stores the object (upsert on calendar and remote id, so an existing row
  // keeps its id), deriving uid, summary, span and recurring flag from the
  // parsed text, and seeds the parse cache. Unreadable text: "objeto
  // iCalendar ilegible", nothing written.
  // `written_from`, when given, is the document the caller wrote `ics` from
  // with ical::write_vcalendar: inside a batch its uid, summary and span are
  // taken from it instead of reading the text a second time (the writer's
  // text reads back with the same ones).
  Result<std::int64_t> put_object(std::string_view calendar_id, std::string_view remote_id,
                                  const std::optional<std::string>& etag, std::string_view ics, Dirty dirty,
                                  const VCalendar* written_from = nullptr);
  // What a pull stores: as put_object with the object clean, unless the
  // object has a local change (a queued outbox entry, or a dirty row),
  // which is tested under the same lock as the write, so an edit made while
  // a pull runs is never overwritten (spared). A text that reads but holds
  // no event is refused, nothing written: it would replace events with an
  // empty calendar. Unreadable text: as put_object.
  enum class Pulled { written, spared, refused };
  Result<Pulled> put_pulled_object(std::string_view calendar_id, std::string_view remote_id,
                                   const std::optional<std::string>& etag, std::string_view ics);
  // Whether the object has a local change the server has not taken yet, as
  // put_pulled_object tests it.
  Result<bool> has_local_change(std::string_view calendar_id, std::string_view remote_id);
  // After a push: the object's new remote id and entity tag. It stays dirty
  // only when its text no longer has the pushed hash; queued outbox entries
  // and the journal's undo steps follow it to the new id, the entries also
  // when the object is gone. A missing object is no error.
  Result<void> rename_object(std::string_view calendar_id, std::string_view old_remote_id,
                             std::string_view new_remote_id, const std::optional<std::string>& etag,
                             std::optional<std::uint64_t> pushed_hash);
  Result<std::optional<StoredObject>> object_by_id(std::int64_t id);
  Result<std::optional<StoredObject>> object_by_remote_id(std::string_view calendar_id, std::string_view remote_id);
  Result<std::vector<StoredObject>> objects_by_uid(std::string_view uid);
  Result<std::vector<StoredObject>> objects_of_calendar(std::string_view calendar_id);
  // Objects of these calendars whose span may touch [from, to]: the window is
  // widened by one day on each side, the exact test is the caller's. Series
  // bookkeeping records (base/bookkeeping.h) never appear.
  Result<std::vector<StoredObject>> objects_in_range(std::span<const std::string> calendar_ids, tz::Instant from,
                                                     tz::Instant to);
  // The same objects as objects_in_range, those whose text can be read,
  // each with its parsed document; in-memory candidates, so a row whose
  // text is already parsed is not read again. By calendar id, first start,
  // then id.
  // `known`, when given, is asked of each row whose text the store has read
  // before: when it says the caller already holds what it needs of that
  // text (by content hash), the row comes without its document. It is
  // called with the connection lock held and must not call the store.
  using KnownText = std::function<bool(std::int64_t id, std::uint64_t hash)>;
  // With Briefs::yes, a row whose text is not parsed yet may come with its
  // brief's document instead (WindowObject::brief).
  enum class Briefs : bool { no = false, yes = true };
  // `take`, when given with Briefs::yes, is handed each brief's document on
  // the thread that read it, as soon as it is read, with the row it stands
  // for (`document` not set yet). When it answers with what it kept of it,
  // the document is let go there, and the row comes without it, with that
  // answer as its `kept`; when it answers null the row comes as usual. It
  // runs on several threads at once and must not call the store.
  using BriefTaker = std::function<std::shared_ptr<void>(const WindowObject& row, const VCalendar& brief)>;
  Result<std::vector<WindowObject>> objects_in_window(std::span<const std::string> calendar_ids, tz::Instant from,
                                                      tz::Instant to, const KnownText& known = {},
                                                      Briefs briefs = Briefs::no, const BriefTaker& take = {});
  // The document of a row as its text is now, through the cache, with that
  // text's content hash; a null document when the row is gone or its text
  // cannot be read.
  struct ParsedRow {
    std::shared_ptr<const VCalendar> document;
    std::uint64_t hash = 0;
  };
  Result<ParsedRow> parsed_by_id(std::int64_t id);
  Result<std::map<std::string, std::optional<std::string>>> etags(std::string_view calendar_id);
  Result<void> delete_object(std::string_view calendar_id, std::string_view remote_id);
  // Objects whose summary, or whose text as a person reads it (lines unfolded,
  // escapes undone), contains `text` (ASCII letters in any case; % and _ are
  // plain characters); newest start first, at most `limit`. Texts of three
  // characters or more are looked up in the word index the file keeps;
  // `Lookup::scan` gives the same answer from every row, as shorter ones do.
  enum class Lookup { word_index, scan };
  Result<std::vector<StoredObject>> search(std::string_view text, std::int64_t limit,
                                           Lookup lookup = Lookup::word_index);
  // Takes up to `most` of the rows the word index has not taken in yet (a
  // batch's, or every row after the index was made again) into it, in a
  // transaction of its own, so a caller can take them in a few at a time
  // between other work; gives how many are left.
  Result<std::int64_t> index_pending(std::size_t most);
  // How many rows the word index has not taken in yet.
  Result<std::int64_t> unindexed_rows();
  // Makes the listing briefs (store_briefs.cpp) of up to `most` objects that
  // have none yet, in a transaction of its own, and gives how many are
  // left. `make` writes the brief of a document, or an empty text when the
  // object's text must be read whole; it runs with no lock held.
  using BriefMaker = std::function<std::string(const VCalendar& document)>;
  Result<std::int64_t> fill_briefs(std::size_t most, const BriefMaker& make);
  // How many objects have no listing brief yet.
  Result<std::int64_t> unbriefed_rows();
  // The object's parsed document through the cache; null when its text
  // cannot be read (never an error, never cached).
  std::shared_ptr<const VCalendar> parsed(const StoredObject& object);
  // How many texts this store has handed to the iCalendar reader so far
  // (put_object, put_trash and parsed() misses): what the cache saves.
  std::uint64_t documents_parsed() const;
  // The occurrences of parsed series kept between window listings, for the
  // documents parsed() hands out (see expansion_cache.h).
  ExpansionCache& expansions();

  // ---- accounts, calendars, settings ----

  // By position, then first insertion.
  Result<std::vector<Account>> accounts();
  Result<std::optional<Account>> account(std::string_view id);
  Result<void> put_account(const Account& account);
  // A time clears the error and records the success; no time keeps last_sync.
  Result<void> set_sync_result(std::string_view account_id, std::optional<std::int64_t> synced_at,
                               const std::optional<std::string>& error);
  // Removes the account, its calendars, their objects and queued pushes.
  Result<void> delete_account(std::string_view id);
  // By account position and insertion, then calendar position and name.
  Result<std::vector<Calendar>> calendars();
  Result<std::optional<Calendar>> calendar(std::string_view id);
  // Upsert; an existing calendar keeps its account.
  Result<void> put_calendar(const Calendar& calendar);
  Result<void> set_sync_state(std::string_view calendar_id, const nlohmann::json& state);
  // Removes the calendar, its objects and queued pushes.
  Result<void> delete_calendar(std::string_view id);
  Result<std::optional<std::string>> setting(std::string_view key);
  Result<void> set_setting(std::string_view key, std::string_view value);

  // ---- outbox, trash, invitations, journal ----

  Result<std::int64_t> outbox_count();
  // Replaces any entry queued for the same object; the new one goes last.
  // `kept_text` is the object's text as the entry leaves it for a deletion
  // (the object itself is gone by then): what the trash receives should
  // the server never take the deletion.
  Result<void> queue_outbox(std::string_view calendar_id, std::string_view remote_id, OutboxOp op,
                            const std::optional<std::string>& etag, std::string_view kept_text = {});
  // The text queue_outbox kept with the entry; empty when none was kept or
  // the entry is gone.
  Result<std::string> outbox_kept_text(std::int64_t entry_id);
  // In push order; of one calendar or of all.
  Result<std::vector<OutboxEntry>> outbox(std::optional<std::string_view> calendar_id = std::nullopt);
  Result<std::vector<std::string>> outbox_remote_ids(std::string_view calendar_id);
  // The entry with that id as it is queued now; none when there is none.
  Result<std::optional<OutboxEntry>> outbox_entry(std::int64_t entry_id);
  Result<void> outbox_failed(std::int64_t entry_id, std::string_view error);
  Result<void> delete_outbox_entry(std::int64_t entry_id);
  // Keeps a copy of a removed object and purges items older than 30 days.
  Result<std::int64_t> put_trash(std::string_view calendar_id, std::string_view ics, TrashReason reason);
  // Newest first.
  Result<std::vector<TrashItem>> trash_items();
  // Removes the items of the calendar kept for `reason` whose text is
  // exactly `ics`: copies of an object that is back as it was.
  Result<void> take_trash_copies(std::string_view calendar_id, std::string_view ics, TrashReason reason);
  // Removes the item and hands back what restoring it needs; none when absent.
  Result<std::optional<TrashedObject>> take_trash_item(std::int64_t id);
  // Upsert by id; the first uid and received time stay.
  Result<void> put_invite(const Invite& invite);
  // Every state, newest received first.
  Result<std::vector<Invite>> invites();
  Result<void> set_invite_state(std::string_view id, std::string_view state,
                                const std::optional<std::string>& answer);
  // Adds a row and keeps only the newest 200.
  Result<std::int64_t> push_journal(std::string_view label, const std::vector<JournalEntry>& entries);
  // Removes the row once its entries were read; none when absent. An
  // unreadable row is reported and stays.
  Result<std::optional<JournalStep>> take_journal(std::int64_t id);

  struct Impl;

 private:
  explicit Store(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class Store::Transaction {
 public:
  Transaction(Transaction&&) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  // Makes the changes durable; afterwards the scope is closed either way.
  Result<void> commit();

 private:
  friend class Store;
  Transaction(Impl& impl, std::unique_lock<std::recursive_mutex> lock, int level, bool batch = false);

  Impl* impl_;  // owned by the Store, which outlives the transaction
  std::unique_lock<std::recursive_mutex> lock_;
  int level_;  // 0: the transaction itself; above: a savepoint inside one
  bool open_ = true;
  bool batch_ = false;  // the word index is filled at commit
};

// The calendar that new events go to when the user's choice names no
// writable one: enabled and writable, synchronised accounts before the local
// one, the provider's default first, then the lower position, then list order.
std::optional<Calendar> choose_default_calendar(std::span<const Calendar> calendars);
