#include "engine/reads.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "ical/document.h"
#include "store/expansion_cache.h"
#include "engine/listing_cache.h"
#include "engine/listing_tables.h"
#include "ical/meeting.h"
#include "base/memory_policy.h"
#include "base/parallel.h"
#include "base/text.h"
#include "ical/vevent.h"
#include "provider/traits.h"

namespace reads {
namespace {

using std::chrono::seconds;
constexpr seconds kDay{86'400};

std::int64_t unix_seconds(tz::Instant t) { return t.time_since_epoch().count(); }

bool is_identity(std::string_view address, Identities identities) {
  return std::any_of(identities.begin(), identities.end(),
                     [&](const std::string& id) { return text::iequals(id, address); });
}

// Events without an organizer are the user's own.
bool organized_by_me(const Event& ev, Identities identities) {
  return !ev.organizer || is_identity(ev.organizer->email, identities);
}

// The user's answer to an event someone else organises: the service's
// where it decides, else the user's attendee entry; none when the user is
// not asked.
std::optional<PartStat> my_answer(const Event& ev, Identities identities) {
  if (auto said = provider::service_answer(ev)) return said;
  if (const Attendee* me = ev.find_attendee(identities)) return me->partstat;
  return std::nullopt;
}

// An occurrence the user will not attend, or that will not take place.
bool filtered_out(const InstanceView& v) {
  return (v.status && model::event_status(*v.status) == EventStatus::cancelled) || v.myPartstat == PartStat::Declined;
}

// The stored objects of one UID in one calendar, parsed.
using Siblings = std::vector<std::pair<std::int64_t, std::shared_ptr<const VCalendar>>>;

// What a record takes from the stored object that names it.
struct ObjectRef {
  std::int64_t id = 0;
  SharedText calendar_id;
  SharedText uid;
  std::uint64_t hash = 0;  // of its text
};

// One (calendar, UID) of the window with the events gathered for it. Most
// groups are one object: they read its cached document in place, and only a
// group that merges objects or borrows a master holds a copy of its own.
struct Group {
  ObjectRef row;
  std::shared_ptr<const VCalendar> doc;        // the first row's document; null for a known text
  std::shared_ptr<const VCalendar> named_doc;  // the document of `row`
  std::optional<std::vector<Event>> merged;
  bool has_master = false;
  // Objects of the group's UID in its own calendar, read once when needed.
  std::optional<Siblings> siblings;
  // The finished records of a group of one known text (listing_cache.h),
  // or of one brief taken as it was read.
  ListingCache::Records cached;
  // `doc` is the row's brief (WindowObject::brief): good for the records of
  // this one object read alone, never merged with another or lent.
  bool brief = false;

  // A row gone, or become unreadable, since the window was read.
  bool absent() const { return doc == nullptr && cached == nullptr; }

  const std::vector<Event>& events() const { return merged ? *merged : doc->events; }
  std::vector<Event>& own_events() {
    if (!merged) merged = doc->events;
    return *merged;
  }
};

// The stored objects of the group's UID, parsed, in the group's own
// calendar only: one meeting held in two of the user's accounts must not lend
// one account's master or object ids to the other.
Result<const Siblings*> siblings_of(Store& store, Group& g) {
  if (!g.siblings) {
    auto rows = store.objects_by_uid(g.row.uid);
    if (!rows) return forward_error(rows);
    g.siblings.emplace();
    for (const StoredObject& r : *rows) {
      if (r.calendar_id != g.row.calendar_id) continue;
      if (auto doc = store.parsed(r)) g.siblings->emplace_back(r.id, std::move(doc));
    }
  }
  return &*g.siblings;
}

// A series read straight from its object is expanded through the store's
// expansion cache; single events cost less to expand than to look up, and a
// merged group has no one document to key an entry on.
// The answer may hold instances around the window too: the caller keeps
// those recur::overlaps admits.
ExpansionCache::Shared expand(Store& store, const Group& g, tz::Instant from, tz::Instant to, const tz::Zone& zone) {
  if (!g.merged && g.has_master) {
    const Event* master = model::master_of(g.doc->events);
    if (master->recurrence_rule || !master->rdates.empty())
      return store.expansions().around(g.row.id, g.doc, from, to, zone);
  }
  return std::make_shared<const std::vector<recur::Instance>>(recur::expand_object(g.events(), from, to, zone));
}

// The fields of a record that are the occurrence's own; every other field
// is its event's.
void set_occurrence(InstanceView& v, const recur::Instance& instance) {
  v.recurrenceId = instance.recurrence_id;
  v.start = instance.start;
  v.end = instance.end;
  v.allDay = instance.all_day;
  v.startDate = instance.start_date;
  v.endDate = instance.end_date;
}

std::optional<tz::Instant> trigger_time(const Alarm& alarm, const InstanceView& occurrence) {
  if (const auto* abs = std::get_if<Trigger::Absolute>(&alarm.trigger.value)) return abs->at;
  const auto& rel = std::get<Trigger::Relative>(alarm.trigger.value);
  // Offsets beyond a few thousand years cannot be a real alarm, and would
  // leave the range of the time type.
  constexpr std::int64_t kMaxMinutes = std::int64_t{1} << 40;
  if (rel.minutes > kMaxMinutes || rel.minutes < -kMaxMinutes) return std::nullopt;
  return (rel.related_end ? occurrence.end : occurrence.start) + std::chrono::minutes(rel.minutes);
}

const Event* event_of_occurrence(const VCalendar& doc, const InstanceView& v, const tz::Zone& zone) {
  if (v.recurrenceId) {
    const auto ts = v.recurrenceId->timestamp(zone);
    for (const Event& ev : doc.events)
      if (ev.recurrence_id && ev.recurrence_id->timestamp(zone) == ts) return &ev;
  }
  if (const Event* m = model::master_of(doc.events)) return m;
  return doc.events.empty() ? nullptr : &doc.events.front();
}

}  // namespace

namespace {

// The most of a summary or a location a record carries: more than any view
// can show, and small enough that a listing stays a small multiple of what
// the store holds. Every occurrence of an event carries these texts, so
// one imported title of megabytes would be sent once per occurrence. The
// whole text stays in the store and in the event's detail and draft.
constexpr std::size_t kShownTextBytes = 4096;

// The text, cut to kShownTextBytes at the start of a UTF-8 character.
std::string shown_text(const std::string& text) {
  if (text.size() <= kShownTextBytes) return text;
  std::size_t cut = kShownTextBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

InstanceView view_of(std::int64_t object_id, std::string_view calendar_id, std::string_view uid,
                     const std::vector<Event>& events, const recur::Instance& instance, const Calendar& calendar,
                     Identities identities) {
  const Event& ev = events.at(instance.event_index);
  // Every text of the record in one block: the copies made of it for each
  // occurrence then share one count.
  struct Texts {
    std::string calendar_id, uid, summary, location, status, join_link;
  };
  auto join_link = meeting::join_link(ev);
  const auto texts = std::make_shared<const Texts>(Texts{std::string(calendar_id), std::string(uid),
                                                         shown_text(ev.summary), shown_text(ev.location),
                                                         ev.status.value_or(std::string()),
                                                         join_link.value_or(std::string())});
  InstanceView v;
  v.objectId = object_id;
  v.calendarId = SharedText::within(texts, texts->calendar_id);
  v.uid = SharedText::within(texts, texts->uid);
  set_occurrence(v, instance);
  const Event* master = model::master_of(events);
  v.recurring = provider::names_service_series(ev) ||
                (master && (master->recurrence_rule || !master->rdates.empty())) || ev.recurrence_id.has_value();
  v.summary = SharedText::within(texts, texts->summary);
  v.location = SharedText::within(texts, texts->location);
  if (ev.status) v.status = SharedText::within(texts, texts->status);
  v.free = ev.is_transparent();
  v.hasAlarm = !ev.alarms.empty();
  if (join_link) v.joinLink = SharedText::within(texts, texts->join_link);
  v.organizerIsMe = organized_by_me(ev, identities);
  if (!v.organizerIsMe) v.myPartstat = my_answer(ev, identities);
  v.attendees = ev.attendees.size();
  v.accepted = static_cast<std::size_t>(std::count_if(ev.attendees.begin(), ev.attendees.end(),
                                                      [](const Attendee& a) { return a.partstat == PartStat::Accepted; }));
  v.readonly = calendar.readonly;
  return v;
}

}  // namespace

InstanceView instance_view(const StoredObject& row, const std::vector<Event>& events, const recur::Instance& instance,
                           const Calendar& calendar, Identities identities, const tz::Zone&) {
  return view_of(row.id, row.calendar_id, row.uid, events, instance, calendar, identities);
}

namespace {

// The records of a window, sorted, and when asked for, beside each the
// document of the object it names, which the callers that need the event's
// alarms read instead of the store.
struct Listing {
  std::vector<InstanceView> views;
  std::vector<std::shared_ptr<const VCalendar>> documents;  // empty unless asked for
};

enum class Wanted { every_occurrence, with_alarms, asking_me };
enum class Documents : bool { no = false, yes = true };

// The parsed document of a stored object and the hash of its text, read
// again: for a row that came without its document. A row gone or unreadable
// since leaves `doc` null.
Result<void> fetch(Store& store, std::int64_t id, std::shared_ptr<const VCalendar>& doc, std::uint64_t& hash) {
  auto parsed = store.parsed_by_id(id);
  if (!parsed) return forward_error(parsed);
  doc = std::move(parsed->document);
  hash = parsed->hash;
  return {};
}

// A group of one row. A known text (no document) held a master when its
// records were made.
Group fresh_group(WindowObject& row, std::shared_ptr<const VCalendar> doc) {
  const bool has_master = doc == nullptr || model::master_of(doc->events) != nullptr;
  const bool brief = row.brief && doc != nullptr;
  auto named = doc;
  return Group{ObjectRef{row.id, std::move(row.calendar_id), std::move(row.uid), row.hash},
               std::move(doc),
               std::move(named),
               std::nullopt,
               has_master,
               std::nullopt,
               nullptr,
               brief};
}

// One window listing, step by step: the rows of the window are grouped by
// (calendar, UID); groups of overrides borrow their master; groups read from
// one object alone take the records the cache keeps for them; the rest are
// expanded here; and every record is put in order.
//
// Each event's first record is built whole once; every other occurrence of
// the event is a copy of it with the occurrence's own fields, made once, in
// sorted order.
class WindowListing {
 public:
  WindowListing(Store& store, Identities identities, const tz::Zone& zone, tz::Instant from, tz::Instant to,
                Wanted wanted, Documents documents, ListingCache* cache)
      : store_(store),
        identities_(identities),
        zone_(zone),
        from_(from),
        to_(to),
        wanted_(wanted),
        documents_(documents),
        cache_(cache) {}

