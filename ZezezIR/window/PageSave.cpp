/*
 * Saves a web page as one MHTML file in steps that each wait for the one before: the archive is
 * made in memory, then the user picks a place, then the bytes are written. The archive and the
 * chooser answer through callbacks after save has returned, so the view is held by a reference and
 * the window is watched through a shared flag. Failures come back as text and end in an alert.
 */
#include "ZezezIR/window/PageSave.h"

#include "ObletCore/download/FileName.h"
#include "ZezezIR/downloads/Alert.h"

#include <gio/gio.h>
#include <giomm/file.h>
#include <glibmm/main.h>
#include <gtkmm/filechoosernative.h>
#include <gtkmm/window.h>
#include <webkit/webkit.h>

#include <memory>

namespace zezezir::PageSave {

namespace {

using Done = std::function<void(std::optional<std::string>, std::string)>;

void failed(Gtk::Window& window, const std::string& reason) {
    Alert{.message = "The page could not be saved.", .detail = reason}.show(&window);
}

} // namespace

std::string proposedName(std::string_view title) {
    return oblet::FileName::sanitize(title.empty() ? std::string_view("Page") : title) + ".mhtml";
}

void archive(WebKitWebView* view, Done done) {
    webkit_web_view_save(
        view, WEBKIT_SAVE_MODE_MHTML, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // The C callback carries a single pointer, so the std::function travels on the heap;
            // taking it into a unique_ptr frees it on each way out.
            std::unique_ptr<Done> done(static_cast<Done*>(data));
            GError* error = nullptr;
            GInputStream* stream =
                webkit_web_view_save_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (!stream) {
                (*done)(std::nullopt, error ? error->message : "The page gave no archive.");
                g_clear_error(&error);
                return;
            }
            GOutputStream* memory = g_memory_output_stream_new_resizable();
            // The splice runs to its end before it returns and closes both streams; a negative
            // count means failure.
            const gssize copied = g_output_stream_splice(
                memory, stream,
                GOutputStreamSpliceFlags(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE |
                                         G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
                nullptr, &error);
            if (copied < 0) {
                (*done)(std::nullopt, error ? error->message : "The archive could not be read.");
                g_clear_error(&error);
            } else {
                // The bytes are copied with their length, so zero bytes survive, and before the
                // unref below frees the buffer.
                auto* out = G_MEMORY_OUTPUT_STREAM(memory);
                (*done)(std::string(static_cast<const char*>(g_memory_output_stream_get_data(out)),
                                    g_memory_output_stream_get_data_size(out)),
                        "");
            }
            g_object_unref(memory);
            g_object_unref(stream);
        },
        new Done(std::move(done)));
}

std::optional<std::string> write(const std::filesystem::path& path, const std::string& bytes) {
    GError* error = nullptr;
    // GLib writes a temporary file and renames it over the path, so a failed write doesn't leave a
    // half-written file under the chosen name.
    if (!g_file_set_contents(path.c_str(), bytes.data(), static_cast<gssize>(bytes.size()),
                             &error)) {
        std::string reason = error ? error->message : "The file could not be written.";
        g_clear_error(&error);
        return reason;
    }
    return std::nullopt;
}

void save(WebKitWebView* view, Gtk::Window& window) {
    const char* title = webkit_web_view_get_title(view);
    // WebKit may give a null title, from which no std::string can be built.
    const std::string name = proposedName(title ? title : "");
    // The view stays until its archive is made; the window is used only while it lives.
    g_object_ref(view);
    // The callbacks share this flag, which outlives the window; owner may be used only while it is
    // true.
    auto alive = std::make_shared<bool>(true);
    window.signal_destroy().connect([alive] { *alive = false; });
    Gtk::Window* owner = &window;
    archive(view, [view, owner, alive, name](std::optional<std::string> bytes, std::string error) {
        // Balances the g_object_ref above and comes before the early returns, so the view is
        // released on failure too.
        g_object_unref(view);
        if (!*alive) {
            return;
        }
        if (!bytes) {
            failed(*owner, error);
            return;
        }
        auto chooser = Gtk::FileChooserNative::create(
            "Save Page", *owner, Gtk::FileChooser::Action::SAVE, "Save", "Cancel");
        chooser->set_current_name(name);
        // The chooser keeps itself through its own handler until it has answered.
        auto held = std::make_shared<Glib::RefPtr<Gtk::FileChooserNative>>(chooser);
        chooser->signal_response().connect([held, owner, alive, bytes](int response) {
            auto file = (*held)->get_file();
            // The window may have gone while the chooser was open; then nothing is written.
            if (response == GTK_RESPONSE_ACCEPT && file && *alive) {
                if (auto reason = write(file->get_path(), *bytes)) {
                    failed(*owner, *reason);
                }
            }
            // The handler owns held and held owns the chooser, a cycle that would never end by
            // itself. It is broken at idle because the chooser must not be freed during its own
            // signal.
            Glib::signal_idle().connect_once([held] { held->reset(); });
        });
        chooser->show();
    });
}

} // namespace zezezir::PageSave
