/*
 * Converts a Space to and from a JSON object; reading gathers all the fields first and asks the
 * reader once, at the end, whether they were good.
 */
#include "ObletCore/library/Space.h"

#include "ObletCore/library/JsonReader.h"

namespace oblet {

nlohmann::json Space::toJSON() const {
    nlohmann::json out = {{"id", id}, {"name", name}, {"symbol", symbol}};
    if (dataStore) {
        out["dataStore"] = *dataStore;
    }
    return out;
}

std::optional<Space> Space::fromJSON(const nlohmann::json& json) {
    JsonReader in(json);
    Space out{in.string("id"), in.string("name"), in.string("symbol"),
              in.optionalString("dataStore")};
    if (!in.ok()) {
        return std::nullopt;
    }
    return out;
}

} // namespace oblet
