// store_objects.cpp: the operations on `objects`, the window queries,
// search, the parse cache and the object index that keeps up with them.
#include "store/store.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <numeric>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "base/bookkeeping.h"
#include "base/content_hash.h"
#include "ical/document.h"
#include "store/store_document.h"
#include "store/store_internal.h"
#include "base/text.h"

namespace {

using store_detail::execute;
using store_detail::in_scope;
using store_detail::kObjectColumns;
using store_detail::query;
using store_detail::query_one;
using store_detail::read_object_row;

constexpr std::int64_t kDaySeconds = 86'400;

std::string object_query(std::string_view where) { return fmt::format("SELECT {} FROM objects {}", kObjectColumns, where); }

std::int64_t unix_seconds(tz::Instant t) { return t.time_since_epoch().count(); }

// a + b, held at the ends of the range instead of overflowing.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? INT64_MAX : INT64_MIN;
  return sum;
}

// The texts a window read has to parse, parsed while the read goes on: the
// read holds the connection lock and publishes each text as it takes it
// out of SQLite; a few threads parse them meanwhile, with no lock of the
// store's (ST3), and the caller parses what is left once its read ends.
// The first listing after the program starts reads thousands of texts, and
// reading them one after the other takes as long as parsing them on a few
// threads: side by side, the two take little more than the longer one.
// The buffer of each text parsed goes back to the reader for a later text:
// a text read into fresh memory costs more than its copy, and freed by a
// parsing thread it would wait on the reader's own allocations.
class TextParsers {
 public:
  struct Text {
    std::size_t position;  // in the read's rows
    std::int64_t id;
    std::uint64_t hash;
    std::string ics;  // emptied once parsed
    // A brief's text (Store::fill_briefs): its document stands for the
    // object's in its window records only, so it is never kept parsed.
    bool brief = false;
    std::shared_ptr<const VCalendar> document = nullptr;  // null: unreadable, or taken
    // Of a brief: the row it stands for, as the taker is shown it, and
    // what the taker kept of the document.
    WindowObject row{};
    std::shared_ptr<void> kept = nullptr;
  };

  TextParsers(Store::Impl& impl, const Store::BriefTaker& take) : impl_(impl), take_(take) {}
  // A read that ended early: the texts not yet taken are left unparsed.
  ~TextParsers() {
    {
      std::scoped_lock lock(mutex_);
      closed_ = true;
      next_ = texts_.size();
    }
    ready_.notify_all();
  }  // the threads are joined here, before the texts go

  // An empty buffer for a text to publish, most often one parsed before.
  std::string buffer() {
    if (spare_.empty()) return {};
    std::string b = std::move(spare_.back());
    spare_.pop_back();
    b.clear();
    return b;
  }

  void publish(Text text) {
    batch_.push_back(std::move(text));
    if (batch_.size() == kBatch) hand_over();
  }

  // Every text published, parsed, once the caller has parsed along.
  std::deque<Text>& finish() {
    hand_over();
    {
      std::scoped_lock lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
    work();
    threads_.clear();  // joins
    return texts_;
  }

 private:
  static constexpr std::size_t kPerThread = 256;
  static constexpr std::size_t kMostThreads = 7;  // with the caller's, eight parse at the end
  // Texts are handed over a few dozen at a time: waking a waiting thread for
  // each one would cost more than reading it.
  static constexpr std::size_t kBatch = 64;
  // Buffers kept for reuse: enough for the texts in flight; a large one is
  // let go, it would hold its memory for texts that need little.
  static constexpr std::size_t kMostSpare = 4 * kBatch;
  static constexpr std::size_t kLargestSpare = 64 * 1024;

  void hand_over() {
    if (batch_.empty()) return;
    std::size_t published = 0;
    {
      std::scoped_lock lock(mutex_);
      for (Text& t : batch_) texts_.push_back(std::move(t));
      published = texts_.size();
      for (std::string& b : returned_) spare_.push_back(std::move(b));
      returned_.clear();
    }
    batch_.clear();
    ready_.notify_all();
    // One thread more for every kPerThread texts, as parallel.h would start
    // them for the whole count.
    if (threads_.size() < kMostThreads && published >= (threads_.size() + 1) * kPerThread &&
        threads_.size() + 1 < std::max(1u, std::thread::hardware_concurrency()))
      threads_.emplace_back([this] { work(); });
  }

  void work() {
    std::string parsed;  // the buffer of the text parsed last, handed back with the next lock
    for (;;) {
      Text* text = nullptr;
      {
        std::unique_lock lock(mutex_);
        if (parsed.capacity() != 0 && parsed.capacity() <= kLargestSpare && returned_.size() < kMostSpare)
          returned_.push_back(std::move(parsed));
        std::string().swap(parsed);
        ready_.wait(lock, [this] { return next_ < texts_.size() || closed_; });
        if (next_ == texts_.size()) return;
        text = &texts_[next_++];  // a deque keeps its elements in place as it grows
      }
      if (auto document = impl_.read_document(text->ics)) {
        // A brief taken is let go on this thread, so the next text read
        // here reuses its memory.
        if (text->brief && take_) text->kept = take_(text->row, **document);
        if (!text->brief) impl_.cache.store(text->id, text->hash, *document);
        if (!text->kept) text->document = std::move(*document);
      }
      parsed = std::move(text->ics);
      text->ics = std::string();
    }
  }

  Store::Impl& impl_;
  const Store::BriefTaker& take_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<Text> batch_;  // the reader's own, not yet handed over
  std::vector<std::string> spare_;  // the reader's own
  std::deque<Text> texts_;  // guarded by mutex_, as are next_ and returned_
  std::size_t next_ = 0;
  std::vector<std::string> returned_;
  bool closed_ = false;
  std::vector<std::jthread> threads_;  // last: joined first
};

// The brief rows of a window read (store_briefs.cpp), for the candidates
// that want one: each brief found goes to the parsers, and a candidate
// without one (or with an empty one) is left to be read from its text.
class BriefRows {
 public:
  BriefRows(Store::Impl& impl, const std::vector<ObjectIndex::Candidate>& candidates, std::vector<WindowObject>& out,
            std::vector<std::size_t>& unread, const Store::KnownText& known, const Store::BriefTaker& take,
            TextParsers& parsers)
      : impl_(impl), candidates_(candidates), out_(out), unread_(unread), known_(known), take_(take),
        parsers_(parsers) {}

