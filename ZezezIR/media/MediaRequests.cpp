/*
 * Makes the media flow's network reads and turns the answers into plain values: a parsed playlist,
 * the facts of a stream, the size of a file. Each read builds its request in one helper, which
 * applies the headers and time limits, and a failure comes back as an empty optional without its
 * cause. facts reads a further playlist through fetchPlaylist when given a master, and probeSize
 * leaves the header rules to sizeAnswer. The functions keep no state between calls.
 */
#include "ZezezIR/media/MediaRequests.h"

#include "ObletCore/download/HttpFetch.h"
#include "ObletCore/library/UnicodeText.h"
#include "ZezezIR/profile/UserAgent.h"

#include <glib.h>

#include <charconv>
#include <cmath>
#include <limits>

namespace zezezir::MediaFlow {

namespace {

oblet::HttpRequest request(const std::string& url,
                           const std::map<std::string, std::string>& headers, double timeout,
                           const Bounds& bounds) {
    oblet::HttpRequest r;
    r.url = url;
    for (const auto& [name, value] : headers) {
        r.setHeader(name, value);
    }
    // A silence limit of 0 means the caller's own timeout for this kind of read applies.
    r.timeout = bounds.silence > 0 ? bounds.silence : timeout;
    r.deadline = bounds.deadline;
    return r;
}

// A decimal number with an optional sign that fits 64 bits.
std::optional<std::int64_t> decimal(std::string_view text) {
    // from_chars takes a minus sign but not a plus, so the plus is removed first.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number: "*", "12 kB" and values beyond 64 bits all give none.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::map<std::string, std::string> headers(const std::optional<std::string>& page) {
    std::map<std::string, std::string> result{{"User-Agent", UserAgent::text()}};
    // Pages with other schemes, such as "about:" or "file:", are not sent as a referrer.
    if (page && page->starts_with("http")) {
        result["Referer"] = *page;
    }
    return result;
}

std::optional<oblet::M3u8::Playlist>
fetchPlaylist(const std::string& url, const std::map<std::string, std::string>& headers,
              const Bounds& bounds) {
    std::string text;
    bool tooBig = false;
    auto answer = oblet::HttpFetch::get(
        request(url, headers, kPlaylistTimeout, bounds), {},
        [&](std::string_view chunk) {
            // Checked before appending, so the text never grows past the limit; a body of exactly
            // that size still passes. Returning false stops the read, and the flag keeps the
            // cut-off text from being parsed as a whole playlist.
            if (text.size() + chunk.size() > kMaxPlaylistBytes) {
                tooBig = true;
                return false;
            }
            text.append(chunk);
            return true;
        },
        bounds.cancelled);
    // Validating with an explicit length also rejects zero bytes, so the parser only sees proper
    // UTF-8 text.
    if (!answer || tooBig ||
        !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        return std::nullopt;
    }
    auto parsed = oblet::M3u8::parse(text, url);
    if (!parsed) {
        return std::nullopt;
    }
    return std::move(parsed.value());
}

Facts facts(const oblet::M3u8::Playlist& playlist,
            const std::map<std::string, std::string>& headers, const Bounds& bounds) {
    Facts result;
    const oblet::M3u8::Media* media = std::get_if<oblet::M3u8::Media>(&playlist);
    // Declared at function level because `media` may point into it until the end.
    std::optional<oblet::M3u8::Playlist> first;
    if (const auto* master = std::get_if<oblet::M3u8::Master>(&playlist)) {
        result.variants = master->variants;
        if (result.variants.empty()) {
            return result;
        }
        // A master only lists qualities, so duration and protection are read from its first one.
        // If that read fails or yields another master, the qualities are still returned, with the
        // other facts at their defaults.
        first = fetchPlaylist(result.variants.front().url, headers, bounds);
        media = first ? std::get_if<oblet::M3u8::Media>(&*first) : nullptr;
    }
    if (media) {
        result.duration = media->duration();
        result.drmOrLive = !media->isVOD || media->isDrm();
    }
    return result;
}

std::int64_t estimate(double seconds, std::int64_t bandwidth) {
    if (!(seconds > 0)) {
        return -1;
    }
    // Bandwidth is in bits per second, hence the eighth: 60 seconds at 800,000 give 6,000,000
    // bytes.
    const double bytes = seconds * static_cast<double>(bandwidth) * 0.125;
    // 2^63 is the first double past the largest 64-bit integer.
    if (!std::isfinite(bytes) || bytes < 0 || bytes >= 9223372036854775808.0) {
        return -1;
    }
    return static_cast<std::int64_t>(bytes);
}

SizeAnswer sizeAnswer(const oblet::HttpResponse& response) {
    SizeAnswer answer;
    std::optional<std::int64_t> size;
    if (const auto range = response.header("Content-Range")) {
        std::string_view rest = *range;
        std::string_view last;
        while (!rest.empty()) {
            const auto slash = rest.find('/');
            const std::string_view part = rest.substr(0, slash);
            if (!part.empty()) {
                last = part;
            }
            rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        }
        size = decimal(last);
    }
    // Content-Length counts only for a full answer; in a partial one it is the length of the
    // range, here a single byte.
    if (!size && response.status == 200) {
        const auto length = response.header("Content-Length");
        size = length ? decimal(*length) : std::nullopt;
    }
    answer.size = size.value_or(-1);
    const auto type = response.header("Content-Type");
    // Searched as a lowered substring, since playlist types come in several spellings, such as
    // "application/vnd.apple.mpegurl" and "audio/x-mpegurl", and may carry parameters.
    answer.isPlaylist =
        type && oblet::UnicodeText::lower(*type).find("mpegurl") != std::string::npos;
    return answer;
}

std::optional<SizeAnswer> probeSize(const std::string& url,
                                    const std::map<std::string, std::string>& headers,
                                    const Bounds& bounds) {
    auto r = request(url, headers, kSizeProbeTimeout, bounds);
    // Asking for the first byte alone lets a server that supports ranges state the full size in
    // Content-Range.
    r.setHeader("Range", "bytes=0-0");
    auto answer = oblet::HttpFetch::head(std::move(r), {}, bounds.cancelled);
    if (!answer) {
        return std::nullopt;
    }
    return sizeAnswer(answer.value());
}

} // namespace zezezir::MediaFlow
