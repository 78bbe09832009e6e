/*
 * Turns a route and a version number into concrete content: the body to send, its size, its bytes
 * from a given offset, and the ETag and Last-Modified values that go with it. A caller first picks
 * the body with at(), then hands the result to size() and read(), so both speak of the same
 * version. Nothing is remembered between calls, so text and pattern bytes can be produced a second
 * time for comparison. The builders at the top set one kind of body or a redirect and leave the
 * other fields at their defaults.
 */
#include "tests/support/RouteContent.h"

#include "tests/support/Pattern.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <system_error>
#include <unistd.h>

namespace oblet::test {

Body Body::ofText(std::string text) {
    Body body;
    body.kind = Kind::Text;
    body.text = std::move(text);
    return body;
}

Body Body::ofFile(std::filesystem::path file) {
    Body body;
    body.kind = Kind::File;
    body.file = std::move(file);
    return body;
}

Body Body::ofPattern(std::uint64_t size, std::uint64_t seed) {
    Body body;
    body.kind = Kind::Pattern;
    body.patternSize = size;
    body.patternSeed = seed;
    return body;
}

Route Route::text(std::string text, std::string contentType) {
    Route route;
    route.body = Body::ofText(std::move(text));
    route.contentType = std::move(contentType);
    return route;
}

Route Route::file(std::filesystem::path file) {
    Route route;
    route.body = Body::ofFile(std::move(file));
    return route;
}

Route Route::pattern(std::uint64_t size, std::uint64_t seed) {
    Route route;
    route.body = Body::ofPattern(size, seed);
    return route;
}

Route Route::redirectTo(std::string location, int status) {
    Route route;
    route.redirect = Redirect{status, std::move(location)};
    return route;
}

namespace RouteContent {

// Version 0 is the route's own body and version n is laterVersions[n - 1], with the last entry
// standing in for higher numbers: with two entries, versions 2 and 5 both give index 1. Without
// later versions the seed moves instead, so a pattern of seed 7 at version 3 is filled from seed
// 10. The result points into `route`, which must outlive it.
Selected at(const Route& route, int version) {
    if (version > 0 && !route.laterVersions.empty()) {
        std::size_t index = std::min<std::size_t>(static_cast<std::size_t>(version) - 1,
                                                  route.laterVersions.size() - 1);
        const Body& body = route.laterVersions[index];
        return {&body, body.patternSeed};
    }
    std::uint64_t seed = route.body.patternSeed;
    if (route.laterVersions.empty()) {
        seed += static_cast<std::uint64_t>(version);
    }
    return {&route.body, seed};
}

std::optional<std::uint64_t> size(const Selected& content) {
    switch (content.body->kind) {
    case Body::Kind::Text:
        return content.body->text.size();
    case Body::Kind::Pattern:
        return content.body->patternSize;
    case Body::Kind::File: {
        std::error_code error;
        std::uint64_t bytes = std::filesystem::file_size(content.body->file, error);
        if (error) {
            return std::nullopt;
        }
        return bytes;
    }
    }
    return std::nullopt;
}

bool read(const Selected& content, int fileFd, std::uint64_t offset, std::span<char> out) {
    switch (content.body->kind) {
    case Body::Kind::Text: {
        const std::string& text = content.body->text;
        // Subtracting cannot wrap once the offset is known to lie within the text. For a text of
        // 10 bytes, offset 8 and 3 bytes wanted compares 3 with 2 and fails.
        if (offset > text.size() || out.size() > text.size() - offset) {
            return false;
        }
        std::copy_n(text.data() + offset, out.size(), out.data());
        return true;
    }
    case Body::Kind::Pattern:
        Pattern::fill(content.seed, offset, out);
        return true;
    case Body::Kind::File: {
        std::size_t done = 0;
        while (done < out.size()) {
            // pread may return fewer bytes than asked, so the loop goes on from `done`. It takes
            // an explicit position and leaves the descriptor's own offset alone.
            ssize_t n = ::pread(fileFd, out.data() + done, out.size() - done,
                                static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // Zero is the end of the file: it is shorter than the range asked for, and a partly
            // filled `out` must not pass for a success.
            if (n <= 0) {
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    }
    return false;
}

std::string etag(const Route& route, const std::string& path, int version) {
    if (route.etag == EtagKind::None) {
        return {};
    }
    std::string name = route.etagName;
    if (name.empty()) {
        // FNV-1a of the path: stable across runs, different per path.
        std::uint32_t hash = 2166136261u;
        for (unsigned char c : path) {
            hash = (hash ^ c) * 16777619u;
        }
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08x", hash);
        name = hex;
    }
    // A name of logo at version 2 gives "logo-v2" with the quotes as part of the value, and
    // W/"logo-v2" when weak.
    std::string tag = "\"" + name + "-v" + std::to_string(version) + "\"";
    return route.etag == EtagKind::Weak ? "W/" + tag : tag;
}

std::string lastModified(const Route& route, int version) {
    if (!route.lastModified) {
        return {};
    }
    // An HTTP date counts whole seconds, so a step of an hour per version keeps two versions
    // apart.
    return httpDate(*route.lastModified + std::chrono::hours(version));
}

std::string httpDate(std::chrono::sys_seconds time) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    // Spelled out rather than strftime so the process locale cannot change it.
    char out[40];
    std::snprintf(out, sizeof out, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday],
                  utc.tm_mday, kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                  utc.tm_sec);
    return out;
}

} // namespace RouteContent
} // namespace oblet::test
