// A stand-in tray host for tests: owns org.kde.StatusNotifierWatcher on the session bus, says a host is
// registered, and accepts status icons. Prints "ready" once it owns the name and "item SERVICE" for each
// icon registered, one line each, so a test can wait for them.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr char kIntrospection[] = R"XML(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)XML";

GPtrArray* items = nullptr;

void onCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method, GVariant* params,
            GDBusMethodInvocation* call, gpointer) {
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* service = nullptr;
    g_variant_get(params, "(&s)", &service);
    // An icon may name itself by object path only; the sender then completes it.
    gchar* full = service[0] == '/' ? g_strconcat(sender, service, nullptr) : g_strdup(service);
    g_ptr_array_add(items, full);
    std::printf("item %s\n", full);
    std::fflush(stdout);
  }
  g_dbus_method_invocation_return_value(call, nullptr);
}

GVariant* onGet(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**, gpointer) {
  if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  return g_variant_new_strv(reinterpret_cast<const gchar* const*>(items->pdata), static_cast<gssize>(items->len));
}

}  // namespace

int main() {
  items = g_ptr_array_new_with_free_func(g_free);
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    std::fprintf(stderr, "no session bus: %s\n", err->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &err);
  if (!node) return 1;
  static const GDBusInterfaceVTable vtable = {onCall, onGet, nullptr, {}};
  if (!g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable, nullptr, nullptr,
                                         &err)) {
    std::fprintf(stderr, "cannot export the watcher: %s\n", err->message);
    return 1;
  }
  g_bus_own_name_on_connection(
      bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer) {
        std::printf("ready\n");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const gchar*, gpointer) { std::exit(2); }, nullptr, nullptr);
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
  return 0;
}
