#pragma once

#include "ObletCore/download/HttpFetch.h"
#include "ObletCore/download/HttpResponse.h"
#include "ObletCore/hls/M3u8.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zezezir {

// The requests media makes off the main thread: headers, the playlist read and the
// size probe's answer. Blocking calls; never on the main thread.
namespace MediaFlow {

inline constexpr std::size_t kMaxPlaylistBytes = 4194304;
inline constexpr double kPlaylistTimeout = 8;   // seconds of silence
inline constexpr double kSizeProbeTimeout = 10; // seconds of silence

// What else ends a read: a limit on each request's whole time (0: none, only silence
// ends it), another limit on its silence (0: the read's own) and the caller's cancel,
// asked about once a second.
struct Bounds {
    double deadline = 0; // seconds
    double silence = 0;  // seconds
    oblet::HttpFetch::Cancelled cancelled;
};

// "User-Agent", and "Referer" = the page when its scheme begins with "http".
std::map<std::string, std::string> headers(const std::optional<std::string>& page);

// Reads and parses a playlist without cookies; none when the transfer fails, the body
// runs past kMaxPlaylistBytes or is not UTF-8, or it is not a playlist.
std::optional<oblet::M3u8::Playlist>
fetchPlaylist(const std::string& url, const std::map<std::string, std::string>& headers,
              const Bounds& bounds = {});

// What a playlist says about its stream; a master's first quality is read for the
// duration and the live-or-protected mark.
struct Facts {
    std::vector<oblet::M3u8::Variant> variants;
    double duration = 0; // seconds
    bool drmOrLive = false;
};
Facts facts(const oblet::M3u8::Playlist& playlist,
            const std::map<std::string, std::string>& headers, const Bounds& bounds = {});

// Bytes of `seconds` at `bandwidth` bits per second, the fraction dropped; -1 when the
// duration is not above 0 or the product is not finite, negative or past 64 bits.
std::int64_t estimate(double seconds, std::int64_t bandwidth);

// What a one-byte range answer says: the size and whether it is a playlist.
struct SizeAnswer {
    std::int64_t size = -1; // bytes
    bool isPlaylist = false;
};
SizeAnswer sizeAnswer(const oblet::HttpResponse& response);

// The one-byte range request of `url`, ended once the head is in; none when the
// transfer fails.
std::optional<SizeAnswer> probeSize(const std::string& url,
                                    const std::map<std::string, std::string>& headers,
                                    const Bounds& bounds = {});

} // namespace MediaFlow

} // namespace zezezir
