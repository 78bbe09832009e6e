// Playlist reading after RFC 8216 sections 4.3.2 (media segment tags), 4.3.3 (media
// playlist tags) and 4.3.4 (master playlist tags). Defects are absorbed line by line.
#include "ObletCore/hls/M3u8.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace oblet::M3u8 {

namespace {

// The result is a view into the text given, empty when there is nothing but characters of the set.
std::string_view trimmed(std::string_view text, std::string_view set) {
    const std::size_t first = text.find_first_not_of(set);
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of(set);
    return text.substr(first, last - first + 1);
}

std::string_view spacesTrimmed(std::string_view text) {
    return trimmed(text, " \t");
}

// Length of a line terminator at `i`: LF, CR LF, CR, VT, FF, NEL, LS, PS; 0 for none.
std::size_t terminatorLength(std::string_view text, std::size_t i) {
    const char c = text[i];
    if (c == '\r') {
        // CR LF counts as one terminator; taken apart it would add an empty line.
        return i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
    }
    if (c == '\n' || c == '\v' || c == '\f') {
        return 1;
    }
    // Reads 0 past the end, so a multi-byte terminator cut off by the end of the text doesn't
    // match.
    const auto byte = [&](std::size_t at) {
        return at < text.size() ? static_cast<unsigned char>(text[at]) : 0;
    };
    // The UTF-8 form of NEL; the three-byte forms of LS and PS follow.
    if (byte(i) == 0xC2 && byte(i + 1) == 0x85) {
        return 2;
    }
    if (byte(i) == 0xE2 && byte(i + 1) == 0x80 && (byte(i + 2) == 0xA8 || byte(i + 2) == 0xA9)) {
        return 3;
    }
    return 0;
}

// Gives views into the text, which must outlive them. Blank lines are kept as empty views, and a
// last line without a terminator counts. For "a\r\nb", the terminator at 1 is 2 long, so the next
// line starts at 3.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = terminatorLength(text, i);
        if (length == 0) {
            ++i;
            continue;
        }
        out.push_back(spacesTrimmed(text.substr(start, i - start)));
        i += length;
        start = i;
    }
    if (start < text.size()) {
        out.push_back(spacesTrimmed(text.substr(start)));
    }
    return out;
}

// A decimal integer: optional sign, digits, nothing else, no overflow.
std::optional<std::int64_t> integer(std::string_view text) {
    // from_chars takes a minus sign but no plus, so the plus is removed here. Without the inner
    // test "+-5" would then pass as -5.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) {
            return std::nullopt;
        }
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Overflow arrives as an error, and the end test refuses trailing characters as in "12x".
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// A finite decimal floating-point number.
std::optional<double> decimal(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    double value = 0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // from_chars also reads "inf" and "nan", which the isfinite test turns away.
    if (error != std::errc() || end != text.data() + text.size() || text.empty() ||
        !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// Splits at the separator and drops empty pieces, so "a,,b" gives two. Callers must test for an
// empty result before taking the first piece.
std::vector<std::string_view> pieces(std::string_view text, char separator) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find(separator, start);
        const std::string_view piece = text.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!piece.empty()) {
            out.push_back(piece);
        }
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return out;
}

// "length[@offset]" (RFC 8216 section 4.3.2.2); without an offset the range continues
// from `lastEnd`.
std::optional<ByteRange> byteRange(std::string_view value, std::int64_t lastEnd) {
    const auto parts = pieces(value, '@');
    if (parts.empty()) {
        return std::nullopt;
    }
    const auto length = integer(parts[0]);
    if (!length || *length < 0) {
        return std::nullopt;
    }
    // The upper bound is exclusive: "500@1000" gives 1000 to 1500, and a following "300" with
    // lastEnd 1500 gives 1500 to 1800. An offset that isn't a number is treated as absent.
    std::int64_t lower = lastEnd;
    if (parts.size() > 1) {
        if (const auto offset = integer(parts[1])) {
            lower = *offset;
        }
    }
    // Tested by subtraction, because the sum itself could overflow.
    if (lower < 0 || *length > std::numeric_limits<std::int64_t>::max() - lower) {
        return std::nullopt;
    }
    return ByteRange{lower, lower + *length};
}

std::optional<std::string> attribute(const std::map<std::string, std::string>& attrs,
                                     const std::string& name) {
    const auto it = attrs.find(name);
    if (it == attrs.end()) {
        return std::nullopt;
    }
    return it->second;
}

// Changes only ASCII letters, whatever the locale.
std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return out;
}

} // namespace

