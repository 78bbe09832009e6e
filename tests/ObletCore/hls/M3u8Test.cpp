/*
 * Checks the M3u8 parser on small playlists written inline: what text counts as a playlist, how
 * tags become variants, segments, keys, byte ranges and init sections, and how references resolve
 * to URLs. A parse yields either a master or a media playlist, so the helpers media and master
 * pick the expected alternative and record a failure when the other comes back. Tags leave pending
 * state for a later URI line, so many cases depend on the order of their lines. Other tests call
 * the static helpers for attributes, IVs, sizes and URLs directly.
 */
#include "ObletCore/hls/M3u8.h"

#include <gtest/gtest.h>

#include <cmath>

namespace oblet {
namespace {

const std::string kBase = "https://cdn.example/v/master.m3u8";

// Gives an empty Media after recording a failure, so the calling test keeps running; callers check
// the segment count before they index into it. The fatal ASSERT macros can't be used here, because
// they need a function that returns void.
M3u8::Media media(const std::string& text, const std::string& base = kBase) {
    auto parsed = M3u8::parse(text, base);
    EXPECT_TRUE(parsed.ok());
    if (!parsed.ok() || !std::holds_alternative<M3u8::Media>(parsed.value())) {
        ADD_FAILURE() << "not a media playlist";
        return {};
    }
    return std::get<M3u8::Media>(parsed.value());
}

// Counterpart of media for master playlists, with an empty list on failure.
std::vector<M3u8::Variant> master(const std::string& text) {
    auto parsed = M3u8::parse(text, kBase);
    EXPECT_TRUE(parsed.ok());
    if (!parsed.ok() || !std::holds_alternative<M3u8::Master>(parsed.value())) {
        ADD_FAILURE() << "not a master playlist";
        return {};
    }
    return std::get<M3u8::Master>(parsed.value()).variants;
}

TEST(M3u8Test, HeaderDecidesWhetherTextIsAPlaylist) {
    EXPECT_TRUE(M3u8::parse("\n\n  #EXTM3U\n", kBase).ok());
    EXPECT_TRUE(M3u8::parse("\r\n#EXTM3U\n#EXTINF:1,\na.ts\n", kBase).ok());
    // Blank lines and spaces before the header are skipped, but a UTF-8 byte order mark is not,
    // and the leading # is required.
    for (const char* text : {"\xEF\xBB\xBF#EXTM3U\n", "<html>", "", "EXTM3U"}) {
        SCOPED_TRACE(text);
        auto parsed = M3u8::parse(text, kBase);
        ASSERT_FALSE(parsed.ok());
        EXPECT_EQ(parsed.error(), M3u8::ParseError::notPlaylist);
    }
    // Only the header: an empty media playlist, for the caller to refuse.
    EXPECT_TRUE(media("#EXTM3U").segments.empty());
}

// Both keys sort downwards: the 1080 line variants come first, and of those the one with 6000000
// leads 5000000. 720a and 720b tie on both and stay in listed order, so the sort has to be stable.
// The audio variant has no RESOLUTION and sorts last as height 0.
TEST(M3u8Test, VariantsSortByHeightThenBandwidthKeepingTies) {
    auto variants = master("#EXTM3U\n"
                           "#EXT-X-STREAM-INF:BANDWIDTH=3000000,RESOLUTION=1280x720\n720a.m3u8\n"
                           "#EXT-X-STREAM-INF:BANDWIDTH=5000000,RESOLUTION=1920x1080\n1080lo.m3u8\n"
                           "#EXT-X-STREAM-INF:BANDWIDTH=128000\naudio.m3u8\n"
                           "#EXT-X-STREAM-INF:BANDWIDTH=6000000,RESOLUTION=1920x1080\n1080hi.m3u8\n"
                           "#EXT-X-STREAM-INF:BANDWIDTH=3000000,RESOLUTION=1280x720\n720b.m3u8\n");
    std::vector<std::string> names;
    for (const auto& v : variants) {
        names.push_back(M3u8::lastPathComponent(v.url));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"1080hi.m3u8", "1080lo.m3u8", "720a.m3u8",
                                               "720b.m3u8", "audio.m3u8"}));
    EXPECT_EQ(variants[0].url, "https://cdn.example/v/1080hi.m3u8");
    EXPECT_EQ(variants[0].width, 1920);
}

