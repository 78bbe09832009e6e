#include "ZezezIR/app/AppWindow.h"

#include "ZezezIR/app/Dialogs.h"
#include "ZezezIR/app/Popovers.h"
#include "ZezezIR/app/WindowGroups.h"

#include <giomm/simpleactiongroup.h>
#include <gtkmm/application.h>
#include <gtkmm/applicationwindow.h>

namespace zezezir::AppWindow {

namespace {

void join(Gtk::Window& window) {
    auto* app = dynamic_cast<Gtk::Application*>(Gio::Application::get_default().get());
    if (app && window.get_application().get() != app) {
        app->add_window(window);
    }
}

} // namespace

void adopt(Gtk::Window& window) {
    // These windows hide on close: a context menu or a question open then must go with
    // them.
    Popovers::popDownWhenUnmapped();
    Dialogs::closeWithTheirWindow();
    WindowGroups::onePerWindow();
    // A gtkmm application lets a window go when it hides: each showing joins it again.
    window.signal_show().connect([&window] { join(window); });
    if (window.get_visible()) {
        join(window);
    }
    // The names the main menu and its keys give closing: here they close the window.
    auto close = [&window] { window.close(); };
    if (auto* own = dynamic_cast<Gtk::ApplicationWindow*>(&window)) {
        own->add_action("closeCurrentTab", close);
        own->add_action("close", close);
        return;
    }
    auto group = Gio::SimpleActionGroup::create();
    group->add_action("closeCurrentTab", close);
    group->add_action("close", close);
    window.insert_action_group("win", group);
}

} // namespace zezezir::AppWindow