// Reads an attribute list one character at a time, switching between name and value.
// CODECS="avc1,mp4a",BANDWIDTH=800 gives two entries, as the comma inside the quotes belongs to
// the value.
std::map<std::string, std::string> attributes(std::string_view text) {
    std::map<std::string, std::string> out;
    std::string name;
    std::string value;
    bool inName = true;
    bool inQuotes = false;
    // Stores the attribute read so far and resets the state. Names are trimmed and put in upper
    // case, values stay as written. A repeated name keeps its last value, an empty name is
    // dropped, and a name without "=" gets an empty value.
    const auto endAttribute = [&] {
        std::string key(spacesTrimmed(name));
        for (char& c : key) {
            c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        }
        if (!key.empty()) {
            out[key] = value;
        }
        name.clear();
        value.clear();
        inName = true;
        inQuotes = false;
    };
    for (char c : text) {
        if (inName) {
            if (c == '=') {
                inName = false;
            } else if (c == ',') {
                endAttribute();
            } else {
                name += c;
            }
        } else if (c == '"') {
            // The quotes themselves are left out of the value.
            inQuotes = !inQuotes;
        } else if (c == ',' && !inQuotes) {
            endAttribute();
        } else {
            value += c;
        }
    }
    // The last attribute has no comma after it to end it.
    endAttribute();
    return out;
}

// Reads a hexadecimal number into 16 bytes, aligned to the right. "0x1F4" loses its prefix, is
// padded to "01f4" and becomes iv[14] = 0x01 and iv[15] = 0xF4, with zeros before them.
std::optional<Iv> hex(std::string_view text) {
    std::string digits = lowered(text);
    if (digits.starts_with("0x")) {
        digits.erase(0, 2);
    }
    if (digits.size() % 2 == 1) {
        digits.insert(digits.begin(), '0');
    }
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        std::uint8_t byte = 0;
        const auto [end, error] =
            std::from_chars(digits.data() + i, digits.data() + i + 2, byte, 16);
        // from_chars stops quietly after one good digit, so "1g" is caught only by the end test.
        if (error != std::errc() || end != digits.data() + i + 2) {
            return std::nullopt;
        }
        bytes.push_back(byte);
    }
    Iv iv{};
    // Of a longer number the last 16 bytes are kept.
    const std::size_t take = std::min<std::size_t>(bytes.size(), iv.size());
    std::copy(bytes.end() - static_cast<std::ptrdiff_t>(take), bytes.end(),
              iv.end() - static_cast<std::ptrdiff_t>(take));
    return iv;
}

std::int64_t estimatedSize(std::int64_t bandwidth, double seconds) {
    // Bandwidth is in bits per second, so an eighth of it counts bytes: 8000000 for 10 seconds
    // gives 10000000.
    const double bytes = seconds * static_cast<double>(bandwidth) * 0.125;
    if (!std::isfinite(bytes)) {
        return 0;
    }
    constexpr double kMax = 9223372036854775807.0;
    // As a double, kMax rounds up to 2^63, one more than an int64 can hold, so equality must be
    // caught too. Casting a value out of range would be undefined.
    if (bytes >= kMax) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (bytes <= -kMax) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(bytes);
}

std::string Variant::label() const {
    std::string out;
    if (height >= 1) {
        out = std::to_string(height) + "p";
    } else if (bandwidth >= 1) {
        out = std::to_string(bandwidth / 1000) + " kbps";
    } else {
        out = "Video";
    }
    // Rates around 30 and below are not shown. The upper limit keeps the rounded number within the
    // integer's range.
    if (frameRate > 30.5 && frameRate < 1e15) {
        out += std::to_string(static_cast<std::int64_t>(std::round(frameRate)));
    }
    const std::string lower = lowered(codecs);
    if (lower.find("hvc1") != std::string::npos || lower.find("hev1") != std::string::npos) {
        out += " \u00B7 HEVC";
    } else if (lower.find("av01") != std::string::npos) {
        out += " \u00B7 AV1";
    }
    return out;
}

// True for a key that HlsKeys can't be used with. What passes is NONE, or AES-128 with the
// identity format, given or implied, and a URI that is http, https or data.
bool Key::isDrm() const {
    if (method == "NONE") {
        return false;
    }
    if (method != "AES-128") {
        return true;
    }
    if (keyFormat && !keyFormat->empty() && *keyFormat != "identity") {
        return true;
    }
    // parseMedia also leaves the URI unset when it can't be resolved, so such a key counts as DRM.
    if (!uri) {
        return true;
    }
    const std::string s = scheme(*uri);
    return !(s == "http" || s == "https" || s == "data");
}

double Media::duration() const {
    double total = 0;
    for (const Segment& segment : segments) {
        total += segment.duration;
    }
    return total;
}

// One such key is enough. Init sections are searched too, since each carries its own key, which
// may differ from those of the segments.
bool Media::isDrm() const {
    const auto drm = [](const std::optional<Key>& key) { return key && key->isDrm(); };
    return std::any_of(segments.begin(), segments.end(),
                       [&](const Segment& s) { return drm(s.key); }) ||
           std::any_of(inits.begin(), inits.end(),
                       [&](const InitSection& i) { return drm(i.key); });
}

