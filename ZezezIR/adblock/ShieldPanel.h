#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/label.h>
#include <gtkmm/popover.h>

#include <cstdint>
#include <functional>
#include <locale>
#include <string>

namespace zezezir {

// The popover behind the window's shield button: the blocked counts of the page and in
// total, and switches for ads, pop-ups and redirects on the current site. It changes
// nothing itself but through AdBlock and SiteChoices.
class ShieldPanel final : public Gtk::Popover {
public:
    // `onChange` runs once when the panel closes after the ad-blocking choice changed.
    ShieldPanel(std::string site, int blocked, bool isPrivate, std::function<void()> onChange);
    ~ShieldPanel() override;

    // Shows a new panel under the anchor; it removes itself after it closes.
    static ShieldPanel& show(Gtk::Widget& anchor, std::string site, int blocked, bool isPrivate,
                             std::function<void()> onChange);
    // Removes the anchor's panels at once, the one showing and any closed one not yet
    // removed, without their change callback (the anchor is going away).
    static void dismiss(Gtk::Widget& anchor);
    // The panel now showing; none when closed.
    static ShieldPanel* current() { return shown; }
    // Opens the ad-blocking settings; set by the application (none: the link is off).
    static inline std::function<void()> showSettings;

    // The panel closes when the user clicks elsewhere, or its window loses the focus. Tests
    // that share one display between processes turn this off.
    static inline bool autohide = true;

    // "<blocked> blocked here · <total> total", the total grouped as the locale groups.
    static std::string countsText(int blocked, std::int64_t total, const std::locale& locale);

    const std::string& site() const { return siteName; }
    Gtk::CheckButton& adsSwitch() { return ads; }
    Gtk::CheckButton& popupsSwitch() { return popups; }
    Gtk::CheckButton& redirectsSwitch() { return redirects; }
    Gtk::Label& countsLabel() { return counts; }
    // Shown only in private windows, and while ad blocking is off in the settings.
    Gtk::Label& privateNotice() { return privateNote; }
    Gtk::Label& offNotice() { return offNote; }
    // Shown while the kernel refuses the file events that take the disk cache's records of
    // what pages asked for as they are written.
    Gtk::Label& sweepNotice() { return sweepNote; }
    Gtk::Button& settingsButton() { return settings; }

private:
    void adsChanged();
    void popupsChanged();
    void redirectsChanged();
    void openSettings();
    void closed();

    static inline ShieldPanel* shown = nullptr;

    std::string siteName;
    int blocked;
    bool isPrivate;
    std::function<void()> onChange;
    bool changed = false;

    Gtk::Box column{Gtk::Orientation::VERTICAL, 8};
    Gtk::Label title, counts, privateNote, offNote, sweepNote;
    Gtk::CheckButton ads{"Block ads on this site"};
    Gtk::CheckButton popups{"Allow pop-ups"};
    Gtk::CheckButton redirects{"Allow redirects to other sites"};
    Gtk::Button settings{"Ad-blocking settings…"};
};

} // namespace zezezir