  // `wanting` holds candidate positions by calendar, kind of span, first
  // start and id, as the table keys its rows; the window's bounds widened
  // as the candidates were picked.
  Result<void> read(std::span<const std::size_t> wanting, std::int64_t lo, std::int64_t hi) {
    for (std::size_t begin = 0, end = 0; begin < wanting.size(); begin = end) {
      end = begin + 1;
      while (end < wanting.size() && same_run(wanting[begin], wanting[end])) ++end;
      const std::span<const std::size_t> run = wanting.subspan(begin, end - begin);
      std::size_t walked = 0;
      if (run.size() >= kWalkAtLeast) {
        auto settled = walk(run, lo, hi);
        if (!settled) return forward_error(settled);
        walked = *settled;
      }
      if (auto looked = look_up(run.subspan(walked)); !looked) return looked;
    }
    return {};
  }

 private:
  // A run is walked when it holds this many or more; a walk ends once it
  // has passed this many rows no candidate wants, plus four per brief
  // wanted.
  static constexpr std::size_t kWalkAtLeast = 32;
  static constexpr std::size_t kWalkMostPassed = 256;

  // The briefs wanted of one calendar and kind of span, by first start.
  bool same_run(std::size_t a, std::size_t b) const {
    return candidates_[a].long_span == candidates_[b].long_span &&
           candidates_[a].calendar_id.view() == candidates_[b].calendar_id.view();
  }
  std::pair<std::int64_t, std::int64_t> key_of(std::size_t position) const {
    return {candidates_[position].first_start, candidates_[position].id};
  }

  // Many of a run are read walking the table's rows between their first
  // starts, which costs a fraction of looking each one up. A walk that
  // passes many rows no candidate wants stops: how many of the run it
  // settled, the rest to be looked up.
  Result<std::size_t> walk(std::span<const std::size_t> run, std::int64_t lo, std::int64_t hi) {
    if (auto prepared = prepare(walk_,
                                "SELECT hash, uid, brief, first_start, id FROM objects_brief WHERE calendar_id = ? AND "
                                "long_span = ? AND first_start BETWEEN ? AND ? ORDER BY first_start, id");
        !prepared)
      return forward_error(prepared);
    const ObjectIndex::Candidate& first = candidates_[run.front()];
    // A short span that reaches the window starts at most a week before it.
    const std::int64_t earliest = first.long_span ? INT64_MIN : saturating_add(lo, -ObjectIndex::kLongSpanSeconds);
    walk_->reset();
    walk_->bind_all(first.calendar_id.view(), first.long_span, earliest, hi);
    std::size_t settled = 0, passed = 0;
    while (settled < run.size()) {
      auto row = walk_->step();
      if (!row) return forward_error(row);
      if (!*row) {  // the rest have no brief row
        for (; settled < run.size(); ++settled) unread_.push_back(run[settled]);
        break;
      }
      const std::pair<std::int64_t, std::int64_t> key{walk_->column_int64(3), walk_->column_int64(4)};
      for (; settled < run.size() && key_of(run[settled]) < key; ++settled) unread_.push_back(run[settled]);
      if (settled < run.size() && key_of(run[settled]) == key) {
        take_row(run[settled++], *walk_);
        continue;
      }
      if (++passed > kWalkMostPassed + 4 * run.size()) break;
    }
    return settled;
  }

  Result<void> look_up(std::span<const std::size_t> positions) {
    for (const std::size_t position : positions) {
      if (auto prepared = prepare(look_up_,
                                  "SELECT hash, uid, brief FROM objects_brief WHERE calendar_id = ? AND long_span = ? "
                                  "AND first_start = ? AND id = ?");
          !prepared)
        return forward_error(prepared);
      const ObjectIndex::Candidate& c = candidates_[position];
      look_up_->reset();
      look_up_->bind_all(c.calendar_id.view(), c.long_span, c.first_start, c.id);
      auto row = look_up_->step();
      if (!row) return forward_error(row);
      if (*row)
        take_row(position, *look_up_);
      else
        unread_.push_back(position);
    }
    return {};
  }

  // A candidate's brief row, as either statement gives it: the hash and UID
  // of the text as it is now (B1), and the brief.
  void take_row(std::size_t position, const sqlite::Statement& row) {
    const ObjectIndex::Candidate& c = candidates_[position];
    WindowObject& w = out_[position];
    if (row.column_view(2).empty()) {
      unread_.push_back(position);
      return;
    }
    const auto hash = static_cast<std::uint64_t>(row.column_int64(0));
    w.uid = row.column_text(1);
    w.hash = hash;
    impl_.index.set_read(c.id, w.uid, /*bookkeeping=*/false, hash);
    if (known_ && known_(c.id, hash)) return;
    w.document = impl_.cache.find(c.id, hash);
    if (w.document) return;
    w.brief = true;
    std::string brief = parsers_.buffer();
    brief.assign(row.column_view(2));
    parsers_.publish(TextParsers::Text{position, c.id, hash, std::move(brief), /*brief=*/true, nullptr,
                                       take_ ? w : WindowObject{}});
  }

  Result<void> prepare(std::optional<sqlite::Statement>& statement, const char* sql) {
    if (statement) return {};
    auto prepared = impl_.db.prepare(sql);
    if (!prepared) return forward_error(prepared);
    statement.emplace(std::move(*prepared));
    return {};
  }

