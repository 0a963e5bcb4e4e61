// Date-time values: reading, writing, conversion, durations and the helpers.
#include "ical/when.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono;
using date::local_days;
using date::sys_days;
using date::year;

// The default zone handed to the conversions below, so that their results don't depend on the
// machine's own zone. It is looked up on the first call and kept in a static, which keeps the
// returned reference valid for the whole run.
const tz::Zone& berlin() {
  static const tz::Zone z = *tz::lookup("Europe/Berlin");
  return z;
}

// With `type` and `tzid` left out, the kind of the result rests on the text alone: eight digits
// give a date, a trailing Z gives UTC, and a time without Z is floating.
std::optional<When> read(const char* value, std::optional<std::string_view> type = std::nullopt,
                         std::optional<std::string_view> tzid = std::nullopt) {
  return ical::parse_when(value, type, tzid);
}

TEST(WhenParse, Kinds) {
  auto d = read("20240115");
  ASSERT_TRUE(d && d->is_date());
  EXPECT_EQ(d->as<When::Date>()->date, year{2024} / 1 / 15);

  EXPECT_EQ(read("20240115T090000"), When::floating(local_days(year{2024} / 1 / 15) + 9h));
  // The Z wins over a TZID: 09:00 stays 09:00 UTC and is not taken as Berlin time.
  EXPECT_EQ(read("20240115T090000Z", std::nullopt, "Europe/Berlin"), When::utc(sys_days(year{2024} / 1 / 15) + 9h));
  // Seconds may be left out and count as zero, but the minutes may not: "T09" is among the
  // unreadable values below.
  EXPECT_EQ(read("20240115T0900"), When::floating(local_days(year{2024} / 1 / 15) + 9h));
  // Surrounding spaces and a repeated Z are tolerated.
  EXPECT_EQ(read(" 20240115T090000ZZ "), When::utc(sys_days(year{2024} / 1 / 15) + 9h));
  // VALUE=DATE reads only the date of a date-time.
  EXPECT_EQ(read("20240115T100000", "date"), When::on(year{2024} / 1 / 15));
  EXPECT_EQ(read("20240115", std::nullopt, "  "), When::on(year{2024} / 1 / 15));
}

TEST(WhenParse, Unreadable) {
  // In turn: a digit short, 30 February, month 13, hour 25, no digits, nothing, an hour without
  // minutes, and dashes between the fields.
  for (const char* v : {"2024011", "20240230", "20241315T000000", "20240115T250000", "x", "", "20240115T09",
                        "2024-01-15"}) {
    SCOPED_TRACE(v);
    EXPECT_FALSE(read(v));
  }
  // DATE lets text follow the eight digits, as "T100000" does above, yet a stray UTF-8
  // continuation byte there still makes the value unreadable.
  EXPECT_FALSE(read("20240115\x80", "DATE"));  // ninth byte continues no character
}

// Every month's days, and the days just outside them, read as the date
// library tells real days from others, in years that are leap years and
// years that are not.
TEST(WhenParse, RealDaysOnly) {
  // 1900 and 2100 divide by 4 but are not leap years, while 0, 2000 and 2400 are, so a rule that
  // looks only at divisibility by 4 fails on 29 February.
  for (int y : {0, 1900, 1999, 2000, 2023, 2024, 2100, 2400, 9999})
    for (unsigned m = 0; m <= 13; ++m)
      for (unsigned d = 0; d <= 32; ++d) {
        // Padding keeps each text at eight digits, so a refusal comes from the day itself and not
        // from the length.
        const std::string text = fmt::format("{:04}{:02}{:02}", y, m, d);
        SCOPED_TRACE(text);
        const bool real = date::year_month_day{date::year{y}, date::month{m}, date::day{d}}.ok();
        EXPECT_EQ(read(text.c_str()).has_value(), real);
        // Adding a time of day must not change the verdict on the date.
        EXPECT_EQ(read((text + "T120000").c_str()).has_value(), real);
      }
}

