// secret_probe.h: looks for a second freedesktop Secret Service on the
// session bus and reads one secret from a named service, each on its own
// short-lived thread ("zumbrel-secret-probe") with a bounded wait, so a
// service that hangs can never hang the caller.
#pragma once

#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include "base/core_error.h"
#include "vault/secret_service.h"

namespace secret_probe {

// The service answered with the secret's value bytes.
struct Found {
  std::string bytes;
};
// The service answered: no item matches.
struct NotFound {};
// The service is not on the bus and cannot be started.
struct Unavailable {};

// An error means the service did not answer (or failed): never "no item".
using ProbeAnswer = std::variant<Found, NotFound, Unavailable>;

// Bus names of further secret services worth asking, in order: KDE's
// `org.kde.ksecretd` when it runs (or can be started) as a program other
// than the owner of `org.freedesktop.secrets`. Empty when `ZENT_SECRET_PROBE`
// is exactly "off" (the bus is not touched), and on any failure or when the
// bus does not answer within about 5 seconds.
std::vector<std::string> probe_secret_store();

// Reads the secret whose item matches `attributes` from the service at
// `bus_name`, unlocking a locked item (and running its prompt) until
// `limit` has passed. Errors: "bus de sesión: {}", "OpenSession: {}",
// "SearchItems: {}", "llavero cerrado: {}", "GetSecret: {}", and "tiempo
// agotado" when the worker does not reply within `limit` + 2 seconds.
Result<ProbeAnswer> probe_secret_store_until(const std::string& bus_name, const secret_service::Attributes& attributes,
                                             std::chrono::milliseconds limit);

}  // namespace secret_probe