  Store::Impl& impl_;
  const std::vector<ObjectIndex::Candidate>& candidates_;
  std::vector<WindowObject>& out_;
  std::vector<std::size_t>& unread_;
  const Store::KnownText& known_;
  const Store::BriefTaker& take_;
  TextParsers& parsers_;
  std::optional<sqlite::Statement> walk_, look_up_;
};

// The window candidates of ObjectIndex::candidates, in its order (calendar
// id, first start, id), read from the table's own span index instead: rows
// whose span touches [lo, hi], none of them read yet.
Result<std::vector<ObjectIndex::Candidate>> window_candidates(sqlite::Connection& db,
                                                              std::span<const std::string> calendar_ids,
                                                              std::int64_t lo, std::int64_t hi) {
  std::vector<ObjectIndex::Candidate> out;
  if (calendar_ids.empty()) return out;
  std::string placeholders;
  for (std::size_t i = 0; i < calendar_ids.size(); ++i) placeholders += i == 0 ? "?" : ",?";
  auto statement = db.prepare(fmt::format(
      "SELECT id, calendar_id, first_start, last_end FROM objects WHERE calendar_id IN ({}) AND first_start <= ? AND "
      "(last_end IS NULL OR last_end >= ?)",
      placeholders));
  if (!statement) return forward_error(statement);
  int index = 0;
  for (const std::string& id : calendar_ids) statement->bind(++index, id);
  statement->bind(++index, hi);
  statement->bind(++index, lo);
  struct Hit {
    std::uint32_t calendar;  // into calendars
    std::int64_t first_start;
    std::int64_t id;
    bool long_span;
  };
  std::vector<SharedText> calendars;  // one text per calendar, shared by its rows
  std::vector<Hit> hits;
  for (;;) {
    auto more = statement->step();
    if (!more) return forward_error(more);
    if (!*more) break;
    const std::string_view calendar = statement->column_view(1);
    std::uint32_t at = 0;
    while (at < calendars.size() && calendars[at] != calendar) ++at;
    if (at == calendars.size()) calendars.emplace_back(calendar);
    const std::int64_t first_start = statement->column_int64(2);
    hits.push_back(Hit{at, first_start, statement->column_int64(0),
                       ObjectIndex::long_span(first_start, statement->column_optional_int64(3))});
  }
  std::sort(hits.begin(), hits.end(), [&](const Hit& a, const Hit& b) {
    if (a.calendar != b.calendar) return calendars[a.calendar].view() < calendars[b.calendar].view();
    if (a.first_start != b.first_start) return a.first_start < b.first_start;
    return a.id < b.id;
  });
  out.reserve(hits.size());
  for (const Hit& hit : hits)
    out.push_back(
        ObjectIndex::Candidate{hit.id, calendars[hit.calendar], {}, std::nullopt, hit.first_start, hit.long_span});
  return out;
}

// Bookkeeping records (base/bookkeeping.h), which window listings leave out.
bool is_bookkeeping(std::string_view remote_id) { return is_bookkeeping_id(remote_id); }

// A read-only transaction around a few statements of one call, so that they
// see one state of the file and SQLite takes its file locks once, not once
// per statement. Inside an open transaction it does nothing. The caller
// holds the connection lock for its life.
class ReadSnapshot {
 public:
  explicit ReadSnapshot(Store::Impl& store) : db_(store.db) {
    if (store.transaction_depth == 0 && !db_.in_transaction()) began_ = db_.exec("BEGIN").has_value();
  }
  ReadSnapshot(const ReadSnapshot&) = delete;
  ReadSnapshot& operator=(const ReadSnapshot&) = delete;
  ~ReadSnapshot() {
    // Nothing was written: ending it cannot lose anything.
    if (began_) (void)db_.exec("COMMIT");
  }

 private:
  sqlite::Connection& db_;
  bool began_ = false;
};

// ---- search ----

void readable_lower_text(std::string_view s, std::string& out);

// The gram filter of a row (object_index.h, I3): of its summary and of its
// readable text, both as search compares them.
ObjectIndex::Grams grams_of(std::string_view summary, std::string_view ics) {
  ObjectIndex::Grams grams{};
  std::string readable;
  readable_lower_text(ics, readable);
  ObjectIndex::add_grams(grams, readable);
  ObjectIndex::add_grams(grams, text::to_ascii_lower(summary));
  return grams;
}

// Copies [p, end) to w with ASCII letters in lower case, eight bytes at a
// time: a byte is an upper-case letter when it is ASCII and lies in 'A'..'Z',
// tested on all eight at once by adding to their low seven bits.
char* lower_ascii_copy(const char* p, const char* end, char* w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  while (end - p >= 8) {
    std::uint64_t x = 0;
    std::memcpy(&x, p, 8);
    const std::uint64_t low = x & ~kHigh;
    const std::uint64_t at_least_a = low + (0x80 - 'A') * kOnes;   // high bit: >= 'A'
    const std::uint64_t above_z = low + (0x80 - 'Z' - 1) * kOnes;  // high bit: > 'Z'
    const std::uint64_t upper = at_least_a & ~above_z & ~x & kHigh;
    x |= upper >> 2;  // 0x80 >> 2 is the case bit 0x20
    std::memcpy(w, &x, 8);
    p += 8;
    w += 8;
  }
  for (; p < end; ++p) *w++ = text::ascii_lower(*p);
  return w;
}

// The object's text as a person reads it, ASCII letters in lower case, into
// out: folds removed (a line break, LF or CR LF, followed by a blank or a
// tab continues the line) and TEXT escapes undone: the searchable text the
// object index keeps for every row. An escape split by a fold is still undone,
// as unfolding comes first in the reader too.
void readable_lower_text(std::string_view s, std::string& out) {
  // Runs of plain bytes (a folded line holds at most 75) are found with
  // memchr and copied in lower case by a loop the compiler vectorises; only
  // line breaks and backslashes take the slow path. A search runs this over
  // every byte of every row, and the output is never longer than the input.
  out.resize(s.size());
  char* w = out.data();
  const char* p = s.data();
  const char* const end = p + s.size();
  auto find = [end](const char* from, char c) {
    const void* at = std::memchr(from, c, static_cast<std::size_t>(end - from));
    return at ? static_cast<const char*>(at) : end;
  };
  const char* next_backslash = find(p, '\\');
  while (p < end) {
    if (next_backslash < p) next_backslash = find(p, '\\');
    const char* stop = std::min(find(p, '\n'), next_backslash);
    // A CR LF is one line break: the slow path takes it from the CR.
    if (stop < end && *stop == '\n' && stop > p && stop[-1] == '\r') --stop;
    w = lower_ascii_copy(p, stop, w);
    p = stop;
    if (p == end) break;
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '\\') {
      if (p + 1 == end) {  // a backslash at the very end stays, as ical::unescape_text keeps it
        *w++ = '\\';
        break;
      }
      // Unfolding comes first in the reader, so an escape split by a fold is still one escape.
      const char* next = p + 1;
      while (next < end && (*next == '\r' || *next == '\n')) {
        const char* after = *next == '\r' && next + 1 < end && next[1] == '\n' ? next + 2 : next + 1;
        if (*next == '\r' && after == next + 1) break;  // a lone CR is no line break
        if (after == end || (*after != ' ' && *after != '\t')) break;
        next = after + 1;
      }
      if (next == end) {
        *w++ = '\\';
        break;
      }
      *w++ = (*next == 'n' || *next == 'N') ? '\n' : text::ascii_lower(*next);
      p = next + 1;
      continue;
    }
    // A line break followed by a blank or a tab continues the line (LF or CR LF).
    const char* after = c == '\r' && p + 1 < end && p[1] == '\n' ? p + 2 : p + 1;
    const bool fold = (c == '\n' || after == p + 2) && after < end && (*after == ' ' || *after == '\t');
    if (fold) {
      p = after + 1;
      continue;
    }
    *w++ = static_cast<char>(c);
    ++p;
  }
  out.resize(static_cast<std::size_t>(w - out.data()));
}