  Result<Listing> run() {
    auto rows = window_rows();
    if (!rows) return forward_error(rows);
    if (auto grouped = group_rows(*rows); !grouped) return forward_error(grouped);
    if (auto read = read_known_texts(); !read) return forward_error(read);
    if (auto lent = lend_masters(); !lent) return forward_error(lent);
    if (wanted_ == Wanted::asking_me) drop_groups_asking_nothing();
    if (cache_ != nullptr) build_missing_records();
    if (auto collected = collect_occurrences(); !collected) return forward_error(collected);
    return sorted();
  }

 private:
  // The records of a group as the cache keeps them, and what they depend on.
  struct BuildInput {
    Group* group;
    const Calendar* calendar;
  };
  // Each event's first record, and the document of the object it names.
  struct Base {
    InstanceView view;
    std::shared_ptr<const VCalendar> document;
  };
  // Where an occurrence's record comes from; its sort fields are in heads_.
  struct Occurrence {
    const SharedText* summary;        // of the record, or of bases_[base]
    std::size_t base;                 // of bases_, or of documents_of_records_
    const recur::Instance* instance;  // in one of `expansions_`; null for a cached record
    const InstanceView* record;       // a finished record of the cache, or null
  };

  const Calendar& calendar_of(const ObjectRef& row) const { return enabled_.find(row.calendar_id.view())->second; }
  const Calendar& calendar_of(const Group& g) const { return calendar_of(g.row); }