TEST(M3u8Test, MasterAttributesAndDuplicates) {
    // AVERAGE-BANDWIDTH is preferred to BANDWIDTH, hence 2000000 and not 2500000. The second
    // a.m3u8 repeats a URL and is dropped, which leaves two variants. An unknown tag between the
    // attributes and b.m3u8 does not clear what is pending.
    auto variants = master("#EXTM3U\n"
                           "#EXT-X-STREAM-INF:AVERAGE-BANDWIDTH=2000000,BANDWIDTH=2500000,CODECS="
                           "\"avc1.64001f,mp4a.40.2\","
                           "RESOLUTION=1280X720,FRAME-RATE=59.94\n"
                           "a.m3u8\n"
                           "# a comment between keeps the pending attributes\n"
                           "#EXT-X-STREAM-INF:BANDWIDTH=1\n"
                           "a.m3u8\n"
                           "#EXT-X-STREAM-INF:AVERAGE-BANDWIDTH=x,BANDWIDTH=900\n"
                           "#EXT-X-SOMETHING\n"
                           "b.m3u8\n");
    ASSERT_EQ(variants.size(), 2u);
    EXPECT_EQ(variants[0].bandwidth, 2000000); // the first listing wins
    EXPECT_EQ(variants[0].codecs, "avc1.64001f,mp4a.40.2");
    EXPECT_EQ(variants[0].height, 0); // capital X is no separator
    EXPECT_DOUBLE_EQ(variants[0].frameRate, 59.94);
    EXPECT_EQ(variants[1].bandwidth, 0); // unreadable average: no fallback
}

// The heights fall from 30 to 5, so sorting keeps the variants in listed order and index 0 belongs
// to g1. In g1 the second entry wins through DEFAULT=YES, while g2 names no default and gives its
// first entry. The g3 rendition has no URI and g4 holds subtitles, so neither yields an audio URL.
TEST(M3u8Test, AudioGroupPicksDefaultElseFirst) {
    auto variants =
        master("#EXTM3U\n"
               "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"g1\",NAME=\"A\",DEFAULT=NO,URI=\"a1.m3u8\"\n"
               "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"g1\",NAME=\"B\",DEFAULT=YES,URI=\"b1.m3u8\"\n"
               "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"g2\",NAME=\"A\",URI=\"a2.m3u8\"\n"
               "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"g2\",NAME=\"B\",URI=\"b2.m3u8\"\n"
               "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"g3\",NAME=\"muxed\"\n"
               "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"g4\",URI=\"subs.m3u8\"\n"
               "#EXT-X-STREAM-INF:BANDWIDTH=3,RESOLUTION=10x30,AUDIO=\"g1\"\nv1.m3u8\n"
               "#EXT-X-STREAM-INF:BANDWIDTH=2,RESOLUTION=10x20,AUDIO=\"g2\"\nv2.m3u8\n"
               "#EXT-X-STREAM-INF:BANDWIDTH=1,RESOLUTION=10x10,AUDIO=\"g3\"\nv3.m3u8\n"
               "#EXT-X-STREAM-INF:BANDWIDTH=1,RESOLUTION=10x5,AUDIO=\"g4\"\nv4.m3u8\n");
    ASSERT_EQ(variants.size(), 4u);
    EXPECT_EQ(variants[0].audioURL, "https://cdn.example/v/b1.m3u8");
    EXPECT_EQ(variants[1].audioURL, "https://cdn.example/v/a2.m3u8");
    EXPECT_EQ(variants[2].audioURL, std::nullopt);
    EXPECT_EQ(variants[3].audioURL, std::nullopt);
}

TEST(M3u8Test, AttributesKeepQuotedCommasAndUpperCaseNames) {
    // Covers one rule per item: names are raised to upper case, the space after a comma is
    // trimmed, a name without = maps to an empty value, an empty item is skipped and a repeated
    // name takes the later value. A comma or = within quotes belongs to the value. Four names
    // remain because Bandwidth and BANDWIDTH are the same key.
    auto attrs = M3u8::attributes("uri=\"a,b=c\", Bandwidth=5,FLAG,,RESOLUTION=1x2,BANDWIDTH=6");
    EXPECT_EQ(attrs["URI"], "a,b=c");
    EXPECT_EQ(attrs["BANDWIDTH"], "6");
    EXPECT_EQ(attrs["FLAG"], "");
    EXPECT_EQ(attrs["RESOLUTION"], "1x2");
    EXPECT_EQ(attrs.size(), 4u);
}

