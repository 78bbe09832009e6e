#pragma once

#include "ObletCore/download/DlStatus.h"
#include "ObletCore/download/DlType.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace oblet {

// One download as the engine keeps it. A value: the engine owns the list and hands
// out copies.
struct Download {
    using Time = std::chrono::system_clock::time_point;

    std::int64_t id = 0;
    std::string url; // the file's address, or the playlist's for HLS
    std::string fileName;
    DlType type = DlType::file;
    std::map<std::string, std::string> headers; // extra request headers ("Referer")
    std::optional<std::string> pageUrl;
    std::optional<std::string> audioUrl; // separate audio playlist of an HLS download
    DlStatus status = DlStatus::queued;
    std::int64_t total = -1;     // bytes; -1 while unknown
    std::int64_t downloaded = 0; // bytes
    std::int64_t speed = 0;      // bytes per second, smoothed; not stored
    int threads = 0;             // connections in use; not stored
    int segmentsDone = 0;
    int segmentsTotal = 0;
    std::optional<std::string> error; // failure or pause reason, or the job's note
    std::optional<std::string> savedPath;
    std::optional<std::string> mime;
    std::optional<std::string> folder; // none: the engine's default folder
    Time createdAt{};
    std::optional<Time> finishedAt;
    std::int64_t order = 0; // queue position: smaller starts first
    bool isPrivate = false;
    std::optional<std::string> store; // website data store of its Space; not stored
    bool later = false;               // waits paused until the user resumes it
    std::optional<Time> retryAt;      // when a site-imposed pause ends

    // A new queued record; its order is its id.
    static Download make(std::int64_t id, std::string url, std::string fileName, DlType type,
                         std::map<std::string, std::string> headers,
                         std::optional<std::string> pageUrl, std::optional<std::string> folder,
                         bool isPrivate, Time now);

    // Progress shown to the user, 0 to 100.
    int percent() const;

    // The stored form: 22 keys in a fixed order, empty optionals left out, dates as
    // milliseconds since 1970.
    nlohmann::ordered_json toJson() const;
    // None when "id", "url" or "fileName" is missing or of the wrong type; every
    // other key falls back to its default. `readAt` stands in for a missing
    // "createdAt".
    static std::optional<Download> fromJson(const nlohmann::ordered_json& json, Time readAt);

    bool operator==(const Download&) const = default;
};

} // namespace oblet
