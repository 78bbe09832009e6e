#pragma once

// Running the whole application inside a test process.

#include "ZezezIR/app/AppDelegate.h"
#include "ZezezIR/window/BrowserWindow.h"
#include "tests/support/gui/GuiTest.h"

#include <glibmm/main.h>

#include <chrono>
#include <functional>

namespace oblet::test {

// Runs `app` with no arguments; `body` runs from its loop once it has launched and ends it
// (quitNow) itself. The windows left are destroyed afterwards. False when the application
// had to be stopped after a minute. Quitting shuts the download engine down, so a process
// runs one application.
inline bool runApplication(const Glib::RefPtr<zezezir::AppDelegate>& app,
                           const std::function<void()>& body) {
    bool timedOut = false;
    Glib::signal_idle().connect_once(body);
    auto deadline = Glib::signal_timeout().connect(
        [&] {
            timedOut = true;
            app->quit();
            return false;
        },
        60000);
    char name[] = "ZezezIR";
    char* argv[] = {name};
    app->run(1, argv);
    deadline.disconnect();
    for (zezezir::BrowserWindow* window : app->windows()) {
        window->destroy();
    }
    runFor(std::chrono::milliseconds(50));
    return !timedOut;
}

} // namespace oblet::test
