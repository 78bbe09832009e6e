/*
 * Tests the transport stream demuxer and the timeline that places its samples in the output.
 * Streams are either built byte by byte or read from ffmpeg fixtures, written to a temporary file
 * and opened; several tests then feed videoAU, audioPES or unwrap directly and take the results
 * from nextVideo and nextAudio. Time stamps are 90 kHz ticks that wrap at 33 bits, and unwrapping
 * keeps state for each track, so the order of calls matters. The Timeline tests need no media:
 * they ask for the shift of a stamp and report where each output sample ends.
 */
#include "MediaFixtures.h"

#include "ObletCore/hls/Timeline.h"
#include "ObletCore/hls/TsDemuxer.h"

namespace oblet::test {
namespace {

using TsRemuxer::Demuxer;

// The modulus of MPEG time stamps: 2^33 = 8589934592 ticks, about 26.5 hours at 90 kHz.
constexpr std::int64_t kWrap = std::int64_t{1} << 33;

// Gives null after recording a failure, so callers assert the pointer before using it. The file
// stays in dir, which callers declare before the demuxer so that the folder is removed last.
std::unique_ptr<Demuxer> openBytes(const TempDir& dir, const std::vector<std::uint8_t>& bytes) {
    writeBytes(dir / "in", bytes);
    Result<std::unique_ptr<Demuxer>, TsRemuxer::Failure> d = Demuxer::open(dir / "in");
    // The message is evaluated only when the check fails, so error() is not asked of a good
    // result.
    EXPECT_TRUE(d.ok()) << d.error().description;
    return d.ok() ? std::move(d).value() : nullptr;
}

// Builds a PMT body with PCR PID 0x100, no program descriptors and five bytes per stream. For
// example {0x1B, 0x100} becomes 1B E1 00 F0 00: the type, the PID under three reserved one bits,
// and an empty descriptor length.
std::vector<std::uint8_t> pmtBody(const std::vector<std::pair<int, int>>& streams) {
    std::vector<std::uint8_t> body = {0xE1, 0x00, 0xF0, 0x00};
    for (auto [type, pid] : streams) {
        body.insert(body.end(),
                    {static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(0xE0 | (pid >> 8)),
                     static_cast<std::uint8_t>(pid), 0xF0, 0x00});
    }
    return body;
}

void append(std::vector<std::uint8_t>& to, const std::vector<std::uint8_t>& bytes) {
    to.insert(to.end(), bytes.begin(), bytes.end());
}

// Steps the demuxer through everything it holds.
void drain(Demuxer& d) {
    // A failed ASSERT leaves this helper only; the calling test goes on to its own checks.
    while (!d.atEnd()) {
        ASSERT_TRUE(d.step().ok());
    }
}

TEST(TsDemuxer, TakesTheFirstRealProgramAndTheFirstUsableStreams) {
    TempDir dir;
    std::vector<std::uint8_t> ts;
    // Program 0 is the network PID and is skipped.
    append(ts, tsPacket(0, section(0, {0, 0, 0xE0, 0x10, 0, 1, 0xF0, 0x00})));
    // The PAT bytes F0 00 hold PID 0x1000 in their low 13 bits. In this PMT the AC-3 stream (0x81)
    // comes first but is passed over for AAC (0x0F) at 0x103, and H.264 (0x1B) is listed before
    // HEVC (0x24), so it becomes the video.
    append(ts,
           tsPacket(
               0x1000,
               section(2, pmtBody({{0x81, 0x102}, {0x1B, 0x100}, {0x24, 0x101}, {0x0F, 0x103}}))));
    // A later PMT on the same PID must not switch streams: the checks below still expect 0x100 and
    // 0x103.
    append(ts, tsPacket(0x1000, section(2, pmtBody({{0x24, 0x200}, {0x0F, 0x201}}))));
    std::unique_ptr<Demuxer> d = openBytes(dir, ts);
    ASSERT_TRUE(d);
    drain(*d);
    EXPECT_EQ(d->pmtPid(), 0x1000);
    EXPECT_EQ(d->videoPid(), 0x100);
    EXPECT_EQ(d->codec(), TsRemuxer::Codec::h264);
    EXPECT_EQ(d->audioPid(), 0x103);
    // The mark means that no usable audio was found, so an AC-3 stream beside AAC does not set it.
    EXPECT_FALSE(d->hasUnsupportedAudio());
}

TEST(TsDemuxer, ProgramWithOnlyAc3AudioIsMarkedUnsupported) {
    TempDir dir;
    std::vector<std::uint8_t> ts;
    append(ts, tsPacket(0, section(0, {0, 1, 0xF0, 0x00})));
    append(ts, tsPacket(0x1000, section(2, pmtBody({{0x24, 0x100}, {0x81, 0x101}}))));
    std::unique_ptr<Demuxer> d = openBytes(dir, ts);
    ASSERT_TRUE(d);
    drain(*d);
    EXPECT_EQ(d->codec(), TsRemuxer::Codec::hevc);
    // -1 stands for no audio track.
    EXPECT_EQ(d->audioPid(), -1);
    EXPECT_TRUE(d->hasUnsupportedAudio());
}

TEST(TsDemuxer, UnwrapsEachTrackAcrossTheThirtyThreeBitClock) {
    TempDir dir;
    std::unique_ptr<Demuxer> d = openBytes(dir, readBytes(adts()));
    ASSERT_TRUE(d);
    struct Step {
        int track;
        std::int64_t raw;
        std::int64_t unwrapped;
    };
    // Each stamp gets the multiple of 2^33 that puts it nearest to the track's previous one. After
    // kWrap - 100, the raw 1000 is 1100 ticks ahead and becomes kWrap + 1000. On track 0, kWrap -
    // 5 after 5 is a small step back and comes out as -5. The steps share state and must run in
    // this order.
    std::vector<Step> steps = {
        {1, kWrap - 100, kWrap - 100},     {1, 1000, kWrap + 1000},
        {1, kWrap - 50, kWrap - 50},                  // late, from before the wrap
        {1, 2000, kWrap + 2000},           {0, 5, 5}, // the video track keeps its own count
        {0, kWrap - 5, kWrap - 5 - kWrap},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.raw);
        EXPECT_EQ(d->unwrap(s.track, s.raw), s.unwrapped);
    }
}

TEST(TsDemuxer, SplitsAnnexBIntoNalUnits) {
    // Start codes of three and four bytes are mixed here. Zeros in front of a start code are not
    // part of the unit before it, so 0x68, 3 loses the four zeros that follow it.
    std::vector<std::uint8_t> stream = {0,    0, 0, 1, 0x67, 1, 2, 0,    0, 0, 1,
                                        0x68, 3, 0, 0, 0,    0, 1, 0x65, 4, 0, 0};
    auto units = Demuxer::nals(stream);
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(std::vector<std::uint8_t>(units[0].begin(), units[0].end()),
              (std::vector<std::uint8_t>{0x67, 1, 2}));
    EXPECT_EQ(std::vector<std::uint8_t>(units[1].begin(), units[1].end()),
              (std::vector<std::uint8_t>{0x68, 3}));
    // The last unit runs to the end untrimmed.
    EXPECT_EQ(std::vector<std::uint8_t>(units[2].begin(), units[2].end()),
              (std::vector<std::uint8_t>{0x65, 4, 0, 0}));
}

TEST(TsDemuxer, VideoStartsAtTheFirstKeyFrameWithItsCompositionOffset) {
    TempDir dir;
    std::unique_ptr<Demuxer> d = openBytes(dir, readBytes(adts()));
    ASSERT_TRUE(d);
    std::vector<std::uint8_t> idr = readBytes(oneFrameH264());
    // An access unit delimiter (type 9) followed by a non-IDR slice (0x41, type 1), which makes a
    // picture that can't start the track.
    std::vector<std::uint8_t> slice = {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x41, 0x9A, 0x02};
    d->videoAU(slice, kWrap - 3020, kWrap - 3020); // before any key frame: dropped
    EXPECT_FALSE(d->video());
    EXPECT_EQ(d->queuedVideo(), 0u);
    // PTS wrapped while DTS has not.
    d->videoAU(idr, 10, kWrap - 20);
    ASSERT_TRUE(d->video());
    EXPECT_EQ(d->video()->format.width, 320);
    EXPECT_EQ(d->video()->format.height, 240);
    // The track starts at the key frame's decoding time, not at its presentation time.
    EXPECT_EQ(d->video()->firstTime, kWrap - 20);
    d->videoAU(slice, kWrap - 10, kWrap - 10);
    Result<std::optional<TsRemuxer::VideoSample>, TsRemuxer::Failure> first = d->nextVideo();
    ASSERT_TRUE(first.ok() && first.value());
    // PTS 10 unwraps to kWrap + 10, and that is 30 ticks after the DTS of kWrap - 20. Without a
    // shared unwrap the difference would be almost a whole clock period.
    EXPECT_EQ(first.value()->pts - first.value()->dts, 30);
    EXPECT_TRUE(first.value()->key);
    // Only the picture remains: SPS, PPS and delimiters live in the sample entry.
    std::vector<std::uint8_t>& data = first.value()->data;
    ASSERT_GT(data.size(), 5u);
    // Samples hold units behind four-byte big-endian lengths instead of start codes, so data[4] is
    // the first unit's header. Its low five bits are the type, where 7 is an SPS and 8 a PPS.
    std::size_t firstLength = std::size_t{data[0]} << 24 | data[1] << 16 | data[2] << 8 | data[3];
    EXPECT_NE(data[4] & 0x1F, 7);
    EXPECT_NE(data[4] & 0x1F, 8);
    EXPECT_LE(firstLength + 4, data.size());
    Result<std::optional<TsRemuxer::VideoSample>, TsRemuxer::Failure> second = d->nextVideo();
    ASSERT_TRUE(second.ok() && second.value());
    EXPECT_FALSE(second.value()->key);
    // The delimiter is gone and the three slice bytes follow their length.
    EXPECT_EQ(second.value()->data, (std::vector<std::uint8_t>{0, 0, 0, 3, 0x41, 0x9A, 0x02}));
    // A PTS hours away from its DTS is damage, not reordering: presented when decoded.
    d->videoAU(slice, 5 * 3600 * 90000, 3000);
    Result<std::optional<TsRemuxer::VideoSample>, TsRemuxer::Failure> damaged = d->nextVideo();
    ASSERT_TRUE(damaged.ok() && damaged.value());
    // Five hours are 1620000000 ticks, less than half of 2^33, so unwrapping can't bring the PTS
    // back to the DTS and a separate limit has to catch it.
    EXPECT_EQ(damaged.value()->pts, damaged.value()->dts);
}

TEST(TsDemuxer, OneByteAloneIsNoStartCode) {
    struct Case {
        std::vector<std::uint8_t> stream;
        std::vector<std::vector<std::uint8_t>> units;
    };
    // A 1 starts a unit only after at least two zeros. In the first row 0, 1 and 2, 1, 1 stay
    // payload, and the 0x01 right after the second start code is a unit of its own. The last row
    // has no start code and so no units.
    std::vector<Case> cases = {
        {{0, 0, 1, 0x41, 0, 1, 2, 1, 1, 0, 0, 1, 0x01}, {{0x41, 0, 1, 2, 1, 1}, {0x01}}},
        {{1, 0, 1, 0, 0, 0, 1, 0x65, 1}, {{0x65, 1}}}, // bytes before the first start code
        {{0, 1, 0, 1, 0x41}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.stream));
        std::vector<std::vector<std::uint8_t>> units;
        for (std::span<const std::uint8_t> unit : Demuxer::nals(c.stream)) {
            units.emplace_back(unit.begin(), unit.end());
        }
        EXPECT_EQ(units, c.units);
    }
}

