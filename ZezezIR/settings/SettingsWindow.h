#pragma once

#include "ZezezIR/settings/SettingsChoices.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace Gtk {
class FileChooserNative;
}

namespace zezezir {

// The one settings window: a scrolling column of sections in which every control writes
// its preference at once and tells its owner (the download engine, the ad blocker, the
// browser windows). Its content is built afresh on each show(), after a folder is chosen
// and after the lists were updated. Main thread only.
class SettingsWindow final : public Gtk::Window {
public:
    // The checkboxes of the preferences, by tag.
    enum Tag : int {
        restoreTabs = 1,
        saveHistory = 2,
        adBlock = 3,
        blockPopups = 4,
        askBeforeLeavingSite = 5,
        askFileName = 6,
        sleepTabs = 7,
        linksInSmallWindow = 8,
        autoUpdate = 9,
    };
    enum class PopUp { searchEngine, tabLayout, archive, connections, speed, quality };
    enum class Action { makeDefault, import, clearData, boosts, checkNow, updateLists, folder };

    // The desktop entry made the default browser (tests name another one).
    static inline std::string desktopId = "org.zezezir.ZezezIR.desktop";
    static constexpr const char* kDefaultFailed = "Couldn't change the default browser";

    static SettingsWindow& shared();
    SettingsWindow();
    ~SettingsWindow() override;

    // Rebuilds the content from the preferences, then shows the window in front.
    void show();

    // Writes the preference of a checkbox's tag, then tells its owner.
    void toggle(int tag, bool on);
    // Writes the item at `index` of a pop-up's items, then tells the owner.
    void choose(PopUp popUp, std::size_t index);
    // Sets the download folder, tells the engine and rebuilds.
    void folderChosen(const std::string& path);
    // Makes our desktop entry the default for web links and pages; the error text when
    // that failed (the alert then shows it).
    std::optional<std::string> makeDefault();

    // The controls of the current build; none before the first.
    Gtk::CheckButton* checkbox(int tag) const;
    Gtk::CheckButton* listCheckbox(const std::string& id) const;
    Gtk::DropDown* popUp(PopUp which) const;
    const SettingsChoices::Menu* menu(PopUp which) const;
    Gtk::Button* button(Action which) const;
    Gtk::Label* versionLabel() const;
    // The folder chooser now open (tests answer it); none when there is none.
    Gtk::FileChooserNative* folderChooser() const { return chooser.get(); }

    // Runs after every content build (tests wait on it).
    std::function<void()> onBuilt;

private:
    struct Content;

    void build();
    void chooseFolder();
    void updateLists();
    void listToggled(const std::string& id, bool on);
    void renewEngineSettings();

    Gtk::ScrolledWindow scroller;
    std::unique_ptr<Content> content;
    std::shared_ptr<SettingsWindow*> self; // lets late callbacks tell the window is gone
    std::shared_ptr<Gtk::FileChooserNative> chooser;
};

} // namespace zezezir
