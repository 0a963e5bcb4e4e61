/*
 * Builds a synthetic calendar as a component tree in memory and turns it into text in one step at
 * the end. One random engine, seeded from the shape, is passed through the whole event loop and
 * into the sentence helper, and its draws pick entries from the constant tables. Because all
 * events share that engine, adding, dropping or moving a draw changes the data that follows it for
 * the same seed.
 */
#include "ics_generator.h"

#include <array>
#include <random>
#include <string_view>

#include <fmt/format.h>

#include "ical/ical.h"

namespace bench_data {
namespace {

// Picked with equal chance; "UTC" is written as a Z suffix, not as a TZID parameter.
constexpr std::array<std::string_view, 10> kZones = {
    "Europe/Berlin", "America/New_York", "W. Europe Standard Time", "Pacific Standard Time", "Asia/Kolkata",
    "Australia/Lord_Howe", "Romance Standard Time", "Europe/Madrid", "", "UTC"};

constexpr std::array<std::string_view, 8> kWords = {
    "reunión", "revisión", "café", "planificación", "über", "équipe", "東京", "Ärzte"};

constexpr std::array<std::string_view, 6> kRules = {
    "FREQ=WEEKLY;BYDAY=MO,WE,FR", "FREQ=DAILY;COUNT=10", "FREQ=MONTHLY;BYMONTHDAY=15",
    "FREQ=WEEKLY;INTERVAL=2;UNTIL=20271231T235959Z", "FREQ=YEARLY", "FREQ=MONTHLY;BYDAY=-1FR"};

std::string sentence(std::mt19937& rng, std::size_t words) {
  std::string s;
  for (std::size_t i = 0; i < words; ++i) {
    if (i > 0) s += ' ';
    s += kWords[rng() % kWords.size()];
  }
  return s;
}

}  // namespace

std::string generate_calendar(const CalendarShape& shape) {
  std::mt19937 rng(shape.seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  ical::Component cal("VCALENDAR");
  cal.properties.emplace_back("VERSION", "2.0");
  cal.properties.emplace_back("PRODID", "-//Ostrel Systems//Zumbrel Calendar//EN");

  for (std::size_t i = 0; i < shape.events; ++i) {
    ical::Component ev("VEVENT");
    // Stopping at day 28 keeps the date valid in every month, February included.
    int day = 1 + static_cast<int>(rng() % 28), month = 1 + static_cast<int>(rng() % 12);
    int hour = 7 + static_cast<int>(rng() % 12);
    std::string start = fmt::format("2026{:02}{:02}T{:02}{:02}00", month, day, hour, (rng() % 4) * 15);
    // The end falls in the next hour with its own quarter, so a start at 10:45 may end at 11:00
    // and one at 10:00 at 11:45. The latest start hour is 18, so no event crosses midnight.
    std::string end = fmt::format("2026{:02}{:02}T{:02}{:02}00", month, day, hour + 1, (rng() % 4) * 15);
    std::string_view zone = kZones[rng() % kZones.size()];

    // The index keeps UIDs distinct within a calendar even if the random part repeats.
    ev.properties.emplace_back("UID", fmt::format("{:08x}-{:04x}-{}@bench.example", rng(), i, shape.seed));
    ev.properties.emplace_back("DTSTAMP", "20261201T120000Z");
    // Tested before the zone, so the zone already drawn is ignored here. The first 8 characters of
    // 20260305T101500 leave the date 20260305.
    if (rng() % 10 == 0) {  // all-day
      ev.properties.push_back(ical::Property("DTSTART", start.substr(0, 8)).with_param("VALUE", "DATE"));
    } else if (zone.empty()) {  // floating
      ev.properties.emplace_back("DTSTART", start);
      ev.properties.emplace_back("DTEND", end);
    } else if (zone == "UTC") {
      ev.properties.emplace_back("DTSTART", start + "Z");
      ev.properties.emplace_back("DTEND", end + "Z");
    } else {
      ev.properties.push_back(ical::Property("DTSTART", start).with_param("TZID", std::string(zone)));
      ev.properties.push_back(ical::Property("DTEND", end).with_param("TZID", std::string(zone)));
    }
    ev.properties.emplace_back("SUMMARY", ical::escape_text(sentence(rng, 3) + ", " + sentence(rng, 2)));
    ev.properties.emplace_back("LOCATION", ical::escape_text("Sala " + std::to_string(rng() % 40) + "; planta 2"));
    ev.properties.emplace_back("DESCRIPTION", ical::escape_text(sentence(rng, 5 + rng() % 8) + "\n" +
                                                                 sentence(rng, 4 + rng() % 10)));
    // The rule is drawn only for recurring events, so changing the share also shifts later draws.
    // A share of 0 gives no series.
    if (unit(rng) < shape.recurring_share) ev.properties.emplace_back("RRULE", std::string(kRules[rng() % kRules.size()]));
    ev.properties.push_back(ical::Property("ORGANIZER", "mailto:jefa@bench.example").with_param("CN", "Jefa, Ana"));
    // The count, 0 to 3, is drawn once, before the loop.
    for (std::uint32_t a = 0, n = rng() % 4; a < n; ++a) {
      ev.properties.push_back(ical::Property("ATTENDEE", fmt::format("mailto:p{}@bench.example", a))
                                  .with_param("CN", fmt::format("Persona {} Núñez", a))
                                  .with_param("PARTSTAT", a % 2 ? "ACCEPTED" : "NEEDS-ACTION")
                                  .with_param("RSVP", "TRUE"));
    }
    ev.properties.emplace_back("STATUS", "CONFIRMED");
    ev.properties.emplace_back("SEQUENCE", std::to_string(rng() % 3));
    if (rng() % 2 == 0) {
      ical::Component alarm("VALARM");
      alarm.properties.emplace_back("ACTION", "DISPLAY");
      alarm.properties.emplace_back("TRIGGER", "-PT15M");
      alarm.properties.emplace_back("DESCRIPTION", "Recordatorio");
      ev.children.push_back(std::move(alarm));
    }
    cal.children.push_back(std::move(ev));
  }
  return cal.to_ical();
}

}  // namespace bench_data
