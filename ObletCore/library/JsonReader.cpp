/*
 * Gives typed access to the fields of one JSON object, so that a record can read them all and
 * judge the result once. The typed getters look their key up through field(), and string(), date()
 * and integer() build on the optional getters, adding the failure for a missing field. Failures
 * gather in one flag that is never raised again, and the placeholder returned with a failure
 * carries no meaning.
 */
#include "ObletCore/library/JsonReader.h"

#include <cmath>
#include <limits>

namespace oblet {

// Only a reference is kept, so the JSON value must outlive the reader. Anything but an object
// starts out failed.
JsonReader::JsonReader(const nlohmann::json& json) : object(json), good(json.is_object()) {}

const nlohmann::json* JsonReader::field(std::string_view key) const {
    if (!object.is_object()) {
        return nullptr;
    }
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

bool JsonReader::has(std::string_view key) const {
    return field(key) != nullptr;
}

std::optional<std::string> JsonReader::optionalString(std::string_view key) {
    const auto* value = field(key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        good = false;
        return std::nullopt;
    }
    return value->get_ref<const std::string&>();
}

std::optional<Date> JsonReader::optionalDate(std::string_view key) {
    const auto* value = field(key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_number()) {
        good = false;
        return std::nullopt;
    }
    return LibraryDate::fromSeconds(value->get<double>());
}

std::optional<std::int64_t> JsonReader::optionalInteger(std::string_view key) {
    const auto* value = field(key);
    if (!value) {
        return std::nullopt;
    }
    if (value->is_number_integer()) {
        // An unsigned value above 2^63 - 1 would turn negative in the conversion, so
        // 9223372036854775808 fails instead.
        if (value->is_number_unsigned() &&
            value->get<std::uint64_t>() >
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            good = false;
            return std::nullopt;
        }
        return value->get<std::int64_t>();
    }
    // A whole number written with a fraction part (1.0) still counts as an integer.
    if (value->is_number_float()) {
        double d = value->get<double>();
        // The bound keeps the cast defined, as 9.0e18 lies below 2^63 (about 9.22e18): 3.0 gives
        // 3, while 3.5 and 1e19 fail.
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.0e18) {
            return static_cast<std::int64_t>(d);
        }
    }
    good = false;
    return std::nullopt;
}

std::string JsonReader::string(std::string_view key) {
    auto value = optionalString(key);
    if (!value) {
        good = false;
        return {};
    }
    return std::move(*value);
}

bool JsonReader::boolean(std::string_view key) {
    const auto* value = field(key);
    if (!value || !value->is_boolean()) {
        good = false;
        return false;
    }
    return value->get<bool>();
}

Date JsonReader::date(std::string_view key) {
    auto value = optionalDate(key);
    if (!value) {
        good = false;
        return {};
    }
    return *value;
}

std::int64_t JsonReader::integer(std::string_view key) {
    auto value = optionalInteger(key);
    if (!value) {
        good = false;
        return 0;
    }
    return *value;
}

} // namespace oblet