  // The enabled calendars, and the rows of theirs whose span meets the
  // window. A text whose records the cache holds comes without its document
  // (reminders read the documents, so they are always fetched there).
  Result<std::vector<WindowObject>> window_rows() {
    auto calendars = store_.calendars();
    if (!calendars) return forward_error(calendars);
    std::vector<std::string> ids;
    for (Calendar& c : *calendars) {
      if (!c.enabled) continue;
      ids.push_back(c.id);
      enabled_.emplace(c.id, std::move(c));
    }
    // Records for the cache are all a brief serves for (listing_brief.h).
    Store::KnownText known;
    Store::Briefs briefs = Store::Briefs::no;
    Store::BriefTaker take;
    if (cache_ != nullptr && documents_ == Documents::no) {
      known = [cache = cache_, from = from_, to = to_](std::int64_t id, std::uint64_t hash) {
        return cache->covers(id, hash, from, to);
      };
      briefs = Store::Briefs::yes;
      if (wanted_ == Wanted::every_occurrence)
        take = [this](const WindowObject& row, const VCalendar& brief) { return take_brief(row, brief); };
    } else if (wanted_ == Wanted::asking_me) {
      // A year of objects, nearly all of which ask the user nothing: a
      // brief holds the organizer and the people's answers that decide it
      // (LB1), so only those that ask are read from their text after, and
      // the thousands of texts that do not are neither read nor kept parsed.
      briefs = Store::Briefs::yes;
    }
    return store_.objects_in_window(ids, from_, to_, known, briefs, take);
  }

