#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The records in which WebKit's network process keeps, per frame address, the subresources
// a load of the frame asked for ("WebKitCache/Version <n>/Records/<partition>/SubResources/
// <hash>"), looked up when the address loads again (see CacheSweep).
namespace zezezir::SubresourceRecords {

// The storage version whose layout and key encoding this reads.
inline constexpr unsigned kVersion = 17;

// The page address a record names, read from the key at the head of its bytes (the
// storage version, then the key's partition, type and identifier, each string as its
// length, an 8-bit flag and its characters); none when the bytes hold no subresources
// record of kVersion.
std::optional<std::string> pageOf(std::string_view record);

// Enough of a record for its key: an address past this is no page a person visits.
inline constexpr std::size_t kLongestHead = 64 * 1024;

// The first kLongestHead bytes of a record file; none when it can't be opened or read.
std::optional<std::string> readHead(const std::filesystem::path& file);

} // namespace zezezir::SubresourceRecords
