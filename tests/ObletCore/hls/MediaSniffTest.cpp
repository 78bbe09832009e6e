#include "ObletCore/hls/MediaSniff.h"
#include "HlsStreams.h"
#include "MediaFixtures.h"

#include <random>

namespace oblet::test {
namespace {

std::string textOf(const std::filesystem::path& file) {
    const std::vector<std::uint8_t> bytes = readBytes(file);
    return {bytes.begin(), bytes.end()};
}

// Media made by ffmpeg fits the playlist kind it belongs to; pages, playlists and
// empty bodies fit none.
TEST(MediaSniffTest, RealMediaFitsItsPlaylistAndPagesFitNone) {
    TempDir dir;
    makeHls(dir / "fmp4", sourceArgs(true, true, 2), "-hls_segment_type fmp4", "seg%d.m4s");
    std::string junkThenTs = "\x89PNG\r\n\x1a\n" + std::string(100, '\0') + textOf(h264Ts());
    struct Case {
        const char* name;
        std::string bytes;
        bool fitsPlain;      // a playlist without init sections
        bool fitsFragmented; // segments under an init section
    };
    const std::vector<Case> cases = {
        {"ts", textOf(h264Ts()), true, true},
        {"ts behind a picture's header", junkThenTs, true, true},
        {"adts", textOf(adts()), true, false},
        {"id3 then adts", std::string("ID3\x04\0\0\0\0\0\0", 10) + textOf(adts()), true, false},
        {"fmp4 init", textOf(dir / "fmp4" / "init.mp4"), false, true},
        {"fmp4 segment", textOf(dir / "fmp4" / "seg0.m4s"), false, true},
        {"empty", "", false, false},
        {"page", "<!DOCTYPE html><html><body>Sign in</body></html>", false, false},
        {"page of G", std::string(2048, 'G'), false, false},
        {"playlist", readText(dir / "fmp4" / "index.m3u8"), false, false},
        {"json", R"({"error":"token expired"})", false, false},
        {"ts cut to one packet", textOf(h264Ts()).substr(0, 188), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MediaSniff::fitsPlaylist(c.bytes, false), c.fitsPlain);
        EXPECT_EQ(MediaSniff::fitsPlaylist(c.bytes, true), c.fitsFragmented);
    }
}

// Ciphertext is never taken for text, or a good encrypted segment would be refused
// as a page.
TEST(MediaSniffTest, CiphertextIsNeverText) {
    std::mt19937 random(7);
    for (int i = 0; i < 10000; ++i) {
        std::string bytes(2048, '\0');
        for (char& c : bytes) {
            c = static_cast<char>(random() & 0xFF);
        }
        ASSERT_FALSE(MediaSniff::isText(bytes)) << i;
    }
    EXPECT_TRUE(MediaSniff::isText("<html>\r\n\t<body>caf\xc3\xa9</body>"));
}

} // namespace
} // namespace oblet::test
