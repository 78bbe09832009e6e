#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace oblet::AtomicFile {

// Writes to a temporary sibling ("<name>.tmp-XXXXXX", locked while it is written), fsyncs
// it and renames it over `path`, so a reader sees the old file or the new one, never half
// of either. Creates missing parent folders. False when any step fails; the old file is
// then left as it was.
bool write(const std::filesystem::path& path, std::string_view bytes);
// The same; the error of the step that failed, or a zero code when the file is written.
std::error_code tryWrite(const std::filesystem::path& path, std::string_view bytes);
// The same, for a file kept beside `owner` in its folder: the temporary is one of
// `owner`'s ("<owner's name>.tmp-XXXXXX"), so a write killed before its end leaves
// nothing that removeStaleTemporaries(owner) would not remove.
std::error_code tryWriteBeside(const std::filesystem::path& owner,
                               const std::filesystem::path& path, std::string_view bytes);

// Sets room aside for one later write of `path` that needs no new room: a sibling of
// `bytes` bytes whose blocks are allocated now (kept when it is already there). False
// when the disk has no room for it.
bool reserve(const std::filesystem::path& path, std::int64_t bytes);
// The same as tryWrite, but the bytes go into the room reserve() set aside (as far as
// it reaches), so a disk that filled up since still takes them; the room is spent.
// Without a reserve it is tryWrite.
std::error_code tryWriteReserved(const std::filesystem::path& path, std::string_view bytes);

// Removes the temporary siblings of `path` that writes killed before their end left
// behind: those no write holds locked. A write in progress, in any process, keeps its
// file; other files of the folder are never touched. How many were removed.
std::size_t removeStaleTemporaries(const std::filesystem::path& path);

// The whole file; none when it is missing or unreadable.
std::optional<std::string> read(const std::filesystem::path& path);

} // namespace oblet::AtomicFile
