#include "ZezezIR/adblock/SubresourceRecords.h"

#include <cstdint>
#include <cstring>
#include <fstream>

namespace zezezir::SubresourceRecords {

namespace {

constexpr std::string_view kType = "SubResources";
// Enough for any key WebKit writes: an address past this is no page a person visits, and
// the record then counts as unreadable.
constexpr std::size_t kLongestHead = 64 * 1024;

// Reads WebKit's persistent encoding of one string at `at`, moving past it; none when the
// bytes end first. A 16-bit string keeps only ASCII: an address WebKit keeps is ASCII.
std::optional<std::string> readString(std::string_view bytes, std::size_t& at) {
    std::uint32_t length = 0;
    if (bytes.size() - at < sizeof length) {
        return std::nullopt;
    }
    std::memcpy(&length, bytes.data() + at, sizeof length);
    at += sizeof length;
    if (length == UINT32_MAX) {
        return std::string(); // the null string
    }
    if (at >= bytes.size()) {
        return std::nullopt;
    }
    const bool is8Bit = bytes[at++] != 0;
    const std::size_t size = std::size_t(length) * (is8Bit ? 1 : 2);
    if (bytes.size() - at < size) {
        return std::nullopt;
    }
    std::string text;
    text.reserve(length);
    for (std::size_t k = 0; k < length; ++k) {
        if (is8Bit) {
            text += bytes[at + k];
            continue;
        }
        // Little-endian UTF-16, as the network process writes it on this machine.
        const auto low = static_cast<unsigned char>(bytes[at + 2 * k]);
        const auto high = static_cast<unsigned char>(bytes[at + 2 * k + 1]);
        if (high != 0 || low >= 0x80) {
            return std::nullopt;
        }
        text += char(low);
    }
    at += size;
    return text;
}

// The first bytes of the file, up to kLongestHead; none when it can't be read.
std::optional<std::string> head(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string bytes(kLongestHead, '\0');
    in.read(bytes.data(), std::streamsize(bytes.size()));
    if (in.bad()) {
        return std::nullopt;
    }
    bytes.resize(std::size_t(in.gcount()));
    return bytes;
}

// The entries of a folder, without throwing; `gone` when it can't be listed because it is
// not there.
std::vector<std::filesystem::directory_entry> entries(const std::filesystem::path& folder,
                                                      bool& unreadable) {
    std::vector<std::filesystem::directory_entry> found;
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error) {
        unreadable = error != std::errc::no_such_file_or_directory;
        return found;
    }
    for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
        found.push_back(*it);
    }
    // A folder removed mid-walk holds nothing more; any other error leaves its rest unread.
    unreadable = error && error != std::errc::no_such_file_or_directory;
    return found;
}

} // namespace

std::optional<std::string> pageOf(std::string_view record) {
    std::uint32_t version = 0;
    if (record.size() < sizeof version) {
        return std::nullopt;
    }
    std::memcpy(&version, record.data(), sizeof version);
    if (version != kVersion) {
        return std::nullopt;
    }
    std::size_t at = sizeof version;
    const auto partition = readString(record, at);
    const auto type = partition ? readString(record, at) : std::nullopt;
    if (!type || *type != kType) {
        return std::nullopt;
    }
    return readString(record, at);
}

Found find(const std::filesystem::path& cacheFolder, const std::set<std::string>& pages) {
    Found found;
    bool unreadable = false;
    const std::string ours = "Version " + std::to_string(kVersion);
    for (const auto& version : entries(cacheFolder / "WebKitCache", unreadable)) {
        const std::string name = version.path().filename().string();
        if (!name.starts_with("Version ")) {
            continue;
        }
        if (name != ours) {
            // Another layout may record pages where this does not look.
            found.known = false;
            continue;
        }
        for (const auto& partition : entries(version.path() / "Records", unreadable)) {
            for (const auto& record : entries(partition.path() / std::string(kType), unreadable)) {
                const auto bytes = head(record.path());
                if (!bytes) {
                    std::error_code error;
                    // Gone since the listing: it names nothing any more.
                    unreadable |= std::filesystem::exists(record.path(), error) || error;
                    continue;
                }
                auto page = pageOf(*bytes);
                if (!page) {
                    unreadable = true;
                    continue;
                }
                if (pages.contains(*page)) {
                    std::error_code error;
                    const auto written = std::filesystem::last_write_time(record.path(), error);
                    if (!error) {
                        found.records.push_back({record.path(), std::move(*page), written});
                    }
                }
            }
        }
    }
    found.known = found.known && !unreadable;
    return found;
}

bool remove(const std::vector<Record>& records) {
    bool all = true;
    for (const auto& record : records) {
        std::error_code error;
        std::filesystem::remove(record.file, error);
        all = all && !error;
    }
    return all;
}

} // namespace zezezir::SubresourceRecords
