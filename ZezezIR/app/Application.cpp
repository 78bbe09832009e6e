/*
 * Runs the browser as a GTK application and keeps the list of its open windows. After startup, a
 * command line or a plain activation ends in newWindow, which registers the window with GTK and in
 * openWindows. When GTK removes a window, the handler connected in the constructor passes it to
 * windowClosed, which takes it off the list and frees it later.
 */
#include "ZezezIR/app/Application.h"

#include "ObletCore/library/Prefs.h"
#include "ObletCore/library/Spaces.h"
#include "ObletCore/library/SupportDir.h"
#include "ZezezIR/adblock/AdBlock.h"
#include "ZezezIR/profile/Profile.h"
#include "ZezezIR/profile/SpaceSessions.h"
#include "ZezezIR/window/BrowserWindow.h"

#include <glib.h>
#include <glibmm/main.h>

#include <algorithm>

namespace zezezir {

Application::Application(Gio::Application::Flags extra)
    : Gtk::Application("org.zezezir.ZezezIR",
                       Gio::Application::Flags::HANDLES_COMMAND_LINE | extra) {
    // Every way a window leaves (close button, destroy, quit) passes here.
    signal_window_removed().connect([this](Gtk::Window* removed) {
        // The list search turns GTK's plain window pointer back into a BrowserWindow; windows not
        // listed are ignored.
        auto it = std::find(openWindows.begin(), openWindows.end(), removed);
        if (it == openWindows.end()) {
            return;
        }
        windowClosed(*it);
    });
}

Glib::RefPtr<Application> Application::create(Gio::Application::Flags extra) {
    // The new object already carries one reference, which this takes over without adding another.
    return Glib::make_refptr_for_instance<Application>(new Application(extra));
}

void Application::on_startup() {
    Gtk::Application::on_startup();
    oblet::Prefs::shared().registerDefaults();
    // Spaces that keep their own website data get a network session each.
    oblet::Spaces::shared().useDataStores(SpaceSessions::inProfileFolders());
    AdBlock::shared().start();
}

std::vector<std::string> Application::urlArguments(const std::vector<std::string>& args) {
    std::vector<std::string> urls;
    for (const auto& arg : args) {
        // The empty test comes first because front() needs a character. From "--x", "about:blank"
        // and "notes.txt", only "about:blank" is kept.
        if (arg.empty() || arg.front() == '-') {
            continue;
        }
        // g_uri_peek_scheme (interned, not freed) accepts only "scheme:" prefixes, so plain words
        // and paths are left out.
        if (g_uri_peek_scheme(arg.c_str())) {
            if (g_uri_is_valid(arg.c_str(), G_URI_FLAGS_PARSE_RELAXED, nullptr)) {
                urls.push_back(arg);
            }
        }
    }
    return urls;
}

int Application::on_command_line(const Glib::RefPtr<Gio::ApplicationCommandLine>& commandLine) {
    int argc = 0;
    char** argv = commandLine->get_arguments(argc);
    std::vector<std::string> args;
    // Starts at 1 to skip the program's name; the strings are copied, so argv can be freed below.
    for (int i = 1; i < argc; ++i) {
        args.emplace_back(argv[i]);
    }
    g_strfreev(argv);
    newWindow(urlArguments(args));
    return 0;
}

void Application::on_activate() {
    newWindow({});
}

BrowserWindow* Application::newWindow(const std::vector<std::string>& urls, WindowKind kind) {
    auto* window = new BrowserWindow(kind == WindowKind::Private ? Profile::privateProfile()
                                                                 : Profile::normal());
    add_window(*window);
    // Without this entry the removal handler would skip the window, and it would never be deleted.
    openWindows.push_back(window);
    if (urls.empty()) {
        window->newTab(std::nullopt);
    }
    for (const auto& url : urls) {
        window->newTab(url);
    }
    window->present();
    return window;
}

void Application::windowClosed(BrowserWindow* window) {
    // Erased before the count, so a closing private window doesn't keep its own profile alive: of
    // two, only the second to close discards it.
    std::erase(openWindows, window);
    if (window->isPrivate() &&
        std::none_of(openWindows.begin(), openWindows.end(),
                     [](BrowserWindow* other) { return other->isPrivate(); })) {
        Profile::discardPrivate();
    }
    // Not from inside GTK's own removal: free it on the next turn.
    Glib::signal_idle().connect_once([window] { delete window; });
}

} // namespace zezezir