Result<Playlist, ParseError> parse(std::string_view text, std::string_view base) {
    // White space and blank lines before the header are tolerated. A missing header is the one
    // error parse reports; later defects only leave items out, so a playlist may come back empty.
    if (!trimmed(text, " \t\n\r\v\f").starts_with("#EXTM3U")) {
        return ParseError::notPlaylist;
    }
    // One such tag anywhere makes it a master playlist.
    if (text.find("#EXT-X-STREAM-INF") != std::string_view::npos) {
        return Playlist(Master{parseMaster(text, base)});
    }
    return Playlist(parseMedia(text, base));
}

// Pairs each #EXT-X-STREAM-INF tag with the next line that is neither blank nor a tag or comment,
// which is its URL. Until then the attributes wait in pending, and a second tag before the URL
// replaces them.
std::vector<Variant> parseMaster(std::string_view text, std::string_view base) {
    struct Rendition {
        std::string url;
        bool isDefault = false;
    };
    std::map<std::string, std::vector<Rendition>> groups;
    std::optional<std::map<std::string, std::string>> pending;
    std::vector<std::string> taken;
    std::vector<Variant> variants;

    for (const std::string_view line : lines(text)) {
        if (line.starts_with("#EXT-X-MEDIA:")) {
            const auto attrs = attributes(line.substr(13));
            const auto type = attribute(attrs, "TYPE");
            const auto group = attribute(attrs, "GROUP-ID");
            const auto uri = attribute(attrs, "URI");
            // Under the RFC, audio without a URI is already within the variant's own stream, so
            // there is no separate file to note.
            if (type != "AUDIO" || !group || !uri) {
                continue;
            }
            if (auto url = resolve(base, *uri)) {
                groups[*group].push_back({std::move(*url), attribute(attrs, "DEFAULT") == "YES"});
            }
        } else if (line.starts_with("#EXT-X-STREAM-INF:")) {
            pending = attributes(line.substr(18));
        } else if (pending && !line.empty() && !line.starts_with('#')) {
            const auto attrs = std::move(*pending);
            // Cleared before the URL is judged, so a bad or repeated URL uses up its tag and a
            // later line can't inherit the attributes.
            pending.reset();
            auto url = resolve(base, line);
            // Of several variants with the same resolved URL the first one is kept.
            if (!url || std::find(taken.begin(), taken.end(), *url) != taken.end()) {
                continue;
            }
            taken.push_back(*url);
            Variant variant;
            variant.url = std::move(*url);
            std::vector<int> size;
            const std::string resolution = attribute(attrs, "RESOLUTION").value_or("");
            // "1920x1080" gives 1920 and 1080. A piece that isn't a number or doesn't fit an int
            // is dropped, and a size not found stays 0.
            for (const std::string_view piece : pieces(resolution, 'x')) {
                if (const auto number = integer(piece);
                    number && *number >= std::numeric_limits<int>::min() &&
                    *number <= std::numeric_limits<int>::max()) {
                    size.push_back(static_cast<int>(*number));
                }
            }
            variant.width = size.size() > 0 ? size[0] : 0;
            variant.height = size.size() > 1 ? size[1] : 0;
            if (const auto group = attribute(attrs, "AUDIO")) {
                const auto it = groups.find(*group);
                if (it != groups.end() && !it->second.empty()) {
                    // Takes the group's first rendition marked DEFAULT=YES, or its first one when
                    // none is marked.
                    const auto chosen =
                        std::find_if(it->second.begin(), it->second.end(),
                                     [](const Rendition& r) { return r.isDefault; });
                    variant.audioURL =
                        chosen != it->second.end() ? chosen->url : it->second.front().url;
                }
            }
            // The average rate is preferred, as BANDWIDTH is the peak rate in the RFC.
            const auto bandwidth = attrs.count("AVERAGE-BANDWIDTH")
                                       ? attribute(attrs, "AVERAGE-BANDWIDTH")
                                       : attribute(attrs, "BANDWIDTH");
            variant.bandwidth = bandwidth ? integer(*bandwidth).value_or(0) : 0;
            const auto rate = attribute(attrs, "FRAME-RATE");
            variant.frameRate = rate ? decimal(*rate).value_or(0) : 0;
            variant.codecs = attribute(attrs, "CODECS").value_or("");
            variants.push_back(std::move(variant));
        }
    }
    // Highest first, then the greater bandwidth; unknown heights are 0 and sink to the end. The
    // sort is stable, so full ties keep the playlist's order.
    std::stable_sort(variants.begin(), variants.end(), [](const Variant& a, const Variant& b) {
        if (a.height != b.height) {
            return a.height > b.height;
        }
        return a.bandwidth > b.bandwidth;
    });
    return variants;
}

