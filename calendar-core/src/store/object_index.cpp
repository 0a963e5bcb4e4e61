/*
 * Rows sit in one dense vector, and a hash map from id to position lets updates reach them without
 * a scan. A build fills both through start_build and then add; put and erase later change single
 * rows, and set_read and set_grams attach facts that share one content hash per row. The queries
 * walk the vector in storage order and sort only positions or hits, so entries stay where the map
 * and the parallel filter vector expect them. Interned calendar ids let rows carry a small number
 * instead of a string.
 */
#include "store/object_index.h"

#include <algorithm>
#include <climits>
#include <utility>

namespace {

// The largest value makes the window test last_end >= lo hold for every lo, so endless rows need
// no branch of their own.
constexpr std::int64_t kEndless = INT64_MAX;

// One bit of 2,048 for a pair or triple of bytes; pairs and triples hash
// apart, so a pair's bit says nothing of a triple's.
std::size_t gram_bit(std::uint32_t gram, std::uint32_t length) {
  std::uint32_t h = (gram * 2654435761u) ^ (length * 0x9e3779b9u);
  h ^= h >> 15;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  return h & 2047u;
}

template <class Visit>
void for_each_gram(std::string_view text, Visit&& visit) {
  // Unsigned bytes keep values above 127 from sign-extending into the other bytes of the gram.
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  // Adding to i rather than subtracting from size() keeps an empty text from wrapping around.
  // "abc" visits ab, abc, bc; a text of one byte visits nothing.
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    visit(gram_bit(static_cast<std::uint32_t>(p[i]) << 8 | p[i + 1], 2));
    if (i + 2 < text.size()) visit(gram_bit(static_cast<std::uint32_t>(p[i]) << 16 | p[i + 1] << 8 | p[i + 2], 3));
  }
}

}  // namespace

std::uint32_t ObjectIndex::calendar_index(std::string_view calendar_id) {
  for (std::size_t i = 0; i < calendars_.size(); ++i)
    if (calendars_[i] == calendar_id) return static_cast<std::uint32_t>(i);
  // Appending leaves earlier indexes valid, which the entries rely on.
  calendars_.emplace_back(calendar_id);
  return static_cast<std::uint32_t>(calendars_.size() - 1);
}

ObjectIndex::Entry* ObjectIndex::find(std::int64_t id) {
  auto it = position_.find(id);
  return it == position_.end() ? nullptr : &entries_[it->second];
}

void ObjectIndex::start_build(std::int64_t data_version, std::size_t rows) {
  // This must come first, since it also clears built_.
  invalidate();
  built_ = true;
  data_version_ = data_version;
  entries_.reserve(rows);
  position_.reserve(rows);
}

void ObjectIndex::add(std::int64_t id, std::string_view calendar_id, std::int64_t first_start,
                      std::optional<std::int64_t> last_end) {
  Entry e;
  e.id = id;
  // Rows come grouped by calendar: the last one found is most often the one.
  e.calendar = !entries_.empty() && calendars_[entries_.back().calendar] == calendar_id ? entries_.back().calendar
                                                                                          : calendar_index(calendar_id);
  e.first_start = first_start;
  e.last_end = last_end.value_or(kEndless);
  // The size before push_back is the new row's position. Ids must be distinct within a build:
  // emplace keeps the first position for a repeated id, while the entry would still be appended.
  position_.emplace(id, entries_.size());
  entries_.push_back(std::move(e));
}

ObjectIndex::Grams& ObjectIndex::grams_at(std::size_t position) {
  // Made only once a search needs them: a listing never reads them.
  if (grams_.size() < entries_.size()) grams_.resize(entries_.size());
  return grams_[position];
}

void ObjectIndex::invalidate() {
  built_ = false;
  calendars_.clear();
  entries_.clear();
  grams_.clear();
  position_.clear();
  newest_first_.clear();
}

void ObjectIndex::add_grams(Grams& grams, std::string_view text) {
  // Bits are only ever added, so several texts can be gathered into one filter by repeated calls.
  // Bit 130 lands in word 2, at bit 2.
  for_each_gram(text, [&](std::size_t bit) { grams[bit / 64] |= std::uint64_t{1} << (bit % 64); });
}

