#pragma once

#include "ObletCore/hls/Mp4Writer.h"
#include "ObletCore/hls/Timeline.h"
#include "ObletCore/hls/TsDemuxer.h"

#include <deque>

namespace oblet::TsRemuxer {

// Pulls video samples from a demuxer and gives them output times: shifted by the
// timeline, decode times strictly increasing, each lasting until the next.
class VideoQueue final {
public:
    VideoQueue(Demuxer& d, Timeline& timeline) : d(d), timeline(timeline) { timeline.join(0); }

    // The time of the next sample (90 kHz), none when the track is exhausted.
    Result<std::optional<std::int64_t>, Failure> peekTime();
    // The next sample, none when the track is exhausted.
    Result<std::optional<OutputSample>, Failure> pop();
    // Nothing to give until the other track reaches the marked run this one has reached.
    bool waiting() const { return pending.empty() && held.has_value(); }
    // Hands the bytes of a written sample back for reuse.
    void recycle(std::vector<std::uint8_t> bytes) { d.recycle(std::move(bytes)); }

private:
    std::optional<Failure> fill();

    Demuxer& d;
    Timeline& timeline;
    std::deque<OutputSample> pending; // at most 2 after a fill
    std::optional<VideoSample> held;  // first of a marked run, until the timeline places it
    std::int64_t lastDts = -1;
    std::int64_t lastDuration = 3000; // one frame at 30 fps, for a sample with no successor
    bool eof = false;
};

// Pulls audio packets from a demuxer and lays their frames on the sample-rate clock,
// 1024 samples apart, closing gaps shorter than 100 ms.
class AudioQueue final {
public:
    AudioQueue(Demuxer& d, Timeline& timeline, int rate) : d(d), timeline(timeline), rate(rate) {
        timeline.join(1);
    }

    // The time of the next frame in samples, none when the track is exhausted.
    Result<std::optional<std::int64_t>, Failure> peekTime();
    Result<std::optional<OutputSample>, Failure> pop();
    bool waiting() const { return pending.empty() && held.has_value(); }
    std::int64_t sampleRate() const { return rate; }

private:
    std::optional<Failure> fill();

    Demuxer& d;
    Timeline& timeline;
    std::deque<OutputSample> pending; // one PES worth of frames
    std::optional<AudioPacket> held;  // first of a marked run, until the timeline places it
    std::int64_t clock = -1;          // samples; where the next frame continues without a gap
    bool eof = false;
    std::int64_t rate; // Hz
};

} // namespace oblet::TsRemuxer