// The search text with the LIKE wildcards taken out, so they match nothing
// special (nor themselves).
std::string without_wildcards(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '%' && c != '_') out += c;
  }
  return out;
}

}  // namespace

namespace {

// Whether the object has a local change the server has not taken yet: a
// queued outbox entry, or a dirty row. Caller holds the connection lock.
Result<bool> local_change_locked(sqlite::Connection& db, std::string_view calendar_id, std::string_view remote_id) {
  auto found = query_one<std::int64_t>(
      db,
      "SELECT 1 FROM outbox WHERE calendar_id=? AND remote_id=? UNION ALL "
      "SELECT 1 FROM objects WHERE calendar_id=? AND remote_id=? AND dirty=1 LIMIT 1",
      [](const sqlite::Statement& r) { return r.column_int64(0); }, calendar_id, remote_id, calendar_id, remote_id);
  if (!found) return forward_error(found);
  return found->has_value();
}

// put_object's body; with `spare_local_change` it writes nothing (and gives
// none) when local_change_locked finds a change, tested under the lock of
// the write itself.
Result<std::optional<std::int64_t>> write_object(Store::Impl& impl, std::string_view calendar_id,
                                                 std::string_view remote_id, const std::optional<std::string>& etag,
                                                 std::string_view bytes, Dirty dirty, bool spare_local_change,
                                                 const VCalendar* written_from = nullptr,
                                                 bool* refused_eventless = nullptr) {
  std::string repaired;
  const std::string_view ics = store_document::as_utf8(bytes, repaired);
  // The writer's document holds the bytes as they were: its columns would
  // not be those of the repaired text.
  if (ics.data() != bytes.data()) written_from = nullptr;
  // Parsing, the span and the hash come before the lock (ST3). A batch
  // seeds no cache, so the writer's own document serves as well as a
  // reading of its text; the store's lock is held by the batch anyway.
  store_document::DocumentPtr document;
  const bool lent = written_from != nullptr && [&impl] {
    auto lock = impl.lock();  // the flag is the lock's; a batch of another thread holds it to its end
    return impl.in_batch;
  }();
  if (!lent) {
    auto read = impl.read_document(ics);
    if (!read) return tl::unexpected(CoreError::context("objeto iCalendar ilegible", std::move(read.error())));
    document = std::move(*read);
  }
  const VCalendar& columns_from = lent ? *written_from : *document;
  if (refused_eventless && columns_from.events.empty()) {
    *refused_eventless = true;
    return std::optional<std::int64_t>();
  }
  const store_document::Identity identity = store_document::identity_of(columns_from);
  const store_document::Span span = store_document::span_of(columns_from, impl.zone);
  const std::uint64_t hash = content_hash::of(ics);

  auto lock = impl.lock();
  if (spare_local_change) {
    auto changed = local_change_locked(impl.db, calendar_id, remote_id);
    if (!changed) return forward_error(changed);
    if (*changed) return std::optional<std::int64_t>();
  }
  // One statement: the upsert hands back the id, so a failure cannot leave a
  // written row whose id the caller never learns.
  auto statement = impl.db.prepare(
      "INSERT INTO objects(calendar_id,remote_id,uid,etag,ics,summary,first_start,last_end,recurring,dirty,updated) "
      "VALUES(?,?,?,?,?,?,?,?,?,?,?) ON CONFLICT(calendar_id,remote_id) DO UPDATE SET "
      "uid=excluded.uid,etag=excluded.etag,ics=excluded.ics,summary=excluded.summary,"
      "first_start=excluded.first_start,last_end=excluded.last_end,recurring=excluded.recurring,"
      "dirty=excluded.dirty,updated=excluded.updated RETURNING id");
  if (!statement) return forward_error(statement);
  statement->bind_all(calendar_id, remote_id, identity.uid, etag, ics, identity.summary, span.first_start,
                      span.last_end, span.recurring, dirty == Dirty::yes, impl.now());
  auto row = statement->step();
  if (!row) return forward_error(row);
  const std::int64_t id = statement->column_int64(0);
  if (auto done = statement->run(); !done) return forward_error(done);

  if (!impl.in_batch && document) impl.cache.store(id, hash, std::move(document));
  // An unbuilt index takes nothing (its build reads the row), so the filter,
  // a pass over the whole text, is made only for a built one.
  if (impl.index.built())
    impl.index.put(ObjectIndex::Row{id, std::string(calendar_id), identity.uid, span.first_start, span.last_end,
                                    is_bookkeeping(remote_id)},
                   hash, grams_of(identity.summary, ics));
  return std::optional<std::int64_t>(id);
}

// Journal entries name objects by remote id: when a push gives an object
// another id, the undo steps of that object follow it there, or an undo
// would look for it under an id it no longer has. Rows that cannot be read
// are left as they are. Caller holds the connection lock inside a scope.
Result<void> follow_in_journal(sqlite::Connection& db, std::string_view calendar_id, std::string_view old_remote_id,
                               std::string_view new_remote_id) {
  // JSON escapes only quotes, backslashes and control characters: an id
  // without them is written as it is, so only rows holding its text can
  // name it. Any other id has every row read.
  const bool plain = std::none_of(old_remote_id.begin(), old_remote_id.end(), [](char c) {
    return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
  });
  using Row = std::pair<std::int64_t, std::string>;
  auto rows = query<Row>(
      db, "SELECT id, entries FROM journal WHERE instr(entries, ?) > 0",
      [](const sqlite::Statement& r) { return Row(r.column_int64(0), r.column_text(1)); },
      plain ? std::string(old_remote_id) : std::string());
  if (!rows) return forward_error(rows);
  for (const auto& [id, text] : *rows) {
    auto entries = journal_entry::read_list(text);
    if (!entries) continue;
    bool changed = false;
    for (JournalEntry& e : *entries) {
      if (e.calendar_id != calendar_id || e.remote_id != old_remote_id) continue;
      e.remote_id = std::string(new_remote_id);
      changed = true;
    }
    if (!changed) continue;
    auto json = journal_entry::write_list(*entries);
    if (!json) return forward_error(json);
    if (auto r = execute(db, "UPDATE journal SET entries=? WHERE id=?", *json, id); !r) return r;
  }
  return {};
}

}  // namespace

