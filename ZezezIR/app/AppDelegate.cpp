#include "ZezezIR/app/AppDelegate.h"
#include "ZezezIR/media/MediaWiring.h"

#include "ObletCore/base/MemoryPressure.h"
#include "ObletCore/library/Log.h"
#include "ObletCore/library/Prefs.h"
#include "ObletCore/library/Spaces.h"
#include "ObletCore/library/SupportDir.h"
#include "ObletCore/library/TabStore.h"
#include "ZezezIR/adblock/AdBlock.h"
#include "ZezezIR/app/MainMenu.h"
#include "ZezezIR/app/StartupTrace.h"
#include "ZezezIR/downloads/DownloadManager.h"
#include "ZezezIR/menus/PageMenus.h"
#include "ZezezIR/profile/Profile.h"
#include "ZezezIR/profile/SpaceSessions.h"
#include "ZezezIR/selftest/SelfTest.h"
#include "ZezezIR/update/Updater.h"
#include "ZezezIR/window/BrowserWindow.h"

#include <glib-unix.h>
#include <glibmm/main.h>
#include <gtkmm/filechoosernative.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>

namespace zezezir {

AppDelegate::AppDelegate(Gio::Application::Flags extra)
    : Gtk::Application(applicationId(), Gio::Application::Flags::HANDLES_COMMAND_LINE |
                                            Gio::Application::Flags::HANDLES_OPEN | extra) {
    // Every way a window leaves (close button, destroy, quit) passes here.
    signal_window_removed().connect([this](Gtk::Window* removed) {
        auto it = std::find(openWindows.begin(), openWindows.end(), removed);
        if (it != openWindows.end()) {
            windowClosed(*it);
        }
    });
}

AppDelegate::~AppDelegate() {
    stopWatching();
}

Glib::RefPtr<AppDelegate> AppDelegate::create(Gio::Application::Flags extra) {
    return Glib::make_refptr_for_instance<AppDelegate>(new AppDelegate(extra));
}

std::string AppDelegate::applicationId() {
    const char* testDir = g_getenv(oblet::kTestDirVariable);
    if (!testDir) {
        return kApplicationId;
    }
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".Test_%zx", std::hash<std::string>{}(testDir));
    return std::string(kApplicationId) + suffix;
}

void AppDelegate::on_startup() {
    StartupTrace::mark("app-startup");
    Gtk::Application::on_startup();
    StartupTrace::mark("gtk-ready");
    oblet::Prefs::shared().registerDefaults();
    StartupTrace::mark("prefs");
    // Spaces that keep their own website data get a network session each.
    oblet::Spaces::shared().useDataStores(SpaceSessions::inProfileFolders());
    StartupTrace::mark("spaces");
    AdBlock::shared().start();
    StartupTrace::mark("adblock-started");
    Gtk::Window::set_default_icon_name(kApplicationId);
    // Closing the last window leaves the application running; only a quit ends it.
    hold();
    auto onSignal = +[](gpointer self) -> gboolean {
        static_cast<AppDelegate*>(self)->quitNow();
        return G_SOURCE_CONTINUE;
    };
    signalSources.push_back(g_unix_signal_add(SIGTERM, onSignal, this));
    signalSources.push_back(g_unix_signal_add(SIGINT, onSignal, this));
    installActions();
    StartupTrace::mark("actions");
}

int AppDelegate::on_command_line(const Glib::RefPtr<Gio::ApplicationCommandLine>& commandLine) {
    int argc = 0;
    char** argv = commandLine->get_arguments(argc);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        args.emplace_back(argv[i]);
    }
    g_strfreev(argv);
    auto urls = urlArguments(args);
    if (!launched) {
        finishLaunching(std::move(urls));
        // Last of the launch: with nothing to install, a launch made to update quits.
        Updater::shared().updateNowIfAsked(args, Updater::NothingNew::quit);
        return 0;
    }
    // A second launch's "--update-now" updates this browser but never quits it for nothing.
    Updater::shared().updateNowIfAsked(args, Updater::NothingNew::keepRunning);
    if (urls.empty()) {
        reopen(); // a second launch without links
    } else {
        for (const auto& url : urls) {
            openFromOtherApp(url);
        }
    }
    return 0;
}

void AppDelegate::on_activate() {
    if (!launched) {
        finishLaunching({});
    } else {
        reopen();
    }
}

void AppDelegate::on_open(const type_vec_files& files, const Glib::ustring&) {
    std::vector<std::string> urls;
    for (const auto& file : files) {
        urls.push_back(file->get_uri());
    }
    if (!launched) {
        finishLaunching(std::move(urls));
        return;
    }
    for (const auto& url : urls) {
        openFromOtherApp(url);
    }
}

