/*
 * Both sources of a launch, the arguments and the saved session, pass through Url::parse, and what
 * it can't parse is left out. make() stores the URL list as handed in, without parsing it a second
 * time.
 */
#include "ZezezIR/app/LaunchPlan.h"

#include "ZezezIR/app/Url.h"

#include <algorithm>

namespace zezezir {

std::vector<std::string> LaunchPlan::urlArguments(const std::vector<std::string>& args) {
    std::vector<std::string> urls;
    for (const auto& arg : args) {
        // The empty test comes first because front() on an empty string is undefined.
        if (arg.empty() || arg.front() == '-') {
            continue;
        }
        // A path (the self-test's output folder) has no scheme and is left out.
        if (Url::parse(arg)) {
            urls.push_back(arg);
        }
    }
    return urls;
}

LaunchPlan LaunchPlan::make(const std::vector<oblet::SavedWindow>& saved,
                            std::vector<std::string> urls, const std::vector<std::string>& spaces) {
    LaunchPlan plan;
    plan.urls = std::move(urls);
    for (const oblet::SavedWindow& window : saved) {
        Window rebuilt;
        for (const oblet::SavedTab& tab : window.tabs) {
            if (!Url::parse(tab.url)) {
                continue;
            }
            Tab kept;
            kept.url = tab.url;
            kept.title = tab.title;
            const bool known = std::find(spaces.begin(), spaces.end(), tab.space) != spaces.end();
            // With no Spaces given there is no front() to fall back on, so the saved name stays.
            kept.space = known || spaces.empty() ? tab.space : spaces.front();
            kept.pinned = tab.pinned;
            // A pinned address that doesn't parse is dropped alone; the tab itself stays pinned.
            if (tab.pinnedURL && Url::parse(*tab.pinnedURL)) {
                kept.pinnedURL = tab.pinnedURL;
            }
            kept.lastActive = tab.lastActive;
            rebuilt.tabs.push_back(std::move(kept));
        }
        // The saved index counts the kept tabs, as the store writes only tabs it keeps.
        const bool inRange =
            window.selected >= 0 && std::size_t(window.selected) < rebuilt.tabs.size();
        // With two kept tabs a saved 2 fails 2 < 2 and becomes 0.
        rebuilt.selected = inRange ? std::size_t(window.selected) : 0;
        plan.restore.push_back(std::move(rebuilt));
    }
    return plan;
}

} // namespace zezezir
