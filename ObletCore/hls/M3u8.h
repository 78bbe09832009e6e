#pragma once

#include "ObletCore/base/Result.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// HTTP Live Streaming playlists (RFC 8216): master and media playlists, read only as
// far as a download needs them. Pure functions on values; callable from any thread.
// URLs are absolute URL texts (RFC 3986).
namespace oblet::M3u8 {

// Half-open byte range: lower included, upper excluded.
struct ByteRange {
    std::int64_t lower = 0;
    std::int64_t upper = 0;
    bool operator==(const ByteRange&) const = default;
};

using Iv = std::array<std::uint8_t, 16>;

// One entry of a master playlist.
struct Variant {
    std::string url;            // the variant's media playlist
    std::int64_t bandwidth = 0; // bits per second; 0 when absent or unreadable
    int width = 0;              // pixels; 0 when absent
    int height = 0;             // pixels; 0 when absent
    double frameRate = 0;       // frames per second; 0 when absent
    std::string codecs;         // as written; empty when absent
    // The separate audio rendition's media playlist; none when the variant carries
    // its own audio or names no usable group.
    std::optional<std::string> audioURL;

    // Text for a quality menu: "720p", "1080p60 · HEVC", "2500 kbps", "Video".
    std::string label() const;
    bool operator==(const Variant&) const = default;
};

// The encryption in force for a segment.
struct Key {
    std::string method = "NONE"; // as written
    std::optional<std::string> uri;
    std::optional<Iv> iv;
    std::optional<std::string> keyFormat; // as written

    // True when our own AES-128 decryption can't handle the key.
    bool isDrm() const;
    bool operator==(const Key&) const = default;
};

// An initialization section (EXT-X-MAP) and the key in force where it was declared.
struct InitSection {
    std::string url;
    std::optional<ByteRange> range;
    std::optional<Key> key; // none when not encrypted
    // Media sequence number of the first segment after the tag; the IV when the key
    // has none.
    std::int64_t sequence = 0;
    bool operator==(const InitSection&) const = default;
};

struct Segment {
    std::string url;
    double duration = 0; // seconds; 0 when absent or unreadable
    std::int64_t sequence = 0;
    std::optional<ByteRange> byteRange; // none for a whole resource
    std::optional<Key> key;             // none for unencrypted segments
    bool discontinuity = false;         // EXT-X-DISCONTINUITY stood before it
    // Index into Media::inits of the init section in force; none before any EXT-X-MAP.
    std::optional<std::size_t> init;
    bool operator==(const Segment&) const = default;
};

struct Media {
    std::vector<Segment> segments; // playlist order
    // Every init section, in playlist order; segments refer to them by index.
    std::vector<InitSection> inits;
    bool isVOD = false; // ended, or declared VOD; false for a live or growing playlist

    bool hasInit() const { return !inits.empty(); }
    double duration() const; // seconds, the sum of the segments' durations
    bool isDrm() const;      // any segment or init key is DRM
    bool operator==(const Media&) const = default;
};

struct Master {
    std::vector<Variant> variants; // sorted: tallest first, then highest bandwidth
    bool operator==(const Master&) const = default;
};

using Playlist = std::variant<Master, Media>;

// The parser raises only notPlaylist; the others are for callers that refuse a
// playlist, and they word the refusal themselves.
enum class ParseError { notPlaylist, live, drm, empty };

// A master or media playlist; notPlaylist when the text, trimmed, doesn't begin with
// "#EXTM3U".
Result<Playlist, ParseError> parse(std::string_view text, std::string_view base);
std::vector<Variant> parseMaster(std::string_view text, std::string_view base);
Media parseMedia(std::string_view text, std::string_view base);

// Attribute list after a tag's colon: upper-case names to values, quotes removed.
std::map<std::string, std::string> attributes(std::string_view text);

// A 16-byte IV from hexadecimal text ("0x" optional); none when not hexadecimal.
std::optional<Iv> hex(std::string_view text);

// Bytes of `seconds` at `bandwidth` bits per second; saturates, 0 when not finite.
std::int64_t estimatedSize(std::int64_t bandwidth, double seconds);

// `reference` resolved against `base` (RFC 3986 section 5.2) as an absolute URL;
// none when either doesn't form a URI reference or the result has no scheme.
std::optional<std::string> resolve(std::string_view base, std::string_view reference);

// Lower-case scheme of an absolute URL; empty when it has none.
std::string scheme(std::string_view url);

// Last path segment of a URL, percent-decoded, without query or fragment.
std::string lastPathComponent(std::string_view url);

} // namespace oblet::M3u8
