// Desktop notifications against a fake notification service on a private
// session bus.
#include "shell/notifications.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "private_bus.h"
#include "subprocess.h"

namespace {

// Two notifications go through one bus, so the ids prove that separate calls reached the service:
// 1 for the first and 2 for the second.
TEST(Notifications, ShownThroughTheSessionService) {
  PrivateBus bus;
  const auto log = bus.dir() / "notifications.log";
  ChildProcess service({"/usr/bin/python3", ZC_DESKTOP_TEST_DIR "/fake_notifications.py", log.string()}, bus.service_env());
  // The fake runs in its own process and takes a moment to claim the name. Notifying earlier would
  // meet a bus without an owner, the situation the next test expects to fail.
  ASSERT_TRUE(bus.wait_for_name("org.freedesktop.Notifications"));

  auto first = shell::notify({"Zumbrel Calendar", "Reunión", "14:30 · Sala «Ámbar»"});
  ASSERT_TRUE(first) << first.error().full_text();
  auto second = shell::notify({"Zumbrel Calendar", "Otra", ""});
  ASSERT_TRUE(second) << second.error().full_text();
  EXPECT_EQ(*first, 1u);
  EXPECT_EQ(*second, 2u);

  std::ifstream in(log);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  // The whole record is compared, so an extra or missing key fails too. A timeout of -1 leaves the
  // expiry to the notification server.
  EXPECT_EQ(nlohmann::json::parse(line), (nlohmann::json{{"app_name", "Zumbrel Calendar"},
                                                         {"summary", "Reunión"},
                                                         {"body", "14:30 · Sala «Ámbar»"},
                                                         {"timeout", -1}}));
}

TEST(Notifications, NoServiceIsAnError) {
  PrivateBus bus;  // nothing owns the notification name
  auto shown = shell::notify({"Zumbrel Calendar", "Reunión", ""});
  ASSERT_FALSE(shown);
  // The error has to name the service that could not be reached.
  EXPECT_NE(shown.error().full_text().find("org.freedesktop.Notifications"), std::string::npos)
      << shown.error().full_text();
}

}  // namespace
