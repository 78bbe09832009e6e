#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace oblet {

// What an installed copy says about itself in "app-info.json" at its top: written by
// the build, read by the updater to learn the running build and to check a new one.
struct AppInfo {
    static constexpr std::string_view kFileName = "app-info.json";

    std::string identifier; // "org.zezezir.ZezezIR"
    std::string version;    // as shown to the user
    std::string build;      // a decimal integer, kept as text as the file holds it

    // The build as a base-10 integer (optional sign, digits only); none otherwise,
    // so "1.2" or "" is no build.
    std::optional<std::int64_t> buildNumber() const;

    // None when the text is not a JSON object whose three keys are strings.
    static std::optional<AppInfo> decode(std::string_view text);
    // The file in `bundle`; none when it is missing or unreadable.
    static std::optional<AppInfo> read(const std::filesystem::path& bundle);
    std::string encode() const;
    // Replaces the file in `bundle` atomically; false when it can't be written.
    bool write(const std::filesystem::path& bundle) const;
};

} // namespace oblet
