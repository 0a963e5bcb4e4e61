// object_index.h: what the store knows of every row of `objects` without
// reading its text: id, calendar and stored span, from one scan of the span
// index; once the row has been read, its UID, whether it is a series master
// kept for bookkeeping, its content hash and a filter of the letter pairs and
// triples of its searchable text.
// Window listings pick their candidates here, and search, once the index is
// built, orders here the rows the file's word index names (before, the file's
// own index of starts orders them); for needles too short for that index it
// reads only the rows whose filter admits the query, instead of reading every
// row's iCalendar text out of SQLite at each call.
//
// States: unbuilt (after construction or invalidate()) and built. The store
// builds it from the database (start_build, add) the first time a read needs it and
// whenever "PRAGMA data_version" shows that another connection committed;
// the store's own writes keep it current with put/erase/rename, and a
// rolled-back scope or a cascading delete invalidates it.
//
// Invariant I1: while built, the entries are the rows of `objects` as this
// connection sees them; the facts read from a row (UID, bookkeeping, hash,
// gram filter), when known, are those of its current text.
// Invariant I3: a gram filter holds every pair and triple of bytes of the
// row's summary and readable text (ASCII letters in lower case), so a row
// whose filter lacks one of the query's never contains the query: it is
// skipped without being read. Other rows are read and checked whole.
// Invariant I2: the caller serialises every use (the store's connection lock).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/shared_text.h"

class ObjectIndex {
 public:
  // One row as the index is built from or updated with.
  struct Row {
    std::int64_t id = 0;
    std::string calendar_id;
    std::string uid;
    std::int64_t first_start = 0;
    std::optional<std::int64_t> last_end;  // none: endless
    bool bookkeeping = false;              // a bookkeeping remote id (base/bookkeeping.h)
  };

  // A window candidate: the row's id and calendar, and what was read of it.
  struct Candidate {
    std::int64_t id = 0;
    SharedText calendar_id;
    SharedText uid;                     // empty when the row is unread
    std::optional<std::uint64_t> hash;  // none when the row is unread
    std::int64_t first_start = 0;
    bool long_span = false;  // see long_span()
  };
  // A span of more than a week, or an endless one: a series, mostly. The
  // listing briefs lie apart from the short spans (store_briefs.cpp).
  static constexpr std::int64_t kLongSpanSeconds = 7 * 86'400;
  static bool long_span(std::int64_t first_start, std::optional<std::int64_t> last_end) {
    return !last_end || *last_end - first_start > kLongSpanSeconds;
  }

  bool built() const { return built_; }
  std::int64_t data_version() const { return data_version_; }

  // Drops every entry and starts a build at this data version: add() the
  // rows, then they are built.
  void start_build(std::int64_t data_version, std::size_t rows_expected);
  // A row of the build, unread.
  void add(std::int64_t id, std::string_view calendar_id, std::int64_t first_start,
           std::optional<std::int64_t> last_end);
  // Back to unbuilt; the next read rebuilds.
  void invalidate();

  // The pairs and triples of bytes of a searchable text, hashed into 2,048 bits.
  using Grams = std::array<std::uint64_t, 32>;
  static void add_grams(Grams& grams, std::string_view text);

  // A written row with the hash and gram filter of its new text. No-op
  // while unbuilt (the rebuild will read it).
  void put(Row row, std::uint64_t hash, const Grams& grams);
  void erase(std::int64_t id);
  void set_bookkeeping(std::int64_t id, bool bookkeeping);
  // What a read learnt of a row and its current text.
  void set_read(std::int64_t id, SharedText uid, bool bookkeeping, std::uint64_t hash);
  void set_grams(std::int64_t id, std::uint64_t hash, const Grams& grams);

  // Rows of these calendars, no known bookkeeping masters (unread rows may
  // be some), whose span touches [lo, hi]: first_start <= hi and (endless or
  // last_end >= lo). By calendar id, first start, then id.
  std::vector<Candidate> candidates(std::span<const std::string> calendar_ids, std::int64_t lo,
                                    std::int64_t hi) const;

  // Ids of rows whose gram filter is not known yet.
  std::vector<std::int64_t> missing_grams() const;
  // Ids of rows that may contain `needle_lower` (I3), newest first start
  // first, then by id. Rows without a filter are left out.
  std::vector<std::int64_t> may_contain(std::string_view needle_lower) const;
  // Every indexed row, in may_contain's order.
  std::vector<std::int64_t> newest_first() const;

  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::int64_t id = 0;
    std::uint32_t calendar = 0;  // index into calendars_
    bool read = false;  // uid, bookkeeping and hash known
    bool bookkeeping = false;
    bool grams_known = false;  // the filter is of the text of `hash`
    std::int64_t first_start = 0;
    std::int64_t last_end = 0;  // INT64_MAX when endless
    std::uint64_t hash = 0;
    SharedText uid;
  };

  std::uint32_t calendar_index(std::string_view calendar_id);
  Grams& grams_at(std::size_t position);
  Entry* find(std::int64_t id);
  // Makes newest_first_ when a change dropped it.
  void order_newest_first() const;
  // The ids of the admitted positions, in the order of newest_first_.
  std::vector<std::int64_t> in_newest_order(const std::vector<bool>& admitted) const;

  bool built_ = false;
  std::int64_t data_version_ = 0;
  std::vector<SharedText> calendars_;  // interned calendar ids, never shrunk while built
  std::vector<Entry> entries_;
  std::vector<Grams> grams_;  // beside entries_, position for position; may be shorter until a search
  std::unordered_map<std::int64_t, std::size_t> position_;  // id -> index into entries_
  // Positions in entries_ by first start, newest first, then id; made by
  // search when empty, dropped by every change.
  mutable std::vector<std::size_t> newest_first_;
};
