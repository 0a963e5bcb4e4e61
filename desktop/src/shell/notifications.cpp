#include "shell/notifications.h"

#include <gio/gio.h>

#include "base/gio_ptr.h"
#include "utf8.h"

namespace shell {

Result<std::uint32_t> notify(const Notification& n, int timeout_ms) {
  gio::ErrorOut error;
  gio::ObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.ptr()));
  if (!bus) return tl::unexpected(CoreError::message(error.message()));
  GVariantBuilder actions, hints;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout)
  // D-Bus strings must be UTF-8; an event's title may come from a row an
  // older version stored as the server sent it.
  const std::string title = suite::utf8::lossy(n.title), body = suite::utf8::lossy(n.body);
  GVariant* args = g_variant_new("(susssasa{sv}i)", n.app_name.c_str(), 0u, "", title.c_str(), body.c_str(),
                                 &actions, &hints, -1);
  gio::VariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
      "Notify", args, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, error.ptr()));
  if (!reply) return tl::unexpected(CoreError::message(error.message()));
  guint32 id = 0;
  g_variant_get(reply.get(), "(u)", &id);
  return id;
}

}  // namespace shell