void ObjectIndex::put(Row row, std::uint64_t hash, const Grams& grams) {
  if (!built_) return;
  // Needed even when a row is replaced: the entry count stays the same, so order_newest_first
  // could not tell that a start had changed.
  newest_first_.clear();
  Entry fresh;
  fresh.id = row.id;
  fresh.calendar = calendar_index(row.calendar_id);
  fresh.first_start = row.first_start;
  fresh.last_end = row.last_end.value_or(kEndless);
  fresh.uid = SharedText(std::move(row.uid));
  fresh.bookkeeping = row.bookkeeping;
  fresh.read = fresh.grams_known = true;
  fresh.hash = hash;
  const std::int64_t id = fresh.id;
  if (auto it = position_.find(id); it != position_.end()) {
    entries_[it->second] = std::move(fresh);
    grams_at(it->second) = grams;
    return;
  }
  position_[id] = entries_.size();
  entries_.push_back(std::move(fresh));
  // Only after the push_back, because grams_at grows grams_ to the length of entries_.
  grams_at(entries_.size() - 1) = grams;
}

void ObjectIndex::erase(std::int64_t id) {
  auto it = position_.find(id);
  if (it == position_.end()) return;
  newest_first_.clear();
  const std::size_t at = it->second;
  position_.erase(it);
  // grams_ is either full (some filter made) or holds no filter at all.
  const bool with_grams = grams_.size() == entries_.size();
  // The last row fills the gap, so no other row shifts. Erasing position 1 of 4 moves the row at 3
  // to 1 and repoints its id; erasing the last row needs no move.
  if (at + 1 != entries_.size()) {
    entries_[at] = std::move(entries_.back());
    if (with_grams) grams_[at] = grams_.back();
    position_[entries_[at].id] = at;
  }
  entries_.pop_back();
  if (with_grams) grams_.pop_back();
}

void ObjectIndex::set_bookkeeping(std::int64_t id, bool bookkeeping) {
  // An unread row learns it when read.
  if (Entry* e = find(id); e != nullptr && e->read) e->bookkeeping = bookkeeping;
}

void ObjectIndex::set_read(std::int64_t id, SharedText uid, bool bookkeeping, std::uint64_t hash) {
  Entry* e = find(id);
  if (e == nullptr) return;
  // A filter made from another text no longer applies.
  if (e->grams_known && e->hash != hash) e->grams_known = false;
  // The old hash had to be compared before it is overwritten below. With a filter known for hash
  // 7, a read with hash 9 drops the filter, and the id shows up in missing_grams again.
  e->read = true;
  e->uid = std::move(uid);
  e->bookkeeping = bookkeeping;
  e->hash = hash;
}

void ObjectIndex::set_grams(std::int64_t id, std::uint64_t hash, const Grams& grams) {
  auto it = position_.find(id);
  if (it == position_.end()) return;
  Entry& e = entries_[it->second];
  // What was read of another text no longer applies.
  if (e.read && e.hash != hash) {
    // Clearing read is enough to disregard the old bookkeeping flag too, as candidates tests the
    // two together.
    e.read = false;
    e.uid = SharedText();
  }
  e.grams_known = true;
  e.hash = hash;
  grams_at(it->second) = grams;
}

