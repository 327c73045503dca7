#include "shell/gtk/tray_host.h"

#include <gio/gio.h>

#include "shell/gtk/gobject_ptr.h"
#include "shell/shell_timeouts.h"

namespace vessa::gtk {

namespace {

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

}  // namespace

bool statusNotifierHostRegistered() {
  // A connection of our own rather than the shared one: the shared one is made once per process and
  // would keep answering for a bus that was not there at the first use.
  GError* err = nullptr;
  std::unique_ptr<gchar, GFreeDeleter> address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err));
  if (!address) {
    g_clear_error(&err);
    return false;
  }
  GObjectPtr<GDBusConnection> bus(
      g_dbus_connection_new_for_address_sync(address.get(),
                                             GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                             nullptr, nullptr, &err));
  if (!bus) {
    g_clear_error(&err);
    return false;
  }
  VariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<gint>(shellTimeouts().TrayHostCall.count()), nullptr, &err));
  g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
  if (!reply) {
    g_clear_error(&err);
    return false;
  }
  GVariant* raw = nullptr;
  g_variant_get(reply.get(), "(v)", &raw);
  VariantPtr value(raw);
  return value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value.get());
}

}  // namespace vessa::gtk
