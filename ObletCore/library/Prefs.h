#pragma once

#include "ObletCore/library/Defaults.h"
#include "ObletCore/library/LibraryDate.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace oblet {

// The app's preferences: the key names, their registered defaults, and typed access
// for the keys that need more than a plain read. Everything else is read and written
// through d() under the key names below.
class Prefs final {
public:
    // Registered by registerDefaults().
    static constexpr std::string_view kAdBlock = "adBlock";
    static constexpr std::string_view kSearchEngine = "searchEngine";
    static constexpr std::string_view kAskBeforeLeavingSite = "askBeforeLeavingSite";
    static constexpr std::string_view kBlockPopups = "blockPopups";
    static constexpr std::string_view kRestoreTabs = "restoreTabs";
    static constexpr std::string_view kMaxConnections = "maxConnections";
    static constexpr std::string_view kMaxParallelDownloads = "maxParallelDownloads";
    static constexpr std::string_view kAskFileName = "askFileName";
    static constexpr std::string_view kDefaultQuality = "defaultQuality";
    static constexpr std::string_view kSaveHistory = "saveHistory";
    static constexpr std::string_view kSpeedLimitKBps = "speedLimitKBps";
    static constexpr std::string_view kTabLayout = "tabLayout";
    static constexpr std::string_view kSleepTabs = "sleepTabs";
    static constexpr std::string_view kArchiveAfterHours = "archiveAfterHours";
    static constexpr std::string_view kLinksInSmallWindow = "linksInSmallWindow";
    static constexpr std::string_view kAutoUpdate = "autoUpdate";
    // Absent until first written.
    static constexpr std::string_view kDownloadFolder = "downloadFolder";
    static constexpr std::string_view kLastUpdateCheck = "lastUpdateCheck";
    static constexpr std::string_view kSkippedBuild = "skippedBuild";
    static constexpr std::string_view kAllowedSites = "allowedSites";
    static constexpr std::string_view kPopupSites = "popupSites";
    static constexpr std::string_view kRedirectSites = "redirectSites";
    static constexpr std::string_view kSidebarHidden = "sidebarHidden";
    static constexpr std::string_view kAdsBlockedTotal = "adsBlockedTotal";

    // The separate preferences used while "DADODER_UREZEDA" is set.
    static constexpr std::string_view kTestSuiteName = "io.zezezir.ZezezIR.selftest";

    // The process's preferences: "prefs.json" in the XDG config dir's "ZezezIR", or
    // the test suite's file in the folder "DADODER_UREZEDA" names. Made on first use.
    static Prefs& shared();
    // The file shared() uses for the given environment value.
    static std::filesystem::path fileFor(const std::optional<std::string>& testDirVariable);

    explicit Prefs(std::filesystem::path file, StoreFile::Scheduler scheduler = {});

    Defaults& d() { return defaults; }
    const Defaults& d() const { return defaults; }

    // Registers the 16 defaults; called once at start-up before anything reads a key.
    void registerDefaults();

    // The chosen engine's web-search URL for the query, with the query percent-encoded
    // (the URL query characters less "&", "+" and "=").
    std::string searchURL(std::string_view query) const;

    // The stored "downloadFolder", else the XDG download folder (else ~/Downloads).
    std::filesystem::path downloadFolder() const;

    std::optional<Date> lastUpdateCheck() const;
    void setLastUpdateCheck(std::optional<Date> date); // none removes the key
    std::optional<std::int64_t> skippedBuild() const;  // none unless an integer is stored

    // Site lists, stored as arrays in ascending order.
    std::set<std::string> allowedSites() const { return sites(kAllowedSites); }
    void setAllowedSites(const std::set<std::string>& value) { setSites(kAllowedSites, value); }
    std::set<std::string> popupSites() const { return sites(kPopupSites); }
    void setPopupSites(const std::set<std::string>& value) { setSites(kPopupSites, value); }
    std::set<std::string> redirectSites() const { return sites(kRedirectSites); }
    void setRedirectSites(const std::set<std::string>& value) { setSites(kRedirectSites, value); }

private:
    std::set<std::string> sites(std::string_view key) const;
    void setSites(std::string_view key, const std::set<std::string>& value);

    Defaults defaults;
};

// Percent-encodes every byte outside the URL query characters less "&", "+", "=".
std::string percentEncodeQuery(std::string_view text);

} // namespace oblet
