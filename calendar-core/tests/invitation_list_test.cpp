// The invitations list over a real store: which synchronised occurrences and
// kept invitations wait for an answer, de-duplication, order, conflicts and
// dismissal.
#include "engine/invitation_list.h"

#include <gtest/gtest.h>

#include "reads_test_support.h"

namespace {

using namespace reads_test;

// An event organised by someone else, with the user among its attendees.
std::string invited(const std::string& uid, const std::string& start, const std::string& partstat,
                    const std::string& more = "") {
  // Lasts an hour and uses the UID as its summary. The text in more lands after the ATTENDEE line,
  // so it has to be whole property lines, each with its own CRLF.
  return cal(ev("UID:" + uid + "\r\nDTSTART:" + start + "\r\nDURATION:PT1H\r\nSUMMARY:" + uid +
                "\r\nORGANIZER;CN=Jefa:mailto:jefa@x\r\nATTENDEE;PARTSTAT=" + partstat + ":mailto:yo@example.com\r\n" +
                more));
}

class InvitationListTest : public ObjectsTest {
 protected:
  // Stores a kept invitation under the bare id; the list shows it with a prefix, so abc comes back
  // as inv:abc.
  void invite(const std::string& id, const std::string& ics, std::int64_t received, const std::string& state = "pending",
              std::optional<std::string> answer = std::nullopt) {
    ASSERT_TRUE(store().put_invite(Invite{id, "", ics, "mail", received, state, std::move(answer)}));
  }
  void add_readonly_calendar(const std::string& id) {
    Calendar c;
    c.id = id;
    c.account_id = "local";
    c.remote_id = id;
    c.name = id;
    c.readonly = true;
    ASSERT_TRUE(store().put_calendar(c));
  }
  // Uses a non-fatal check, as gtest's ASSERT macros need a void function. A failed read gives an
  // empty list, so callers must check the size before they index.
  std::vector<InvitationView> list(bool include_answered) {
    auto r = invitation_list::list(store(), me_, tz::Zone::utc(), now_at_, include_answered);
    EXPECT_TRUE(r) << r.error().full_text();
    return r ? *r : std::vector<InvitationView>{};
  }
  static std::vector<std::string> ids(const std::vector<InvitationView>& list) {
    std::vector<std::string> out;
    for (const auto& v : list) out.push_back(v.id);
    return out;
  }

