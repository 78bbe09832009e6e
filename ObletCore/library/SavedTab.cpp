/*
 * Stores one open tab as a JSON object, leaving out optional fields that hold nothing.
 */
#include "ObletCore/library/SavedTab.h"

#include "ObletCore/library/JsonReader.h"

namespace oblet {

nlohmann::json SavedTab::toJSON() const {
    nlohmann::json out = {{"url", url}, {"title", title}, {"space", space}, {"pinned", pinned}};
    if (pinnedURL) {
        out["pinnedURL"] = *pinnedURL;
    }
    if (lastActive) {
        out["lastActive"] = LibraryDate::toSeconds(*lastActive);
    }
    return out;
}

std::optional<SavedTab> SavedTab::fromJSON(const nlohmann::json& json) {
    JsonReader in(json);
    SavedTab out{in.string("url"),
                 in.string("title"),
                 in.string("space"),
                 in.boolean("pinned"),
                 in.optionalString("pinnedURL"),
                 in.optionalDate("lastActive")};
    // A missing or null "pinnedURL" or "lastActive" passes, but one of the wrong type rejects the
    // entire tab, as does any missing required field.
    if (!in.ok()) {
        return std::nullopt;
    }
    return out;
}

} // namespace oblet
