/*
 * Maps a bookmark to a JSON object and back, refusing the whole object when a field can't be read.
 */
#include "ObletCore/library/Bookmark.h"

#include "ObletCore/library/JsonReader.h"

namespace oblet {

nlohmann::json Bookmark::toJSON() const {
    return {{"url", url},
            {"title", title},
            {"folder", folder},
            {"added", LibraryDate::toSeconds(added)}};
}

std::optional<Bookmark> Bookmark::fromJSON(const nlohmann::json& json) {
    JsonReader in(json);
    Bookmark out{in.string("url"), in.string("title"), in.string("folder"), in.date("added")};
    // Asked after every read, so one check covers all fields.
    if (!in.ok()) {
        return std::nullopt;
    }
    return out;
}

} // namespace oblet
