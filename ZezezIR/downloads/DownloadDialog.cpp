/*
 * Asks for a name, a folder and a start time for one download, and reports the answer through a
 * callback. show() either answers at once from the preferences or creates an Asking object, which
 * owns the dialog and its widgets. Each response goes through answer(), which builds the optional
 * Choice, queues the object's deletion and then calls back. details() and freeSpace() supply the
 * dialog's second line and need no dialog themselves.
 */
#include "ZezezIR/downloads/DownloadDialog.h"

#include "ObletCore/download/FileName.h"
#include "ObletCore/library/Prefs.h"
#include "ZezezIR/app/Dialogs.h"
#include "ZezezIR/downloads/DownloadText.h"

#include <glibmm/main.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/filechoosernative.h>
#include <gtkmm/messagedialog.h>

#include <sys/statvfs.h>

namespace zezezir::DownloadDialog {

namespace {

// Positive values keep these apart from GTK's built-in responses, which are negative.
enum Response { kDownload = 1, kLater = 2 };

// Shows just the last folder name: "/home/u/Files" and "/home/u/Files/" both give "Save to:
// Files". The root has no name at either step, so its full path "/" is shown.
std::string saveToTitle(const std::filesystem::path& folder) {
    std::filesystem::path name = folder.filename();
    if (name.empty()) {
        name = folder.parent_path().filename(); // a path ending in "/"
    }
    return "Save to: " + (name.empty() ? folder.string() : name.string());
}

// One open dialog; deletes itself once it has answered.
class Asking final {
public:
    // The members are built before this body runs, so `folder` already holds the preference's
    // folder when the free space is measured. The signal handlers may capture a plain `this`
    // because the widgets that emit them are members of the same object.
    Asking(const std::string& name, std::int64_t size, const std::optional<std::string>& host,
           GtkWindow* parent, Done done)
        : done(std::move(done)), folder(oblet::Prefs::shared().downloadFolder()),
          dialog(kTitle, false, Gtk::MessageType::QUESTION, Gtk::ButtonsType::NONE, true) {
        dialog.set_secondary_text(details(size, host, freeSpace(folder)));
        dialog.add_button("Download", kDownload);
        dialog.add_button("Cancel", static_cast<int>(Gtk::ResponseType::CANCEL));
        dialog.add_button("Download Later", kLater);
        dialog.set_default_response(kDownload);
        if (parent) {
            dialog.set_transient_for(*Glib::wrap(parent, false));
        }

        auto* area = dialog.get_message_area();
        box.set_size_request(340, -1);
        box.set_spacing(6);
        field.set_text(name);
        field.set_activates_default(true);
        folderButton.set_label(saveToTitle(folder));
        folderButton.set_halign(Gtk::Align::START);
        folderButton.signal_clicked().connect([this] { pickFolder(); });
        box.append(field);
        box.append(folderButton);
        area->append(box);

        dialog.signal_response().connect([this](int response) { answer(response); });
        // Once the field edits, select the base name so typing keeps the extension.
        const std::string base = oblet::FileName::baseOf(name);
        // The selection counts characters, not bytes: "Müller" takes 7 bytes in UTF-8 but must
        // select 6 positions. An empty base name gives 0, which is turned into -1 below to select
        // the whole text.
        const int characters = static_cast<int>(g_utf8_strlen(base.c_str(), -1));
        // Runs only while the dialog, a part of this, is there.
        Dialogs::ask(GTK_WINDOW(dialog.gobj()), [this, characters] {
            field.grab_focus();
            Glib::signal_idle().connect_once([this, characters] {
                // answer() clears the flag, so a dialog answered before this idle call runs keeps
                // its hidden field untouched.
                if (alive) {
                    field.select_region(0, characters > 0 ? characters : -1);
                }
            });
        });
    }

private:
    // The chooser is a native dialog that lives only as long as a reference to it, so `picker`
    // holds it until its response. Cancelling leaves the folder and the button label as they were.
    void pickFolder() {
        picker = Gtk::FileChooserNative::create(
            "Choose a folder", dialog, Gtk::FileChooser::Action::SELECT_FOLDER, "Choose", "Cancel");
        picker->set_modal(true);
        picker->set_create_folders(true);
        // Always starts in the preference's folder, not the one chosen here.
        picker->set_current_folder(
            Gio::File::create_for_path(oblet::Prefs::shared().downloadFolder().string()));
        picker->signal_response().connect([this](int response) {
            if (response == static_cast<int>(Gtk::ResponseType::ACCEPT)) {
                if (auto file = picker->get_file()) {
                    folder = file->get_path();
                    folderButton.set_label(saveToTitle(folder));
                }
            }
            picker.reset();
        });
        picker->show();
    }

