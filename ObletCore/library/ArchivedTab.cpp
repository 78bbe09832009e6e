/*
 * Converts an archived tab to and from a JSON object; reading yields a complete tab or none.
 */
#include "ObletCore/library/ArchivedTab.h"

#include "ObletCore/library/JsonReader.h"

namespace oblet {

nlohmann::json ArchivedTab::toJSON() const {
    return {{"url", url},
            {"title", title},
            {"space", space},
            {"at", LibraryDate::toSeconds(at)},
            {"auto", automatic}};
}

std::optional<ArchivedTab> ArchivedTab::fromJSON(const nlohmann::json& json) {
    JsonReader in(json);
    // Values go by position: swapping two neighbouring strings would still compile but fill the
    // wrong members.
    ArchivedTab out{in.string("url"), in.string("title"), in.string("space"), in.date("at"),
                    in.boolean("auto")};
    if (!in.ok()) {
        return std::nullopt;
    }
    return out;
}

} // namespace oblet
