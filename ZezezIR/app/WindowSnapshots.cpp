/*
 * Copies a window's kind, Space and tabs into a plain value that holds no reference to the window.
 */
#include "ZezezIR/app/WindowSnapshots.h"

#include "ZezezIR/window/BrowserWindow.h"

namespace zezezir {

oblet::WindowSnapshot snapshotOf(const BrowserWindow& window) {
    oblet::WindowSnapshot snapshot;
    snapshot.kind = window.isPrivate() ? oblet::WindowSnapshot::Kind::privateBrowsing
                                       : oblet::WindowSnapshot::Kind::normal;
    snapshot.space = window.space();
    const auto& tabs = window.tabs();
    for (std::size_t i = 0; i < tabs.size(); ++i) {
        const Tab& tab = *tabs[i];
        snapshot.tabs.push_back(
            {tab.url(), tab.title(), tab.space, tab.pinned, tab.pinnedURL, tab.lastActive});
        // The index matches the snapshot's list because each tab is pushed, none skipped; without
        // a match the field keeps its default.
        if (tabs[i] == window.current()) {
            snapshot.current = i;
        }
    }
    return snapshot;
}

} // namespace zezezir
