#pragma once

#include "ObletCore/library/LibraryDate.h"
#include "ObletCore/library/SavedWindow.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace zezezir {

// What a launch opens, decided without any widget: the saved windows to rebuild (with the
// tabs that can be rebuilt) and the URLs of the command line.
struct LaunchPlan {
    struct Tab {
        std::string url;
        std::string title;
        std::string space; // a Space that exists
        bool pinned = false;
        std::optional<std::string> pinnedURL;
        std::optional<oblet::Date> lastActive; // none: the time of the restore
    };
    struct Window {
        std::vector<Tab> tabs;    // may be empty: the window then gets a home-page tab
        std::size_t selected = 0; // within tabs when there are any
    };

    std::vector<Window> restore;   // in file order
    std::vector<std::string> urls; // in argument order

    // Arguments after the program name that don't start with "-" and parse as URLs with a
    // scheme.
    static std::vector<std::string> urlArguments(const std::vector<std::string>& args);

    // Every saved window is rebuilt, URL arguments or not: other applications hand their
    // links over as arguments, which must not cost the user the last session. A tab whose
    // address doesn't parse is skipped and takes no index; a Space that is gone becomes
    // `spaces.front()`; the selected index counts the kept tabs, and one outside them
    // selects the first.
    static LaunchPlan make(const std::vector<oblet::SavedWindow>& saved,
                           std::vector<std::string> urls, const std::vector<std::string>& spaces);
};

} // namespace zezezir
