#include "link_signal.h"

#include <string>
#include <system_error>
#include <thread>

#include <gio/gio.h>

#include "gio_ptr.h"

namespace link_signal {

Result<void> emit_changed(std::string_view topic) {
  gio::ErrorOut error;
  gio::ObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.ptr()));
  if (!bus) return tl::unexpected(CoreError::message(error.message()));
  const std::string text(topic);
  if (!g_dbus_connection_emit_signal(bus.get(), nullptr, kObjectPath, kInterface, "Changed",
                                     g_variant_new("(s)", text.c_str()), error.ptr()))
    return tl::unexpected(CoreError::message(error.message()));
  // The message only sits in the connection's queue until flushed; a thread
  // that ends right after would otherwise race the connection's own worker.
  if (!g_dbus_connection_flush_sync(bus.get(), nullptr, error.ptr()))
    return tl::unexpected(CoreError::message(error.message()));
  return {};
}

void notify_agenda_changed() {
  try {
    std::thread([] { (void)emit_changed(kAgendaTopic); }).detach();
  } catch (const std::system_error&) {
    // No thread, no signal: the siblings reload on the next refresh.
  }
}

}  // namespace link_signal
