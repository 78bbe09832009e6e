#pragma once

#include <set>
#include <string>

namespace zezezir {

// The per-site pop-up and redirect permissions: stored in the preferences ("popupSites",
// "redirectSites") for normal windows, kept in memory for private windows. A private window
// sees both, a normal window only the stored ones. Sites are registrable domains.
class SiteChoices final {
public:
    // Private windows' permissions; emptied when the last private window closes.
    static inline std::set<std::string> privatePopups;
    static inline std::set<std::string> privateRedirects;

    // Adds the site or takes it off: the private set in a private window (the stored list is
    // never touched there), otherwise the stored list.
    static void setPopups(const std::string& site, bool allowed, bool isPrivate);
    static void setRedirects(const std::string& site, bool allowed, bool isPrivate);

    static bool allowsPopups(const std::string& site, bool isPrivate);
    static bool allowsRedirects(const std::string& site, bool isPrivate);

    // Forgets the private windows' choices.
    static void discardPrivate();
};

} // namespace zezezir