// Walks the lines once, gathering tag state that each URL line turns into a segment. Duration,
// byte range and discontinuity apply to one segment and are then cleared; the key and the init
// section stay in force until another tag changes them.
Media parseMedia(std::string_view text, std::string_view base) {
    Media media;
    double pendingDuration = 0;
    std::int64_t nextSequence = 0;
    std::optional<ByteRange> pendingRange;
    std::int64_t lastRangeEnd = 0;
    bool pendingDiscontinuity = false;
    std::optional<Key> currentKey;
    std::optional<std::size_t> currentInit;

    for (const std::string_view line : lines(text)) {
        if (line.starts_with("#EXT-X-MEDIA-SEQUENCE:")) {
            nextSequence = integer(line.substr(22)).value_or(0);
        } else if (line.starts_with("#EXTINF:")) {
            const auto parts = pieces(line.substr(8), ',');
            // The title after the comma is ignored: "9.009,Intro" gives 9.009. An unreadable
            // duration counts as 0.
            pendingDuration = parts.empty() ? 0 : decimal(parts[0]).value_or(0);
        } else if (line.starts_with("#EXT-X-BYTERANGE:")) {
            pendingRange = byteRange(line.substr(17), lastRangeEnd);
        } else if (line.starts_with("#EXT-X-DISCONTINUITY") &&
                   !line.starts_with("#EXT-X-DISCONTINUITY-SEQUENCE")) {
            // The test above excludes #EXT-X-DISCONTINUITY-SEQUENCE, which starts with the same
            // text but marks no break.
            pendingDiscontinuity = true;
        } else if (line.starts_with("#EXT-X-KEY:")) {
            const auto attrs = attributes(line.substr(11));
            Key key;
            key.method = attribute(attrs, "METHOD").value_or("NONE");
            if (const auto uri = attribute(attrs, "URI")) {
                key.uri = resolve(base, *uri);
            }
            if (const auto iv = attribute(attrs, "IV")) {
                key.iv = hex(*iv);
            }
            key.keyFormat = attribute(attrs, "KEYFORMAT");
            // METHOD=NONE, or no METHOD at all, ends the encryption for the segments that follow.
            if (key.method == "NONE") {
                currentKey.reset();
            } else {
                currentKey = std::move(key);
            }
        } else if (line.starts_with("#EXT-X-MAP:")) {
            const auto attrs = attributes(line.substr(11));
            const auto uri = attribute(attrs, "URI");
            const auto url = uri ? resolve(base, *uri) : std::nullopt;
            if (!url) {
                // No usable section: the segments after it have none.
                currentInit.reset();
                continue;
            }
            InitSection init;
            init.url = *url;
            if (const auto range = attribute(attrs, "BYTERANGE")) {
                init.range = byteRange(*range, lastRangeEnd);
            }
            // The section is encrypted with the key in force at the tag (section 4.3.2.5).
            if (currentKey && currentKey->method != "NONE") {
                init.key = currentKey;
            }
            // The number the next segment will get.
            init.sequence = nextSequence;
            // The same section declared again (after a discontinuity) is the same file.
            const auto same =
                std::find_if(media.inits.begin(), media.inits.end(), [&](const InitSection& i) {
                    return i.url == init.url && i.range == init.range && i.key == init.key;
                });
            if (same != media.inits.end()) {
                // An index and not a pointer, because inits may move its elements as it grows.
                currentInit = static_cast<std::size_t>(same - media.inits.begin());
            } else {
                media.inits.push_back(std::move(init));
                currentInit = media.inits.size() - 1;
            }
        } else if (line.starts_with("#EXT-X-ENDLIST") || line == "#EXT-X-PLAYLIST-TYPE:VOD") {
            // Either tag is enough: the end marker or the declared VOD type.
            media.isVOD = true;
        } else if (line.empty() || line.starts_with('#')) {
            continue;
        } else {
            auto url = resolve(base, line);
            if (!url) {
                continue;
            }
            Segment segment;
            segment.url = std::move(*url);
            segment.duration = pendingDuration;
            segment.sequence = nextSequence;
            segment.byteRange = pendingRange;
            segment.key = currentKey;
            segment.discontinuity = pendingDiscontinuity;
            segment.init = currentInit;
            // A range without an offset in a later tag starts where this one ended. Segments
            // without a range leave the mark alone.
            if (segment.byteRange) {
                lastRangeEnd = segment.byteRange->upper;
            }
            media.segments.push_back(std::move(segment));
            // Stays at the largest value, as going past it would be undefined for a signed
            // integer.
            if (nextSequence < std::numeric_limits<std::int64_t>::max()) {
                ++nextSequence;
            }
            pendingDuration = 0;
            pendingRange.reset();
            pendingDiscontinuity = false;
        }
    }
    return media;
}

} // namespace oblet::M3u8
