// notifications.h: desktop notifications through the freedesktop
// notification service (org.freedesktop.Notifications) on the session bus.
#pragma once

#include <cstdint>
#include <string>

#include "base/core_error.h"

namespace shell {

struct Notification {
  std::string app_name;
  std::string title;
  std::string body;
};

// Shows one notification and gives the id the service assigned. Any thread:
// the call is a blocking D-Bus call bounded by `timeout_ms`.
Result<std::uint32_t> notify(const Notification& notification, int timeout_ms = 5000);

}  // namespace shell
