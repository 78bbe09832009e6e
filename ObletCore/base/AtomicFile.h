#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace oblet::AtomicFile {

// Writes to a temporary sibling, fsyncs it and renames it over `path`, so a reader
// sees the old file or the new one, never half of either. Creates missing parent
// folders. False when any step fails; the old file is then left as it was.
bool write(const std::filesystem::path& path, std::string_view bytes);
// The same; the error of the step that failed, or a zero code when the file is written.
std::error_code tryWrite(const std::filesystem::path& path, std::string_view bytes);

// The whole file; none when it is missing or unreadable.
std::optional<std::string> read(const std::filesystem::path& path);

} // namespace oblet::AtomicFile