  // The records of a brief, built on the thread that read it as soon as it
  // is read (the first listing after the program starts reads thousands):
  // its document is let go there, and the next one read reuses its memory.
  // A brief is one object's one event with no override, so its records are
  // those of the object read alone, good for the cache whatever other rows
  // of its UID the window holds; a row that meets one is read from its text
  // all the same. The cache keeps them once the window is read (group_rows).
  std::shared_ptr<void> take_brief(const WindowObject& row, const VCalendar& brief) const {
    const ObjectRef ref{row.id, row.calendar_id, row.uid, row.hash};
    const Calendar& calendar = calendar_of(ref);
    return std::make_shared<ListingCache::Made>(
        cache_->make(context_of(ref, calendar), from_, to_,
                     [&](tz::Instant f, tz::Instant t, std::vector<ListingCache::Record>& out) {
                       return build_records(ref, brief.events, calendar, f, t, out);
                     }));
  }

  // Rows grouped by (calendar, UID), in the order of their first row; a row
  // holding the master names the group. Rows without a UID are never merged.
  Result<void> group_rows(std::vector<WindowObject>& rows) {
    groups_.reserve(rows.size());
    memory_policy::prefer_huge_pages(groups_);
    std::vector<ListingCache::Made> made;  // of the briefs taken, for the cache to keep
    made.reserve(rows.size());
    // The texts a slot stands for are its group's own, which a later master
    // row replaces with equal ones.
    listing_tables::GroupTable table(rows.size());
    for (WindowObject& row : rows) {
      std::shared_ptr<const VCalendar> doc = std::move(row.document);
      ListingCache::Records taken;
      if (row.kept) {
        made.push_back(std::move(*std::static_pointer_cast<ListingCache::Made>(row.kept)));
        row.kept.reset();
        taken = made.back().records();
      }
      std::uint32_t* slot = nullptr;
      if (!row.uid.empty()) {
        slot = &table.slot(std::hash<std::string_view>()(row.uid.view()), [&](std::uint32_t number) {
          const ObjectRef& held = groups_[number].row;
          return held.uid == row.uid && held.calendar_id == row.calendar_id;
        });
      }
      const bool joins = slot != nullptr && *slot != listing_tables::GroupTable::kFree;
      // A known text or a brief that meets another row of its UID is read
      // after all.
      if ((doc == nullptr || row.brief) && joins) {
        row.brief = false;
        if (auto fetched = fetch(store_, row.id, doc, row.hash); !fetched) return fetched;
        if (doc == nullptr) continue;  // gone or unreadable since
      }
      if (!joins) {
        if (slot != nullptr) *slot = static_cast<std::uint32_t>(groups_.size());
        groups_.push_back(fresh_group(row, std::move(doc)));
        if (groups_.back().doc == nullptr) groups_.back().cached = std::move(taken);
        continue;
      }
      Group& g = groups_[*slot];
      if (g.doc == nullptr || g.brief) {  // its first row came without its document
        g.brief = false;
        g.cached = nullptr;
        if (auto fetched = fetch(store_, g.row.id, g.doc, g.row.hash); !fetched) return fetched;
        g.named_doc = g.doc;
        if (g.doc == nullptr) {  // that row is gone: this one takes its place
          g = fresh_group(row, std::move(doc));
          continue;
        }
        g.has_master = model::master_of(g.doc->events) != nullptr;
      }
      std::vector<Event>& events = g.own_events();
      events.insert(events.end(), doc->events.begin(), doc->events.end());
      if (model::master_of(doc->events) != nullptr && !g.has_master) {
        g.row = ObjectRef{row.id, std::move(row.calendar_id), std::move(row.uid), row.hash};
        g.named_doc = std::move(doc);
        g.has_master = true;
      }
    }
    if (!made.empty()) cache_->keep(std::move(made));
    return {};
  }

  ListingCache::Context context_of(const ObjectRef& row, const Calendar& calendar) const {
    return ListingCache::Context{row.id, row.hash, row.calendar_id, row.uid, calendar.readonly, identities_, &zone_};
  }
  ListingCache::Context context_of(const Group& g, const Calendar& calendar) const {
    return context_of(g.row, calendar);
  }

  // A group of one known text takes its records from the cache; one whose
  // entry went meanwhile reads its document after all.
  Result<void> read_known_texts() {
    for (Group& g : groups_) {
      if (g.doc != nullptr || g.cached) continue;
      if ((g.cached = cache_->find(context_of(g, calendar_of(g)), from_, to_))) continue;
      if (auto fetched = fetch(store_, g.row.id, g.doc, g.row.hash); !fetched) return fetched;
      g.named_doc = g.doc;
      g.has_master = g.doc != nullptr && model::master_of(g.doc->events) != nullptr;
    }
    return {};
  }