TEST(WhenParse, Zones) {
  auto t = local_days(year{2024} / 1 / 15) + 9h;
  // These three names for UTC turn the value into the UTC kind, and the TZID is not kept.
  EXPECT_EQ(read("20240115T090000", std::nullopt, "UTC"), When::utc(sys_days(year{2024} / 1 / 15) + 9h));
  EXPECT_EQ(read("20240115T090000", std::nullopt, "Etc/UTC"), When::utc(sys_days(year{2024} / 1 / 15) + 9h));
  EXPECT_EQ(read("20240115T090000", std::nullopt, "Coordinated Universal Time"),
            When::utc(sys_days(year{2024} / 1 / 15) + 9h));
  // Etc/GMT has the same offset as UTC but is not folded into it: the value stays zoned under its
  // own name.
  EXPECT_EQ(read("20240115T090000", std::nullopt, "Etc/GMT"), When::zoned("Etc/GMT", t));
  EXPECT_EQ(read("20240115T090000", std::nullopt, "Europe/Berlin"), When::zoned("Europe/Berlin", t));
  // The TZID is kept as written; resolution trims and unquotes.
  auto quoted = read("20240115T090000", std::nullopt, " \"Europe/Berlin\" ");
  ASSERT_TRUE(quoted);
  EXPECT_EQ(quoted->as<When::Zoned>()->tzid, " \"Europe/Berlin\" ");
  // The argument is the fallback zone. Passing UTC shows that the name Berlin came from the TZID
  // and not from the fallback.
  EXPECT_EQ(quoted->zone(tz::Zone::utc()).name(), "Europe/Berlin");
  // An unknown zone stays zoned and converts in the default zone.
  auto unknown = read("20240115T090000", std::nullopt, "Nowhere");
  ASSERT_TRUE(unknown && unknown->is<When::Zoned>());
  // The fallback is Berlin, at +01:00 in January, so 09:00 becomes 08:00 UTC.
  EXPECT_EQ(unknown->to_utc(berlin()), sys_days(year{2024} / 1 / 15) + 8h);
}

TEST(WhenConvert, DateTimestampIsUtcMidnightButToUtcIsLocalMidnight) {
  When d = When::on(year{2024} / 7 / 1);
  EXPECT_EQ(d.timestamp(berlin()), tz::Instant(sys_days(year{2024} / 7 / 1)).time_since_epoch().count());
  // Berlin is at +02:00 in July, so its midnight of 1 July is 22:00 UTC on 30 June, two hours
  // before the timestamp checked above.
  EXPECT_EQ(d.to_utc(berlin()), sys_days(year{2024} / 6 / 30) + 22h);
}

TEST(WhenConvert, LocalInAndSameKindAt) {
  // The UTC date is still 1 July here, so a conversion that forgot the zone would give the wrong
  // day as well as the wrong hour.
  auto at = sys_days(year{2024} / 7 / 1) + 22h + 30min;  // 00:30 on 2 July in Berlin
  auto kolkata = *tz::lookup("Asia/Kolkata");
  EXPECT_EQ(When::utc(at).local_in(berlin()), local_days(year{2024} / 7 / 2) + 30min);
  When zoned = When::zoned("Asia/Kolkata", local_days(year{2024} / 1 / 1));
  EXPECT_EQ(zoned.local_in(berlin()), local_days(year{2024} / 1 / 1));  // not converted

  // The receiver supplies only the kind, and the TZID if it has one; its own date and time are
  // ignored.
  EXPECT_EQ(When::utc({}).same_kind_at(at, berlin()), When::utc(at));
  EXPECT_EQ(When::floating({}).same_kind_at(at, berlin()), When::floating(local_days(year{2024} / 7 / 2) + 30min));
  // A zoned receiver uses its own zone and not the default: 22:30 UTC is 04:00 on 2 July in
  // Kolkata, at +05:30.
  EXPECT_EQ(zoned.same_kind_at(at, berlin()), When::zoned("Asia/Kolkata", tz::utc_to_local(at, kolkata)));
  // A date takes the day in the default zone, hence 2 July and not the UTC day.
  EXPECT_EQ(When::on(year{2000} / 1 / 1).same_kind_at(at, berlin()), When::on(year{2024} / 7 / 2));
}

TEST(WhenWrite, ValuesAndProperties) {
  // Every field below the year has a single digit, so a missing leading zero would show in the
  // texts.
  auto t = local_days(year{2024} / 1 / 5) + 7h + 3min + 9s;
  EXPECT_EQ(When::on(year{2024} / 1 / 5).ical_value(), "20240105");
  EXPECT_EQ(When::floating(t).ical_value(), "20240105T070309");
  EXPECT_EQ(When::utc(sys_seconds(t.time_since_epoch())).ical_value(), "20240105T070309Z");
  EXPECT_EQ(When::on(year{987} / 1 / 5).ical_value(), "09870105");

  // The property name is given in lower case and must come out in upper case, while the TZID is
  // carried unchanged and read back to an equal value.
  auto p = ical::when_property(When::zoned("W. Europe Standard Time", t), "dtstart");
  EXPECT_EQ(p.name, "DTSTART");
  EXPECT_EQ(p.param("TZID"), "W. Europe Standard Time");
  EXPECT_EQ(ical::property_when(p), When::zoned("W. Europe Standard Time", t));
  auto d = ical::when_property(When::on(year{2024} / 1 / 5), "DTEND");
  // A date must be marked, because these properties hold a date-time by default; a floating value
  // needs neither VALUE nor TZID.
  EXPECT_EQ(d.param("VALUE"), "DATE");
  EXPECT_TRUE(ical::when_property(When::floating(t), "X").params.empty());
}