Result<std::int64_t> Store::put_object(std::string_view calendar_id, std::string_view remote_id,
                                       const std::optional<std::string>& etag, std::string_view ics, Dirty dirty,
                                       const VCalendar* written_from) {
  auto id = write_object(*impl_, calendar_id, remote_id, etag, ics, dirty, /*spare_local_change=*/false, written_from);
  if (!id) return forward_error(id);
  return **id;
}

Result<Store::Pulled> Store::put_pulled_object(std::string_view calendar_id, std::string_view remote_id,
                                               const std::optional<std::string>& etag, std::string_view ics) {
  bool eventless = false;
  auto id = write_object(*impl_, calendar_id, remote_id, etag, ics, Dirty::no, /*spare_local_change=*/true, nullptr,
                         &eventless);
  if (!id) return forward_error(id);
  if (eventless) return Pulled::refused;
  return id->has_value() ? Pulled::written : Pulled::spared;
}

Result<bool> Store::has_local_change(std::string_view calendar_id, std::string_view remote_id) {
  auto lock = impl_->lock();
  return local_change_locked(impl_->db, calendar_id, remote_id);
}

Result<void> Store::rename_object(std::string_view calendar_id, std::string_view old_remote_id,
                                  std::string_view new_remote_id, const std::optional<std::string>& etag,
                                  std::optional<std::uint64_t> pushed_hash) {
  auto lock = impl_->lock();
  sqlite::Connection& db = impl_->db;
  // One scope: the object and its queued entries move together (ST2).
  return in_scope(*impl_, [&]() -> Result<void> {
    auto found = query_one<std::pair<std::int64_t, std::string>>(
        db, "SELECT id, ics FROM objects WHERE calendar_id=? AND remote_id=?",
        [](const sqlite::Statement& r) { return std::pair(r.column_int64(0), r.column_text(1)); }, calendar_id,
        old_remote_id);
    if (!found) return forward_error(found);
    if (*found) {
      const auto& [id, ics] = **found;
      // Still dirty when the text changed while it was being pushed.
      const bool dirty = pushed_hash && content_hash::of(ics) != *pushed_hash;
      if (auto done = execute(db, "UPDATE objects SET remote_id=?, etag=?, dirty=? WHERE id=?", new_remote_id, etag,
                              dirty, id);
          !done) {
        return done;
      }
      impl_->index.set_bookkeeping(id, is_bookkeeping(new_remote_id));
    }
    if (new_remote_id == old_remote_id) return {};
    // Also for an object already gone: a deletion queued while it was being
    // pushed must reach the server under the id the server knows.
    if (auto moved = execute(db, "UPDATE outbox SET remote_id=? WHERE calendar_id=? AND remote_id=?", new_remote_id,
                             calendar_id, old_remote_id);
        !moved) {
      return moved;
    }
    return follow_in_journal(db, calendar_id, old_remote_id, new_remote_id);
  });
}

Result<std::optional<StoredObject>> Store::object_by_id(std::int64_t id) {
  auto lock = impl_->lock();
  return query_one<StoredObject>(impl_->db, object_query("WHERE id=?"), read_object_row, id);
}

Result<std::optional<StoredObject>> Store::object_by_remote_id(std::string_view calendar_id,
                                                               std::string_view remote_id) {
  auto lock = impl_->lock();
  return query_one<StoredObject>(impl_->db, object_query("WHERE calendar_id=? AND remote_id=?"), read_object_row,
                                 calendar_id, remote_id);
}