TEST(TsDemuxer, RecycledBufferHoldsOnlyTheNextSample) {
    TempDir dir;
    std::unique_ptr<Demuxer> d = openBytes(dir, readBytes(adts()));
    ASSERT_TRUE(d);
    std::vector<std::uint8_t> slice = {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x41, 0x9A, 0x02};
    d->videoAU(readBytes(oneFrameH264()), 0, 0);
    Result<std::optional<TsRemuxer::VideoSample>, TsRemuxer::Failure> first = d->nextVideo();
    ASSERT_TRUE(first.ok() && first.value());
    // The key frame must be longer than the 7 bytes expected next, or bytes left over in the
    // reused buffer would go unnoticed.
    ASSERT_GT(first.value()->data.size(), 7u);
    // Hands the sample's storage back to the demuxer; first's data must not be read after the
    // move.
    d->recycle(std::move(first.value()->data));
    d->videoAU(slice, 3000, 3000);
    Result<std::optional<TsRemuxer::VideoSample>, TsRemuxer::Failure> second = d->nextVideo();
    ASSERT_TRUE(second.ok() && second.value());
    EXPECT_EQ(second.value()->data, (std::vector<std::uint8_t>{0, 0, 0, 3, 0x41, 0x9A, 0x02}));
}

// The 13-bit length counts the header too: a payload of 20 without CRC gives 27, stored as 0, 3
// and 3 across bytes 3 to 5. index is the sampling rate index, and the profile bits are fixed to
// AAC-LC.
std::vector<std::uint8_t> adtsFrame(int index, int channels, bool crc, std::size_t payload) {
    std::size_t header = crc ? 9 : 7;
    std::size_t length = header + payload;
    std::vector<std::uint8_t> f = {0xFF,
                                   static_cast<std::uint8_t>(crc ? 0xF0 : 0xF1),
                                   static_cast<std::uint8_t>(1 << 6 | index << 2 | channels >> 2),
                                   static_cast<std::uint8_t>((channels & 3) << 6 | length >> 11),
                                   static_cast<std::uint8_t>(length >> 3),
                                   static_cast<std::uint8_t>((length & 7) << 5 | 0x1F),
                                   0xFC};
    // Fills the payload and, with crc, the two checksum bytes as well, so the checksum is not a
    // real one.
    f.resize(length, 0x21);
    return f;
}

