/*
 * Asks which browser to import from, runs the import and reports the outcome. ask() offers a
 * button for each source found, or a bookmarks file when there is none; the button's index leads
 * to importFrom(), which writes into the shared bookmarks and history and shows either summary()
 * or the save error.
 */
#include "ZezezIR/import/ImportDialog.h"

#include "ObletCore/library/Bookmarks.h"
#include "ObletCore/library/History.h"
#include "ZezezIR/app/AppDelegate.h"
#include "ZezezIR/downloads/Alert.h"

#include <glib.h>
#include <gtkmm/window.h>

namespace zezezir::ImportDialog {

namespace {

// Whether the window the dialog was asked on is still open when the import ends.
bool stillOpen(Gtk::Window* window) {
    if (!window) {
        return false;
    }
    GListModel* windows = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(windows); ++i) {
        auto* open = static_cast<GtkWindow*>(g_list_model_get_item(windows, i));
        // g_list_model_get_item() returns a new reference. It is dropped at once because the
        // comparison needs only the address, and the early return then leaks nothing.
        g_object_unref(open);
        if (open == window->gobj()) {
            return true;
        }
    }
    return false;
}

void importFrom(const oblet::BrowserImport::Source& source, Gtk::Window* parent) {
    const auto result =
        oblet::BrowserImport::run(source, oblet::Bookmarks::shared(), oblet::History::shared(),
                                  g_get_tmp_dir(), oblet::LibraryDate::now());
    Gtk::Window* shownOn = stillOpen(parent) ? parent : nullptr;
    // Returns before the summary, so counts are never reported for bookmarks that were not saved.
    if (result.unsaved) {
        Alert{"The bookmarks from " + source.name + " could not be saved.",
              result.unsaved.message()}
            .show(shownOn);
        return;
    }
    Alert{"Imported from " + source.name, summary(result)}.show(shownOn);
}

} // namespace

std::string summary(const oblet::BrowserImport::Result& result) {
    std::string text = std::to_string(result.bookmarks) + " bookmarks, " +
                       std::to_string(result.history) + " history entries";
    // Pinned tabs are named only when there are some: 12, 340 and 0 give “12 bookmarks, 340
    // history entries”, while 3 pinned tabs add “, 3 pinned tabs”.
    if (result.pinned >= 1) {
        text += ", " + std::to_string(result.pinned) + " pinned tabs";
    }
    return text;
}

std::filesystem::path defaultConfigDir() {
    return g_get_user_config_dir();
}

void ask(Gtk::Window* parent, std::function<void()> chooseFile,
         const std::filesystem::path& configDir) {
    const auto sources = oblet::BrowserImport::available(configDir);
    if (sources.empty()) {
        // A caller's own handler wins; without one, the choice goes to the running application's
        // delegate.
        if (!chooseFile) {
            chooseFile = [] {
                auto app = Gio::Application::get_default();
                // The cast gives null when there is no default application or it is of another
                // class, and the button then does nothing.
                if (auto* delegate = dynamic_cast<AppDelegate*>(app.get())) {
                    delegate->importBookmarksFile();
                }
            };
        }
        Alert{"No Arc or Chrome data found",
              "You can still import a bookmarks file exported from any browser.",
              {"Choose File…", "Cancel"}}
            .show(parent, [chooseFile](int button, const std::string&) {
                if (button == 0) {
                    chooseFile();
                }
            });
        return;
    }
    Alert question{"Import from another browser",
                   "Bookmarks, history and (from Arc) pinned tabs and Spaces. Passwords aren't "
                   "imported yet.",
                   {}};
    // Buttons follow the order of `sources`, so a button's index is also its source's index;
    // Cancel must come after them.
    for (const auto& source : sources) {
        question.buttons.push_back(source.name);
    }
    question.buttons.push_back("Cancel");
    // `sources` is captured by value because the local vector ends with ask(), while the answer
    // may come later.
    question.show(parent, [sources, parent](int button, const std::string&) {
        // With two sources, buttons 0 and 1 import and 2, Cancel, fails the bound; a negative
        // index is refused before the unsigned cast.
        if (button >= 0 && std::size_t(button) < sources.size()) {
            importFrom(sources[std::size_t(button)], parent);
        }
    });
}

} // namespace zezezir::ImportDialog
