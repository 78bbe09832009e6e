#pragma once

#include "ObletCore/base/Result.h"
#include "ObletCore/download/HttpCookie.h"
#include "ObletCore/download/HttpMulti.h"
#include "ObletCore/download/JobError.h"
#include "ObletCore/hls/HlsStop.h"
#include "ObletCore/hls/M3u8.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace oblet {

// Everything a stream job fetches (playlists, init sections, segments, keys): one
// request at a time on the caller's thread, with the download's headers and the
// cookies that match each hop, retries with back-off that honour "Retry-After", the
// shared speed limit, and a cap on every body. Requests share the connections of its
// own HttpMulti (kept alive, at most two per host, TLS sessions kept), so a long
// playlist costs one connection rather than one per segment. Made, used and destroyed
// on one thread. A stop ends it with JobError::cancelled() within about a second, also
// in the middle of a transfer.
class HlsFetch final {
public:
    struct Options {
        double timeout = 40; // seconds of silence before a request fails
        // Waits between attempts; false when stopped first. Tests shorten it.
        std::function<bool(std::chrono::seconds)> wait;
        // Called for every chunk received, so the job shows it is alive.
        std::function<void()> beat;
        // PEM file of the certificates trusted instead of the system's; empty for the
        // system's. For tests and benches against a server with a test certificate.
        std::string trustedCertificates;
    };

    // What a caller makes of a received body before `get` returns it.
    struct Checked {
        std::string bytes;             // what `get` returns, unless one of the two below holds
        bool bad = false;              // not what was asked for: tried again like a failed request
        std::optional<JobError> error; // ends `get` at once
    };
    using Check = std::function<Checked(std::string body)>;

    static constexpr std::size_t kMaxPlaylist = 16 << 20; // bytes
    static constexpr std::size_t kMaxKey = 4 << 10;       // bytes
    static constexpr std::size_t kMaxSegment = 512 << 20; // bytes
    static constexpr int kPlaylistAttempts = 4;
    static constexpr int kSegmentAttempts = 6;
    static constexpr int kConnectionsPerHost = 2;

    HlsFetch(std::map<std::string, std::string> headers, std::vector<HttpCookie> cookies,
             HlsStop& stop, Options options);

    // The body of `url` (http, https or data), or of its bytes `range` when given:
    // exactly those bytes, whether the server answers 206 or 200 with the whole
    // resource. At most `maxBody` bytes. A body that `check` finds bad counts as a failed
    // attempt; when the last one is bad, the links are reported as no longer working.
    Result<std::string, JobError> get(const std::string& url,
                                      const std::optional<M3u8::ByteRange>& range, int attempts,
                                      std::size_t maxBody, const Check& check = {});

    // The media playlist at `url`, following a master playlist to its first variant,
    // refused when it is live, protected or empty. When a master was followed and
    // `audio` is given, it receives that variant's separate audio playlist (if any).
    Result<M3u8::Media, JobError> media(const std::string& url,
                                        std::optional<std::string>* audio = nullptr);

    // Requests sent so far (every attempt and redirect hop counts).
    int requests() const { return requestCount; }

private:
    enum class Attempt { done, retry, fail };
    struct Answer;

    Answer once(const std::string& url, const std::optional<M3u8::ByteRange>& range,
                std::size_t maxBody);

    std::map<std::string, std::string> headers;
    std::vector<HttpCookie> cookies;
    HlsStop& stop;
    Options options;
    int requestCount = 0;
    HttpMulti multi; // its transfers call back into locals of once(), never past it
};

} // namespace oblet
