/*
 * Remuxes transport streams and packed AAC through TsRemuxer and judges the result from outside,
 * by probing and decoding the written file. Expected numbers aren't fixed here: streamOf reads the
 * same facts from the source fixtures, and the output is compared with those. The parameterized
 * test runs every Case through one path, from building the inputs in a temporary folder, through
 * the remux, to counts, duration, sync and decoding. The separate tests cover audio-only,
 * video-only and overwritten outputs, the exact failure texts, cut and damaged input, and the isTS
 * check. Random bytes come from fixed seeds, so a failing run can be repeated.
 */
#include "MediaFixtures.h"

#include "ObletCore/hls/TsRemuxer.h"

#include <cmath>
#include <random>
#include <set>

namespace oblet::test {
namespace {

using nlohmann::json;

// Holds what the comparisons need from one probed stream. The times are in seconds, and packets
// counts the packets the probe read, which the tests take as the number of frames.
struct StreamFacts {
    std::string codec;
    long packets = 0;
    double start = 0;
    double duration = 0;
    int sampleRate = 0;
};

// Returns the first stream of the wanted type, or nullopt when there is none, which the tests also
// use to prove that a track is absent. The probe gives its numbers as JSON strings, so they are
// read as text and then converted; a missing field falls back to "0" and doesn't make the
// conversion throw.
std::optional<StreamFacts> streamOf(const json& probed, const std::string& type) {
    if (!probed.contains("streams")) {
        return std::nullopt;
    }
    for (const json& s : probed["streams"]) {
        if (s.value("codec_type", "") == type) {
            StreamFacts f;
            f.codec = s.value("codec_name", "");
            f.packets = std::stol(s.value("nb_read_packets", "0"));
            f.start = std::stod(s.value("start_time", "0"));
            f.duration = std::stod(s.value("duration", "0"));
            f.sampleRate = std::stoi(s.value("sample_rate", "0"));
            return f;
        }
    }
    return std::nullopt;
}

// A remux case: the inputs handed to the remuxer, and the source files whose frames
// must all reach the output (a concatenation lists its pieces).
struct Case {
    std::string name;
    // Takes the test's folder because some inputs are built there first. All three members are
    // functions so that fixtures are fetched and files written while the test runs, not when the
    // cases are registered.
    std::function<std::vector<std::filesystem::path>(const TempDir&)> inputs;
    std::function<std::vector<std::filesystem::path>()> videoParts;
    std::function<std::vector<std::filesystem::path>()> audioParts;
    std::string videoCodec;
    // Each splice may leave a short hole: 20 ms after the end of both tracks, and the
    // old piece's audio can end up to about an AAC frame after its video.
    int splices = 0;
};

// ctest lists the case by its name, not by its bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// Joins the files byte for byte in the given order, leaving clocks, tables and parameter sets
// untouched, so the remuxer meets the seam without a warning. The same path may be listed twice.
std::filesystem::path concatenated(const TempDir& dir, const std::string& name,
                                   const std::vector<std::filesystem::path>& parts) {
    std::vector<std::uint8_t> all;
    for (const auto& p : parts) {
        std::vector<std::uint8_t> bytes = readBytes(p);
        all.insert(all.end(), bytes.begin(), bytes.end());
    }
    writeBytes(dir / name, all);
    return dir / name;
}

// The ADTS fixture led by an ID3 tag that starts it at `ticks` (90 kHz).
std::filesystem::path packedAudio(const TempDir& dir, std::uint64_t ticks) {
    std::vector<std::uint8_t> bytes = id3Timestamp(ticks);
    std::vector<std::uint8_t> audio = readBytes(adts());
    bytes.insert(bytes.end(), audio.begin(), audio.end());
    writeBytes(dir / "packed.aac", bytes);
    return dir / "packed.aac";
}

class RemuxCase : public testing::TestWithParam<Case> {};

TEST_P(RemuxCase, CopiesEveryFrameInSyncIntoADecodableMp4) {
    const Case& c = GetParam();
    TempDir dir;
    std::vector<std::filesystem::path> inputs = c.inputs(dir);
    std::filesystem::path out = dir / "out.mp4";

    Result<bool, TsRemuxer::Failure> result = TsRemuxer::remux(inputs, out);
    ASSERT_TRUE(result.ok()) << result.error().description;
    // The value tells whether the output holds video: true here and for the video-only source,
    // false for the packed audio further down.
    EXPECT_TRUE(result.value());

    json probed = probe(out);
    std::optional<StreamFacts> video = streamOf(probed, "video");
    std::optional<StreamFacts> audio = streamOf(probed, "audio");
    // Both tracks must be there before the optionals are dereferenced below; on failure the whole
    // probe result is printed.
    ASSERT_TRUE(video && audio) << probed.dump();
    EXPECT_EQ(video->codec, c.videoCodec);
    EXPECT_EQ(audio->codec, "aac");

    // Sums the packets over the pieces, so a frame lost or doubled at a seam shows as a wrong
    // total. Only the first piece's start times are kept, since the output's start comes from it.
    long sourceFrames = 0;
    std::optional<StreamFacts> firstVideo;
    for (const auto& part : c.videoParts()) {
        std::optional<StreamFacts> s = streamOf(probe(part), "video");
        ASSERT_TRUE(s);
        sourceFrames += s->packets;
        if (!firstVideo) {
            firstVideo = s;
        }
    }
    long sourceAudioFrames = 0;
    std::optional<StreamFacts> firstAudio;
    for (const auto& part : c.audioParts()) {
        std::optional<StreamFacts> s = streamOf(probe(part), "audio");
        ASSERT_TRUE(s);
        sourceAudioFrames += s->packets;
        if (!firstAudio) {
            firstAudio = s;
        }
    }
    EXPECT_EQ(video->packets, sourceFrames);
    EXPECT_EQ(audio->packets, sourceAudioFrames);

    const double frame = 1.0 / 25;
    // The fixtures run at 25 frames per second. A splice adds 0.05 s, enough for the 20 ms gap
    // plus one AAC frame (about 23 ms at 44.1 kHz). For example, 100 frames with one splice should
    // last 4.05 s, give or take one frame of 0.04 s; the factor 1.001 leaves room for rounding.
    EXPECT_NEAR(video->duration, sourceFrames * frame + c.splices * 0.05, frame * 1.001);
    // Sync: audio keeps its distance to the video's start, to within one AAC frame.
    const double audioFrame = 1024.0 / audio->sampleRate;
    // With both tracks from the same files, the offset between them in the source must survive the
    // remux. With separate files there is no such source offset to compare, and the audio is
    // expected to start together with the video.
    if (c.audioParts() == c.videoParts()) {
        EXPECT_NEAR(audio->start - video->start, firstAudio->start - firstVideo->start, audioFrame);
    } else {
        EXPECT_NEAR(audio->start, video->start, audioFrame);
    }
    // Counts and times can match even when the copied frames are broken, so the output is also
    // decoded in full, and an empty text means no errors.
    EXPECT_EQ(decodeErrors(out), "");
}

std::vector<std::filesystem::path> withJunk(const TempDir& dir) {
    std::vector<std::uint8_t> bytes = readBytes(h264Ts());
    // The later spot first, so that both fall between packets; the 0x47 among the junk
    // looks like a packet start.
    for (std::size_t off : {std::size_t{188 * 200}, std::size_t{188 * 40}}) {
        // The offsets are 37600 and 7520. In the other order the three bytes added at 7520 would
        // push packet 200 to 37603, and the insertion at 37600 would then land inside packet 199
        // and damage a frame that the test expects to find.
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(off), {0x12, 0x47, 0x00});
    }
    writeBytes(dir / "junk.ts", bytes);
    return {dir / "junk.ts"};
}

// Each Case lists its name, inputs, video parts, audio parts, codec and, if there are seams, their
// number. The name also becomes the end of the test's name, so GoogleTest needs it to be unique
// and made of letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(
    Sources, RemuxCase,
    testing::Values(
        Case{"H264WithBFrames", [](const TempDir&) { return std::vector{h264Ts()}; },
             [] { return std::vector{h264Ts()}; }, [] { return std::vector{h264Ts()}; }, "h264"},
        Case{"Hevc", [](const TempDir&) { return std::vector{hevcTs()}; },
             [] { return std::vector{hevcTs()}; }, [] { return std::vector{hevcTs()}; }, "hevc"},
        Case{"ClockWrapsMidStream", [](const TempDir&) { return std::vector{wrappingTs()}; },
             [] { return std::vector{wrappingTs()}; }, [] { return std::vector{wrappingTs()}; },
             "h264"},
        Case{"JunkBytesBetweenPackets", withJunk, [] { return std::vector{h264Ts()}; },
             [] { return std::vector{h264Ts()}; }, "h264"},
        // Both pieces start at the same time, so the times jump back at the seam.
        Case{"TimesJumpBackAtASplice",
             [](const TempDir& d) {
                 return std::vector{concatenated(d, "splice.ts", {h264Ts(), h264Ts()})};
             },
             [] {
                 return std::vector{h264Ts(), h264Ts()};
             },
             [] {
                 return std::vector{h264Ts(), h264Ts()};
             },
             "h264", 1},
        Case{"NewParameterSetIdsAfterASplice",
             [](const TempDir& d) {
                 return std::vector{concatenated(d, "ids.ts", {h264Ts(), otherIdTs()})};
             },
             [] {
                 return std::vector{h264Ts(), otherIdTs()};
             },
             [] {
                 return std::vector{h264Ts(), otherIdTs()};
             },
             "h264", 1},
        Case{
            "SameIdsNewPictureSizeAfterASplice",
            [](const TempDir& d) {
                // Three pieces make two seams, so this case allows 0.1 s of extra duration.
                // Returning to the first piece checks the change of size in both directions.
                return std::vector{concatenated(d, "size.ts", {h264Ts(), otherSizeTs(), h264Ts()})};
            },
            [] {
                return std::vector{h264Ts(), otherSizeTs(), h264Ts()};
            },
            [] {
                return std::vector{h264Ts(), otherSizeTs(), h264Ts()};
            },
            "h264", 2},
        Case{"VideoOfTheFirstInputAudioOfTheLast",
             [](const TempDir& d) {
                 // ADTS frames carry no times, so only the ID3 tag places this audio: 133200 ticks
                 // are 1.48 s on the 90 kHz clock. The result must start within one AAC frame of
                 // the video from the other input.
                 return std::vector{h264Ts(), packedAudio(d, 133200)};
             },
             [] { return std::vector{h264Ts()}; }, [] { return std::vector{adts()}; }, "h264"}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// The tag starts the audio at 900000 / 90000 = 10 s, yet the output must start at 0 to within one
// frame: with no video to keep in step with, the offset is dropped.
TEST(TsRemuxer, PackedAudioWithId3TimestampBecomesM4a) {
    TempDir dir;
    packedAudio(dir, 900000);
    Result<bool, TsRemuxer::Failure> result =
        TsRemuxer::remux({dir / "packed.aac"}, dir / "out.m4a");
    ASSERT_TRUE(result.ok()) << result.error().description;
    EXPECT_FALSE(result.value());

    json probed = probe(dir / "out.m4a");
    // Brands in MP4 files are four characters long, hence the space at the end.
    EXPECT_EQ(probed["format"]["tags"].value("major_brand", ""), "M4A ");
    std::optional<StreamFacts> out = streamOf(probed, "audio");
    std::optional<StreamFacts> source = streamOf(probe(adts()), "audio");
    ASSERT_TRUE(out && source);
    EXPECT_FALSE(streamOf(probed, "video"));
    EXPECT_EQ(out->codec, "aac");
    EXPECT_EQ(out->packets, source->packets);
    EXPECT_NEAR(out->start, 0, 1024.0 / 44100);
    EXPECT_EQ(decodeErrors(dir / "out.m4a"), "");
}

// The old file is 100 bytes of plain text, so the probe can find H.264 only if the remux has
// really replaced it.
TEST(TsRemuxer, ReplacesAFileAlreadyAtTheOutput) {
    TempDir dir;
    writeBytes(dir / "out.mp4", std::vector<std::uint8_t>(100, 'x'));
    ASSERT_TRUE(TsRemuxer::remux({h264Ts()}, dir / "out.mp4").ok());
    EXPECT_EQ(streamOf(probe(dir / "out.mp4"), "video")->codec, "h264");
}

TEST(TsRemuxer, VideoWithoutSoundStillBecomesMp4) {
    TempDir dir;
    Result<bool, TsRemuxer::Failure> result = TsRemuxer::remux({videoOnlyTs()}, dir / "out.mp4");
    ASSERT_TRUE(result.ok()) << result.error().description;
    EXPECT_TRUE(result.value());
    json probed = probe(dir / "out.mp4");
    EXPECT_EQ(streamOf(probed, "video")->packets, streamOf(probe(videoOnlyTs()), "video")->packets);
    EXPECT_FALSE(streamOf(probed, "audio"));
}

// Each input must fail with exactly the given text and leave no output. No case here succeeds, so
// a file found at out.mp4 would have been left by a failed remux.
TEST(TsRemuxer, FailsWithTheUsersTextOnUnusableInput) {
    TempDir dir;
    std::vector<std::uint8_t> ts = readBytes(h264Ts());

    // The tables announce the streams, but no packet with video data follows, so the parameter
    // sets are never found.
    writeBytes(dir / "head.ts", {ts.begin(), ts.begin() + 188 * 3}); // SDT, PAT and PMT only
    // The low 13 bits of 0xF0 0x00 give 0x1000, the PID on which the next line sends the PMT. That
    // PMT ends after its fixed fields without listing a stream, so the tables can be read but lead
    // to nothing.
    std::vector<std::uint8_t> noStreams = tsPacket(0, section(0, {0, 1, 0xF0, 0x00}));
    std::vector<std::uint8_t> pmt = tsPacket(0x1000, section(2, {0xE1, 0x00, 0xF0, 0x00}));
    noStreams.insert(noStreams.end(), pmt.begin(), pmt.end());
    writeBytes(dir / "empty-pmt.ts", noStreams);
    // The standard fixes the sequence of mt19937 for a given seed, so the noise is the same on
    // each platform.
    std::mt19937 random(8);
    std::vector<std::uint8_t> noise(5000);
    for (auto& b : noise) {
        b = static_cast<std::uint8_t>(random());
    }
    // Keeps the noise from starting like a transport stream (0x47), an ADTS frame (0xFF) or an ID3
    // tag ('I'), whatever the generator yields.
    noise[0] = 0x00;
    writeBytes(dir / "noise.bin", noise);
    // Begins like an ADTS frame but is shorter than the seven-byte header, so there isn't a single
    // whole frame to copy.
    writeBytes(dir / "four.aac", {0xFF, 0xF1, 0x50, 0x80});
    // Shares the 0xFF sync byte with ADTS. The two layer bits tell them apart: they are 00 in 0xF1
    // above and 01 in 0xFB here.
    writeBytes(dir / "song.mp3", {0xFF, 0xFB, 0x90, 0x64, 0x00, 0x00, 0x00, 0x00});
    // The path exists but can't be read as a file, and must give the same kind of text as a
    // missing one.
    std::filesystem::create_directory(dir / "folder.ts");

    struct Expectation {
        std::vector<std::filesystem::path> inputs;
        std::string text;
    };
    std::vector<Expectation> cases = {
        {{}, "No audio or video found"},
        {{dir / "missing.ts", dir / "noise.bin"}, "Can't read missing.ts"},
        {{dir / "folder.ts"}, "Can't read folder.ts"},
        {{dir / "head.ts"}, "No video parameter sets found"},
        {{dir / "empty-pmt.ts"}, "No audio or video found"},
        {{dir / "noise.bin"}, "This audio format can't go into MP4"},
        {{dir / "four.aac"}, "Empty audio"},
        {{dir / "song.mp3"}, "This audio format can't go into MP4"},
        {{ac3Ts()}, "This audio format can't go into MP4"},
    };
    for (const Expectation& c : cases) {
        SCOPED_TRACE(c.text);
        Result<bool, TsRemuxer::Failure> result = TsRemuxer::remux(c.inputs, dir / "out.mp4");
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().description, c.text);
        EXPECT_FALSE(std::filesystem::exists(dir / "out.mp4"));
    }
}

TEST(TsRemuxer, TruncatedFileKeepsEveryWholeFrame) {
    TempDir dir;
    std::vector<std::uint8_t> ts = readBytes(h264Ts());
    // For a file of whole 188-byte packets, half the size is a multiple of 94, so the cut lies 77
    // or 171 bytes into a packet and never on a boundary.
    ts.resize(ts.size() / 2 + 77); // cuts a packet in two
    writeBytes(dir / "cut.ts", ts);
    Result<bool, TsRemuxer::Failure> result = TsRemuxer::remux({dir / "cut.ts"}, dir / "out.mp4");
    ASSERT_TRUE(result.ok()) << result.error().description;
    std::optional<StreamFacts> video = streamOf(probe(dir / "out.mp4"), "video");
    ASSERT_TRUE(video);
    // The lower bound shows that frames before the cut were kept, the upper one that the cut
    // really took some away.
    EXPECT_GT(video->packets, 10);
    EXPECT_LT(video->packets, streamOf(probe(h264Ts()), "video")->packets);
}

// Bytes damaged anywhere (tables, PES headers and their time stamps, parameter sets,
// slices) are skipped, never fatal: the writer is never handed what it refuses, so
// only damage to what the probe needs can fail a remux, and that leaves no output.
TEST(TsRemuxer, RandomlyDamagedStreamsStillRemux) {
    TempDir dir;
    const std::set<std::string> probeFailures = {"No video parameter sets found",
                                                 "No audio or video found",
                                                 "This audio format can't go into MP4"};
    // One generator serves all 60 rounds, so the damage in a round depends on the draws before it.
    // Adding a source or a draw changes every later round.
    std::mt19937 random(20);
    int finished = 0;
    for (const std::filesystem::path& source : {h264Ts(), hevcTs()}) {
        const std::vector<std::uint8_t> clean = readBytes(source);
        for (int round = 0; round < 30; ++round) {
            SCOPED_TRACE(source.filename().string() + " round " + std::to_string(round));
            std::vector<std::uint8_t> bytes = clean;
            // About one write per packet: 37600 bytes get 188 writes. Places may repeat, and a
            // write may put back the byte that was there.
            for (std::size_t k = 0; k < bytes.size() / 200; ++k) {
                bytes[random() % bytes.size()] = static_cast<std::uint8_t>(random());
            }
            writeBytes(dir / "damaged.ts", bytes);
            // Without this, the output of an earlier round would satisfy or break the existence
            // checks below.
            std::filesystem::remove(dir / "out.mp4");
            Result<bool, TsRemuxer::Failure> result =
                TsRemuxer::remux({dir / "damaged.ts"}, dir / "out.mp4");
            if (result.ok()) {
                ++finished;
                EXPECT_TRUE(std::filesystem::exists(dir / "out.mp4"));
            } else {
                EXPECT_TRUE(probeFailures.contains(result.error().description))
                    << result.error().description;
                EXPECT_FALSE(std::filesystem::exists(dir / "out.mp4"));
            }
        }
    }
    // More than half of the 60 rounds must finish; otherwise a remuxer that always failed with a
    // permitted text would pass.
    EXPECT_GT(finished, 30);
}

// The folders aren't created by the remuxer, and the system's own message is passed on unchanged.
TEST(TsRemuxer, OutputInAMissingFolderFailsWithTheSystemsText) {
    TempDir dir;
    Result<bool, TsRemuxer::Failure> result =
        TsRemuxer::remux({h264Ts()}, dir / "no" / "such" / "out.mp4");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().description, "No such file or directory");
}

// The sync bytes must sit at offsets 0 and 188. A file of 189 bytes just reaches the second, one
// of 188 bytes doesn't. In the shifted copy, which lacks the first byte, they sit at 187 and 375,
// so isTS doesn't search for a later start. A missing file gives false, not an error.
TEST(TsRemuxer, IsTsNeedsTwoSyncBytesOnePacketApart) {
    TempDir dir;
    std::vector<std::uint8_t> ts = readBytes(h264Ts());
    writeBytes(dir / "two.ts", {ts.begin(), ts.begin() + 189});
    writeBytes(dir / "one.ts", {ts.begin(), ts.begin() + 188});
    std::vector<std::uint8_t> shifted(ts.begin() + 1, ts.begin() + 400);
    writeBytes(dir / "shifted.ts", shifted);
    EXPECT_TRUE(TsRemuxer::isTS(dir / "two.ts"));
    EXPECT_FALSE(TsRemuxer::isTS(dir / "one.ts"));
    EXPECT_FALSE(TsRemuxer::isTS(dir / "shifted.ts"));
    EXPECT_FALSE(TsRemuxer::isTS(dir / "missing.ts"));
}

} // namespace
} // namespace oblet::test
