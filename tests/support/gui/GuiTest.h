#pragma once

#include "ZezezIR/app/WidgetSnapshot.h"
#include "tests/support/WaitUntil.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _GdkTexture GdkTexture;

namespace oblet::test {

// Waits here end as soon as their condition holds; kHangGuard (WaitUntil.h) only keeps a
// failure from hanging, and gives a busy machine room to be slow.

// Initialises GTK once per process; false when there is no display.
bool initGtk();

// Spins the default main context until `done` is true or the deadline passes;
// true when `done` became true.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline = kHangGuard);

// Spins the default main context for a while (to let layout and paint happen).
void runFor(std::chrono::milliseconds duration);

// Spins the default main context until the widget's window has begun `frames` frames from
// now; each frame lays the window out and paints it, so two of them show every change made
// before the call, however slow the machine. False when none came by the deadline (the
// widget is not shown).
bool waitForFrames(GtkWidget* widget, int frames = 2,
                   std::chrono::milliseconds deadline = kHangGuard);

// The app's own window picture (see ZezezIR/app/WidgetSnapshot.h).
using zezezir::snapshotWidget;

// WebKit's own snapshot of the visible part of the page; nullptr on failure or time-out.
GdkTexture* snapshotWebView(WebKitWebView* view, std::chrono::milliseconds deadline = kHangGuard);

// The first widget under `root`, itself included and depth first, that `match` accepts;
// nullptr when there is none.
GtkWidget* findWidget(GtkWidget* root, const std::function<bool(GtkWidget*)>& match);

// The items of an open popover menu that its scrolled list does not show whole: cut off or
// behind its scroll bar, in menu order; empty when every item shows.
std::vector<std::string> hiddenMenuItems(GtkWidget* popoverMenu);

// Runs a script in the page and waits for it; its result as text ("" on failure).
std::string evaluate(WebKitWebView* view, const std::string& script);

// Counts the loads of a web view that finish (successfully or not) from now on.
class LoadWatcher final {
public:
    explicit LoadWatcher(WebKitWebView* view);
    ~LoadWatcher();
    LoadWatcher(const LoadWatcher&) = delete;
    LoadWatcher& operator=(const LoadWatcher&) = delete;

    // True once `count` loads have finished since the watcher was made.
    bool waitForLoads(int count = 1, std::chrono::milliseconds deadline = kHangGuard);
    int finished() const { return finishedLoads; }
    // "<uri>: <message>" of the last failed load; empty when none failed.
    const std::string& error() const { return lastError; }

private:
    WebKitWebView* view;
    unsigned long handler = 0;
    unsigned long failHandler = 0;
    std::string lastError;
    int finishedLoads = 0;
};

// The number of distinct colours in the texture (capped at 64): 1 means blank.
int distinctColours(GdkTexture* texture);

// Where snapshots of failing tests go: $ZEZEZIR_SNAPSHOT_DIR, else "test-snapshots"
// in the working folder.
std::filesystem::path snapshotDir();

bool savePng(GdkTexture* texture, const std::filesystem::path& path);

// Saves a PNG of the widget when the current test has failed by the end of scope.
class SnapshotOnFailure final {
public:
    SnapshotOnFailure(GtkWidget* widget, std::string name);
    ~SnapshotOnFailure();

private:
    GtkWidget* widget;
    std::string name;
};

} // namespace oblet::test