Result<std::vector<StoredObject>> Store::objects_by_uid(std::string_view uid) {
  auto lock = impl_->lock();
  return query<StoredObject>(impl_->db, object_query("WHERE uid=?"), read_object_row, uid);
}

Result<std::vector<StoredObject>> Store::objects_of_calendar(std::string_view calendar_id) {
  auto lock = impl_->lock();
  return query<StoredObject>(impl_->db, object_query("WHERE calendar_id=?"), read_object_row, calendar_id);
}

Result<std::vector<StoredObject>> Store::objects_in_range(std::span<const std::string> calendar_ids,
                                                          tz::Instant from, tz::Instant to) {
  if (calendar_ids.empty()) return std::vector<StoredObject>{};
  std::string placeholders;
  for (std::size_t i = 0; i < calendar_ids.size(); ++i) placeholders += i == 0 ? "?" : ",?";
  const std::string sql = object_query(fmt::format(
      "WHERE calendar_id IN ({}) AND remote_id NOT LIKE '{}%' AND first_start < ? AND "
      "(last_end IS NULL OR last_end >= ?)",
      placeholders, kBookkeepingPrefix));

  auto lock = impl_->lock();
  auto statement = impl_->db.prepare(sql);
  if (!statement) return forward_error(statement);
  int index = 0;
  for (const std::string& id : calendar_ids) statement->bind(++index, id);
  // A day of slack on each side; the exact overlap test is the caller's.
  statement->bind(++index, saturating_add(unix_seconds(to), kDaySeconds));
  statement->bind(++index, saturating_add(unix_seconds(from), -kDaySeconds));
  return store_detail::collect<StoredObject>(*statement, read_object_row);
}

Result<std::vector<WindowObject>> Store::objects_in_window(std::span<const std::string> calendar_ids,
                                                           tz::Instant from, tz::Instant to, const KnownText& known,
                                                           Briefs briefs, const BriefTaker& take) {
  std::vector<WindowObject> out;
  std::vector<char> dropped;  // by position: gone, bookkeeping or unreadable
  // Declared before the lock, so that a read that fails stops the parsers
  // and joins them after the lock is released.
  TextParsers parsers(*impl_, take);
  {
    auto lock = impl_->lock();
    ReadSnapshot snapshot(*impl_);
    // The bounds of objects_in_range: a day of slack on each side.
    const std::int64_t lo = saturating_add(unix_seconds(from), -kDaySeconds);
    const std::int64_t hi = saturating_add(saturating_add(unix_seconds(to), kDaySeconds), -1);
    // The first window read of a connection (the first view after the
    // program starts) picks its rows from the table: building the object
    // index reads a row of every object, most of them far from the window,
    // and nothing is parsed yet for the index to spare. Later reads build it.
    const bool from_table = !impl_->index.built() && !impl_->window_read_before;
    impl_->window_read_before = true;
    std::vector<ObjectIndex::Candidate> candidates;
    if (from_table) {
      auto found = window_candidates(impl_->db, calendar_ids, lo, hi);
      if (!found) return forward_error(found);
      candidates = std::move(*found);
    } else {
      if (auto current = impl_->current_index(); !current) return forward_error(current);
      candidates = impl_->index.candidates(calendar_ids, lo, hi);
    }
    out.resize(candidates.size());
    dropped.assign(candidates.size(), 0);
    // Briefs first, in the candidates' order, which is the order of their
    // key: the window's briefs lie together. What has no brief, or may not
    // take one, is read from its text after.
    std::vector<std::size_t> unread;
    unread.reserve(candidates.size());
    std::vector<std::size_t> by_key(candidates.size());
    std::iota(by_key.begin(), by_key.end(), std::size_t{0});
    if (briefs == Briefs::yes)  // the candidates' order, short spans first
      std::stable_sort(by_key.begin(), by_key.end(), [&](std::size_t a, std::size_t b) {
        const std::string_view calendar_a = candidates[a].calendar_id.view();
        const std::string_view calendar_b = candidates[b].calendar_id.view();
        if (calendar_a != calendar_b) return calendar_a < calendar_b;
        return candidates[a].long_span < candidates[b].long_span;
      });
    // The first read takes thousands of pages once each: a small page cache
    // hands the buffers of pages read back to later ones, where the usual
    // one would take fresh memory, and fault it in, for each.
    if (from_table) (void)impl_->db.exec(store_detail::kFirstReadPageCache);
    // What the caller knows, or the cache holds parsed, needs nothing read.
    std::vector<std::size_t> wanting;  // a brief, in by_key's order
    wanting.reserve(briefs == Briefs::yes ? candidates.size() : 0);
    for (const std::size_t position : by_key) {
      const ObjectIndex::Candidate& c = candidates[position];
      WindowObject& w = out[position];
      w = WindowObject{c.id, c.calendar_id, c.uid, c.hash.value_or(0), nullptr};
      if (c.hash && known && known(c.id, *c.hash)) continue;
      if (c.hash) w.document = impl_->cache.find(c.id, *c.hash);
      if (w.document) continue;
      (briefs == Briefs::yes ? wanting : unread).push_back(position);
    }
    BriefRows brief_rows{*impl_, candidates, out, unread, known, take, parsers};
    if (auto read = brief_rows.read(wanting, lo, hi); !read) return forward_error(read);
    // The texts are read in the order they lie in the file, which takes its
    // pages in sequence rather than seeking back and forth; the answer
    // keeps the candidates' order.
    std::sort(unread.begin(), unread.end(),
              [&](std::size_t a, std::size_t b) { return candidates[a].id < candidates[b].id; });
    std::optional<sqlite::Statement> text_of;
    for (const std::size_t position : unread) {
      const ObjectIndex::Candidate& c = candidates[position];
      WindowObject& w = out[position];
      // Unknown or unparsed text: read it here, parsed as the read goes on.
      if (!text_of) {
        auto prepared = impl_->db.prepare("SELECT uid, remote_id, ics FROM objects WHERE id=?");
        if (!prepared) return forward_error(prepared);
        text_of.emplace(std::move(*prepared));
      }
      text_of->reset();
      text_of->bind(1, c.id);
      auto row = text_of->step();
      if (!row) return forward_error(row);
      if (!*row) {  // ALWAYS present: the candidates are this snapshot's rows (I1)
        dropped[position] = 1;
        continue;
      }
      std::string ics = parsers.buffer();
      ics.assign(text_of->column_view(2));
      const std::uint64_t hash = content_hash::of(ics);
      const bool bookkeeping = is_bookkeeping(text_of->column_view(1));
      w.uid = text_of->column_text(0);
      w.hash = hash;
      impl_->index.set_read(c.id, w.uid, bookkeeping, hash);
      if (bookkeeping) {
        dropped[position] = 1;
        continue;
      }
      w.document = impl_->cache.find(c.id, hash);
      if (!w.document) parsers.publish(TextParsers::Text{position, c.id, hash, std::move(ics)});
    }
    if (from_table) (void)impl_->db.exec(store_detail::kPageCache);
  }
  for (TextParsers::Text& t : parsers.finish()) {
    if (t.kept) {  // the caller holds what it needed: the row comes without a document
      out[t.position].brief = false;
      out[t.position].kept = std::move(t.kept);
      continue;
    }
    if (t.document == nullptr && t.brief) {
      // A brief the reader refuses (it never should): the text stands.
      auto parsed = parsed_by_id(t.id);
      if (!parsed) return forward_error(parsed);
      out[t.position].brief = false;
      out[t.position].hash = parsed->hash;
      t.document = std::move(parsed->document);
    }
    if (t.document == nullptr) {  // unreadable text: left out, never cached
      dropped[t.position] = 1;
      continue;
    }
    out[t.position].document = std::move(t.document);
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < out.size(); ++i)
    if (!dropped[i]) out[kept++] = std::move(out[i]);
  out.resize(kept);
  return out;
}

