#include "zcbench_ops.h"

#include <chrono>
#include <ctime>
#include <memory>
#include <utility>

#include <date/date.h>
#include <fmt/core.h>

#include "ical/document.h"
#include "engine/engine.h"
#include "provider/caldav/caldav.h"
#include "ical/recur.h"

namespace zcbench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kImportCalendar = "local:personal";

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The calling thread's processor time, in seconds: on a shared machine the
// wall time also counts what other programs took.
double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// By hand rather than date::format, which builds a string stream per call:
// a listing of 100,000 events writes two of these per occurrence.
std::string rfc3339(tz::Instant at) {
  const auto day = date::floor<date::days>(at);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss<std::chrono::seconds> time{at - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count());
}

Outcome<std::shared_ptr<Engine>> open_engine(const std::filesystem::path& dir,
                                              ProviderRegistry providers = provider::builtin_registry()) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return tl::unexpected(fmt::format("no se puede crear {}: {}", dir.string(), ec.message()));
  auto engine = Engine::open(dir, std::nullopt, std::nullopt, std::move(providers));
  if (!engine) return tl::unexpected(engine.error().full_text());
  return std::move(*engine);
}

std::vector<Line> lines_of(const std::vector<InstanceView>& views) {
  std::vector<Line> lines;
  lines.reserve(views.size());
  for (const auto& v : views) lines.push_back({rfc3339(v.start), rfc3339(v.end), v.summary});
  return lines;
}

// The CalDAV account of that address and user already in the folder.
Outcome<std::optional<Account>> caldav_account(Store& store, const std::string& url, const std::string& user) {
  auto accounts = store.accounts();
  if (!accounts) return tl::unexpected(accounts.error().full_text());
  for (const Account& a : *accounts) {
    if (a.kind != "caldav") continue;
    auto u = a.config.find("url");
    auto n = a.config.find("user");
    if (u != a.config.end() && n != a.config.end() && *u == url && *n == user) return a;
  }
  return std::optional<Account>();
}

}  // namespace

std::optional<tz::Instant> parse_day(std::string_view text) {
  const tz::Zone zone = tz::local_zone();
  if (text == "today") {
    auto local = tz::utc_to_local(date::floor<std::chrono::seconds>(std::chrono::system_clock::now()), zone);
    return tz::local_to_utc(date::floor<date::days>(local), zone);
  }
  if (text.size() != 8) return std::nullopt;
  int y = 0, m = 0, d = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    int digit = text[i] - '0';
    if (i < 4) y = y * 10 + digit;
    else if (i < 6) m = m * 10 + digit;
    else d = d * 10 + digit;
  }
  date::year_month_day ymd{date::year{y}, date::month{static_cast<unsigned>(m)}, date::day{static_cast<unsigned>(d)}};
  if (!ymd.ok()) return std::nullopt;
  return tz::local_to_utc(date::local_days{ymd}, zone);
}

Outcome<ParseTimes> parse_expand_write(std::string_view text, tz::Instant from, tz::Instant to) {
  ParseTimes times;
  const tz::Zone zone = tz::local_zone();

  auto start = Clock::now();
  auto document = ical::parse_calendar(text);
  if (!document) return tl::unexpected(document.error().text());
  times.parse = seconds_since(start);

  start = Clock::now();
  {
    std::string written = ical::write_vcalendar(*document);
    times.serialize = seconds_since(start);
    if (written.empty()) return tl::unexpected(std::string("el documento escrito está vacío"));
  }

  // Cutting into objects is the store's view of a file; it is not the reader's
  // cost, and is not timed. It takes the document's events, as the import
  // does, so the model is held once, and the text written above is gone.
  std::vector<VCalendar> objects = VCalendar::split_by_uid(std::move(*document));

  start = Clock::now();
  for (const auto& object : objects) times.instances += recur::expand_object(object.events, from, to, zone).size();
  times.expand = seconds_since(start);
  return times;
}

Outcome<Listing> list_window(const std::filesystem::path& dir, tz::Instant from, int days) {
  const auto opening = Clock::now();
  auto engine = open_engine(dir);
  if (!engine) return tl::unexpected(engine.error());
  const double open_seconds = seconds_since(opening);
  auto start = Clock::now();
  auto views = (*engine)->instances(from, from + date::days{days});
  if (!views) return tl::unexpected(views.error().full_text());
  Listing listing{seconds_since(start), open_seconds, lines_of(*views)};
  return listing;
}

