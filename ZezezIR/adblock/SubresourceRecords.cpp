#include "ZezezIR/adblock/SubresourceRecords.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <ios>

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

std::optional<std::string> readHead(const std::filesystem::path& file) {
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

} // namespace zezezir::SubresourceRecords
