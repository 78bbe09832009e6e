#pragma once

#include "ObletCore/base/MemoryPressure.h"
#include "ObletCore/base/Result.h"
#include "ZezezIR/app/GRef.h"
#include "ZezezIR/app/LaunchPlan.h"

#include <gtkmm/application.h>
#include <sigc++/connection.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

typedef struct _GMemoryMonitor GMemoryMonitor;

namespace Gtk {
class FileChooserNative;
}

namespace zezezir {

class BrowserWindow;

// The application: one instance per user (a second launch hands its URLs over and
// ends), start-up in its fixed order, the list of open browser windows in opening
// order, URLs from other applications, tab upkeep, the main menu with the application's
// own actions, and the quit that writes the tab list and the download list at once.
class AppDelegate final : public Gtk::Application {
public:
    static constexpr const char* kApplicationId = "org.zezezir.ZezezIR";
    static constexpr auto kUpkeepInterval = std::chrono::seconds(60);
    // How often the kernel's memory pressure figures are read.
    static constexpr auto kPressurePoll = std::chrono::seconds(5);
    // Launch shows its windows when the content rules are ready, else from an idle source
    // of this priority (before idle work of default idle priority), else after the wait.
    static constexpr int kLaunchShowPriority = G_PRIORITY_DEFAULT_IDLE - 10;
    static constexpr auto kLaunchShowWait = std::chrono::milliseconds(100);

    static Glib::RefPtr<AppDelegate>
    create(Gio::Application::Flags extra = Gio::Application::Flags::NONE);

    // kApplicationId, or under "DADODER_UREZEDA" one of its own per support folder, so a
    // test run neither reaches the user's browser nor another run.
    static std::string applicationId();

    // See LaunchPlan::urlArguments.
    static std::vector<std::string> urlArguments(const std::vector<std::string>& args) {
        return LaunchPlan::urlArguments(args);
    }

    const std::vector<BrowserWindow*>& windows() const { return openWindows; }
    // The active browser window, else the last opened one, else none.
    BrowserWindow* front() const;
    // A shown window without tabs; every caller adds one.
    BrowserWindow* newWindow(bool isPrivate);
    // A URL another application handed over: in the last normal window (else the front
    // one, else a new one), in its peek panel when "linksInSmallWindow" is on and it has a
    // current tab, else in a new tab after the current one.
    void openFromOtherApp(const std::string& url);

    // The menu actions of the application (also reachable by these names with "app.").
    void newWindowAction();
    void newPrivateWindow();
    void newTabAction();
    void showDownloads();
    void reopenClosed(int index);
    // A menu's closed tab: the entry showing `url` (at `index` while it is still there),
    // else a new tab at `url`.
    void reopenClosed(int index, const std::string& url);
    void openPage(const std::string& url, bool newTab);
    void importBookmarksFile();
    void exportBookmarks();
    // The bookmark file chooser now open (tests answer it); none when there is none.
    Gtk::FileChooserNative* bookmarkChooser() const { return chooser.get(); }
    // Reads a bookmark file into the bookmarks, written at once; the number of bookmarks
    // it held, or the write's error (none of them added then); none when it can't be read.
    static std::optional<oblet::Result<std::size_t, std::error_code>>
    importBookmarksFrom(const std::string& path);
    static bool exportBookmarksTo(const std::string& path);

    // The quit path of every quit (menu, signals, the session ending): the tab list and
    // the download list are written at once, then the application ends without asking.
    void quitNow();
    bool quitting() const { return isQuitting; }

    // One round of tab upkeep over every window; pressure comes from the memory monitor.
    void maintainTabs(bool pressure);
    // Writes the tab list of the open windows, leaving out `closing`.
    void saveTabs(const BrowserWindow* closing = nullptr);

    // The memory monitor upkeep listens to (tests raise its warning).
    GMemoryMonitor* memoryMonitor() const { return memoryWatch.get(); }
    // The menu model installed as the menu bar.
    Glib::RefPtr<Gio::Menu> mainMenu() const { return menuBar; }

protected:
    explicit AppDelegate(Gio::Application::Flags extra);
    void on_startup() override;
    int on_command_line(const Glib::RefPtr<Gio::ApplicationCommandLine>& commandLine) override;
    void on_activate() override;
    void on_open(const type_vec_files& files, const Glib::ustring& hint) override;
    void on_shutdown() override;

public:
    ~AppDelegate() override;

private:
    // Everything after the main loop has started: the menu, the windows of the last run
    // and the URLs, upkeep and the download engine.
    void finishLaunching(std::vector<std::string> urls);
    void restore(const LaunchPlan::Window& saved);
    // newWindow() without showing it; launch shows its windows on the loop's first turns.
    BrowserWindow* openWindow(bool isPrivate);
    // Shows the windows launch opened, the front one last; once.
    void showLaunchWindows();
    void installActions();
    void forgetChooser();
    void startTabUpkeep();
    void stopWatching();
    // The quit's writes, once: the tab list and the download list, at once.
    void writeState();
    void windowClosed(BrowserWindow* window);
    // With no visible window, a new window with a home-page tab; else the front one.
    void reopen();

    std::vector<BrowserWindow*> openWindows; // owned by GTK; removed on close
    bool launched = false;
    bool launchShown = false; // the windows launch opened were shown
    sigc::connection launchShowIdle;
    sigc::connection launchShowTimer;
    // Gone with the delegate: work queued elsewhere (the content rules' gate) checks it.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    bool isQuitting = false;
    Glib::RefPtr<Gio::Menu> menuBar;
    sigc::connection tabTimer;
    sigc::connection pressureTimer;
    oblet::MemoryPressure::Watch pressureWatch;
    GRef<GMemoryMonitor> memoryWatch; // GIO's monitor of the system's memory pressure
    gulong memoryHandler = 0;
    std::vector<unsigned> signalSources; // SIGTERM and SIGINT watches
    Glib::RefPtr<Gtk::FileChooserNative> chooser;
};

} // namespace zezezir