// A readable date without VALUE=PERIOD, from which period_list must return nothing.
ical::Property list_of_dates() { return ical::Property("RDATE", "20240101T090000"); }

TEST(WhenDateList, PeriodsAndBadItems) {
  ical::Property period("RDATE", "19970101T180000Z/PT5H30M");
  period.set_param("VALUE", "PERIOD");
  // A period gives its start among the dates; the periods themselves come
  // from period_list, with their own ends or durations.
  EXPECT_EQ(ical::date_list(period), (std::vector<When>{When::utc(sys_days(year{1997} / 1 / 1) + 18h)}));
  // Two of the four items are dropped: one has an unreadable start, the other a good start but no
  // slash with an end or duration after it.
  ical::Property periods("RDATE", "19970101T180000/PT5H30M,garbage/PT1H,19970102T180000/19970102T200000,19970103T1800");
  periods.set_param("VALUE", "PERIOD");
  periods.set_param("TZID", "Europe/Berlin");
  auto read = ical::period_list(periods);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].start, When::zoned("Europe/Berlin", local_days(year{1997} / 1 / 1) + 18h));
  EXPECT_EQ(read[0].duration, (Duration{0, 5h + 30min}));
  // The property's TZID applies to an explicit end as well as to the start.
  EXPECT_EQ(read[1].end, When::zoned("Europe/Berlin", local_days(year{1997} / 1 / 2) + 20h));
  EXPECT_EQ(read[1].length(tz::Zone::utc()), 2h);
  EXPECT_EQ(ical::period_property(read[0]).params.at(0), (ical::Param{"VALUE", {"PERIOD"}}));
  // A period read with an end is written with that end, not turned into a duration.
  EXPECT_EQ(ical::period_property(read[1]).value, "19970102T180000/19970102T200000");
  EXPECT_TRUE(ical::period_list(list_of_dates()).empty());

  // The bad item stands in the middle to show that reading goes on past it.
  ical::Property list("EXDATE", "20240101T090000,nonsense,20240103T090000");
  list.set_param("TZID", "Europe/Berlin");
  auto dates = ical::date_list(list);
  ASSERT_EQ(dates.size(), 2u);
  EXPECT_EQ(dates[1], When::zoned("Europe/Berlin", local_days(year{2024} / 1 / 3) + 9h));
}