    // Only the two download buttons produce a choice; Cancel and closing the window both pass
    // none. With "Download Later" the response equals kLater, so `later` is true.
    void answer(int response) {
        std::optional<Choice> choice;
        if (response == kDownload || response == kLater) {
            choice = Choice{oblet::FileName::sanitize(field.get_text().raw()), folder,
                            response == kLater};
        }
        alive = false;
        dialog.hide();
        // The callback is moved to a local so that it no longer depends on this object, whose
        // deletion is queued next. It runs last, when the dialog is already hidden.
        Done finish = std::move(done);
        // The dialog can't go away inside its own signal.
        Glib::signal_idle().connect_once([this] { delete this; });
        finish(std::move(choice));
    }

    Done done;
    std::filesystem::path folder;
    bool alive = true;
    Gtk::MessageDialog dialog;
    Gtk::Box box{Gtk::Orientation::VERTICAL};
    Gtk::Entry field;
    Gtk::Button folderButton;
    Glib::RefPtr<Gtk::FileChooserNative> picker;
};

} // namespace

// The separator goes in only before a second or later part, so a missing size leaves no stray dot.
// A size below 1 counts as unknown. With 5 bytes to save and 3 free the warning appears; with 5
// and 5 it doesn't.
std::string details(std::int64_t size, const std::optional<std::string>& host,
                    std::optional<std::int64_t> freeBytes) {
    std::string text;
    auto add = [&](const std::string& part) {
        if (!text.empty()) {
            text += " · ";
        }
        text += part;
    };
    if (size >= 1) {
        add(DownloadText::bytes(size));
    }
    if (host && !host->empty()) {
        add(*host);
    }
    if (freeBytes) {
        add(DownloadText::bytes(*freeBytes) + " free");
        if (size >= 1 && *freeBytes < size) {
            add("\u26A0\uFE0E may not fit");
        }
    }
    return text;
}

// The download folder may not exist yet, so this climbs to the nearest parent that does. The root
// is its own parent, and the check for that keeps the loop from running forever; a relative path
// can instead end up empty.
std::optional<std::int64_t> freeSpace(const std::filesystem::path& folder) {
    std::filesystem::path probe = folder;
    std::error_code error;
    while (!probe.empty() && !std::filesystem::exists(probe, error)) {
        if (probe == probe.parent_path()) {
            return std::nullopt;
        }
        probe = probe.parent_path();
    }
    struct statvfs info {};
    if (probe.empty() || ::statvfs(probe.c_str(), &info) != 0) {
        return std::nullopt;
    }
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 1000 blocks of 4096
    // bytes give 4096000. Both are widened to 64 bits before the multiplication.
    return static_cast<std::int64_t>(info.f_bavail) * static_cast<std::int64_t>(info.f_frsize);
}

void show(const std::string& name, std::int64_t size, const std::optional<std::string>& host,
          GtkWindow* parent, Done done) {
    oblet::Prefs& prefs = oblet::Prefs::shared();
    // Here the callback runs inside this call, so callers must have their own state ready before
    // calling show().
    if (!prefs.d().boolean(oblet::Prefs::kAskFileName)) {
        done(Choice{name, prefs.downloadFolder(), false});
        return;
    }
    new Asking(name, size, host, parent, std::move(done)); // deletes itself after answering
}

} // namespace zezezir::DownloadDialog
