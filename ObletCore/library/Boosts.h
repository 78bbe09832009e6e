#pragma once

#include "ObletCore/base/MainContext.h"
#include "ObletCore/library/Boost.h"
#include "ObletCore/library/JSONFile.h"
#include "ObletCore/library/NotificationHub.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace oblet {

// The user's Boosts, kept in "boosts.json" in list order (a saved Boost keeps its place).
// Every save and removal, also one that changes nothing, raises the version, saves the
// list half a second later and posts kChanged. Main thread only.
class Boosts final {
public:
    static constexpr std::string_view kChanged = "ZezezIR.boostsChanged";
    static constexpr const char* kFileName = "boosts.json";

    // The process's Boosts in the support directory, announced on the main context.
    static Boosts& shared();

    // Loads `file`; missing or unreadable gives an empty list, and a file with bad
    // records keeps the readable ones (the file itself is moved aside first).
    Boosts(std::filesystem::path file, Post post, StoreFile::Scheduler scheduler = {});

    Boosts(const Boosts&) = delete;
    Boosts& operator=(const Boosts&) = delete;

    const std::vector<Boost>& all() const { return list; }
    // Raised by every save and removal: a page prepared at an older version is stale.
    std::uint64_t version() const { return changes; }
    NotificationHub& notifications() { return hub; }

    // Replaces the first Boost with the same id in place, or appends it. Returns the
    // sites whose open pages must reload: the old version's (when there was one) and
    // the new one's.
    std::vector<std::string> save(const Boost& boost);
    // Removes every Boost with that id. Returns the removed Boost's site, or nothing.
    std::vector<std::string> remove(std::string_view id);

    // Whether a page of `host` belongs to one of `sites` (each cleaned, as an enabled
    // Boost would cover it): the page must reload after those sites changed.
    static bool touches(const std::vector<std::string>& sites, std::string_view host);

    // A new unsaved Boost for `site` (cleaned): fresh id, no name, CSS or JS, enabled.
    static Boost blank(std::string_view site);

    // Writes a waiting save at once (quitting).
    void flush() { file.flush(); }

private:
    void changed();

    JSONFile<Boost> file;
    std::vector<Boost> list;
    NotificationHub hub;
    std::uint64_t changes = 0;
};

} // namespace oblet