TEST(TsDemuxer, CutsAudioPesIntoRawFramesAndDescribesTheFirst) {
    TempDir dir;
    std::unique_ptr<Demuxer> d = openBytes(dir, readBytes(adts()));
    ASSERT_TRUE(d);
    std::vector<std::uint8_t> pes;
    for (int i = 0; i < 3; ++i) {
        append(pes, adtsFrame(4, 2, false, 20 + i));
    }
    append(pes, adtsFrame(4, 2, true, 30));
    pes.insert(pes.end(), {1, 2, 3}); // not ADTS: dropped
    d->audioPES(pes, 900);
    ASSERT_TRUE(d->audio());
    EXPECT_EQ(d->audio()->sampleRate, 44100);
    // Object type 2, rate index 4 and two channels in 5, 4 and 4 bits: 00010 0100 0010 000 is 0x12
    // 0x10.
    EXPECT_EQ(d->audio()->format.config, (std::vector<std::uint8_t>{0x12, 0x10}));
    EXPECT_EQ(d->audio()->format.channels, 2);
    Result<std::optional<TsRemuxer::AudioPacket>, TsRemuxer::Failure> packet = d->nextAudio();
    ASSERT_TRUE(packet.ok() && packet.value());
    EXPECT_EQ(packet.value()->pts, 900);
    // One PES stays one packet with a single time stamp, however many frames it holds.
    ASSERT_EQ(packet.value()->frames.size(), 4u);
    EXPECT_EQ(packet.value()->frames[0].size(), 20u);
    EXPECT_EQ(packet.value()->frames[2].size(), 22u);
    EXPECT_EQ(packet.value()->frames[3].size(), 30u); // without the 9-byte header
}

