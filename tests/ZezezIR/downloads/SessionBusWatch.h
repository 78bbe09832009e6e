/*
 * Connects to the session bus, exports a notification object and a file manager object, claims
 * both well-known names and subscribes to launcher updates. Incoming calls and signals are
 * appended to vectors that the accessors expose. GDBus delivers them through the main context that
 * was the thread default at construction, so that context must be iterated before anything is
 * recorded. Check ready() first, since construction reports failure only there.
 */
#pragma once

// Stands in for the desktop on the test's session bus: a notification server that
// records what it is asked to show, a file manager that records the files it is asked
// to show, and a listener for launcher-entry counts. It uses
// a connection of its own, as a real desktop would.

#include <gio/gio.h>

#include <string>
#include <vector>

namespace zezezir::test {

class SessionBusWatch final {
public:
    struct Shown {
        std::string summary;
        std::string body;
    };

    // Each early return leaves bus null and ownsName false, which the destructor and ready() both
    // handle.
    SessionBusWatch() {
        GError* error = nullptr;
        char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!address) {
            g_error_free(error);
            return;
        }
        // g_bus_get_sync would return the connection shared by the whole process, so a new one is
        // opened by address. The message bus flag makes GDBus perform the Hello exchange that
        // gives the connection its unique name.
        bus = g_dbus_connection_new_for_address_sync(
            address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_free(address);
        if (!bus) {
            g_error_free(error);
            return;
        }
        static const char* kXml =
            "<node><interface name='org.freedesktop.Notifications'>"
            "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
            "<arg type='s' direction='in'/><arg type='s' direction='in'/>"
            "<arg type='s' direction='in'/><arg type='as' direction='in'/>"
            "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
            "<arg type='u' direction='out'/></method>"
            "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
            "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
            "</interface></node>";
        info = g_dbus_node_info_new_for_xml(kXml, nullptr);
        // One handler serves both objects and tells the calls apart by method name alone. The
        // property callbacks are null because neither interface declares properties.
        static const GDBusInterfaceVTable vtable = {call, nullptr, nullptr, {}};
        object =
            g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications",
                                              info->interfaces[0], &vtable, this, nullptr, nullptr);
        static const char* kFileManagerXml =
            "<node><interface name='org.freedesktop.FileManager1'>"
            "<method name='ShowItems'><arg type='as' direction='in'/>"
            "<arg type='s' direction='in'/></method>"
            "</interface></node>";
        fileManagerInfo = g_dbus_node_info_new_for_xml(kFileManagerXml, nullptr);
        fileManager = g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1",
                                                        fileManagerInfo->interfaces[0], &vtable,
                                                        this, nullptr, nullptr);
        // The names are claimed after both objects are registered, so a client that finds a name
        // owned also finds its object. If the first request fails, the second is not made.
        ownsName = requestName("org.freedesktop.Notifications") &&
                   requestName("org.freedesktop.FileManager1");
        // The null sender and object path match updates from every application.
        subscription = g_dbus_connection_signal_subscribe(
            bus, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, launcherUpdate, this, nullptr);
    }

    ~SessionBusWatch() {
        if (bus) {
            // The handlers hold a plain pointer to this object, so they are detached before the
            // connection is closed and released.
            g_dbus_connection_signal_unsubscribe(bus, subscription);
            g_dbus_connection_unregister_object(bus, object);
            g_dbus_connection_unregister_object(bus, fileManager);
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        if (info) {
            g_dbus_node_info_unref(info);
        }
        if (fileManagerInfo) {
            g_dbus_node_info_unref(fileManagerInfo);
        }
    }

    // True only when this connection is the primary owner of both names.
    bool ready() const { return ownsName; }
    const std::vector<Shown>& notifications() const { return shown; }
    // Holds one entry per Update signal, in order of arrival, with the same index as its URI in
    // launcherUris(). Both return copies, so a result taken earlier doesn't grow.
    const std::vector<long> counts() const { return launcherCounts; }
    const std::vector<std::string> launcherUris() const { return uris; }
    // The file URIs of every ShowItems call, in order.
    const std::vector<std::string>& shownItems() const { return items; }

private:
    static void call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<SessionBusWatch*>(data);
        if (g_strcmp0(method, "Notify") == 0) {
            const char* summary = nullptr;
            const char* body = nullptr;
            // Arguments 3 and 4 of Notify are the summary and the body. The & in the format
            // borrows the text from parameters, so it is copied into Shown before the call ends.
            g_variant_get_child(parameters, 3, "&s", &summary);
            g_variant_get_child(parameters, 4, "&s", &body);
            self->shown.push_back({summary, body});
            // The id is the number of notifications so far: the first gets 1, the second 2, and
            // never 0. A request to replace an earlier notification is still recorded as a new
            // entry.
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(u)", static_cast<guint32>(self->shown.size())));
        } else if (g_strcmp0(method, "ShowItems") == 0) {
            GVariantIter* uris = nullptr;
            // The iterator is allocated here and freed below, while the strings it yields are
            // borrowed. The startup id is skipped by passing null.
            g_variant_get(parameters, "(as&s)", &uris, nullptr);
            const char* uri = nullptr;
            while (g_variant_iter_next(uris, "&s", &uri)) {
                self->items.push_back(uri);
            }
            g_variant_iter_free(uris);
            g_dbus_method_invocation_return_value(invocation, nullptr);
        } else if (g_strcmp0(method, "GetCapabilities") == 0) {
            // Answers with an empty list, so no optional notification features are advertised.
            const char* none[] = {nullptr};
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", none));
        } else {
            // CloseNotification returns no values, but it still needs a reply or the caller would
            // wait until its timeout.
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }

    // Asks the bus daemon directly and blocks for up to 5000 ms, so the constructor knows the
    // outcome without running a main loop. No reply counts as failure.
    bool requestName(const char* name) {
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", name, 4u), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (!reply) {
            return false;
        }
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
        return result == 1; // primary owner
    }

    static void launcherUpdate(GDBusConnection*, const char*, const char*, const char*, const char*,
                               GVariant* parameters, gpointer data) {
        auto* self = static_cast<SessionBusWatch*>(data);
        const char* uri = nullptr;
        GVariant* properties = nullptr;
        // The @ format hands over a new reference to the dictionary, released at the end, while
        // the URI is only borrowed.
        g_variant_get(parameters, "(&s@a{sv})", &uri, &properties);
        // A lookup leaves its default in place when the key is absent or has another type.
        gint64 count = -1;
        gboolean visible = FALSE;
        g_variant_lookup(properties, "count", "x", &count);
        g_variant_lookup(properties, "count-visible", "b", &visible);
        self->uris.push_back(uri);
        // A hidden badge is recorded as 0 whatever its count: 3 with visible true gives 3, and 3
        // with visible false gives 0. A visible badge without a count gives -1.
        self->launcherCounts.push_back(visible ? static_cast<long>(count) : 0);
        g_variant_unref(properties);
    }

    GDBusConnection* bus = nullptr;
    GDBusNodeInfo* info = nullptr;
    guint object = 0;
    GDBusNodeInfo* fileManagerInfo = nullptr;
    guint fileManager = 0;
    guint subscription = 0;
    bool ownsName = false;
    std::vector<Shown> shown;
    std::vector<long> launcherCounts;
    std::vector<std::string> uris;
    std::vector<std::string> items;
};

} // namespace zezezir::test