Result<Store::ParsedRow> Store::parsed_by_id(std::int64_t id) {
  std::string ics;
  std::uint64_t hash = 0;
  {
    auto lock = impl_->lock();
    auto text = query_one<std::string>(impl_->db, "SELECT ics FROM objects WHERE id=?",
                                       [](const sqlite::Statement& r) { return r.column_text(0); }, id);
    if (!text) return forward_error(text);
    if (!*text) return ParsedRow{};  // gone
    ics = std::move(**text);
    hash = content_hash::of(ics);
    if (auto cached = impl_->cache.find(id, hash)) return ParsedRow{std::move(cached), hash};
  }
  // Parsing with no lock held (ST3).
  auto document = impl_->read_document(ics);
  if (!document) return ParsedRow{nullptr, hash};
  impl_->cache.store(id, hash, *document);
  return ParsedRow{std::move(*document), hash};
}

Result<std::map<std::string, std::optional<std::string>>> Store::etags(std::string_view calendar_id) {
  auto lock = impl_->lock();
  using Pair = std::pair<std::string, std::optional<std::string>>;
  auto rows = query<Pair>(
      impl_->db, "SELECT remote_id,etag FROM objects WHERE calendar_id=?",
      [](const sqlite::Statement& r) { return Pair(r.column_text(0), r.column_optional_text(1)); }, calendar_id);
  if (!rows) return forward_error(rows);
  return std::map<std::string, std::optional<std::string>>(std::make_move_iterator(rows->begin()),
                                                           std::make_move_iterator(rows->end()));
}

Result<void> Store::delete_object(std::string_view calendar_id, std::string_view remote_id) {
  auto lock = impl_->lock();
  auto deleted = query<std::int64_t>(
      impl_->db, "DELETE FROM objects WHERE calendar_id=? AND remote_id=? RETURNING id",
      [](const sqlite::Statement& r) { return r.column_int64(0); }, calendar_id, remote_id);
  if (!deleted) return forward_error(deleted);
  for (std::int64_t id : *deleted) {
    impl_->cache.erase(id);
    impl_->index.erase(id);
  }
  return {};
}

Result<std::vector<StoredObject>> Store::search(std::string_view text, std::int64_t limit, Lookup lookup) {
  // As LIKE '%text%' on the summary or on the readable text would match:
  // ASCII letters in any case, the wildcards taken out.
  const std::string needle = text::to_ascii_lower(without_wildcards(text));
  auto lock = impl_->lock();
  ReadSnapshot snapshot(*impl_);
  auto statement = impl_->db.prepare(fmt::format("SELECT {},summary FROM objects WHERE id=?", kObjectColumns));
  if (!statement) return forward_error(statement);
  const std::size_t most = limit < 0 ? SIZE_MAX : static_cast<std::size_t>(limit);  // LIMIT -1: no limit
  std::vector<StoredObject> out;
  std::string readable;
  // Reads the row and keeps it when it contains the needle.
  auto check = [&](std::int64_t id) -> Result<void> {
    statement->reset();
    statement->bind(1, id);
    auto row = statement->step();
    if (!row) return forward_error(row);
    if (!*row) return {};
    StoredObject object = read_object_row(*statement);
    readable_lower_text(object.ics, readable);
    if (text::to_ascii_lower(statement->column_text(7)).find(needle) != std::string::npos ||
        readable.find(needle) != std::string::npos)
      out.push_back(std::move(object));
    return {};
  };
  // Newest first start first, each row read is checked whole (I3).
  if (lookup == Lookup::word_index && store_detail::text_index_serves(needle)) {
    auto order = impl_->newest_first();
    if (!order) return forward_error(order);
    // The word index costs in proportion to the rows it names, reading rows
    // in proportion to those needed to reach the limit: the newest rows are
    // read first, and only when they do not reach it is the index asked for
    // the rest. A word most rows hold is found among the first; a rare one
    // is quick to look up.
    const std::size_t probes = most == SIZE_MAX ? 0 : most > SIZE_MAX / 8 ? SIZE_MAX : 8 * most;
    std::optional<std::vector<std::int64_t>> matches;
    for (std::size_t taken = 0; out.size() < most; ++taken) {
      auto id = order->next();
      if (!id) return forward_error(id);
      if (!*id) break;
      if (taken >= probes) {
        if (!matches) {
          auto found = store_detail::text_index_matches(impl_->db, needle);
          if (!found) return forward_error(found);
          matches = std::move(*found);
        }
        if (matches->empty()) break;  // no other row holds it
        if (!std::binary_search(matches->begin(), matches->end(), **id)) continue;
      }
      if (auto checked = check(**id); !checked) return forward_error(checked);
    }
    return out;
  }
  // Needles the word index cannot answer: the rows the gram filters admit.
  if (auto current = impl_->current_index(); !current) return forward_error(current);
  if (auto filled = impl_->fill_grams(); !filled) return forward_error(filled);
  for (std::int64_t id : impl_->index.may_contain(needle)) {
    if (out.size() >= most) break;
    if (auto checked = check(id); !checked) return forward_error(checked);
  }
  return out;
}