TEST(TsDemuxer, UnusableAdtsHeaderMakesNoTrack) {
    // Rate index 13 is reserved and names no sampling rate; channel configuration 0 leaves the
    // layout to the stream itself, so the header can't describe it.
    for (auto [index, channels] : {std::pair{13, 2}, std::pair{4, 0}}) {
        SCOPED_TRACE(index);
        EXPECT_FALSE(Demuxer::makeAudioFormat(adtsFrame(index, channels, false, 4)));
    }
}

TEST(TsDemuxer, PackedAudioTakesItsStartFromTheId3Timestamp) {
    TempDir dir;
    // Sets bits above the 33-bit clock, which have to be masked off to get 123456.
    std::vector<std::uint8_t> bytes = id3Timestamp((std::uint64_t{0xAB} << 33) | 123456);
    for (int i = 0; i < 3; ++i) {
        append(bytes, adtsFrame(4, 2, false, 40));
    }
    std::unique_ptr<Demuxer> d = openBytes(dir, bytes);
    ASSERT_TRUE(d);
    std::vector<std::int64_t> times;
    for (;;) {
        auto packet = d->nextAudio();
        ASSERT_TRUE(packet.ok());
        // A good result without a packet marks the end of the audio, as opposed to an error.
        if (!packet.value()) {
            break;
        }
        // The step is cut to whole ticks for each frame, so the third starts 2 * 2089 = 4178 ticks
        // in, not the 4179 that cutting the total would give.
        times.push_back(packet.value()->pts);
    }
    // Only the low 33 bits count; 92160000 / 44100 = 2089 ticks per frame.
    EXPECT_EQ(times, (std::vector<std::int64_t>{123456, 123456 + 2089, 123456 + 2 * 2089}));
}