std::vector<ObjectIndex::Candidate> ObjectIndex::candidates(std::span<const std::string> calendar_ids,
                                                            std::int64_t lo, std::int64_t hi) const {
  // One flag per interned calendar: ids repeated in the request do no harm, and unknown ones match
  // nothing.
  std::vector<bool> wanted(calendars_.size(), false);
  for (const std::string& id : calendar_ids)
    for (std::size_t i = 0; i < calendars_.size(); ++i)
      if (calendars_[i] == id) wanted[i] = true;
  // Calendars ranked by id, so that the sort of the hits compares numbers;
  // the entries are read in storage order, which walks memory in sequence.
  std::vector<std::uint32_t> calendar_rank(calendars_.size());
  {
    std::vector<std::uint32_t> by_id(calendars_.size());
    for (std::uint32_t i = 0; i < by_id.size(); ++i) by_id[i] = i;
    std::sort(by_id.begin(), by_id.end(),
              [this](std::uint32_t a, std::uint32_t b) { return calendars_[a] < calendars_[b]; });
    // Inverts the sorted list: if by_id is 2, 0, 1, then calendar 2 gets rank 0, calendar 0 rank 1
    // and calendar 1 rank 2.
    for (std::uint32_t r = 0; r < by_id.size(); ++r) calendar_rank[by_id[r]] = r;
  }
  struct Hit {
    std::uint32_t calendar_rank;
    std::int64_t first_start;
    std::int64_t id;
    std::size_t position;
  };
  std::vector<Hit> hits;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    // Both ends are inclusive: for the window 100 to 200, a row ending at 100 or starting at 200
    // is a hit, one starting at 201 is not.
    if (e.first_start <= hi && e.last_end >= lo && !(e.read && e.bookkeeping) && wanted[e.calendar])
      hits.push_back(Hit{calendar_rank[e.calendar], e.first_start, e.id, i});
  }
  std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    if (a.calendar_rank != b.calendar_rank) return a.calendar_rank < b.calendar_rank;
    if (a.first_start != b.first_start) return a.first_start < b.first_start;
    return a.id < b.id;
  });
  std::vector<Candidate> out;
  out.reserve(hits.size());
  for (const Hit& hit : hits) {
    const Entry& e = entries_[hit.position];
    // The endless marker turns back into no value before long_span, whose subtraction could
    // overflow on it when the start is negative.
    out.push_back(
        Candidate{e.id, calendars_[e.calendar], e.uid,
                  e.read ? std::optional<std::uint64_t>(e.hash) : std::nullopt, e.first_start,
                  long_span(e.first_start, e.last_end == kEndless ? std::nullopt : std::optional(e.last_end))});
  }
  return out;
}

std::vector<std::int64_t> ObjectIndex::missing_grams() const {
  std::vector<std::int64_t> out;
  for (const Entry& e : entries_)
    if (!e.grams_known) out.push_back(e.id);
  return out;
}

void ObjectIndex::order_newest_first() const {
  // Equal length counts as up to date, which holds only because put, erase and invalidate empty
  // the list.
  if (newest_first_.size() == entries_.size()) return;
  newest_first_.resize(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) newest_first_[i] = i;
  std::sort(newest_first_.begin(), newest_first_.end(), [this](std::size_t a, std::size_t b) {
    const Entry& x = entries_[a];
    const Entry& y = entries_[b];
    if (x.first_start != y.first_start) return x.first_start > y.first_start;
    // The id settles equal starts, so the order does not depend on where rows are stored.
    return x.id < y.id;
  });
}

std::vector<std::int64_t> ObjectIndex::in_newest_order(const std::vector<bool>& admitted) const {
  // Must run before the loop, which would otherwise walk an empty or outdated list.
  order_newest_first();
  std::vector<std::int64_t> out;
  for (std::size_t i : newest_first_)
    if (admitted[i]) out.push_back(entries_[i].id);
  return out;
}

std::vector<std::int64_t> ObjectIndex::may_contain(std::string_view needle_lower) const {
  std::vector<std::size_t> bits;
  for_each_gram(needle_lower, [&](std::size_t bit) { bits.push_back(bit); });
  std::sort(bits.begin(), bits.end());
  // Repeated grams need one test: "aaa" yields the pair aa twice.
  bits.erase(std::unique(bits.begin(), bits.end()), bits.end());
  // The filters are tested in storage order, which reads them from memory in
  // sequence, and the admitted rows then taken in the order of starts.
  std::vector<bool> admitted(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    // Skipping first also keeps the access below in range, since grams_ may still be empty when no
    // filter is known.
    if (!entries_[i].grams_known) continue;
    const Grams& g = grams_[i];  // grams_known: made by set_grams or put
    // A needle under two bytes gives no bits, and all_of over nothing is true, so every row with a
    // filter is admitted.
    admitted[i] = std::all_of(bits.begin(), bits.end(), [&](std::size_t bit) { return (g[bit / 64] >> (bit % 64)) & 1; });
  }
  return in_newest_order(admitted);
}

std::vector<std::int64_t> ObjectIndex::newest_first() const {
  // With every flag set, rows without a filter are listed too, unlike in may_contain.
  return in_newest_order(std::vector<bool>(entries_.size(), true));
}
