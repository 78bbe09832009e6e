/*
 * Judges from its bytes whether a fetched piece can be stored as media. fitsPlaylist combines the
 * other checks: it refuses empty and text input first, then accepts a transport stream for either
 * kind of playlist, and last tries the one format that `fragmented` selects. The checks keep no
 * state and read only the view they are given.
 */
#include "ObletCore/hls/MediaSniff.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace oblet::MediaSniff {

namespace {

constexpr std::size_t kPacket = 188; // bytes of one TS packet
constexpr int kPacketsInStep = 5;

std::uint8_t at(std::string_view bytes, std::size_t i) {
    return static_cast<std::uint8_t>(bytes[i]);
}

// The caller must have checked that the bytes are there. With `count` above 8 the top bytes would
// shift out.
std::uint64_t bigEndian(std::string_view bytes, std::size_t from, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        value = value << 8 | at(bytes, from + i);
    }
    return value;
}

} // namespace

bool isTransportStream(std::string_view bytes) {
    // Some servers put a few bytes (even a small picture) in front of each segment; the
    // demuxer steps over them, so they may stand here too.
    for (std::size_t start = 0; start < kPacket && start + 2 * kPacket <= bytes.size(); ++start) {
        // Short input needs fewer packets: 400 bytes from offset 10 leave 390, so 2 whole packets
        // and 2 sync bytes are enough. The loop's bound keeps this at 2 or more.
        const auto whole = static_cast<int>((bytes.size() - start) / kPacket);
        const int wanted = std::min(whole, kPacketsInStep);
        int inStep = 0;
        while (inStep < wanted && at(bytes, start + inStep * kPacket) == 0x47) {
            ++inStep;
        }
        if (inStep == wanted) {
            return true;
        }
    }
    return false;
}

bool isIsoBox(std::string_view bytes) {
    static constexpr std::array<std::string_view, 10> kFirstBoxes = {
        "ftyp", "styp", "moov", "moof", "sidx", "prft", "emsg", "free", "skip", "mdat"};
    if (bytes.size() < 8) {
        return false;
    }
    const std::string_view type = bytes.substr(4, 4);
    if (std::find(kFirstBoxes.begin(), kFirstBoxes.end(), type) == kFirstBoxes.end()) {
        return false;
    }
    std::uint64_t size = bigEndian(bytes, 0, 4);
    if (size == 0) {
        return true; // the box runs to the end
    }
    // Size 1 means the real size follows the type in 8 bytes, which makes the header, and so the
    // smallest possible box, 16 bytes long.
    if (size == 1) {
        if (bytes.size() < 16) {
            return false;
        }
        size = bigEndian(bytes, 8, 8); // 64-bit "largesize"
        return size >= 16 && size <= bytes.size();
    }
    return size >= 8 && size <= bytes.size();
}

bool isPackedAudio(std::string_view bytes) {
    if (bytes.size() < 4) {
        return false;
    }
    if (bytes.starts_with("ID3")) {
        return true;
    }
    const std::uint8_t b0 = at(bytes, 0);
    const std::uint8_t b1 = at(bytes, 1);
    // The sync is eleven set bits: 0xFF 0xF1 passes, as 0xF1 & 0xE0 is 0xE0.
    const bool mpegAudio = b0 == 0xFF && (b1 & 0xE0) == 0xE0; // ADTS, MP3, MP2
    const bool ac3 = b0 == 0x0B && b1 == 0x77;                // AC-3 and E-AC-3
    return mpegAudio || ac3;
}

bool isText(std::string_view bytes) {
    const std::string_view head = bytes.substr(0, 256);
    return !head.empty() && std::all_of(head.begin(), head.end(), [](char c) {
        const auto b = static_cast<std::uint8_t>(c);
        return b >= 0x20 || b == '\t' || b == '\n' || b == '\r';
    });
}

bool fitsPlaylist(std::string_view bytes, bool fragmented) {
    if (bytes.empty() || isText(bytes)) {
        return false;
    }
    if (isTransportStream(bytes)) {
        return true;
    }
    return fragmented ? isIsoBox(bytes) : isPackedAudio(bytes);
}

} // namespace oblet::MediaSniff
