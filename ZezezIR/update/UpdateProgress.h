#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/progressbar.h>
#include <gtkmm/window.h>
#include <sigc++/connection.h>

#include <functional>
#include <string>

namespace zezezir {

// The download window of an install: a label, a bar and "Cancel". It has no close
// control and refuses to be closed: only the install closes it.
class UpdateProgress final : public Gtk::Window {
public:
    static constexpr int kWidth = 360;  // pixels
    static constexpr int kHeight = 110; // pixels

    explicit UpdateProgress(const std::string& version);
    ~UpdateProgress() override;

    // What "Cancel" does.
    void onCancel(std::function<void()> cancel) { cancelled = std::move(cancel); }
    // Downloading: the bar at `fraction` (0 to 1).
    void setFraction(double fraction);
    // Checking: "Checking…", an indeterminate bar, no way to cancel.
    void showChecking();
    // Closes the window for good (the install is over).
    void finish();

    const Gtk::Label& label() const { return text; }
    const Gtk::ProgressBar& bar() const { return progress; }
    Gtk::Button& cancelButton() { return cancel; }

private:
    Gtk::Box box{Gtk::Orientation::VERTICAL, 8};
    Gtk::Label text{"Downloading…"};
    Gtk::ProgressBar progress;
    Gtk::Button cancel{"Cancel"};
    std::function<void()> cancelled;
    sigc::connection pulse;
    bool finished = false;
};

} // namespace zezezir