TEST(M3u8Test, MediaSegmentsSequenceDurationAndRanges) {
    // Each URI line makes a segment even without an EXTINF, so eight URIs give sequences 100 to
    // 107. Duration and byte range apply to one segment and are then reset.
    auto m = media("#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:100\n"
                   "first.ts\n"
                   "#EXTINF:9.009,title\n#EXT-X-BYTERANGE:1000@0\nall.ts\n"
                   "#EXTINF:,title\n#EXT-X-BYTERANGE:500\nall.ts\n"
                   "#EXTINF:4\nplain.ts\n"
                   "#EXT-X-BYTERANGE:500\nother.ts\n"
                   "#EXT-X-BYTERANGE:\nempty.ts\n"
                   "#EXT-X-DISCONTINUITY-SEQUENCE:3\nx.ts\n"
                   "#EXT-X-DISCONTINUITY\ny.ts\n");
    ASSERT_EQ(m.segments.size(), 8u);
    EXPECT_EQ(m.segments[0].sequence, 100);
    EXPECT_EQ(m.segments[0].duration, 0);
    EXPECT_DOUBLE_EQ(m.segments[1].duration, 9.009);
    // The range is a start and an exclusive end: 1000@0 becomes 0 to 1000. A length without an
    // offset goes on from the previous end, so the next 500 bytes are 1000 to 1500.
    EXPECT_EQ(m.segments[1].byteRange, (M3u8::ByteRange{0, 1000}));
    EXPECT_EQ(m.segments[2].duration, 0);
    EXPECT_EQ(m.segments[2].byteRange, (M3u8::ByteRange{1000, 1500}));
    EXPECT_EQ(m.segments[3].byteRange, std::nullopt);
    // Continues from the last ranged segment whatever its URL.
    EXPECT_EQ(m.segments[4].byteRange, (M3u8::ByteRange{1500, 2000}));
    // A BYTERANGE without a value gives no range at all, not an empty one.
    EXPECT_EQ(m.segments[5].byteRange, std::nullopt);
    // EXT-X-DISCONTINUITY-SEQUENCE starts with the same text as EXT-X-DISCONTINUITY, so matching
    // tags by prefix would mark this segment wrongly.
    EXPECT_FALSE(m.segments[6].discontinuity);
    EXPECT_TRUE(m.segments[7].discontinuity);
    EXPECT_EQ(m.segments[7].sequence, 107);
    EXPECT_FALSE(m.isVOD);
    // The sum is 9.009 + 4; the segments without a readable EXTINF count as 0.
    EXPECT_DOUBLE_EQ(m.duration(), 13.009);
}

// Either an ENDLIST tag or the playlist type VOD is enough. EVENT without ENDLIST may still grow,
// so it does not count.
TEST(M3u8Test, VodMarks) {
    EXPECT_TRUE(media("#EXTM3U\n#EXTINF:1\na.ts\n#EXT-X-ENDLIST\n").isVOD);
    EXPECT_TRUE(media("#EXTM3U\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXTINF:1\na.ts\n").isVOD);
    EXPECT_FALSE(media("#EXTM3U\n#EXT-X-PLAYLIST-TYPE:EVENT\n#EXTINF:1\na.ts\n").isVOD);
}

