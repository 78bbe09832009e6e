#pragma once

#include "ObletCore/library/LibraryDate.h"
#include "ObletCore/library/StoreFile.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oblet {

// The preferences database: one JSON object in a file, over a layer of registered
// defaults held only in memory. A value the user set wins over the registered one;
// removing it shows the registered one again. Thread-safe; each change is written
// soon after on the file's own queue, and flush() writes at once.
class Defaults final {
public:
    explicit Defaults(std::filesystem::path file, StoreFile::Scheduler scheduler = {});
    ~Defaults();

    Defaults(const Defaults&) = delete;
    Defaults& operator=(const Defaults&) = delete;

    // Merges these keys into the registered layer (never written to the file).
    void registerDefaults(const nlohmann::json& values);

    // The stored value, else the registered one; none when neither exists.
    std::optional<nlohmann::json> object(std::string_view key) const;

    // Typed reads; a missing value or one of another type reads as none/false/0.
    bool boolean(std::string_view key) const;
    std::int64_t integer(std::string_view key) const;
    std::optional<std::int64_t> optionalInteger(std::string_view key) const;
    std::optional<std::string> string(std::string_view key) const;
    std::optional<std::vector<std::string>> stringArray(std::string_view key) const;
    std::optional<Date> date(std::string_view key) const;

    void set(std::string_view key, nlohmann::json value);
    void setDate(std::string_view key, Date value);
    void remove(std::string_view key);

    // Writes the stored values now.
    void flush();

    const std::filesystem::path& path() const { return file.path(); }

private:
    void changed();

    mutable std::mutex mutex;
    nlohmann::json stored = nlohmann::json::object();     // guarded by mutex
    nlohmann::json registered = nlohmann::json::object(); // guarded by mutex
    StoreFile file;
};

} // namespace oblet