  // A group of overrides borrows its master from another object of its calendar.
  Result<void> lend_masters() {
    for (Group& g : groups_) {
      if (g.has_master || g.absent()) continue;
      auto siblings = siblings_of(store_, g);
      if (!siblings) return forward_error(siblings);
      for (const auto& [id, doc] : **siblings) {
        if (const Event* m = model::master_of(doc->events)) {
          g.own_events().push_back(*m);
          break;
        }
      }
    }
    return {};
  }

  // Only a group with an event someone else organises and asks the user to
  // can give a record that asks for an answer: the rest are not expanded.
  // The records kept keep their relative order, the sort's last key.
  void drop_groups_asking_nothing() {
    for (Group& g : groups_) {
      if (g.absent() || g.cached) continue;  // finished records cost nothing more
      const std::vector<Event>& events = g.events();
      const bool asks = std::any_of(events.begin(), events.end(), [this](const Event& e) {
        return !organized_by_me(e, identities_) && my_answer(e, identities_).has_value();
      });
      if (!asks) {
        g.doc = nullptr;
        g.merged.reset();
      }
    }
  }

  // The records of an object read alone depend on its own document only: no
  // borrowed master, no override naming another object. Such a group with
  // alarms to give, when reminders ask, goes through the cache.
  bool kept_alone(const Group& g) const {
    if (cache_ == nullptr || g.merged || !g.has_master || g.absent() || g.cached) return false;
    const std::vector<Event>& events = g.events();
    if (std::any_of(events.begin(), events.end(), [](const Event& e) { return e.recurrence_id; })) return false;
    return wanted_ != Wanted::with_alarms ||
           std::any_of(events.begin(), events.end(), [](const Event& e) { return !e.alarms.empty(); });
  }

  // Every record over [f, t) of an object read alone, for the cache to keep.
  bool build_records(const ObjectRef& row, const std::vector<Event>& events, const Calendar& calendar, tz::Instant f,
                     tz::Instant t, std::vector<ListingCache::Record>& out) const {
    std::vector<recur::Instance> all = recur::expand_object(events, f, t, zone_);
    std::vector<std::optional<InstanceView>> first(events.size());
    out.reserve(all.size());
    for (recur::Instance& inst : all) {
      std::optional<InstanceView>& base = first[inst.event_index];
      if (!base) base = view_of(row.id, row.calendar_id, row.uid, events, inst, calendar, identities_);
      InstanceView v = *base;
      set_occurrence(v, inst);
      out.push_back(ListingCache::Record{std::move(v)});
    }
    return out.size() < recur::kMaxOccurrences;  // no overrides here: the cap alone can cut a series
  }

  // The kept records of a group, built when missing. The build's closure
  // holds two references, small enough to need no allocation of its own.
  ListingCache::Records records_of(const BuildInput& in) const {
    return cache_->records(context_of(*in.group, *in.calendar), from_, to_,
                           [this, &in](tz::Instant f, tz::Instant t, std::vector<ListingCache::Record>& out) {
                             return build_records(in.group->row, in.group->events(), *in.calendar, f, t, out);
                           });
  }

  // The groups read alone take the records kept for them. When many are
  // missing (the first listing after the program starts) they are built on
  // a few threads, each writing only the groups it took; fewer are built as
  // the occurrences are collected.
  void build_missing_records() {
    std::vector<BuildInput> missing;
    for (Group& g : groups_) {
      if (!kept_alone(g)) continue;
      const Calendar& calendar = calendar_of(g);
      if (!(g.cached = cache_->find(context_of(g, calendar), from_, to_)))
        missing.push_back(BuildInput{&g, &calendar});
    }
    constexpr std::size_t kBuildsPerThread = 512;
    if (missing.size() >= 2 * kBuildsPerThread)
      parallel::for_each_index(missing.size(), kBuildsPerThread, 4,
                               [&](std::size_t i) { missing[i].group->cached = records_of(missing[i]); });
  }

