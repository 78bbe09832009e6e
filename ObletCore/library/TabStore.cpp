/*
 * Turns snapshots of the open windows into the list of windows and tabs to restore, and hands it
 * to a JSON file to write. save() passes the store's phase and internal-page rule to
 * savedWindows(), which filters the windows first and then their tabs by address. The scheme
 * helpers look only at the text of a URL. The phase decides both whether a closing window is kept
 * and whether the write is immediate, so it must be set before the last save.
 */
#include "ObletCore/library/TabStore.h"

#include <algorithm>

namespace oblet {
namespace {

// The URL's scheme when it has one (RFC 3986 section 3.1), else empty.
std::string_view schemeOf(std::string_view url) {
    auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) {
        return {};
    }
    auto scheme = url.substr(0, colon);
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        char c = scheme[i];
        bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        // The first character must be a letter: "1a:x" has no scheme, while "a1:x" has "a1".
        if (!(alpha || (i > 0 && other))) {
            return {};
        }
    }
    return scheme;
}

// Schemes are case-insensitive; "http" and "https" both begin with "http".
bool isWebScheme(std::string_view url) {
    auto scheme = schemeOf(url);
    // Also guards the loop below, which reads four characters.
    if (scheme.size() < 4) {
        return false;
    }
    constexpr std::string_view kHttp = "http";
    for (std::size_t i = 0; i < kHttp.size(); ++i) {
        char c = scheme[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != kHttp[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

TabStore& TabStore::shared() {
    static TabStore instance(supportDir() / kFileName);
    return instance;
}

// An empty `internal` is replaced by isAppPage(), so savedWindows() can call the rule without
// testing it first.
TabStore::TabStore(std::filesystem::path path, StoreFile::Scheduler scheduler, IsInternal internal)
    : saved(std::move(path), std::move(scheduler)),
      isInternal(internal ? std::move(internal) : IsInternal(&TabStore::isAppPage)) {}

bool TabStore::isAppPage(std::string_view url) {
    return schemeOf(url) == "zezezir";
}

std::optional<std::vector<SavedWindow>>
TabStore::savedWindows(const std::vector<WindowSnapshot>& windows,
                       std::optional<std::size_t> closing, Phase phase,
                       const IsInternal& isInternal) {
    auto normal = static_cast<std::size_t>(
        std::count_if(windows.begin(), windows.end(), [](const WindowSnapshot& w) {
            return w.kind == WindowSnapshot::Kind::normal;
        }));
    // With only private windows open, the file still holds what the last normal window
    // left; writing now would throw those tabs away.
    if (normal == 0) {
        return std::nullopt;
    }
    std::vector<SavedWindow> out;
    for (std::size_t w = 0; w < windows.size(); ++w) {
        const auto& window = windows[w];
        if (window.kind != WindowSnapshot::Kind::normal) {
            continue;
        }
        // Closing one of several normal windows drops it; the last one keeps its tabs
        // for the next launch. Private windows don't count as "another window".
        if (closing == w && phase != Phase::quitting && normal > 1) {
            // An empty `closing` equals no index, so no window is dropped here then.
            continue;
        }
        SavedWindow record;
        record.space = window.space;
        for (std::size_t t = 0; t < window.tabs.size(); ++t) {
            const auto& tab = window.tabs[t];
            std::optional<std::string> url;
            if (tab.address && isWebScheme(*tab.address) && !isInternal(*tab.address)) {
                url = tab.address;
            } else if (tab.pinned && tab.pinnedURL) {
                // A pinned tab that shows an internal or non-web page, or has no address, is saved
                // at its pinned page.
                url = tab.pinnedURL;
            }
            if (!url) {
                continue;
            }
            if (window.current == t) {
                // Counts kept tabs, not open ones: with tab 0 skipped and `current` 1, `selected`
                // becomes 0. If the current tab itself is skipped, the record's default stays.
                record.selected = static_cast<int>(record.tabs.size());
            }
            record.tabs.push_back(
                SavedTab{*url, tab.title, tab.space, tab.pinned, tab.pinnedURL, tab.lastActive});
        }
        if (!record.tabs.empty()) {
            out.push_back(std::move(record));
        }
    }
    // This can be an empty list, which save() still writes, unlike the none returned above.
    return out;
}

void TabStore::save(const std::vector<WindowSnapshot>& windows,
                    std::optional<std::size_t> closing) {
    auto list = savedWindows(windows, closing, phase, isInternal);
    if (!list) {
        return;
    }
    if (phase == Phase::quitting) {
        saved.saveNow(*list);
    } else {
        saved.save(std::move(*list));
    }
}

} // namespace oblet