void AppDelegate::on_shutdown() {
    writeState();
    stopWatching();
    Gtk::Application::on_shutdown();
}

void AppDelegate::finishLaunching(std::vector<std::string> urls) {
    launched = true;
    StartupTrace::mark("launch");
    menuBar = MainMenu::build();
    PageMenus::watch(*this, menuBar);
    set_menubar(menuBar);
    MainMenu::installAccels(*this);
    StartupTrace::mark("menu");

    std::vector<oblet::SavedWindow> saved;
    if (oblet::Prefs::shared().d().boolean(oblet::Prefs::kRestoreTabs)) {
        saved = oblet::TabStore::shared().file().load();
    }
    std::vector<std::string> spaces;
    for (const oblet::Space& space : oblet::Spaces::shared().all()) {
        spaces.push_back(space.id);
    }
    const LaunchPlan plan = LaunchPlan::make(saved, std::move(urls), spaces);
    StartupTrace::mark("saved-tabs-read");
    for (const auto& window : plan.restore) {
        restore(window);
    }
    if (plan.restore.empty()) {
        BrowserWindow* window = openWindow(false);
        if (plan.urls.empty()) {
            window->newTab(std::nullopt);
        }
        for (const auto& url : plan.urls) {
            window->newTab(url);
        }
    } else if (BrowserWindow* window = front()) {
        for (const auto& url : plan.urls) {
            window->newTab(url);
        }
    }

    StartupTrace::mark("first-window");
    // Shown once the content rules open the first pages' gate (resumed from the store,
    // that is on the loop's first turns), right after their loads started: their web
    // processes start while the windows realize (their renderers above all take long).
    // Without the rules by then (a first compile), at the latest when the loop idles, or
    // after a short wait should WebKit keep it busy; always before default-idle work.
    auto show = [this, alive = std::weak_ptr<bool>(alive)] {
        if (!alive.expired()) {
            showLaunchWindows();
        }
        return false;
    };
    AdBlock::shared().whenReady(show);
    if (!launchShown) {
        launchShowIdle = Glib::signal_idle().connect(show, kLaunchShowPriority);
        launchShowTimer = Glib::signal_timeout().connect(show, unsigned(kLaunchShowWait.count()));
    }
    startTabUpkeep();
    if (!g_getenv(oblet::kTestDirVariable)) {
        Updater::shared().start();
    }
    StartupTrace::mark("updater");
    DownloadManager::shared().engine().start();
    installMedia();
    StartupTrace::mark("downloads");
    SelfTest::runIfAsked();
}

void AppDelegate::showLaunchWindows() {
    if (launchShown || !launched) {
        return;
    }
    launchShown = true;
    launchShowIdle.disconnect();
    launchShowTimer.disconnect();
    for (BrowserWindow* window : openWindows) {
        window->present();
    }
    if (BrowserWindow* window = front()) {
        window->present();
    }
    StartupTrace::mark("presented");
    if (BrowserWindow* window = front(); window && StartupTrace::enabled()) {
        window->add_tick_callback([](const Glib::RefPtr<Gdk::FrameClock>&) {
            StartupTrace::mark("first-frame");
            return false;
        });
    }
}

void AppDelegate::restore(const LaunchPlan::Window& saved) {
    BrowserWindow* window = openWindow(false);
    std::vector<std::shared_ptr<Tab>> restored;
    for (const LaunchPlan::Tab& tab : saved.tabs) {
        auto made = window->addRestoredTab(tab.url, tab.title, tab.space);
        made->pinned = tab.pinned;
        made->pinnedURL = tab.pinnedURL;
        made->lastActive = tab.lastActive.value_or(Tab::Clock::now());
        restored.push_back(std::move(made));
    }
    if (restored.empty()) {
        window->newTab(std::nullopt);
    } else {
        window->selectTab(restored[std::min(saved.selected, restored.size() - 1)]);
    }
    window->tabsView().rebuild();
}

BrowserWindow* AppDelegate::front() const {
    if (Gtk::Window* active = const_cast<AppDelegate*>(this)->get_active_window()) {
        auto it = std::find(openWindows.begin(), openWindows.end(), active);
        if (it != openWindows.end()) {
            return *it;
        }
    }
    return openWindows.empty() ? nullptr : openWindows.back();
}

BrowserWindow* AppDelegate::newWindow(bool isPrivate) {
    BrowserWindow* window = openWindow(isPrivate);
    // GTK 4 leaves a new window's position to the window manager, which cascades it.
    window->present();
    return window;
}

BrowserWindow* AppDelegate::openWindow(bool isPrivate) {
    auto* window = new BrowserWindow(isPrivate ? Profile::privateProfile() : Profile::normal());
    add_window(*window);
    openWindows.push_back(window);
    return window;
}

