/*
 * Maps one visited page to a JSON object and back.
 */
#include "ObletCore/library/HistoryEntry.h"

#include "ObletCore/library/JsonReader.h"

#include <algorithm>

namespace oblet {

nlohmann::json HistoryEntry::toJSON() const {
    return {
        {"url", url}, {"title", title}, {"visits", visits}, {"last", LibraryDate::toSeconds(last)}};
}

std::optional<HistoryEntry> HistoryEntry::fromJSON(const nlohmann::json& json) {
    JsonReader in(json);
    HistoryEntry out{in.string("url"), in.string("title"), in.integer("visits"), in.date("last")};
    // Tested before the clamp below, because a failed integer() returns 0 and the clamp would turn
    // that into a plausible 1.
    if (!in.ok()) {
        return std::nullopt;
    }
    out.visits = std::max<std::int64_t>(out.visits, 1);
    return out;
}

} // namespace oblet