TEST(TsDemuxer, PackedAudioWithoutTimestampStartsAtZero) {
    TempDir dir;
    // A tag of ten header bytes and a two-byte body without a PRIV frame. It still has to be
    // skipped to reach the first ADTS header.
    std::vector<std::uint8_t> bytes = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 2, 0, 0};
    append(bytes, adtsFrame(3, 1, false, 40));
    std::unique_ptr<Demuxer> d = openBytes(dir, bytes);
    ASSERT_TRUE(d);
    auto packet = d->nextAudio();
    ASSERT_TRUE(packet.ok() && packet.value());
    EXPECT_EQ(packet.value()->pts, 0);
    EXPECT_EQ(d->audio()->sampleRate, 48000);
}

TEST(Timeline, BothTracksStepOverASpliceTogether) {
    // The constructor takes the input time that becomes output 0. shift returns what to add to an
    // input stamp, here -1000, while noteEnd takes output times.
    TsRemuxer::Timeline t(1000);
    EXPECT_EQ(t.shift(0, 1000) + 1000, 0);
    EXPECT_EQ(t.shift(0, 900000 + 1000) + 900000 + 1000, 900000);
    t.noteEnd(0, 900000 + 3000);
    EXPECT_EQ(t.shift(1, 900000 + 1000) + 900000 + 1000, 900000);
    t.noteEnd(1, 902000);
    // Back by 10 s: 20 ms after the later end.
    std::int64_t v = t.shift(0, 1000);
    // The later end is 903000 and 1800 ticks are 20 ms, so v is 903800.
    EXPECT_EQ(1000 + v, 903000 + 1800);
    // Audio meets the same splice and takes the same jump.
    EXPECT_EQ(t.shift(1, 1000), v);
}

TEST(Timeline, HalfASecondBackIsNotASplice) {
    TsRemuxer::Timeline t(0);
    EXPECT_EQ(t.shift(0, 100000), 0);
    t.noteEnd(0, 103000);
    // 45000 ticks are half a second, and a step back of exactly that much is still taken as
    // reordering.
    EXPECT_EQ(t.shift(0, 100000 - 45000), 0);
    // One tick more than half a second behind the previous stamp, 55000, so this one moves.
    EXPECT_NE(t.shift(0, 100000 - 45000 - 45001), 0);
}