Result<std::int64_t> Store::index_pending(std::size_t most) {
  auto tx = transaction();
  if (!tx) return forward_error(tx);
  if (auto taken = store_detail::index_pending_rows(impl_->db, most); !taken) return forward_error(taken);
  auto left = store_detail::pending_row_count(impl_->db);
  if (!left) return left;
  if (auto done = tx->commit(); !done) return forward_error(done);
  return left;
}

Result<std::int64_t> Store::unindexed_rows() {
  auto lock = impl_->lock();
  return store_detail::pending_row_count(impl_->db);
}

std::shared_ptr<const VCalendar> Store::parsed(const StoredObject& object) {
  // No connection lock: the row is the caller's copy (ST3).
  return impl_->cache.get(object.id, object.ics, [this](std::string_view ics) -> store_document::DocumentPtr {
    auto document = impl_->read_document(ics);
    return document ? std::move(*document) : nullptr;
  });
}

std::uint64_t Store::documents_parsed() const { return impl_->documents_parsed.load(); }

ExpansionCache& Store::expansions() { return impl_->expansions; }

Result<std::int64_t> Store::Impl::data_version() {
  auto version = query_one<std::int64_t>(db, "PRAGMA data_version",
                                         [](const sqlite::Statement& row) { return row.column_int64(0); });
  if (!version) return forward_error(version);
  return version->value_or(0);
}

Result<Store::Impl::NewestFirst> Store::Impl::newest_first() {
  auto version = data_version();
  if (!version) return forward_error(version);
  NewestFirst order;
  if (index.built() && index.data_version() == *version) {
    order.ids = index.newest_first();
    return order;
  }
  // The file's own index of starts, read as far as the caller goes: the
  // first search after the program starts builds nothing for the rows it
  // never reaches.
  auto cursor = db.prepare("SELECT id FROM objects INDEXED BY objects_newest ORDER BY first_start DESC, id");
  if (!cursor) return forward_error(cursor);
  order.cursor.emplace(std::move(*cursor));
  return order;
}

Result<std::optional<std::int64_t>> Store::Impl::NewestFirst::next() {
  if (!cursor) {
    if (position == ids.size()) return std::optional<std::int64_t>();
    return std::optional<std::int64_t>(ids[position++]);
  }
  auto more = cursor->step();
  if (!more) return forward_error(more);
  if (!*more) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(cursor->column_int64(0));
}

Result<void> Store::Impl::current_index() {
  auto version = data_version();
  if (!version) return forward_error(version);
  const std::int64_t now_version = *version;
  if (index.built() && index.data_version() == now_version) return {};
  // One scan of the span index, a few MB, not of the table, which holds every
  // text; the rest of a row is learnt when a read first needs its text.
  auto rows = query_one<std::int64_t>(db, "SELECT count(*) FROM objects",
                                      [](const sqlite::Statement& row) { return row.column_int64(0); });
  if (!rows) return forward_error(rows);
  auto statement = db.prepare("SELECT id, calendar_id, first_start, last_end FROM objects");
  if (!statement) return forward_error(statement);
  index.start_build(now_version, static_cast<std::size_t>(std::max<std::int64_t>(rows->value_or(0), 0)));
  for (;;) {
    auto more = statement->step();
    if (!more) {
      index.invalidate();
      return forward_error(more);
    }
    if (!*more) return {};
    index.add(statement->column_int64(0), statement->column_view(1), statement->column_int64(2),
              statement->column_optional_int64(3));
  }
}

Result<void> Store::Impl::fill_grams() {
  const std::vector<std::int64_t> missing = index.missing_grams();
  if (missing.empty()) return {};
  auto fill = [this](const sqlite::Statement& r) {
    std::string ics = r.column_text(2);
    index.set_grams(r.column_int64(0), content_hash::of(ics), grams_of(r.column_text(1), ics));
  };
  // After a rebuild every filter is missing: one pass over the table beats a
  // lookup per row.
  if (missing.size() > index.size() / 8) {
    auto statement = db.prepare("SELECT id, summary, ics FROM objects");
    if (!statement) return forward_error(statement);
    for (;;) {
      auto more = statement->step();
      if (!more) return forward_error(more);
      if (!*more) return {};
      fill(*statement);
    }
  }
  auto statement = db.prepare("SELECT id, summary, ics FROM objects WHERE id=?");
  if (!statement) return forward_error(statement);
  for (std::int64_t id : missing) {
    statement->reset();
    statement->bind(1, id);
    auto row = statement->step();
    if (!row) return forward_error(row);
    if (*row) fill(*statement);
  }
  return {};
}

Result<std::shared_ptr<const VCalendar>> Store::Impl::read_document(std::string_view ics) {
  ++documents_parsed;
  return store_document::read(ics);
}
