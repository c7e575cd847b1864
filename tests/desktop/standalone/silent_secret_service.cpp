// A Secret Service that never answers: owns org.freedesktop.secrets on the session bus, drops
// every method call sent to it, and meanwhile runs the given command, exiting with its status.
// Usage: desktop_silent_secret_service COMMAND [ARG...]
#include <sys/wait.h>

#include <cstdio>

#include <gio/gio.h>

namespace {

GDBusMessage* drop_method_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                gpointer) {
  if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
    g_object_unref(message);
    return nullptr;  // no reply, ever: the caller waits until it gives up
  }
  return message;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s COMMAND [ARG...]\n", argv[0]);
    return 2;
  }
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::fprintf(stderr, "silent secret service: no session bus: %s\n", error->message);
    return 1;
  }
  g_dbus_connection_add_filter(bus, drop_method_calls, nullptr, nullptr);
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.freedesktop.secrets", 4u /* DO_NOT_QUEUE */),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  guint32 outcome = 0;
  if (reply != nullptr) g_variant_get(reply, "(u)", &outcome);
  if (outcome != 1 /* PRIMARY_OWNER */) {
    std::fprintf(stderr, "silent secret service: cannot own org.freedesktop.secrets\n");
    return 1;
  }
  g_variant_unref(reply);

  int status = 0;
  if (!g_spawn_sync(nullptr, argv + 1, nullptr,
                    static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_CHILD_INHERITS_STDIN),
                    nullptr, nullptr, nullptr, nullptr, &status, &error)) {
    std::fprintf(stderr, "silent secret service: %s\n", error->message);
    return 1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
