#include "ZezezIR/adblock/SubresourceRecords.h"

#include "ObletCore/base/AtomicFile.h"

#include <cstdint>
#include <cstring>

namespace zezezir::SubresourceRecords {

namespace {

constexpr std::string_view kType = "SubResources";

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

} // namespace

std::optional<std::string> pageOf(std::string_view record) {
    std::size_t at = sizeof(std::uint32_t); // the storage version
    if (record.size() < at) {
        return std::nullopt;
    }
    const auto partition = readString(record, at);
    const auto type = partition ? readString(record, at) : std::nullopt;
    if (!type || *type != kType) {
        return std::nullopt;
    }
    return readString(record, at);
}

std::set<std::string> pages(const std::filesystem::path& cacheFolder) {
    std::set<std::string> found;
    std::error_code error;
    for (const auto& version :
         std::filesystem::directory_iterator(cacheFolder / "WebKitCache", error)) {
        std::error_code inner;
        for (const auto& partition :
             std::filesystem::directory_iterator(version.path() / "Records", inner)) {
            std::error_code deeper;
            for (const auto& record :
                 std::filesystem::directory_iterator(partition.path() / kType, deeper)) {
                // A record gone since the listing names nothing any more.
                const auto bytes = oblet::AtomicFile::read(record.path());
                if (auto page = bytes ? pageOf(*bytes) : std::nullopt) {
                    found.insert(std::move(*page));
                }
            }
        }
    }
    return found;
}

} // namespace zezezir::SubresourceRecords
