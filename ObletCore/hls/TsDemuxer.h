#pragma once

#include "ObletCore/base/Result.h"
#include "ObletCore/hls/MediaFormat.h"
#include "ObletCore/hls/TsRemuxer.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace oblet::TsRemuxer {

// One video access unit: 90 kHz times (unwrapped), NAL units with 4-byte lengths.
struct VideoSample {
    std::int64_t dts = 0;
    std::int64_t pts = 0;
    std::vector<std::uint8_t> data;
    bool key = false;
    std::size_t run = 0; // marked discontinuities passed before it (Demuxer::setBreaks)
};

// One audio PES: its unwrapped 90 kHz time and raw AAC frames (ADTS headers removed).
struct AudioPacket {
    std::int64_t pts = 0;
    std::vector<std::vector<std::uint8_t>> frames;
    std::size_t run = 0; // marked discontinuities passed before it (Demuxer::setBreaks)
};

struct VideoTrack {
    VideoFormat format;
    std::int64_t firstTime = 0; // unwrapped decode time of the sample that made the track
};

struct AudioTrack {
    AudioFormat format;
    int sampleRate = 0;
    std::int64_t firstTime = 0; // unwrapped time of the PES that made the track
};

// Reads one input of the remuxer: an MPEG-TS file (ISO/IEC 13818-1: the PAT's first
// program, its PMT, one video and one audio stream) or packed ADTS audio with ID3 time
// stamps (RFC 8216 3.4). It reads in chunks only as far as its consumers pull, and turns
// PES payloads into timed video samples and audio packets (ITU-T H.264/H.265 Annex B,
// ISO/IEC 13818-7 ADTS).
class Demuxer final {
public:
    // Opens the file; fails with "Can't read <name>", or for packed audio with
    // "Empty audio" / "This audio format can't go into MP4".
    static Result<std::unique_ptr<Demuxer>, Failure> open(const std::filesystem::path& file);
    ~Demuxer();
    Demuxer(const Demuxer&) = delete;
    Demuxer& operator=(const Demuxer&) = delete;

    // The next sample in decode order; none when the file is done. Read errors fail.
    Result<std::optional<VideoSample>, Failure> nextVideo();
    Result<std::optional<AudioPacket>, Failure> nextAudio();

    // The file offsets, ascending, where a piece begins whose time stamps need not follow
    // on from the piece before it. Samples carry the number of such offsets they lie
    // behind, and every PES being gathered is finished at each one, so the samples of a
    // piece all come out before any sample of the next.
    void setBreaks(std::vector<std::int64_t> offsets) { breaks = std::move(offsets); }

    // One TS packet, skipped byte or packed-audio unit; gives the bytes consumed
    // (0 when it only read more of the file or found its end).
    Result<std::size_t, Failure> step();
    // Finishes every PES being gathered.
    void flushAll();

    // A 33-bit time stamp made continuous per track (0 video, 1 audio).
    std::int64_t unwrap(int track, std::int64_t raw);

    // The NAL units of an Annex B byte stream, without start codes.
    static std::vector<std::span<const std::uint8_t>> nals(std::span<const std::uint8_t> bytes);
    // One video PES payload with its 33-bit times; may queue a sample and make the track.
    void videoAU(std::span<const std::uint8_t> payload, std::int64_t pts, std::int64_t dts);
    // One audio PES payload (or one packed ADTS frame); may queue a packet and make the track.
    void audioPES(std::span<const std::uint8_t> payload, std::int64_t pts);
    // A format from the parameter sets seen so far; none while one is missing or unusable.
    std::optional<VideoFormat> makeVideoFormat() const;
    // A format from the first 7 bytes of an ADTS frame; none for an unusable header.
    static std::optional<AudioFormat> makeAudioFormat(std::span<const std::uint8_t> header);

    bool isTS() const { return ts; }
    bool atEnd() const { return eof; }
    int pmtPid() const { return pmtPID; }
    int videoPid() const { return videoPID; }
    int audioPid() const { return audioPID; }
    Codec codec() const { return videoCodec; }
    bool hasUnsupportedAudio() const { return unsupportedAudio; }
    const std::optional<VideoTrack>& video() const { return videoTrack; }
    const std::optional<AudioTrack>& audio() const { return audioTrack; }
    std::size_t queuedVideo() const { return vq.size(); }
    std::size_t queuedAudio() const { return aq.size(); }
    // When dropped, finished PES packets of that kind are discarded, as is what is queued.
    void dropVideo();
    void dropAudio();
    // Takes back the bytes of a written video sample, so that later samples reuse memory
    // that is already mapped instead of faulting in fresh pages for every frame.
    void recycle(std::vector<std::uint8_t> bytes);

private:
    struct Pes {
        std::vector<std::uint8_t> bytes;
        bool open = false;
    };

    Demuxer(int fd, bool isTs);
    Result<bool, Failure> refill();
    Result<std::size_t, Failure> stepTs();
    Result<std::size_t, Failure> stepRaw();
    void handlePacket(const std::uint8_t* p);
    void parsePat(std::span<const std::uint8_t> payload);
    void parsePmt(std::span<const std::uint8_t> payload);
    void finishPes(int pid, std::span<const std::uint8_t> p);
    Pes* pesFor(int pid);
    void noteParameterSet(int type, std::span<const std::uint8_t> unit, bool& keepInSample);
    std::size_t buffered() const { return bufEnd - bufPos; }
    // Moves `run` past every break at or before the unit that starts at bufPos.
    void passBreaks();
    // An empty buffer, recycled when one is spare.
    std::vector<std::uint8_t> takeBuffer();

    int fd; // owned; closed by the destructor
    bool ts;
    std::vector<std::uint8_t> buf; // sized once, so refills don't clear memory
    std::size_t bufPos = 0;        // first unconsumed byte
    std::size_t bufEnd = 0;        // end of the bytes read
    std::int64_t bufStart = 0;     // file offset of buf[0]
    std::vector<std::int64_t> breaks;
    std::size_t run = 0; // breaks passed so far
    bool eof = false;
    bool inStep = true; // the last TS step read a whole packet rather than skipping a byte
    int pmtPID = -1;
    int videoPID = -1;
    int audioPID = -1;
    Codec videoCodec = Codec::h264;
    bool unsupportedAudio = false;
    Pes videoPes;
    Pes audioPes;
    std::deque<VideoSample> vq;
    std::deque<AudioPacket> aq;
    std::vector<std::vector<std::uint8_t>> spare; // recycled sample buffers
    std::size_t spareBytes = 0;                   // their capacity in all
    bool keepVideo = true;
    bool keepAudio = true;
    std::optional<VideoTrack> videoTrack;
    std::optional<AudioTrack> audioTrack;
    // NAL type -> parameter set id -> unit. Before the track exists the newest unit of an
    // id wins; afterwards the sample entry's sets stay here and changes go in-band.
    std::map<int, std::map<std::uint32_t, std::vector<std::uint8_t>>> params;
    // Once a parameter set differs from the sample entry, every later one stays in its
    // access unit so that decoders switch with the stream.
    bool paramsInBand = false;
    // In-band parameter sets of an access unit that had no picture, for the next sample.
    std::vector<std::uint8_t> carriedParams;
    std::int64_t rawTime = 0; // packed audio: 90 kHz time of the next ADTS frame
    std::int64_t lastRaw[2] = {-1, -1};
    std::int64_t wraps[2] = {0, 0};
};

} // namespace oblet::TsRemuxer
