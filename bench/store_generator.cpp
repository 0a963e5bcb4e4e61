/*
 * Turns a StoreShape into calendar objects and a filled database. One seeded random engine feeds
 * every random choice, so the order of the draws is part of the result: adding or moving one
 * changes all that follows. The columns of each object are worked out beside its iCalendar text
 * and must go on describing the same event. fill_store lets Store create the file, the account and
 * the calendars, then inserts the objects through a plain SQLite connection.
 */
#include "store_generator.h"

#include <random>

#include <date/date.h>
#include <fmt/format.h>

#include "ical/ical.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace bench_data {
namespace {

constexpr std::int64_t kHour = 3600, kDay = 86'400, kWeek = 7 * kDay;

std::string utc_text(std::int64_t unix) {
  return date::format("%Y%m%dT%H%M%SZ", date::sys_seconds(std::chrono::seconds(unix)));
}

// Adds whole words until the text has at least the given number of bytes, so it may run over by
// part of a word. Accented letters count as two bytes in UTF-8, and zero gives an empty string.
std::string words(std::mt19937& rng, std::size_t bytes) {
  static constexpr const char* kWords[] = {"reunión", "presupuesto", "café", "planificación", "über",
                                           "équipe",  "revisión",    "Ärzte", "proyecto",      "entrega"};
  std::string s;
  while (s.size() < bytes) {
    if (!s.empty()) s += ' ';
    s += kWords[rng() % std::size(kWords)];
  }
  return s;
}

}  // namespace

std::vector<std::string> calendar_ids(const StoreShape& shape) {
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < shape.calendars; ++i) ids.push_back(fmt::format("bench:{}", i));
  return ids;
}

