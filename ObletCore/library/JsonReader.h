#pragma once

#include "ObletCore/library/LibraryDate.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace oblet {

// Reads the fields of one JSON record without exceptions. A required field that is
// missing (absent or null) or of the wrong type, and an optional field of the wrong
// type, mark the record failed; the caller checks ok() once at the end.
class JsonReader final {
public:
    explicit JsonReader(const nlohmann::json& json);

    bool ok() const { return good; }
    bool has(std::string_view key) const; // present and not null

    std::string string(std::string_view key);
    bool boolean(std::string_view key);
    Date date(std::string_view key);
    std::int64_t integer(std::string_view key);

    std::optional<std::string> optionalString(std::string_view key);
    std::optional<Date> optionalDate(std::string_view key);
    std::optional<std::int64_t> optionalInteger(std::string_view key);

    // The raw field; none when missing. Does not mark the record failed.
    const nlohmann::json* field(std::string_view key) const;

    void fail() { good = false; }

private:
    const nlohmann::json& object;
    bool good;
};

} // namespace oblet