  // The occurrences of every group in the window, group by group: kept
  // records are taken as they are, the rest expanded here.
  Result<void> collect_occurrences() {
    expansions_.reserve(groups_.size());
    bases_.reserve(groups_.size());
    kept_.reserve(groups_.size());
    documents_of_records_.reserve(groups_.size());
    // The kept records bound the occurrences they give: sized once, the
    // two arrays are not copied as they grow (a group expanded here may
    // still grow them).
    std::size_t records = 0;
    for (const Group& g : groups_)
      if (g.cached) records += g.cached->size();
    heads_.reserve(records);
    occurrences_.reserve(records);
    const Calendar* calendar_of_last = nullptr;  // groups come by calendar
    for (Group& g : groups_) {
      if (g.absent()) continue;
      if (g.cached) {  // a known text has no document: documents are asked for only without them
        take_records(std::move(g.cached), g.named_doc);
        continue;
      }
      if (g.brief && !kept_alone(g)) {  // not a listing a brief serves: the text stands
        g.brief = false;
        if (auto fetched = fetch(store_, g.row.id, g.doc, g.row.hash); !fetched) return fetched;
        g.named_doc = g.doc;
        if (g.doc == nullptr) continue;  // gone or unreadable since
        g.has_master = model::master_of(g.doc->events) != nullptr;
      }
      if (calendar_of_last == nullptr || calendar_of_last->id != g.row.calendar_id.view())
        calendar_of_last = &calendar_of(g);
      if (auto expanded = expand_group(g, *calendar_of_last); !expanded) return expanded;
    }
    // Pointers into `bases_` only once it no longer grows.
    for (Occurrence& o : occurrences_)
      if (o.record == nullptr) o.summary = &bases_[o.base].view.summary;
    return {};
  }

  void take_records(ListingCache::Records records, std::shared_ptr<const VCalendar> document) {
    kept_.push_back(std::move(records));
    documents_of_records_.push_back(std::move(document));
    for (const ListingCache::Record& r : *kept_.back()) {
      if (!recur::overlaps(r.view.start, r.view.end, from_, to_)) continue;
      heads_.push_back(listing_tables::Head{r.view.allDay, r.view.start});
      occurrences_.push_back(Occurrence{&r.view.summary, documents_of_records_.size() - 1, nullptr, &r.view});
    }
  }

  // The object that holds the override of `ev` (which may be the group's
  // own), and its document. Siblings the store cannot read fail the listing:
  // naming the group's object instead would send an edit to the wrong one.
  Result<void> name_override_holder(Group& g, const Event& ev, InstanceView& v,
                                    std::shared_ptr<const VCalendar>& named) {
    const auto ts = ev.recurrence_id->timestamp(zone_);
    auto siblings = siblings_of(store_, g);
    if (!siblings) return forward_error(siblings);
    for (const auto& [id, doc] : **siblings) {
      bool holds = std::any_of(doc->events.begin(), doc->events.end(), [&](const Event& e) {
        return e.recurrence_id && e.recurrence_id->timestamp(zone_) == ts;
      });
      if (holds) {
        v.objectId = id;
        named = doc;
        return {};
      }
    }
    return {};
  }

  Result<void> expand_group(Group& g, const Calendar& calendar) {
    const std::vector<Event>& events = g.events();
    // A group read from one object none of whose events has an alarm gives
    // no reminder: the reminder of a record reads the alarms of an event of
    // that object (an override's record may name another one).
    const bool silent = wanted_ == Wanted::with_alarms && !g.merged &&
                        std::all_of(events.begin(), events.end(), [](const Event& e) { return e.alarms.empty(); });
    const bool overrides = std::any_of(events.begin(), events.end(), [](const Event& e) { return e.recurrence_id; });
    if (silent && !overrides) return {};
    if (kept_alone(g)) {
      take_records(records_of(BuildInput{&g, &calendar}), g.named_doc);
      return {};
    }
    std::vector<std::optional<std::size_t>> first(events.size());
    expansions_.push_back(expand(store_, g, from_, to_, zone_));
    for (const recur::Instance& inst : *expansions_.back()) {
      if (!recur::overlaps(inst, from_, to_)) continue;
      const Event& ev = events[inst.event_index];
      if (silent && !ev.recurrence_id) continue;
      std::optional<std::size_t>& base = first[inst.event_index];
      if (!base) {
        InstanceView v = view_of(g.row.id, g.row.calendar_id, g.row.uid, events, inst, calendar, identities_);
        std::shared_ptr<const VCalendar> named = g.named_doc;
        if (ev.recurrence_id)
          if (auto named_it = name_override_holder(g, ev, v, named); !named_it) return named_it;
        base = bases_.size();
        bases_.push_back(Base{std::move(v), std::move(named)});
      }
      heads_.push_back(listing_tables::Head{inst.all_day, inst.start});
      occurrences_.push_back(Occurrence{nullptr, *base, &inst, nullptr});
    }
    return {};
  }