TEST(M3u8Test, KeysApplyUntilChangedAndDecideDrm) {
    // One key line covers both a.ts and b.ts, and METHOD=NONE ends its reach before c.ts.
    auto m =
        media("#EXTM3U\n"
              "#EXT-X-KEY:METHOD=AES-128,URI=\"../keys/k1\",IV=0x000102030405060708090a0b0c0d0e0f\n"
              "a.ts\nb.ts\n"
              "#EXT-X-KEY:METHOD=NONE\nc.ts\n");
    ASSERT_EQ(m.segments.size(), 3u);
    ASSERT_TRUE(m.segments[0].key.has_value());
    EXPECT_EQ(m.segments[0].key, m.segments[1].key);
    EXPECT_EQ(m.segments[0].key->uri, "https://cdn.example/keys/k1");
    // The IV is stored in the order it is written, so the last two hex digits land in byte 15.
    EXPECT_EQ((*m.segments[0].key->iv)[15], 0x0f);
    EXPECT_EQ(m.segments[2].key, std::nullopt);
    EXPECT_FALSE(m.isDrm());

    struct Case {
        const char* keyLine;
        bool drm;
    };
    // DRM shows in any of several ways: a SAMPLE-AES method, a key format other than identity, an
    // skd URI or a key without a URI. Plain AES-128 with an https or data URI is not DRM.
    for (const Case& c : std::initializer_list<Case>{
             {"METHOD=SAMPLE-AES,URI=\"skd://x\"", true},
             {"METHOD=SAMPLE-AES-CTR,URI=\"https://k\"", true},
             {"METHOD=AES-128,URI=\"https://k\",KEYFORMAT=\"com.apple.streamingkeydelivery\"",
              true},
             {"METHOD=AES-128,URI=\"https://k\",KEYFORMAT=\"identity\"", false},
             {"METHOD=AES-128,URI=\"skd://k\"", true},
             {"METHOD=AES-128", true},
             {"METHOD=AES-128,URI=\"data:text/plain;base64,AAAAAAAAAAAAAAAAAAAAAA==\"", false},
         }) {
        SCOPED_TRACE(c.keyLine);
        EXPECT_EQ(media(std::string("#EXTM3U\n#EXT-X-KEY:") + c.keyLine + "\na.ts\n").isDrm(),
                  c.drm);
    }
}

TEST(M3u8Test, InitSectionsFollowTheSegmentsAndTheirKeys) {
    // The third EXT-X-MAP repeats the first in URL, range and key, so it reuses entry 0 instead of
    // adding a third. The METHOD=NONE line precedes the second map, which therefore carries no
    // key.
    auto m = media("#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:7\n"
                   "#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\n"
                   "#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"720@0\"\n"
                   "a.m4s\n"
                   "#EXT-X-DISCONTINUITY\n#EXT-X-KEY:METHOD=NONE\n"
                   "#EXT-X-MAP:URI=\"init2.mp4\"\n"
                   "b.m4s\n"
                   "#EXT-X-DISCONTINUITY\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\n"
                   "#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"720@0\"\n"
                   "c.m4s\n");
    ASSERT_EQ(m.inits.size(), 2u);
    EXPECT_EQ(m.inits[0].url, "https://cdn.example/v/init.mp4");
    EXPECT_EQ(m.inits[0].range, (M3u8::ByteRange{0, 720}));
    ASSERT_TRUE(m.inits[0].key.has_value());
    // The init section takes the number of the segment it first precedes, here the media sequence
    // 7. The later reuse at segment 9 does not change it.
    EXPECT_EQ(m.inits[0].sequence, 7);
    EXPECT_EQ(m.inits[1].key, std::nullopt);
    ASSERT_EQ(m.segments.size(), 3u);
    // init is an index into m.inits, so segments return to an earlier entry when its map comes
    // back.
    EXPECT_EQ(m.segments[0].init, 0u);
    EXPECT_EQ(m.segments[1].init, 1u);
    EXPECT_EQ(m.segments[2].init, 0u);
    EXPECT_TRUE(m.hasInit());
}

// Digits are aligned to the right of the 16 bytes: a short value is padded with zeros in front,
// and an odd digit count such as 0x1 is accepted.
TEST(M3u8Test, HexIvsPadAndTruncate) {
    M3u8::Iv one{};
    one[15] = 1;
    EXPECT_EQ(M3u8::hex("0x1"), one);
    EXPECT_EQ(M3u8::hex(""), M3u8::Iv{});
    EXPECT_EQ(M3u8::hex("0X01"), one);
    // These 34 digits make 17 bytes. The leading ff is cut off and the low 16 bytes stay, so byte
    // 0 is 0 and byte 15 is 1.
    auto longer = M3u8::hex("ff000000000000000000000000000000"
                            "01");
    ASSERT_TRUE(longer.has_value());
    EXPECT_EQ((*longer)[15], 1);
    EXPECT_EQ((*longer)[0], 0);
    EXPECT_EQ(M3u8::hex("0xzz"), std::nullopt);
}

