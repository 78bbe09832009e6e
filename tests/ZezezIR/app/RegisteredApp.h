#pragma once

#include "ZezezIR/app/AppDelegate.h"

#include <gio/gio.h>

namespace oblet::test {

// One registered application for a whole test run, set as the default: windows that join
// the application (the library window) need one, and GTK takes only one registration.
inline zezezir::AppDelegate& registeredApp() {
    static Glib::RefPtr<zezezir::AppDelegate> made = [] {
        auto created = zezezir::AppDelegate::create(Gio::Application::Flags::NON_UNIQUE);
        created->register_application();
        g_application_set_default(G_APPLICATION(created->gobj()));
        return created;
    }();
    return *made;
}

} // namespace oblet::test