  // The records in listing order, each copied once.
  Listing sorted() const {
    const std::vector<listing_tables::SortKey> keys = listing_tables::listing_order(
        heads_, [this](std::size_t index) { return occurrences_[index].summary->view(); });
    const bool with_documents = documents_ == Documents::yes;
    Listing out;
    out.views.reserve(occurrences_.size());
    memory_policy::prefer_huge_pages(out.views);
    if (with_documents) out.documents.reserve(occurrences_.size());
    for (const listing_tables::SortKey& key : keys) {
      const Occurrence& o = occurrences_[key.index];
      if (o.record != nullptr) {
        out.views.push_back(*o.record);
        if (with_documents) out.documents.push_back(documents_of_records_[o.base]);
        continue;
      }
      out.views.push_back(bases_[o.base].view);
      set_occurrence(out.views.back(), *o.instance);
      if (with_documents) out.documents.push_back(bases_[o.base].document);
    }
    return out;
  }

  Store& store_;
  Identities identities_;
  const tz::Zone& zone_;
  const tz::Instant from_, to_;
  const Wanted wanted_;
  const Documents documents_;
  ListingCache* const cache_;  // may be null

  std::map<std::string, Calendar, std::less<>> enabled_;  // read by take_brief's threads, never changed then
  std::vector<Group> groups_;
  std::vector<Base> bases_;
  std::vector<ExpansionCache::Shared> expansions_;  // keep the instances pointed at
  std::vector<ListingCache::Records> kept_;         // keep the records pointed at
  std::vector<std::shared_ptr<const VCalendar>> documents_of_records_;
  std::vector<listing_tables::Head> heads_;  // beside occurrences_, position for position
  std::vector<Occurrence> occurrences_;
};

Result<Listing> listing(Store& store, Identities identities, const tz::Zone& zone, tz::Instant from, tz::Instant to,
                        Wanted wanted, Documents documents, ListingCache* cache) {
  return WindowListing(store, identities, zone, from, to, wanted, documents, cache).run();
}

}  // namespace

Result<std::vector<InstanceView>> instances(Store& store, Identities identities, const tz::Zone& zone,
                                            tz::Instant from, tz::Instant to, ListingCache* cache) {
  auto listed = listing(store, identities, zone, from, to, Wanted::every_occurrence, Documents::no, cache);
  if (!listed) return forward_error(listed);
  return std::move(listed->views);
}

Result<std::vector<InstanceView>> asking_me(Store& store, Identities identities, const tz::Zone& zone,
                                            tz::Instant from, tz::Instant to) {
  auto listed = listing(store, identities, zone, from, to, Wanted::asking_me, Documents::no, nullptr);
  if (!listed) return forward_error(listed);
  std::vector<InstanceView> out = std::move(listed->views);
  std::erase_if(out, [](const InstanceView& v) { return !v.myPartstat || v.organizerIsMe; });
  return out;
}

Result<std::vector<InstanceView>> search(Store& store, Identities identities, const tz::Zone& zone,
                                         std::string_view query, tz::Instant now) {
  auto calendars = store.calendars();
  if (!calendars) return forward_error(calendars);
  std::map<std::string, Calendar, std::less<>> by_id;
  for (Calendar& c : *calendars) by_id.emplace(c.id, std::move(c));
  auto rows = store.search(text::trim(query), 60);
  if (!rows) return forward_error(rows);

  std::vector<InstanceView> out;
  for (const StoredObject& row : *rows) {
    auto calendar = by_id.find(row.calendar_id);
    if (calendar == by_id.end()) continue;
    auto doc = store.parsed(row);
    if (!doc) continue;
    auto ahead = recur::expand_object(doc->events, now - kDay, now + seconds(31'622'400), zone);
    std::optional<recur::Instance> pick;
    if (!ahead.empty()) {
      pick = ahead.front();
    } else {
      auto before = recur::expand_object(doc->events, now - seconds(315'360'000), now, zone);
      if (!before.empty()) pick = before.back();
    }
    if (!pick) continue;
    out.push_back(instance_view(row, doc->events, *pick, calendar->second, identities, zone));
  }
  return out;
}

Result<std::vector<DueReminder>> due_reminders(Store& store, Identities identities, const tz::Zone& zone,
                                               tz::Instant since, tz::Instant now, ListingCache* cache) {
  auto occurrences = listing(store, identities, zone, since - seconds(3'600), now + seconds(604'800),
                             Wanted::with_alarms, Documents::yes, cache);
  if (!occurrences) return forward_error(occurrences);
  std::vector<DueReminder> out;
  for (std::size_t i = 0; i < occurrences->views.size(); ++i) {
    const InstanceView& v = occurrences->views[i];
    const std::shared_ptr<const VCalendar>& doc = occurrences->documents[i];
    if (filtered_out(v)) continue;
    // The object the record names, as the listing read it a moment ago.
    const Event* ev = event_of_occurrence(*doc, v, zone);
    if (ev == nullptr) continue;
    for (const Alarm& alarm : ev->alarms) {
      if (alarm.action == "EMAIL") continue;  // mail alarms are the server's to send
      auto at = trigger_time(alarm, v);
      if (!at || !(since < *at && *at <= now)) continue;
      out.push_back(DueReminder{fmt::format("{}:{}:{}", v.uid, unix_seconds(v.start), unix_seconds(*at)), v.summary,
                                v.start, v.allDay, v.location, v.joinLink, *at});
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const DueReminder& a, const DueReminder& b) { return a.at < b.at; });
  return out;
}

Result<std::string> agenda_ics(Store& store, Identities identities, const tz::Zone& zone, int days, tz::Instant now,
                               ListingCache* cache) {
  auto occurrences = instances(store, identities, zone, now - kDay, now + days * kDay, cache);
  if (!occurrences) return forward_error(occurrences);
  // Written as it goes, line by line through one writer: the very lines
  // ical::write_vevent_to gives an event holding only an occurrence's UID,
  // stamp, start, end, summary, location and join link, without building
  // that event for each occurrence.
  std::string out;
  ical::LineWriter writer(out);
  writer.begin("VCALENDAR");
  writer.property(ical::Property("VERSION", "2.0"));
  writer.property(ical::Property("PRODID", "-//Ostrel Systems//Zumbrel Calendar//EN"));
  writer.property(ical::Property("X-WR-CALNAME", "Zumbrel Calendar"));
  const ical::Property stamp("DTSTAMP", When::utc(now).ical_value());
  const ical::Param date_valued{"VALUE", {"DATE"}};
  ical::Property line;
  auto put = [&](std::string_view name, std::string value, bool date_valued_line = false) {
    line.name = name;
    line.params.clear();
    if (date_valued_line) line.params.push_back(date_valued);
    line.value = std::move(value);
    writer.property(line);
  };
  for (const InstanceView& v : *occurrences) {
    if (filtered_out(v)) continue;
    writer.begin("VEVENT");
    put("UID", fmt::format("{}-{}", v.uid.view(), unix_seconds(v.start)));
    writer.property(stamp);
    const bool dated = v.startDate && v.endDate;
    put("DTSTART", dated ? When::on(*v.startDate).ical_value() : When::utc(v.start).ical_value(), dated);
    put("DTEND", dated ? When::on(*v.endDate).ical_value() : When::utc(v.end).ical_value(), dated);
    put("SUMMARY", ical::escape_text(v.summary));
    if (!v.location.empty()) put("LOCATION", ical::escape_text(v.location));
    if (v.joinLink) put("URL", v.joinLink->str());
    writer.end("VEVENT");
  }
  writer.end("VCALENDAR");
  return out;
}

Result<std::vector<AgendaItem>> link_agenda_items(Store& store, Identities identities, const tz::Zone& zone,
                                                  int days, std::size_t limit, tz::Instant now, ListingCache* cache) {
  auto today = date::floor<date::days>(tz::utc_to_local(now, zone));
  const tz::Instant from = tz::local_to_utc(today, zone);
  const tz::Instant to = from + days * kDay;
  auto calendars = store.calendars();
  if (!calendars) return forward_error(calendars);
  std::map<std::string, std::pair<std::string, std::string>, std::less<>> names;
  for (const Calendar& c : *calendars) names.emplace(c.id, std::make_pair(c.name, c.ink));
  auto occurrences = instances(store, identities, zone, from, to, cache);
  if (!occurrences) return forward_error(occurrences);

  std::vector<AgendaItem> items;
  for (const InstanceView& v : *occurrences) {
    if (filtered_out(v) || (v.end < now && !v.allDay)) continue;
    AgendaItem item;
    item.title = v.summary;
    item.start = v.start;
    item.end = v.end;
    item.all_day = v.allDay;
    if (auto n = names.find(v.calendarId); n != names.end()) std::tie(item.calendar, item.ink) = n->second;
    item.location = v.location;
    item.join = v.joinLink;
    item.link = deep_link(v.uid, v.recurrenceId);
    item.needs_response = v.myPartstat == PartStat::NeedsAction;
    items.push_back(std::move(item));
  }
  std::stable_sort(items.begin(), items.end(), [](const AgendaItem& a, const AgendaItem& b) {
    if (a.start != b.start) return a.start < b.start;
    return a.all_day && !b.all_day;
  });
  if (items.size() > limit) items.resize(limit);
  return items;
}

std::string deep_link(std::string_view uid, const std::optional<When>& recurrence_id) {
  std::string out = "zentcal://event/";
  for (unsigned char c : uid) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  if (recurrence_id) out += "?rid=" + recurrence_id->ical_value();
  return out;
}

}  // namespace reads