// The label starts with the height, else the bandwidth in kbps, else the word Video. A rate of 30
// is left out, while 59.94 is rounded and shown as 60. The codec name is found whatever the letter
// case, as AV01 shows.
TEST(M3u8Test, LabelsAndSizes) {
    M3u8::Variant v;
    v.height = 1080;
    v.frameRate = 60;
    v.codecs = "hvc1.1.6.L120,mp4a.40.2";
    EXPECT_EQ(v.label(), "1080p60 \u00B7 HEVC");
    M3u8::Variant kbps;
    kbps.bandwidth = 2500000;
    EXPECT_EQ(kbps.label(), "2500 kbps");
    M3u8::Variant plain;
    EXPECT_EQ(plain.label(), "Video");
    plain.frameRate = 59.94;
    plain.codecs = "AV01.0.08M.08";
    EXPECT_EQ(plain.label(), "Video60 \u00B7 AV1");
    M3u8::Variant thirty;
    thirty.height = 720;
    thirty.frameRate = 30;
    EXPECT_EQ(thirty.label(), "720p");

    // Bits per second times seconds, divided by 8: 8000000 * 10 / 8 = 10000000 bytes.
    EXPECT_EQ(M3u8::estimatedSize(8000000, 10), 10000000);
    // Converting a double beyond the int64 range is undefined in C++, so huge products are clamped
    // and NaN becomes 0.
    EXPECT_EQ(M3u8::estimatedSize(8000000, 1e300), INT64_MAX);
    EXPECT_EQ(M3u8::estimatedSize(8000000, std::nan("")), 0);
}

// RFC 3986 section 5.4.
TEST(M3u8Test, ResolvesReferencesAsRfc3986) {
    const std::string base = "http://a/b/c/d;p?q";
    struct Case {
        const char* reference;
        const char* expected;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"g:h", "g:h"},
             {"g", "http://a/b/c/g"},
             {"./g", "http://a/b/c/g"},
             {"g/", "http://a/b/c/g/"},
             {"/g", "http://a/g"},
             {"//g", "http://g"},
             {"?y", "http://a/b/c/d;p?y"},
             {"g?y", "http://a/b/c/g?y"},
             {"#s", "http://a/b/c/d;p?q#s"},
             {"g;x?y#s", "http://a/b/c/g;x?y#s"},
             {"", "http://a/b/c/d;p?q"},
             {".", "http://a/b/c/"},
             {"..", "http://a/b/"},
             {"../g", "http://a/b/g"},
             {"../../../g", "http://a/g"},
             {"/./g", "http://a/g"},
             {"g..", "http://a/b/c/g.."},
             {"./g/.", "http://a/b/c/g/"},
             {"g/../h", "http://a/b/c/h"},
             {"HTTPS://Other/x", "https://Other/x"},
             {"seg 1.ts", "http://a/b/c/seg%201.ts"},
             {"data:text/plain;base64,AAAA", "data:text/plain;base64,AAAA"},
         }) {
        SCOPED_TRACE(c.reference);
        EXPECT_EQ(M3u8::resolve(base, c.reference), c.expected);
    }
    // A scheme must begin with a letter, and a relative path may not have a colon in its first
    // segment, so 1a:b is neither. The next two fail on a base without a scheme and on an unclosed
    // IPv6 bracket.
    EXPECT_EQ(M3u8::resolve(base, "1a:b"), std::nullopt);
    EXPECT_EQ(M3u8::resolve("not a url", "g"), std::nullopt);
    EXPECT_EQ(M3u8::resolve(base, "//[::1/x"), std::nullopt);
}

TEST(M3u8Test, UnusableUrisDropTheirLine) {
    auto m = media("#EXTM3U\n#EXTINF:3\n1bad:seg.ts\ngood.ts\n");
    ASSERT_EQ(m.segments.size(), 1u);
    EXPECT_DOUBLE_EQ(m.segments[0].duration, 3); // the pending values wait for the next URI
    // The query and fragment are dropped and percent escapes decoded, so %20 turns into a space.
    EXPECT_EQ(M3u8::lastPathComponent("https://h/p/seg%20one.ts?token=1#x"), "seg one.ts");
}

} // namespace
} // namespace oblet
