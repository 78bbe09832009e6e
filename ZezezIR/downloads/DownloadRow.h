#pragma once

#include "ObletCore/download/Download.h"

#include <glibmm/object.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/progressbar.h>

#include <functional>
#include <optional>

namespace zezezir {

// One record in the downloads list's model. Updating it in place tells the row that
// shows it to refresh, without the list (and its selection) noticing a change.
class DownloadItem final : public Glib::Object {
public:
    static Glib::RefPtr<DownloadItem> create(oblet::Download d, std::optional<int> queuePosition);

    const oblet::Download& download() const { return record; }
    std::optional<int> queuePosition() const { return position; }
    void update(oblet::Download d, std::optional<int> queuePosition);
    sigc::signal<void()>& signalChanged() { return changed; }

private:
    DownloadItem(oblet::Download d, std::optional<int> queuePosition);

    oblet::Download record;
    std::optional<int> position;
    sigc::signal<void()> changed;
};

// The view of one download: icon, name, progress bar, status line and one button.
class DownloadRow final : public Gtk::Box {
public:
    DownloadRow();

    // Sets every part from the record; `queuePosition` is its place among queued ones.
    void show(const oblet::Download& d, std::optional<int> queuePosition);
    // Runs when the button is pressed; set each time the row is configured.
    void setAction(std::function<void()> value) { action = std::move(value); }

    // What it shows, for tests and accessibility.
    Glib::ustring nameText() const { return name.get_text(); }
    Glib::ustring statusText() const { return status.get_text(); }
    Gtk::Button& actionButton() { return button; }
    Gtk::ProgressBar& progress() { return bar; }

private:
    Gtk::Image icon;
    Gtk::Box column{Gtk::Orientation::VERTICAL};
    Gtk::Label name;
    Gtk::ProgressBar bar;
    Gtk::Label status;
    Gtk::Button button;
    std::function<void()> action;
};

} // namespace zezezir
