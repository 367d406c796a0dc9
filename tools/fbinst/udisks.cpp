/*
 * Talks to udisks2 over the system D-Bus with blocking calls. Unmount and Rescan map a device path
 * to its udisks2 object through the manager's ResolveDevice, then call a method on that object
 * with empty options. Runs only asks the bus whether the service name has an owner. Failures come
 * back as false, with a reason when one is asked for.
 */
#include "tools/fbinst/udisks.h"

#include <gio/gio.h>

namespace fbinst::udisks {
namespace {

constexpr const char* kService = "org.freedesktop.UDisks2";
constexpr int kTimeoutMs = 120000;  // unmounting flushes the file system

GDBusConnection* Bus() {
  // Connects once on first use and keeps the connection for the process; it is null when the
  // system bus is unreachable, which Runs and CallOn check first.
  static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
  return bus;
}

// Calls a method and returns its reply, or null with the reason.
GVariant* Call(const char* path, const char* interface, const char* method, GVariant* args, std::string* why) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(Bus(), kService, path, interface, method, args, nullptr,
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, kTimeoutMs, nullptr, &error);
  if (!reply) {
    if (why) *why = error->message;
    g_error_free(error);
  }
  return reply;
}

// udisks2's object for a device path; empty when it has none.
std::string ObjectFor(const std::string& device, std::string* why) {
  GVariantBuilder match;
  g_variant_builder_init(&match, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&match, "{sv}", "path", g_variant_new_string(device.c_str()));
  GVariant* reply = Call("/org/freedesktop/UDisks2/Manager", "org.freedesktop.UDisks2.Manager", "ResolveDevice",
                         g_variant_new("(a{sv}a{sv})", &match, nullptr), why);
  if (!reply) return {};
  std::string object;
  GVariantIter* paths = nullptr;
  g_variant_get(reply, "(ao)", &paths);
  const char* path = nullptr;
  // Uses only the first matching object.
  if (g_variant_iter_next(paths, "&o", &path)) object = path;
  g_variant_iter_free(paths);
  g_variant_unref(reply);
  if (object.empty() && why) *why = "udisks2 does not know " + device;
  return object;
}

bool CallOn(const std::string& device, const char* interface, const char* method, std::string* why) {
  if (!Bus()) {
    if (why) *why = "no system bus";
    return false;
  }
  std::string object = ObjectFor(device, why);
  if (object.empty()) return false;
  GVariant* reply = Call(object.c_str(), interface, method, g_variant_new("(a{sv})", nullptr), why);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace

bool Runs() {
  if (!Bus()) return false;
  GVariant* reply = g_dbus_connection_call_sync(Bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kService),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  // Also false when the bus call fails or passes its five-second timeout.
  return owned;
}

bool Unmount(const std::string& device, std::string* why) {
  return CallOn(device, "org.freedesktop.UDisks2.Filesystem", "Unmount", why);
}

bool Rescan(const std::string& device, std::string* why) {
  return CallOn(device, "org.freedesktop.UDisks2.Block", "Rescan", why);
}

}  // namespace fbinst::udisks
