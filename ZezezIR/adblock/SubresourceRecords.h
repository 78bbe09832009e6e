#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// The records in which WebKit's network process keeps, per frame address, the subresources
// a load of the frame asked for ("WebKitCache/Version <n>/Records/<partition>/SubResources/
// <hash>"). When the address loads again in any frame, the network process revalidates or
// fetches what the record names on its own.
namespace zezezir::SubresourceRecords {

// The storage version whose layout and key encoding this reads.
inline constexpr unsigned kVersion = 17;

// The page address a record names, read from the key at the head of its bytes (the
// storage version, then the key's partition, type and identifier, each string as its
// length, an 8-bit flag and its characters); none when the bytes hold no subresources
// record of kVersion.
std::optional<std::string> pageOf(std::string_view record);

// One record file.
struct Record {
    std::filesystem::path file;
    std::string page;
    std::filesystem::file_time_type written;
};

// What a cache folder holds of some pages.
struct Found {
    // False when the folder is not laid out as kVersion writes it, or a record in it can't
    // be read or named: any page may be recorded there then.
    bool known = true;
    std::vector<Record> records; // of the pages asked for
};

// The records under the disk cache folder that name one of `pages`. Reads only the head of
// each record (what names its page) and never throws: a folder or record that goes while it
// is read is left out.
Found find(const std::filesystem::path& cacheFolder, const std::set<std::string>& pages);

// Removes the record files; false when one is still there. WebKit keeps working without
// them: its lookup of the address then finds nothing.
bool remove(const std::vector<Record>& records);

} // namespace zezezir::SubresourceRecords