  std::vector<std::string> me_ = {"yo@example.com"};
  // A fixed present, 1 March 2024 at 08:00 UTC. The list gets it as its current time, so the dates
  // in the tests hold whenever they run.
  tz::Instant now_at_ = at("20240301T080000Z");
};

TEST_F(InvitationListTest, ListsOccurrencesOthersOrganiseThenKeptInvitations) {
  add_account("work", 1);
  add_calendar("work:cal", "work", 0);
  // Two weekly occurrences, on 4 and 11 March. The returned object id is needed for the expected
  // list ids, which join obj, that id and the occurrence with colons.
  std::int64_t weekly = put("work:cal", "w", invited("w", "20240304T090000Z", "NEEDS-ACTION", "RRULE:FREQ=WEEKLY;COUNT=2\r\n"));
  put("local:personal", "mine", cal(ev("UID:mine\r\nDTSTART:20240302T090000Z\r\nDURATION:PT1H\r\n"
                                       "ORGANIZER:mailto:yo@example.com\r\nATTENDEE:mailto:otro@x\r\n")));
  put("local:personal", "lone", cal(ev("UID:lone\r\nDTSTART:20240302T100000Z\r\nDURATION:PT1H\r\n"
                                       "ATTENDEE:mailto:yo@example.com\r\n")));
  // Kept twice: as the synchronised event and as an imported invitation.
  invite("dup", invited("w", "20240304T090000Z", "NEEDS-ACTION"), 200);
  invite("early", invited("early", "20240302T070000Z", "NEEDS-ACTION"), 100);

  // The qualifier is required: inside its own initialiser the new variable list already hides the
  // member function of that name.
  auto list = this->list(false);
  // Pending by start; the organised, organizer-less and duplicated ones are left out.
  EXPECT_EQ(ids(list), (std::vector<std::string>{"inv:early", "obj:" + std::to_string(weekly) + ":20240304T090000Z",
                                                 "obj:" + std::to_string(weekly) + ":20240311T090000Z"}));
  ASSERT_EQ(list.size(), 3u);
  const InvitationView& synced = list[1];
  EXPECT_EQ(synced.state, "pending");
  // For a synchronised entry the source is the account; for the kept one below it is the source
  // stored with the invitation, here mail.
  EXPECT_EQ(synced.source, "work");
  EXPECT_EQ(synced.calendarId, "work:cal");
  EXPECT_EQ(synced.organizer, (Organizer{"jefa@x", "Jefa"}));
  EXPECT_EQ(synced.attendees, 1u);
  EXPECT_EQ(synced.myPartstat, PartStat::NeedsAction);
  const InvitationView& kept = list[0];
  EXPECT_EQ(kept.source, "mail");
  EXPECT_EQ(kept.calendarId, std::nullopt);
  EXPECT_EQ(kept.start, at("20240302T070000Z"));
  EXPECT_EQ(kept.end, at("20240302T080000Z"));
}

TEST_F(InvitationListTest, AnsweredEntriesOnlyWhenAskedFor) {
  add_readonly_calendar("ro");
  std::int64_t accepted = put("local:personal", "acc", invited("acc", "20240305T090000Z", "ACCEPTED"));
  put("ro", "fixed", invited("fixed", "20240305T100000Z", "ACCEPTED"));
  // The text still says NEEDS-ACTION; the stored answer is what has to show up as the user's
  // status.
  invite("answered", invited("answered", "20240306T090000Z", "NEEDS-ACTION"), 100, "responded", "TENTATIVE");
  invite("called-off", invited("called-off", "20240306T100000Z", "NEEDS-ACTION"), 90, "cancelled");
  invite("stale", invited("stale", "20240228T090000Z", "NEEDS-ACTION"), 80);  // ended two days before now
  // Cancelled by its own STATUS while the stored state stays pending, so it still waits for the
  // user and is only flagged as cancelled. The entry called-off is the opposite: cancelled by its
  // state, with nothing about it in the text.
  invite("waiting", invited("waiting", "20240310T090000Z", "NEEDS-ACTION", "STATUS:CANCELLED\r\n"), 70);

  EXPECT_EQ(ids(list(false)), (std::vector<std::string>{"inv:waiting"}));
  // The entry waiting starts on 10 March, later than the others, yet pending ones lead. The rest
  // follow by start: 5 March, then 6 March at 09:00 and at 10:00. The accepted event does not
  // recur, so its id ends in a bare colon. The stale one is missing even here.
  auto all = list(true);
  // The pending one first; an answer in a read-only calendar stays out.
  EXPECT_EQ(ids(all), (std::vector<std::string>{"inv:waiting", "obj:" + std::to_string(accepted) + ":", "inv:answered",
                                                "inv:called-off"}));
  ASSERT_EQ(all.size(), 4u);
  EXPECT_TRUE(all[0].cancelled);
  EXPECT_EQ(all[1].state, "responded");
  EXPECT_EQ(all[1].myPartstat, PartStat::Accepted);
  EXPECT_EQ(all[2].myPartstat, PartStat::Tentative);
  EXPECT_FALSE(all[2].cancelled);
  EXPECT_TRUE(all[3].cancelled);
}

TEST_F(InvitationListTest, ConflictsLeaveOutWhatDoesNotKeepTheUserBusy) {
  // The hour 09:00 to 10:00 on 4 March, shared by the timed rivals, so that only their status or
  // transparency decides whether they count as a conflict.
  const std::string at9 = "DTSTART:20240304T090000Z\r\nDURATION:PT1H\r\n";
  put("local:personal", "busy", cal(ev("UID:busy\r\n" + at9 + "SUMMARY:ocupado\r\n")));
  put("local:personal", "free", cal(ev("UID:free\r\n" + at9 + "TRANSP:TRANSPARENT\r\n")));
  put("local:personal", "off", cal(ev("UID:off\r\n" + at9 + "STATUS:CANCELLED\r\n")));
  put("local:personal", "no", invited("no", "20240304T090000Z", "DECLINED"));
  put("local:personal", "day", cal(ev("UID:day\r\nDTSTART;VALUE=DATE:20240304\r\n")));
  // The invitation's own series, synchronised: not a conflict with itself.
  put("local:personal", "inv", invited("inv", "20240304T083000Z", "NEEDS-ACTION", "RRULE:FREQ=DAILY;COUNT=3\r\n"));
  invite("allday", cal(ev("UID:allday\r\nDTSTART;VALUE=DATE:20240304\r\nORGANIZER:mailto:jefa@x\r\n")), 10);

  auto list = this->list(false);
  // The all-day invitation and three daily occurrences, on 4, 5 and 6 March. The declined event
  // gives no entry, since it is already answered.
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].id, "inv:allday");
  EXPECT_TRUE(list[0].allDay);
  EXPECT_TRUE(list[0].conflicts.empty());
  EXPECT_EQ(list[0].myPartstat, PartStat::NeedsAction);  // not among its attendees: waits all the same
  EXPECT_EQ(list[1].start, at("20240304T083000Z"));
  // The occurrence runs from 08:30 to 09:30 and so overlaps the event at 09:00. The conflict
  // reports the other event's full span, not the shared half hour.
  EXPECT_EQ(list[1].conflicts, (std::vector<ConflictView>{
                                   {"ocupado", at("20240304T090000Z"), at("20240304T100000Z"), "local:personal"}}));
  // This is the occurrence of 5 March, while the rivals are all on the 4th.
  EXPECT_TRUE(list[2].conflicts.empty());
}

