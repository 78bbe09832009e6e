#pragma once

#include <cstdint>
#include <functional>

typedef struct _GtkWindow GtkWindow;

namespace zezezir {

// Windows made for another window: questions, sheets, choosers and the about box, each
// transient for the window it was opened from. A window that closes neither hides nor
// answers the windows made for it, and a tab that closes answers none of the sheets its page
// raised: such a question stayed on screen for a window or a page that was gone, and its
// page or caller never got an answer.
namespace Dialogs {

// From now on, when a window of the process closes or hides, every shown window transient
// for it is closed as its own close button would close it, before the window's contents
// go: a dialog answers as cancelled (a script's confirm gets false, a prompt null, a
// permission is denied, a pop-up stays blocked, a download is not started) and goes, and
// so do the windows made for it in turn. A dialog closed in any way (with its window, by
// the window manager, by Escape) answers through its response only, and the dialog's owner
// ends it, once. Set up once per process: later calls do nothing. Main thread.
void closeWithTheirWindow();

// While one is alive, every window that shows for the first time made for `window`, or for
// a window made for it, is a sheet for the tab numbered `tabId` (a tab's own id; 0: no
// tab): made to ask on behalf of its page. Main thread.
class ForTab final {
public:
    ForTab(GtkWindow* window, std::uint64_t tabId);
    ~ForTab();
    ForTab(const ForTab&) = delete;
    ForTab& operator=(const ForTab&) = delete;

private:
    GtkWindow* window;
    std::uint64_t before; // the tab of the one this one stands in for; 0: none
};

// Shows `dialog`, a question made for the window it is transient for (none: a window of its
// own); every question of the app comes up this way. It is the sheet of the tab being asked
// for now (ForTab) from this call on, not from its first showing. It is presented only once
// no menu of the application is up, in any window: the keys and clicks that choose from a
// menu never answer a question that came up meanwhile. While it waits, it answers as
// cancelled when its tab's sheets are closed (closeFor) or its window closes or hides; it
// never shows without its window. `presented` runs once it is presented (to focus its field).
// Main thread.
void ask(GtkWindow* dialog, std::function<void()> presented = {});

// Closes the sheets for the tab numbered `tabId` as their own close buttons would, those
// still waiting to be shown too: each answers as cancelled and goes. For a tab that closes
// or drops its page.
void closeFor(std::uint64_t tabId);

// A question a page raised that shows on a later turn than the one it was asked in (after
// a read off the main thread, or after an earlier question's answer), when its ForTab
// scope has ended. Made inside that scope, it keeps the tab being asked for. Main thread.
class Later final {
public:
    // The tab `window` asks for now; none when it asks for none (or without a window).
    explicit Later(GtkWindow* window);

    // Runs `show` inside a ForTab scope of the kept tab on `window` (or as it is without a
    // tab or window) and returns true; runs nothing and returns false once the tab's
    // sheets were closed (closeFor) after this was made: its page is gone.
    bool ask(GtkWindow* window, const std::function<void()>& show) const;

private:
    std::uint64_t tab = 0;
    unsigned closedBefore = 0; // the tab's closeFor count when this was made
};

} // namespace Dialogs

} // namespace zezezir
