/*
 * Hands downloads over to the desktop through GIO, GTK and the session bus. Paths become URIs
 * first, because the launch call, the ShowItems call and the recent files list take URIs. The bus
 * connection is looked up once and shared by showInFolder() and setLauncherCount(); without one,
 * the first falls back to open() and the second does nothing. Failures to launch or to add a
 * recent file are logged and not returned to the caller.
 */
#include "ZezezIR/downloads/Desktop.h"

#include "ObletCore/library/Log.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

namespace zezezir::Desktop {

namespace {

// GIO does the escaping, so a file named "a b.pdf" gives a URI ending in "a%20b.pdf". Both the
// GFile and the returned string belong to this function and are released here, after the text is
// copied.
std::string uriOf(const std::filesystem::path& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    std::string text = uri ? uri : "";
    g_free(uri);
    g_object_unref(file);
    return text;
}

// The lookup runs on the first call only and blocks until the bus answers. A failed lookup is
// remembered too: later calls get the same null without another try, so callers must test the
// result.
GDBusConnection* sessionBus() {
    // The bus is shared and kept by GIO; no reference of ours is dropped.
    static GDBusConnection* bus = [] {
        GError* error = nullptr;
        GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (error) {
            oblet::log(std::string("no session bus: ") + error->message);
            g_error_free(error);
        }
        return connection;
    }();
    return bus;
}

} // namespace

void open(const std::filesystem::path& path) {
    const std::string uri = uriOf(path);
    g_app_info_launch_default_for_uri_async(
        uri.c_str(), nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer) {
            // The finish call must run to collect the outcome; on failure it fills `error`, which
            // is then ours to free.
            GError* error = nullptr;
            if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
                oblet::log(std::string("open failed: ") + error->message);
                g_error_free(error);
            }
        },
        nullptr);
}

void showInFolder(const std::filesystem::path& file) {
    GDBusConnection* bus = sessionBus();
    if (!bus) {
        open(file.parent_path());
        return;
    }
    // The "^as" format reads strings up to a null pointer, so the second slot stays null as the
    // end mark.
    const char* uris[] = {nullptr, nullptr};
    const std::string uri = uriOf(file);
    uris[0] = uri.c_str();
    // The reply arrives after this function has returned, so the folder is copied to the heap; the
    // callback takes ownership and frees it on both outcomes.
    auto* folder = new std::filesystem::path(file.parent_path());
    g_dbus_connection_call(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::filesystem::path> folder(
                static_cast<std::filesystem::path*>(data));
            GError* error = nullptr;
            GVariant* reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (reply) {
                g_variant_unref(reply);
                return;
            }
            g_error_free(error);
            open(*folder); // no file manager on the bus
        },
        folder);
}

void setLauncherCount(int count) {
    GDBusConnection* bus = sessionBus();
    if (!bus) {
        return;
    }
    // g_variant_new() consumes the builder's contents when it packs the signal below, so no clear
    // call follows.
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count));
    // A count of 3 sends 3 and true; a count of 0 sends 0 and false, which hides the badge.
    g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(count > 0));
    g_dbus_connection_emit_signal(bus, nullptr, kLauncherPath, "com.canonical.Unity.LauncherEntry",
                                  "Update", g_variant_new("(sa{sv})", kLauncherUri, &properties),
                                  nullptr);
}

void addRecent(const std::filesystem::path& file) {
    // Named in full: the short call needs a program name and drops the file without one.
    char* type = g_content_type_guess(file.filename().c_str(), nullptr, 0, nullptr);
    // GIO content types need not be MIME types, hence the conversion. The guess uses the name
    // alone, since no file data is passed, and an unusable result becomes
    // application/octet-stream.
    char* mime = type ? g_content_type_get_mime_type(type) : nullptr;
    GtkRecentData data{};
    data.mime_type = mime ? mime : const_cast<char*>("application/octet-stream");
    data.app_name = const_cast<char*>("ZezezIR");
    data.app_exec = const_cast<char*>("ZezezIR %u");
    if (!gtk_recent_manager_add_full(gtk_recent_manager_get_default(), uriOf(file).c_str(),
                                     &data)) {
        oblet::log("not added to the recent files: " + file.string());
    }
    // Freed only here, because `data` points into this string while the file is being added.
    g_free(mime);
    g_free(type);
}

} // namespace zezezir::Desktop