void AppDelegate::openFromOtherApp(const std::string& url) {
    BrowserWindow* target = nullptr;
    for (auto it = openWindows.rbegin(); it != openWindows.rend() && !target; ++it) {
        if (!(*it)->isPrivate()) {
            target = *it;
        }
    }
    if (!target) {
        target = front();
    }
    if (!target) {
        newWindow(false)->newTab(url);
        return;
    }
    if (oblet::Prefs::shared().d().boolean(oblet::Prefs::kLinksInSmallWindow) &&
        target->current()) {
        target->showPeek(nullptr, nullptr, url);
    } else {
        target->newTab(url);
    }
    target->present();
}

void AppDelegate::reopen() {
    showLaunchWindows();
    const bool visible = std::any_of(openWindows.begin(), openWindows.end(),
                                     [](BrowserWindow* window) { return window->is_visible(); });
    if (!visible) {
        newWindowAction();
    } else if (BrowserWindow* window = front()) {
        window->present();
    }
}

void AppDelegate::startTabUpkeep() {
    tabTimer = Glib::signal_timeout().connect_seconds(
        [this] {
            maintainTabs(false);
            return true;
        },
        unsigned(kUpkeepInterval.count()));
    // GIO's monitor hears only the low-memory-monitor daemon: the kernel's own pressure
    // figures are polled as well, and the start of each stretch of pressure counts.
    pressureTimer = Glib::signal_timeout().connect_seconds(
        [this] {
            if (pressureWatch.rises(oblet::MemoryPressure::read())) {
                oblet::log("memory pressure: putting background tabs to sleep");
                maintainTabs(true);
            }
            return true;
        },
        unsigned(kPressurePoll.count()));
    memoryWatch = GRef<GMemoryMonitor>::adopt(g_memory_monitor_dup_default());
    if (memoryWatch) {
        // Every level GIO reports counts: each asks to give memory back.
        memoryHandler = g_signal_connect(
            memoryWatch.get(), "low-memory-warning",
            G_CALLBACK(+[](GMemoryMonitor*, GMemoryMonitorWarningLevel, gpointer self) {
                oblet::log("memory pressure: putting background tabs to sleep");
                static_cast<AppDelegate*>(self)->maintainTabs(true);
            }),
            this);
    }
}

void AppDelegate::stopWatching() {
    launchShowIdle.disconnect();
    launchShowTimer.disconnect();
    tabTimer.disconnect();
    pressureTimer.disconnect();
    if (memoryWatch && memoryHandler) {
        g_signal_handler_disconnect(memoryWatch.get(), memoryHandler);
        memoryHandler = 0;
    }
    for (unsigned source : signalSources) {
        g_source_remove(source);
    }
    signalSources.clear();
}

void AppDelegate::maintainTabs(bool pressure) {
    // Upkeep can close a window (its last tab archived): walk a copy, skip the gone.
    const std::vector<BrowserWindow*> windows = openWindows;
    for (BrowserWindow* window : windows) {
        if (std::find(openWindows.begin(), openWindows.end(), window) != openWindows.end()) {
            window->maintainTabs(pressure, Tab::Clock::now());
        }
    }
}

void AppDelegate::saveTabs(const BrowserWindow* closing) {
    std::vector<oblet::WindowSnapshot> snapshots;
    std::optional<std::size_t> closingIndex;
    for (std::size_t i = 0; i < openWindows.size(); ++i) {
        snapshots.push_back(openWindows[i]->snapshot());
        if (openWindows[i] == closing) {
            closingIndex = i;
        }
    }
    oblet::TabStore::shared().save(snapshots, closingIndex);
}

void AppDelegate::windowClosed(BrowserWindow* window) {
    if (!isQuitting) {
        saveTabs(window);
    }
    std::erase(openWindows, window);
    if (window->isPrivate() &&
        std::none_of(openWindows.begin(), openWindows.end(),
                     [](BrowserWindow* other) { return other->isPrivate(); })) {
        Profile::discardPrivate();
    }
    // Not from inside GTK's own removal: free it on the next turn.
    Glib::signal_idle().connect_once([window] { delete window; });
}

void AppDelegate::writeState() {
    if (isQuitting || !launched) {
        return;
    }
    isQuitting = true;
    oblet::TabStore::shared().setQuitting();
    saveTabs(nullptr);
    DownloadManager::shared().engine().saveNow();
    // The engine outlives the main loop and its jobs die with the process: stop them
    // now, so that a download whose file was just placed is written as completed.
    DownloadManager::shared().engine().shutDown();
}

void AppDelegate::quitNow() {
    writeState();
    quit();
}

} // namespace zezezir