TEST(Duration, Parse) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> seconds;
  };
  // Repeated units add up: P1D2D is 3 days, 259,200 s. M before the T, H without a T, digits
  // without a unit and a unit without digits are refused. At the limit, 106,751,991,167 days leave
  // 25,975 s of range, so a further 8 hours, 28,800 s, no longer fit. Digits pending at a T join
  // those after it: P1T2H reads as 12 hours.
  const Case cases[] = {
      {"-PT15M", -900},  {"PT15M", 900},     {"+P1D", 86'400}, {"P1W2D", 777'600}, {"P1D2D", 259'200},
      {"P", 0},          {"PT", 0},          {"P1DT2H3M4S", 93'784},                {" PT1H ", 3'600},
      {"P1M", {}},       {"PT1.5H", {}},     {"P1H", {}},      {"PT1", {}},         {"PTH", {}},
      {"1D", {}},        {"pt1h", {}},       {"P99999999999999999999D", {}},
      {"P15250284452471W", {}},  // beyond the span type's range
      // The span type's range, to the second, either way.
      {"P20000W", 12'096'000'000}, {"PT9223372036854775S", 9'223'372'036'854'775},
      {"-PT9223372036854775S", -9'223'372'036'854'775}, {"PT9223372036854776S", {}},
      {"P106751991167DT8H", {}}, {"P106751991167D", 9'223'372'036'828'800},
      // "T" leaves the pending digits as they are.
      {"P1T2H", 43'200}, {"PT1T5M", 900}, {"P1T", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto d = ical::parse_duration(c.text);
    // An empty optional never equals a plain value, so a text wrongly refused fails here too.
    if (c.seconds)
      EXPECT_EQ(d, seconds(*c.seconds));
    else
      EXPECT_FALSE(d);
  }
}

TEST(Duration, Format) {
  struct Case {
    std::int64_t seconds;
    const char* text;
  };
  // Units that are zero are left out, as the minutes are in PT1H5S; a zero length still needs one
  // unit and becomes PT0S.
  const Case cases[] = {{0, "PT0S"},          {900, "PT15M"},  {-900, "-PT15M"},     {86'400, "P1D"},
                        {93'784, "P1DT2H3M4S"}, {3'605, "PT1H5S"}, {1'209'600, "P2W"},   {-604'800, "-P1W"},
                        {90'000, "P1DT1H"},    {59, "PT59S"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ical::format_duration(seconds(c.seconds)), c.text);
    EXPECT_EQ(ical::parse_duration(c.text), seconds(c.seconds));
  }
}

// Weeks and days stay nominal and are written back as they were read; an
// exact length of a day or more stays in hours.
TEST(Duration, NominalDaysKeptApart) {
  struct Case {
    const char* text;
    Duration value;
    const char* written;
  };
  // `value` holds the days first, then the exact time, and a minus sign applies to both. Fourteen
  // days are written as weeks, but eight as P8D, since they are not whole weeks.
  const Case cases[] = {
      {"P1D", {1, 0s}, "P1D"},         {"P2W", {14, 0s}, "P2W"},
      {"PT24H", {0, 24h}, "PT24H"},    {"P1DT2H3M4S", {1, 2h + 3min + 4s}, "P1DT2H3M4S"},
      {"-P1DT1H", {-1, -1h}, "-P1DT1H"}, {"P1W1D", {8, 0s}, "P8D"},
      {"PT0S", {0, 0s}, "PT0S"},       {"-PT90M", {0, -90min}, "-PT1H30M"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ical::parse_duration_value(c.text), c.value);
    // This overload keeps 24 exact hours as PT24H, whereas the one taking plain seconds writes
    // 86,400 as P1D.
    EXPECT_EQ(ical::format_duration(c.value), c.written);
  }
  // In Madrid summer time begins on 31 March 2024: a day from 09:00 on the
  // 30th ends at 09:00 on the 31st, 23 hours later; 24 exact hours at 10:00.
  const tz::Zone madrid = *tz::lookup("Europe/Madrid");
  const When start = When::zoned("Europe/Madrid", local_days(year{2024} / 3 / 30) + 9h);
  // 09:00 on the 30th is 08:00 UTC, at +01:00; 09:00 on the 31st is 07:00 UTC, at +02:00: 23
  // hours.
  EXPECT_EQ(add_duration(start, {1, 0s}, madrid) - start.to_utc(madrid), 23h);
  EXPECT_EQ(add_duration(start, {0, 24h}, madrid) - start.to_utc(madrid), 24h);
  // A UTC start has no clock change, so its nominal day is 24 hours even with Madrid as the
  // default zone.
  EXPECT_EQ(add_duration(When::utc(start.to_utc(madrid)), {1, 0s}, madrid) - start.to_utc(madrid), 24h);
  // Days past any wall clock count 86,400 seconds each, without overflow.
  EXPECT_EQ(add_duration(start, {106'751'991'167, 0s}, madrid) - start.to_utc(madrid), 9'223'372'036'828'800s);
  EXPECT_EQ(add_duration(start, {-106'751'991'167, 0s}, madrid) - start.to_utc(madrid), -9'223'372'036'828'800s);
}

TEST(Helpers, WeekdayItem) {
  using R = std::optional<std::pair<int, std::string_view>>;
  // The pair is the ordinal and the day's name, with 0 standing for no ordinal.
  EXPECT_EQ(ical::weekday_item("-1SU"), (R{{-1, "sunday"}}));
  EXPECT_EQ(ical::weekday_item("MO"), (R{{0, "monday"}}));
  EXPECT_EQ(ical::weekday_item("+2TU"), (R{{2, "tuesday"}}));
  // A sign without digits, or a prefix that is not a number, gives ordinal 0 and the day is still
  // read.
  EXPECT_EQ(ical::weekday_item("-FR"), (R{{0, "friday"}}));
  EXPECT_EQ(ical::weekday_item("1xSA"), (R{{0, "saturday"}}));
  // Lower-case or incomplete day codes give no result at all.
  EXPECT_EQ(ical::weekday_item("mo"), R{});
  EXPECT_EQ(ical::weekday_item("M"), R{});
}

TEST(Helpers, TzidListed) {
  ical::Component vtz("VTIMEZONE");
  // A component without a TZID matches no list.
  EXPECT_FALSE(ical::tzid_listed(vtz, {"Europe/Berlin"}));
  vtz.properties.emplace_back("TZID", "Europe/Berlin");
  EXPECT_TRUE(ical::tzid_listed(vtz, {"X", "Europe/Berlin"}));
  // Names are compared with their case.
  EXPECT_FALSE(ical::tzid_listed(vtz, {"europe/berlin"}));
  EXPECT_FALSE(ical::tzid_listed(vtz, {}));
}

}  // namespace
