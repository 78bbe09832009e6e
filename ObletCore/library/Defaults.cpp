/*
 * Holds preferences in two JSON layers, the values set and the registered fallbacks, of which only
 * the first is written to disk. object() looks a key up under the mutex and returns a copy, which
 * the typed getters then check or convert without the lock. set() and remove() edit the stored
 * layer under the mutex, release it and call changed(), which asks the file for a write.
 */
#include "ObletCore/library/Defaults.h"

namespace oblet {

namespace {
// Dates are kept as {"date": seconds since 2001}, so that they stay apart from numbers.
constexpr const char* kDateKey = "date";
} // namespace

Defaults::Defaults(std::filesystem::path path, StoreFile::Scheduler scheduler)
    : file(std::move(path), std::move(scheduler)) {
    auto read = file.read();
    if (read.found != StoreFile::Found::contents) {
        return;
    }
    auto json = nlohmann::json::parse(read.bytes, nullptr, false);
    // Nothing is loaded from such a file, so lookups fall back to the registered values until
    // something is set.
    if (json.is_discarded() || !json.is_object()) {
        file.keepAside("is not a preferences object");
        return;
    }
    stored = std::move(json);
}

// A waiting write uses `this`, so it must run while the mutex and `stored` still exist.
Defaults::~Defaults() {
    flush();
}

void Defaults::registerDefaults(const nlohmann::json& values) {
    if (!values.is_object()) {
        return;
    }
    std::lock_guard lock(mutex);
    for (const auto& [key, value] : values.items()) {
        // Merged key by key: a later call replaces the same keys and keeps the others.
        registered[key] = value;
    }
}

std::optional<nlohmann::json> Defaults::object(std::string_view key) const {
    std::lock_guard lock(mutex);
    // A null counts as absent, so a stored null lets the registered value through.
    if (auto it = stored.find(key); it != stored.end() && !it->is_null()) {
        return *it;
    }
    if (auto it = registered.find(key); it != registered.end() && !it->is_null()) {
        return *it;
    }
    return std::nullopt;
}

bool Defaults::boolean(std::string_view key) const {
    auto value = object(key);
    if (!value) {
        return false;
    }
    if (value->is_boolean()) {
        return value->get<bool>();
    }
    // Any number but zero is true, so 0.5 is too. Text is false, even "true".
    if (value->is_number()) {
        return value->get<double>() != 0;
    }
    return false;
}

std::optional<std::int64_t> Defaults::optionalInteger(std::string_view key) const {
    auto value = object(key);
    // Stricter than integer(): 3.0 and true give none here, where integer() gives 3 and 1.
    if (!value || !value->is_number_integer()) {
        return std::nullopt;
    }
    return value->get<std::int64_t>();
}

std::int64_t Defaults::integer(std::string_view key) const {
    auto value = object(key);
    if (!value) {
        return 0;
    }
    if (value->is_number_integer()) {
        return value->get<std::int64_t>();
    }
    if (value->is_number_float()) {
        // The cast cuts toward zero: 2.9 gives 2 and -2.9 gives -2.
        return static_cast<std::int64_t>(value->get<double>());
    }
    if (value->is_boolean()) {
        return value->get<bool>() ? 1 : 0;
    }
    return 0;
}

std::optional<std::string> Defaults::string(std::string_view key) const {
    auto value = object(key);
    if (!value || !value->is_string()) {
        return std::nullopt;
    }
    return value->get<std::string>();
}

std::optional<std::vector<std::string>> Defaults::stringArray(std::string_view key) const {
    auto value = object(key);
    if (!value || !value->is_array()) {
        return std::nullopt;
    }
    std::vector<std::string> out;
    for (const auto& element : *value) {
        if (!element.is_string()) {
            // One element of another type refuses the whole array. An empty array gives an empty
            // list, not none.
            return std::nullopt;
        }
        out.push_back(element.get<std::string>());
    }
    return out;
}

std::optional<Date> Defaults::date(std::string_view key) const {
    auto value = object(key);
    if (!value || !value->is_object()) {
        return std::nullopt;
    }
    auto it = value->find(kDateKey);
    // The date must be the only key, so {"date": 86400} is 2 January 2001, while an object with
    // further keys isn't taken for a date.
    if (it == value->end() || !it->is_number() || value->size() != 1) {
        return std::nullopt;
    }
    return LibraryDate::fromSeconds(it->get<double>());
}

void Defaults::set(std::string_view key, nlohmann::json value) {
    {
        // The lock ends with this block, before changed(), because the writer started there takes
        // the same mutex.
        std::lock_guard lock(mutex);
        stored[std::string(key)] = std::move(value);
    }
    changed();
}

void Defaults::setDate(std::string_view key, Date value) {
    set(key, nlohmann::json{{kDateKey, LibraryDate::toSeconds(value)}});
}

void Defaults::remove(std::string_view key) {
    {
        std::lock_guard lock(mutex);
        auto it = stored.find(key);
        // An absent key causes no write. A registered value of that name stays and shows through
        // again after a removal.
        if (it == stored.end()) {
            return;
        }
        stored.erase(it);
    }
    changed();
}

void Defaults::changed() {
    // The snapshot is taken when the write runs, so a burst of changes costs one write.
    file.save(
        [this]() -> std::optional<std::string> {
            std::lock_guard lock(mutex);
            // Invalid UTF-8 is written as the replacement character; the default handler would
            // throw here.
            return stored.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
        },
        std::chrono::nanoseconds(0));
}

void Defaults::flush() {
    file.flush();
}

} // namespace oblet