// Forward gaps stay in the output up to an hour; a step further ahead (a damaged time
// stamp, which an MP4 sample duration could not span) is closed like a splice, also
// for a track's first sample measured against the other track.
TEST(Timeline, AStepOfMoreThanAnHourAheadIsASplice) {
    const std::int64_t hour = 3600 * 90000;
    TsRemuxer::Timeline t(0);
    EXPECT_EQ(t.shift(0, 100000), 0);
    t.noteEnd(0, 103000);
    // Exactly an hour ahead is still kept as a gap; far below is one tick more and is closed.
    EXPECT_EQ(t.shift(0, 100000 + hour), 0);
    t.noteEnd(0, 100000 + hour + 3000);
    std::int64_t far = 100000 + 2 * hour + 1;
    EXPECT_EQ(far + t.shift(0, far), 100000 + hour + 3000 + 1800);

    TsRemuxer::Timeline first(0);
    EXPECT_EQ(first.shift(0, 100000), 0);
    first.noteEnd(0, 103000);
    // Track 1 has no stamp of its own yet, so it is measured against track 0 and placed 20 ms
    // after that track's end.
    std::int64_t late = 100000 + 3 * hour;
    EXPECT_EQ(late + first.shift(1, late), 103000 + 1800);

    TsRemuxer::Timeline near(0);
    EXPECT_EQ(near.shift(0, 100000), 0);
    EXPECT_EQ(near.shift(1, 40000), 0); // an audio start before the video's is kept
    // Measured against the track's own 100000, this is exactly an hour; against the audio's 40000
    // it would be over the limit.
    EXPECT_EQ(near.shift(0, 100000 + hour), 0);
}

// A run the playlist marked starts once both tracks have reached it, where both stopped
// playing, whichever way its stamps jump; the tracks keep their distance within it. A
// track that has ended holds no run back.
TEST(Timeline, MarkedRunWaitsForBothTracksAndStartsWhereTheyStopped) {
    const std::int64_t second = 90000;
    TsRemuxer::Timeline t(0);
    t.join(0);
    t.join(1);
    ASSERT_TRUE(t.enter(0, 0, 0));
    EXPECT_EQ(t.shift(0, 0), 0);
    t.noteEnd(0, 20 * second);
    ASSERT_TRUE(t.enter(1, 0, 0));
    EXPECT_EQ(t.shift(1, 0), 0);
    t.noteEnd(1, 20 * second + 500);

    // 100 s on; the audio starts 10 ms before the video.
    const std::int64_t video = 100 * second;
    // 900 ticks are 10 ms.
    const std::int64_t audio = video - 900;
    // A refusal is not final: the same call succeeds below once the audio has entered run 1.
    EXPECT_FALSE(t.enter(0, 1, video)) << "the audio still plays the first run";
    ASSERT_TRUE(t.enter(1, 1, audio));
    // The run starts at the later of the two ends, 20 s and 500 ticks, without the 20 ms added at
    // an unmarked splice.
    EXPECT_EQ(audio + t.shift(1, audio), 20 * second + 500);
    ASSERT_TRUE(t.enter(0, 1, video));
    // The video gets the same shift as the audio and so keeps its 900 ticks of distance.
    EXPECT_EQ(video + t.shift(0, video), 20 * second + 500 + 900);
    EXPECT_EQ(video + second + t.shift(0, video + second), 21 * second + 500 + 900);
    t.noteEnd(0, 25 * second);
    t.noteEnd(1, 25 * second);

    // Back to 0, the audio ended: the video goes on alone, right where both stopped.
    t.done(1);
    // With track 1 done there is nobody to wait for, so run 2 opens at the first request.
    ASSERT_TRUE(t.enter(0, 2, 0));
    EXPECT_EQ(t.shift(0, 0), 25 * second);
}

} // namespace
} // namespace oblet::test
