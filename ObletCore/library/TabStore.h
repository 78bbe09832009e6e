#pragma once

#include "ObletCore/library/JSONFile.h"
#include "ObletCore/library/SavedWindow.h"
#include "ObletCore/library/WindowSnapshot.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace oblet {

// Writes "tabs.json": the open normal windows with their tabs, selected tab and Space,
// for the next launch to rebuild (the launch reads the file itself; this store never
// does). Every save rebuilds the whole list from snapshots of the open windows.
//
// The window side calls save() after a page finished loading, after a tab was
// dropped, pinned, unpinned or moved to another Space, after a Space switch or a
// Space was deleted, from a window's will-close handler (with that window as
// `closing`), and at quit after setQuitting(). Main thread only.
class TabStore final {
public:
    // True for the app's own pages, which are never saved as a tab's address.
    using IsInternal = std::function<bool(std::string_view url)>;

    enum class Phase {
        running,
        quitting, // a quit was accepted: write at once, and keep the closing window
    };

    static constexpr const char* kFileName = "tabs.json";

    // The process's tab store in the support directory.
    static TabStore& shared();

    // `isInternal` defaults to the app's own scheme "zezezir".
    explicit TabStore(std::filesystem::path file, StoreFile::Scheduler scheduler = {},
                      IsInternal isInternal = {});

    TabStore(const TabStore&) = delete;
    TabStore& operator=(const TabStore&) = delete;

    // Rebuilds the saved list from `windows` (in opening order) and writes it: half a
    // second later while running, at once when quitting. `closing` is the index in
    // `windows` of the window about to close. Writes nothing while no normal window is
    // open, so the last normal window's tabs survive private windows closing after it.
    void save(const std::vector<WindowSnapshot>& windows,
              std::optional<std::size_t> closing = std::nullopt);

    // Set once when a quit has been accepted, just before the last save; never reset.
    void setQuitting() { phase = Phase::quitting; }
    bool quitting() const { return phase == Phase::quitting; }

    // For clearing browsing data and flushing at quit.
    JSONFile<SavedWindow>& file() { return saved; }

    // The list save() writes, or none when nothing is to be written. A window is kept
    // when it is normal and not the closing one, unless quitting or it is the only
    // normal window; a tab when its address is http(s) and not internal, or else it is
    // pinned (then its pinned URL stands in); a window without kept tabs is dropped.
    static std::optional<std::vector<SavedWindow>>
    savedWindows(const std::vector<WindowSnapshot>& windows, std::optional<std::size_t> closing,
                 Phase phase, const IsInternal& isInternal);

    // The default internal-page rule: the scheme is exactly "zezezir".
    static bool isAppPage(std::string_view url);

private:
    JSONFile<SavedWindow> saved;
    IsInternal isInternal;
    Phase phase = Phase::running;
};

} // namespace oblet