Outcome<Listing> search_word(const std::filesystem::path& dir, std::string_view word) {
  const auto opening = Clock::now();
  auto engine = open_engine(dir);
  if (!engine) return tl::unexpected(engine.error());
  const double open_seconds = seconds_since(opening);
  auto start = Clock::now();
  auto views = (*engine)->search(word);
  if (!views) return tl::unexpected(views.error().full_text());
  Listing listing{seconds_since(start), open_seconds, lines_of(*views)};
  return listing;
}

Outcome<ImportTimes> import_file(std::string text, const std::filesystem::path& dir) {
  auto engine = open_engine(dir);
  if (!engine) return tl::unexpected(engine.error());
  // As the application does: classify the text, then create each previewed
  // draft in the chosen calendar.
  auto start = Clock::now();
  const double cpu_start = thread_cpu_seconds();
  // The file's text goes once its events are read: the preview keeps what
  // import_add needs.
  auto preview = (*engine)->import_ics_owned(std::move(text), "file");
  if (!preview) return tl::unexpected(preview.error().full_text());
  if (preview->kind != "events")
    return tl::unexpected(fmt::format("el fichero no trae eventos que importar ({})", preview->kind));
  // The drafts go back as the page hands them to import_add: each with the
  // key of its source object.
  auto added = (*engine)->import_add(preview->events, preview->sources, kImportCalendar);
  *preview = ImportPreview();
  if (added.error) return tl::unexpected(added.error->full_text());
  ImportTimes times;
  times.count = added.created;
  times.seconds = seconds_since(start);
  times.cpu_seconds = thread_cpu_seconds() - cpu_start;
  // The word index takes the rows in, and the listing briefs are made,
  // afterwards, in the background, as in the program; waited for here, so
  // that both are complete when the bench ends and their time is shown apart.
  start = Clock::now();
  (*engine)->wait_for_text_index();
  times.index_seconds = seconds_since(start);
  auto left = (*engine)->store().unindexed_rows();
  if (!left) return tl::unexpected(left.error().full_text());
  if (*left != 0) return tl::unexpected(fmt::format("el índice de búsqueda no tomó {} filas", *left));
  auto unbriefed = (*engine)->store().unbriefed_rows();
  if (!unbriefed) return tl::unexpected(unbriefed.error().full_text());
  if (*unbriefed != 0) return tl::unexpected(fmt::format("quedan {} objetos sin resumen de listado", *unbriefed));
  return times;
}

Outcome<SyncPass> sync_caldav(const std::string& url, const std::string& user, const std::string& password,
                              const std::filesystem::path& dir) {
  http::ClientSettings counted;
  counted.sent = std::make_shared<std::atomic<std::uint64_t>>(0);
  ProviderRegistry providers = provider::builtin_registry();
  providers.add("caldav", caldav::provider_factory(counted));
  auto engine = open_engine(dir, std::move(providers));
  if (!engine) return tl::unexpected(engine.error());
  auto existing = caldav_account((*engine)->store(), url, user);
  if (!existing) return tl::unexpected(existing.error());

  SyncPass pass;
  auto start = Clock::now();
  Account account;
  if (*existing) {
    account = **existing;
  } else {
    auto provider = CalDavProvider::create(url, user, password, counted);
    if (!provider) return tl::unexpected(provider.error().full_text());
    auto added = (*engine)->add_account(std::move(*provider), "caldav", user, "",
                                        nlohmann::json{{"url", url}, {"user", user}},
                                        AccountSecret{"password", password});
    if (!added) return tl::unexpected(added.error().full_text());
    account = std::move(*added);
    pass.added = true;
  }
  SyncReport report = (*engine)->sync_account(account.id);
  pass.seconds = seconds_since(start);
  pass.requests = counted.sent->load();
  if (report.error) return tl::unexpected(*report.error);

  auto calendars = (*engine)->store().calendars();
  if (!calendars) return tl::unexpected(calendars.error().full_text());
  for (const Calendar& c : *calendars) {
    if (c.account_id != account.id) continue;
    auto objects = (*engine)->store().objects_of_calendar(c.id);
    if (!objects) return tl::unexpected(objects.error().full_text());
    pass.objects += objects->size();
  }
  return pass;
}

}  // namespace zcbench
