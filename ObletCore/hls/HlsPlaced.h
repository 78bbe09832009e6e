#pragma once

#include "ObletCore/download/JobResult.h"
#include "ObletCore/download/PartFile.h"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace oblet {

// What a stream job notes in its work folder ("placed.json") as its file takes its name
// in the download folder, as a file job notes its part file: until the engine's list
// says completed, the only record of the placed file, so a launch after a crash
// completes the download instead of joining and placing it again.
struct HlsPlaced {
    std::string name;                  // the file's name before the free-name search
    FileIdentity identity;             // the file that takes the name
    std::optional<std::string> placed; // the name it got; none until it has one
    std::string mime;
    std::optional<std::string> note;

    static constexpr const char* kFile = "placed.json";

    // Atomic replace of workDir/"placed.json"; the error, or a zero code when written.
    std::error_code write(const std::filesystem::path& workDir) const;
    // The note in a work folder; none when missing or unreadable.
    static std::optional<HlsPlaced> read(const std::filesystem::path& workDir);
    // The finished download when the noted file is in `destDir` (under the noted name,
    // else under `name` or one of its numbered names) and is that very file; none
    // otherwise.
    std::optional<JobResult> resultIn(const std::filesystem::path& destDir) const;
};

} // namespace oblet