// The list reads only the objects that ask the user something; what it
// gets must be exactly the window's records that do, in the window's order,
// however the events are split among objects.
TEST_F(InvitationListTest, OnlyTheRecordsAskingTheUserAreReadAndNothingElseChanges) {
  add_account("work", 1);
  add_calendar("work:cal", "work", 0);
  add_readonly_calendar("ro");
  const std::string org = "ORGANIZER:mailto:jefa@x\r\n";
  // A weekly series asking the user, with one week moved and declined.
  put("work:cal", "weekly",
      cal(ev("UID:weekly\r\nDTSTART:20240304T090000Z\r\nDURATION:PT1H\r\nSUMMARY:semanal\r\nRRULE:FREQ=WEEKLY;COUNT=4\r\n" +
             org + "ATTENDEE;PARTSTAT=NEEDS-ACTION:mailto:yo@example.com\r\n") +
          ev("UID:weekly\r\nRECURRENCE-ID:20240311T090000Z\r\nDTSTART:20240311T110000Z\r\nDURATION:PT1H\r\n"
             "SUMMARY:semanal\r\n" + org + "ATTENDEE;PARTSTAT=DECLINED:mailto:yo@example.com\r\n")));
  // A series that does not ask the user, but whose override, kept as an
  // object of its own, does.
  put("work:cal", "team", cal(ev("UID:team\r\nDTSTART:20240305T090000Z\r\nDURATION:PT1H\r\nSUMMARY:equipo\r\n"
                                 "RRULE:FREQ=DAILY;COUNT=5\r\n" + org + "ATTENDEE:mailto:otro@x\r\n")));
  // The user's address is partly in capitals here, so matching it must ignore case.
  put("work:cal", "team-moved",
      cal(ev("UID:team\r\nRECURRENCE-ID:20240307T090000Z\r\nDTSTART:20240307T093000Z\r\nDURATION:PT1H\r\n"
             "SUMMARY:equipo\r\n" + org + "ATTENDEE;PARTSTAT=TENTATIVE:mailto:YO@example.com\r\n")));
  // An override alone in its object, borrowing its master from another.
  put("local:personal", "solo", invited("solo", "20240306T150000Z", "ACCEPTED", "RRULE:FREQ=DAILY;COUNT=2\r\n"));
  put("local:personal", "solo-moved",
      cal(ev("UID:solo\r\nRECURRENCE-ID:20240307T150000Z\r\nDTSTART:20240307T160000Z\r\nDURATION:PT1H\r\n" + org +
             "ATTENDEE;PARTSTAT=NEEDS-ACTION:mailto:yo@example.com\r\n")));
  // Answered through the Graph service, without the user among the attendees.
  put("work:cal", "graph", cal(ev("UID:graph\r\nDTSTART:20240308T090000Z\r\nDURATION:PT1H\r\n" + org +
                                  "ATTENDEE:mailto:otro@x\r\nX-ZUMBREL-GRAPH-RESPONSE:notResponded\r\n")));
  put("ro", "fixed", invited("fixed", "20240305T100000Z", "ACCEPTED"));
  put("work:cal", "off", invited("off", "20240305T093000Z", "NEEDS-ACTION", "STATUS:CANCELLED\r\n"));
  put("work:cal", "allday", cal(ev("UID:allday\r\nDTSTART;VALUE=DATE:20240305\r\n" + org +
                                   "ATTENDEE:mailto:yo@example.com\r\n")));
  // What asks nothing: the user's own, one without organizer, a plain busy hour.
  put("local:personal", "mine", cal(ev("UID:mine\r\nDTSTART:20240305T090000Z\r\nDURATION:PT1H\r\n"
                                       "ORGANIZER:mailto:yo@example.com\r\nATTENDEE:mailto:yo@example.com\r\n")));
  put("local:personal", "lone", cal(ev("UID:lone\r\nDTSTART:20240305T091500Z\r\nDURATION:PT1H\r\n"
                                       "ATTENDEE:mailto:yo@example.com\r\n")));
  put("local:personal", "busy", cal(ev("UID:busy\r\nDTSTART:20240304T093000Z\r\nDURATION:PT1H\r\nSUMMARY:ocupado\r\n")));
  invite("kept", invited("kept", "20240304T090000Z", "NEEDS-ACTION"), 10);

  // The first window is built from the list's own constants, so it follows them if they change.
  // The last lies in 2025, after every series has ended, where both readings should come out
  // empty.
  const struct {
    const char* name;
    tz::Instant from, to;
  } windows[] = {
      {"the invitations window", now_at_ - invitation_list::kWindowBefore, now_at_ + invitation_list::kWindowAfter},
      {"one day", at("20240305T000000Z"), at("20240306T000000Z")},
      {"an empty week", at("20250101T000000Z"), at("20250108T000000Z")},
  };
  for (const auto& w : windows) {
    SCOPED_TRACE(w.name);
    auto every = reads::instances(store(), me_, tz::Zone::utc(), w.from, w.to);
    ASSERT_TRUE(every);
    // The reference is the full reading cut down by the rule itself: the user has a status and is
    // not the organizer. erase_if keeps the order of what remains, so the equality below checks
    // order as well as content.
    std::erase_if(*every, [](const InstanceView& v) { return !v.myPartstat || v.organizerIsMe; });
    auto asking = reads::asking_me(store(), me_, tz::Zone::utc(), w.from, w.to);
    ASSERT_TRUE(asking);
    EXPECT_EQ(*asking, *every);
  }

  // And the list built on them, conflicts included.
  auto all = list(true);
  std::vector<std::string> summaries;
  for (const auto& v : all) summaries.push_back(v.summary + "@" + std::to_string(v.start.time_since_epoch().count()));
  // A wrong count does not stop the test, and the message then gives the summary and start of
  // every entry, to tell which one is missing or extra.
  EXPECT_EQ(all.size(), 10u) << testing::PrintToString(summaries);
  // Pending entries come first and by start, so this finds the occurrence of 4 March, 09:00 to
  // 10:00. It overlaps ocupado from 09:30; the kept invitation for the very same hour is not
  // reported as a conflict.
  const auto first = std::find_if(all.begin(), all.end(), [](const auto& v) { return v.summary == "semanal"; });
  ASSERT_NE(first, all.end());
  EXPECT_EQ(first->conflicts, (std::vector<ConflictView>{
                                  {"ocupado", at("20240304T093000Z"), at("20240304T103000Z"), "local:personal"}}));
  EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const auto& v) { return v.id == "inv:kept"; }));
}