std::vector<GeneratedObject> generate_objects(const StoreShape& shape) {
  std::mt19937 rng(shape.seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // Years count as 365 days, without leap days: ten years are 3,650 days.
  const std::int64_t period = static_cast<std::int64_t>(shape.years) * 365 * kDay;
  const std::vector<std::string> calendars = calendar_ids(shape);
  std::vector<GeneratedObject> out;
  out.reserve(shape.objects);

  for (std::size_t i = 0; i < shape.objects; ++i) {
    GeneratedObject o;
    // Deals the objects out to the calendars in turn, which needs at least one calendar.
    o.calendar_id = calendars[i % calendars.size()];
    // The index keeps the uid unique even if the random part repeats.
    o.uid = fmt::format("{:08x}-{:06}@bench.example", rng(), i);
    o.remote_id = o.uid + ".ics";
    o.summary = words(rng, 24);
    // Whole quarter hours, from 07:00.
    o.first_start = shape.first_day + static_cast<std::int64_t>(rng() % static_cast<std::uint32_t>(period / kDay)) * kDay +
                    7 * kHour + static_cast<std::int64_t>(rng() % 48) * 900;
    // Holds for a single event; a series replaces it below.
    o.last_end = o.first_start + kHour;

    ical::Component event("VEVENT");
    event.properties.emplace_back("UID", o.uid);
    event.properties.emplace_back("DTSTAMP", "20240101T120000Z");
    event.properties.emplace_back("DTSTART", utc_text(o.first_start));
    event.properties.emplace_back("DTEND", utc_text(o.first_start + kHour));
    event.properties.emplace_back("SUMMARY", ical::escape_text(o.summary));
    // The comma has to be escaped in an iCalendar text value.
    event.properties.emplace_back("LOCATION", ical::escape_text(fmt::format("Sala {}, planta 2", rng() % 40)));
    event.properties.emplace_back("DESCRIPTION", ical::escape_text(words(rng, shape.description_bytes)));
    // Every stride-th object is a daily series. With 10 objects and 3 series the stride is 3 and
    // picks 0, 3, 6 and 9; the last test drops 9, whose series number would be 3. The stride must
    // be at least 1, so there may be no more series than objects.
    const bool daily = shape.daily_series > 0 && i % (shape.objects / shape.daily_series) == 0 &&
                       i / (shape.objects / shape.daily_series) < shape.daily_series;
    // A daily object skips the draw, so recurring_share applies to the remaining objects only.
    if (daily || unit(rng) < shape.recurring_share) {
      o.recurring = true;
      const std::int64_t step = daily ? kDay : kWeek;
      const char* freq = daily ? "DAILY" : "WEEKLY";
      // Daily series alternate, the even-numbered ones endless; a weekly one is endless one time
      // in three.
      if (daily ? (i / (shape.objects / shape.daily_series)) % 2 == 0 : rng() % 3 == 0) {
        event.properties.emplace_back("RRULE", fmt::format("FREQ={}", freq));
        o.last_end = std::nullopt;
      } else {
        const std::int64_t span = 30 * kDay + static_cast<std::int64_t>(unit(rng) * static_cast<double>(period));
        // COUNT includes the first occurrence, hence the 1 added: a weekly span of 30 days gives
        // 30 / 7 + 1 = 5, and the last event ends four weeks and one hour after the first start.
        const std::int64_t count = span / step + 1;
        event.properties.emplace_back("RRULE", fmt::format("FREQ={};COUNT={}", freq, count));
        o.last_end = o.first_start + (count - 1) * step + kHour;
      }
    }
    event.properties.push_back(ical::Property("ORGANIZER", "mailto:jefa@bench.example").with_param("CN", "Ana Núñez"));
    for (std::uint32_t a = 0, n = rng() % 4; a < n; ++a) {
      event.properties.push_back(ical::Property("ATTENDEE", fmt::format("mailto:p{}@bench.example", a))
                                     .with_param("PARTSTAT", a % 2 ? "ACCEPTED" : "NEEDS-ACTION"));
    }
    ical::Component calendar("VCALENDAR");
    calendar.properties.emplace_back("VERSION", "2.0");
    calendar.properties.emplace_back("PRODID", "-//Ostrel Systems//Zumbrel Calendar//EN");
    calendar.children.push_back(std::move(event));
    o.ics = calendar.to_ical();
    out.push_back(std::move(o));
  }
  return out;
}

Result<void> fill_store(const std::string& path, const StoreShape& shape) {
  {
    // The inner scope destroys this Store before the second connection opens the same file.
    auto store = Store::open(path, tz::Zone::utc());
    if (!store) return tl::unexpected(std::move(store.error()));
    if (auto r = store->put_account({"bench", "caldav", "Bench", "", {}, std::nullopt, std::nullopt, 0}); !r) return r;
    std::int64_t position = 0;
    for (const std::string& id : calendar_ids(shape)) {
      Calendar c;
      c.id = id;
      c.account_id = "bench";
      c.remote_id = id;
      c.name = id;
      c.position = position++;
      if (auto r = store->put_calendar(c); !r) return r;
    }
  }
  auto db = sqlite::Connection::open(path);
  if (!db) return tl::unexpected(std::move(db.error()));
  // Without an explicit transaction SQLite would commit each insert by itself.
  if (auto r = db->exec("BEGIN"); !r) return r;
  // The eight placeholders follow the argument order of bind_all below; etag, dirty and updated
  // are fixed here.
  auto insert = db->prepare(
      "INSERT INTO objects(calendar_id,remote_id,uid,etag,ics,summary,first_start,last_end,recurring,dirty,updated) "
      "VALUES(?,?,?,NULL,?,?,?,?,?,0,0)");
  if (!insert) return tl::unexpected(std::move(insert.error()));
  for (const GeneratedObject& o : generate_objects(shape)) {
    // SQLite refuses new bindings on a statement that has been run and not reset.
    insert->reset();
    insert->bind_all(o.calendar_id, o.remote_id, o.uid, o.ics, o.summary, o.first_start, o.last_end, o.recurring);
    if (auto r = insert->run(); !r) return r;
  }
  // With zero objects this commits an empty transaction and leaves just the account and its
  // calendars.
  return db->exec("COMMIT");
}

}  // namespace bench_data
