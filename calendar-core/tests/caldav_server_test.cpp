// Discovery and the calendar listing against real Radicale and Xandikos
// servers started by the test.
#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "dav_server.h"
#include "provider/caldav/caldav.h"
#include "temp_dir.h"

// Found by argument-dependent lookup, so it lives beside RemoteCalendar.
void PrintTo(const RemoteCalendar& c, std::ostream* os);
void PrintTo(const RemoteCalendar& c, std::ostream* os) {
  *os << "{" << c.remote_id << ", " << c.name << ", " << c.color.value_or("-") << ", ro=" << c.readonly << "}";
}

namespace {

void write_file(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::vector<RemoteCalendar> by_name(std::vector<RemoteCalendar> cs) {
  std::sort(cs.begin(), cs.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  for (auto& c : cs) c.is_default = false;  // the server's listing order decides it
  return cs;
}

// Radicale with the user "ana" and, in its storage, an event calendar with
// a name and a colour, one shared read-only by its rights, and two
// collections that hold only tasks or only journals.
class RadicaleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto store = dir_ / "store" / "collection-root" / "ana";
    write_file(store / "work" / ".Radicale.props",
               R"({"tag": "VCALENDAR", "D:displayname": "Work", "ICAL:calendar-color": "#ff8800ff",)"
               R"( "C:supported-calendar-component-set": "VEVENT"})");
    write_file(store / "shared" / ".Radicale.props", R"({"tag": "VCALENDAR", "D:displayname": "Shared"})");
    write_file(store / "tasks" / ".Radicale.props",
               R"({"tag": "VCALENDAR", "C:supported-calendar-component-set": "VTODO"})");
    write_file(store / "journal" / ".Radicale.props",
               R"({"tag": "VCALENDAR", "C:supported-calendar-component-set": "VJOURNAL"})");
    write_file(dir_ / "users", "ana:s3cret\n");
    write_file(dir_ / "rights", kRadicaleRights);
    server_ = start_radicale(dir_.path());
    ASSERT_TRUE(server_->ready()) << server_->log();
  }

  TempDir dir_;
  std::unique_ptr<DavServer> server_;
};

TEST_F(RadicaleTest, DiscoversAndListsFromEveryStartingPoint) {
  const std::vector<RemoteCalendar> want = {
      {server_->base() + "/ana/shared/", "Shared", std::nullopt, true, false},
      {server_->base() + "/ana/work/", "Work", "#ff8800", false, false},
  };
  for (const std::string start : {"", "/.well-known/caldav", "/ana/", "/ana/work/"}) {
    SCOPED_TRACE(start);
    auto p = CalDavProvider::create(server_->base() + start, "ana", "s3cret");
    ASSERT_TRUE(p) << p.error().full_text();
    auto listed = (*p)->list_calendars();
    ASSERT_TRUE(listed) << listed.error().text();
    EXPECT_EQ(by_name(*listed), want);
    EXPECT_EQ(std::count_if(listed->begin(), listed->end(), [](const auto& c) { return c.is_default; }), 1);
  }
}

TEST_F(RadicaleTest, AWrongPasswordEndsDiscoveryAsAuth) {
  auto p = CalDavProvider::create(server_->base() + "/", "ana", "nope");
  ASSERT_TRUE(p);
  auto listed = (*p)->list_calendars();
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), SyncError::auth("401 Unauthorized"));
}

// Xandikos with its default calendar and a second one made with MKCALENDAR
// (its collections always declare every component, so the tasks-only case
// is Radicale's). It trusts its front proxy for authentication, so any
// user name is accepted.
TEST(Xandikos, DiscoversAndListsFromEveryStartingPoint) {
  TempDir dir;
  auto started = start_xandikos(dir.path());
  DavServer& server = *started;
  ASSERT_TRUE(server.ready()) << server.log();

  auto client = http::Client::create({});
  ASSERT_TRUE(client);
  http::Request mk;
  mk.method = "MKCALENDAR";
  mk.url = server.base() + "/user/calendars/home/";
  mk.headers = {{"Content-Type", "application/xml"}};
  mk.body =
      "<?xml version=\"1.0\"?><c:mkcalendar xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\"><d:set>"
      "<d:prop><d:displayname>Home</d:displayname></d:prop></d:set></c:mkcalendar>";
  auto made = client->send(mk);
  ASSERT_TRUE(made) << made.error().message;
  ASSERT_EQ(made->status, 201) << made->body;

  for (const std::string start : {"", "/.well-known/caldav", "/user/", "/user/calendars/calendar/"}) {
    SCOPED_TRACE(start);
    auto p = CalDavProvider::create(server.base() + start, "ana", "any");
    ASSERT_TRUE(p) << p.error().full_text();
    auto listed = (*p)->list_calendars();
    ASSERT_TRUE(listed) << listed.error().text();
    const std::vector<RemoteCalendar> want = {
        {server.base() + "/user/calendars/home/", "Home", std::nullopt, false, false},
        {server.base() + "/user/calendars/calendar/", "calendar", std::nullopt, false, false},
    };
    EXPECT_EQ(by_name(*listed), want);
  }
}

}  // namespace
