#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

// The records in which WebKit's network process keeps, per page address, the subresources
// a load of the page asked for ("WebKitCache/Version <n>/Records/<partition>/SubResources/
// <hash>"). When the address loads again, the network process revalidates or fetches what
// the record names on its own.
namespace zezezir::SubresourceRecords {

// The page address a record names, read from the key at the head of its bytes (the
// storage version, then the key's partition, type and identifier, each string as its
// length, an 8-bit flag and its characters); none when the bytes hold no subresources
// record.
std::optional<std::string> pageOf(std::string_view record);

// The page addresses that the subresources records under the disk cache folder name.
std::set<std::string> pages(const std::filesystem::path& cacheFolder);

} // namespace zezezir::SubresourceRecords
