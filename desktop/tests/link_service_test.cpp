// The calendar's link service over a real engine in a temporary folder:
// the answers to the calendar's actions, what they queue and emit.
#include <gtest/gtest.h>

#include "background_support.h"
#include "link/agenda_reply.h"
#include "link/service.h"

namespace {

using background_test::BackgroundTest;
using nlohmann::json;

TEST(LinkAgendaJson, WritesTheReplyForm) {
  ::LinkAgenda agenda;
  agenda.generated = background_test::utc("2024-05-01T08:00:00");
  agenda.pending_invites = 2;
  agenda.items.push_back({.title = "Reunión",
                          .start = background_test::utc("2024-05-01T09:30:00"),
                          .end = background_test::utc("2024-05-01T10:30:00"),
                          .all_day = false,
                          .calendar = "Personal",
                          .ink = "#3366ff",
                          .location = "",
                          .join = "https://meet.example/x",
                          .link = "zentcal://event/a%40b",
                          .needs_response = true});
  agenda.items.push_back({.title = "Fiesta",
                          .start = background_test::utc("2024-05-02T00:00:00"),
                          .end = background_test::utc("2024-05-03T00:00:00"),
                          .all_day = true,
                          .calendar = "",
                          .ink = "",
                          .location = "",
                          .join = std::nullopt,
                          .link = "zentcal://event/f",
                          .needs_response = false});
  EXPECT_EQ(suite::link::link_agenda_json(agenda).dump(),
            R"({"days":7,"generated":"2024-05-01T08:00:00+00:00","items":[)"
            R"({"all_day":false,"calendar":"Personal","end":"2024-05-01T10:30:00+00:00","ink":"#3366ff",)"
            R"("join":"https://meet.example/x","link":"zentcal://event/a%40b","location":"","needs_response":true,)"
            R"("start":"2024-05-01T09:30:00+00:00","title":"Reunión"},)"
            R"({"all_day":true,"calendar":"","end":"2024-05-03T00:00:00+00:00","ink":"","link":"zentcal://event/f",)"
            R"("location":"","needs_response":false,"start":"2024-05-02T00:00:00+00:00","title":"Fiesta"}],)"
            R"("pending_invites":2})");
}

class LinkServiceTest : public BackgroundTest {};

TEST_F(LinkServiceTest, AgendaReplyHoldsTheComingDaysAtMostForty) {
  const tz::Instant now = background_test::now_seconds();
  for (int i = 0; i < 45; ++i) {
    const std::string uid = "ev" + std::to_string(i);
    put_local(uid, background_test::event_text(
                       uid, "Cita " + std::to_string(i),
                       "DTSTART:" + background_test::utc_text(now + std::chrono::hours(1) + std::chrono::minutes(i))));
  }
  put_local("later", background_test::event_text("later", "Lejos",
                                                 "DTSTART:" + background_test::utc_text(now + date::days(9))));
  auto reply = suite::link::agenda_reply(*st_);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["days"], 7);
  EXPECT_EQ((*reply)["pending_invites"], 0);
  ASSERT_EQ((*reply)["items"].size(), 40u);
  EXPECT_EQ((*reply)["items"][0]["title"], "Cita 0");
  EXPECT_EQ((*reply)["items"][0]["link"], "zentcal://event/ev0");
  EXPECT_FALSE((*reply)["items"][0].contains("join"));
}

}  // namespace
