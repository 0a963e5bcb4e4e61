/*
 * Passes a desktop activation token between two starts of the application. The second start
 * appends it to its arguments and hands them over the session's guard name; the running instance
 * picks it out again with take_activation_token. Both sides share the prefix kActivationTokenArg.
 */
#include "window/activation_token.h"

#include <gio/gio.h>

#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "base/gio_ptr.h"
#include "base/log.h"
#include "window/single_instance.h"

namespace front {

namespace {

bool name_has_owner(GDBusConnection* bus, const std::string& name) {
  gio::VariantPtr reply(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "NameHasOwner",
                                                    g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
                                                    G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
  // A failed call counts as no owner, so start-up goes on as if no instance were running.
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply.get(), "(b)", &owned);
  return owned;
}

}  // namespace

std::optional<std::string> take_activation_token(std::span<const std::string> args) {
  for (const auto& arg : args) {
    if (!arg.starts_with(kActivationTokenArg)) continue;
    std::string token = arg.substr(kActivationTokenArg.size());
    // The search ends here even if a later argument carries a token.
    if (token.empty()) return std::nullopt;
    return token;
  }
  return std::nullopt;
}

bool forward_activation_token(std::string_view app_id, std::span<const std::string> args,
                              std::chrono::milliseconds timeout) {
  const char* token = std::getenv("XDG_ACTIVATION_TOKEN");
  // Checked before the bus is touched, so a start without a usable token makes no connection.
  if (!token || !*token || !g_utf8_validate(token, -1, nullptr)) return false;
  gio::ObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  // Asking for the owner first means an ordinary first start neither attempts a hand-over nor logs
  // a warning about one.
  if (!bus || !name_has_owner(bus.get(), single_instance::bus_name(app_id))) return false;

  // The caller's arguments are a read-only view, so the token is added to a copy, after them.
  std::vector<std::string> forwarded(args.begin(), args.end());
  forwarded.push_back(fmt::format("{}{}", kActivationTokenArg, token));
  auto handed = single_instance::hand_over(app_id, forwarded, single_instance::current_dir_text(), timeout);
  if (!handed) {
    zlog::module("zentcal::front")->warn("instancia única: {}", handed.error().full_text());
    return false;
  }
  return true;
}

}  // namespace front