TEST(InvitationList, RecurrenceTextOfAnObjectId) {
  const tz::Zone madrid = *tz::resolve_tzid("Europe/Madrid");
  struct Case {
    const char* name;
    std::optional<When> rid;
    const char* text;
  };
  // Madrid is at UTC+1 on 1 March, so a floating 09:00 becomes 08:00 UTC, while a date stays a
  // date and needs no zone. No recurrence gives an empty text, which is why the ids of single
  // events end in a colon.
  const Case cases[] = {
      {"none", std::nullopt, ""},
      {"date", ical::parse_when("20240301", "DATE", std::nullopt), "20240301"},
      {"floating in the store's zone", ical::parse_when("20240301T090000", std::nullopt, std::nullopt),
       "20240301T080000Z"},
      {"utc", ical::parse_when("20240301T090000Z", std::nullopt, std::nullopt), "20240301T090000Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(invitation_list::recurrence_text(c.rid, madrid), c.text);
  }
}

TEST_F(InvitationListTest, DismissHidesAKeptInvitation) {
  invite("abc", invited("abc", "20240305T090000Z", "NEEDS-ACTION"), 10);
  ASSERT_TRUE(invitation_list::dismiss(store(), "inv:abc"));
  // An unknown id is accepted without an error, and the single row checked below shows that
  // nothing was added for it.
  ASSERT_TRUE(invitation_list::dismiss(store(), "inv:unknown"));
  auto rows = store().invites();
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  // Dismissal changes the state and keeps the row, so the full list still has the entry while the
  // pending one loses it.
  EXPECT_EQ((*rows)[0].state, "dismissed");
  EXPECT_TRUE(list(false).empty());
  EXPECT_EQ(list(true).size(), 1u);
}

}  // namespace
