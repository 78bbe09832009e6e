#pragma once

// Running the whole application inside a test process.

#include "ZezezIR/app/AppDelegate.h"
#include "ZezezIR/window/BrowserWindow.h"
#include "tests/support/gui/GuiTest.h"

#include <glibmm/main.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace oblet::test {

// Room for a body of several waits, each bounded by kHangGuard: only a hang meets it.
inline constexpr std::chrono::milliseconds kAppHangGuard = std::chrono::minutes(5);

// Runs `app` with these arguments (the program name comes first by itself); `body` runs
// from its loop once it has launched and ends it (quitNow) itself, here or in a later
// callback. The windows left are destroyed afterwards. False when the application had to be
// stopped: after kAppHangGuard, or by its WaitDeadline once the test has failed (a body that
// failed an assertion returns without quitting). Quitting shuts the download engine down,
// so a process runs one application.
inline bool runApplication(const Glib::RefPtr<zezezir::AppDelegate>& app,
                           const std::function<void()>& body, std::vector<std::string> args = {},
                           int* status = nullptr) {
    bool timedOut = false;
    Glib::signal_idle().connect_once(body);
    const WaitDeadline end(kAppHangGuard);
    auto deadline = Glib::signal_timeout().connect(
        [&] {
            if (!end.passed()) {
                return true;
            }
            timedOut = true;
            app->quit();
            return false;
        },
        100);
    args.insert(args.begin(), "ZezezIR");
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    const int ended = app->run(int(argv.size()), argv.data());
    if (status) {
        *status = ended;
    }
    deadline.disconnect();
    for (zezezir::BrowserWindow* window : app->windows()) {
        window->destroy();
    }
    runFor(std::chrono::milliseconds(50));
    return !timedOut;
}

} // namespace oblet::test
