/*
 * Combines one or more inputs into a single MP4, or an M4A when there is no video. Every input is
 * opened and probed until its formats are known, then one video source and one audio source are
 * chosen and the rest is dropped. The writer gets its tracks before it starts, and writeAll merges
 * the two queues by time on one shared Timeline. Samples made while probing stay queued in their
 * Demuxer, so writing begins with them and nothing is read twice.
 */
#include "ObletCore/hls/TsRemuxer.h"

#include "ObletCore/hls/Mp4Writer.h"
#include "ObletCore/hls/SampleQueues.h"
#include "ObletCore/hls/Timeline.h"
#include "ObletCore/hls/TsDemuxer.h"

#include <algorithm>

namespace oblet::TsRemuxer {

namespace {

// Limit per input, so that a stream whose formats never show up isn't read to its end.
constexpr std::size_t kProbeBytes = 8 * 1024 * 1024;

// Whether probing still lacks what choosing the sources needs.
bool stillLacking(const Demuxer& d) {
    if (!d.isTS()) {
        return !d.audio();
    }
    // Until the PMT has named a stream, it isn't known which formats to wait for.
    if (d.pmtPid() < 0 || (d.videoPid() < 0 && d.audioPid() < 0)) {
        return true;
    }
    // Waits only for the streams the PMT named, so a file without sound doesn't use up the probe
    // limit.
    return (d.videoPid() >= 0 && !d.video()) || (d.audioPid() >= 0 && !d.audio());
}

std::optional<Failure> probe(Demuxer& d) {
    std::size_t consumed = 0;
    while (!d.atEnd() && consumed < kProbeBytes && stillLacking(d)) {
        Result<std::size_t, Failure> step = d.step();
        if (!step) {
            return step.error();
        }
        consumed += step.value();
    }
    // Video that was announced but has no format stops the remux. Missing audio is no failure
    // here; the input then just has no audio track to choose.
    if (d.videoPid() >= 0 && !d.video()) {
        return Failure{"No video parameter sets found"};
    }
    return std::nullopt;
}

// Appends samples in time order, video first on a tie, until both queues run dry.
std::optional<Failure> writeAll(Mp4Writer& writer, VideoQueue* video, AudioQueue* audio) {
    bool waited = false; // the last pass found only a track waiting at a marked run
    for (;;) {
        std::optional<std::int64_t> videoTime;
        std::optional<std::int64_t> audioTime;
        if (video) {
            Result<std::optional<std::int64_t>, Failure> t = video->peekTime();
            if (!t) {
                return t.error();
            }
            videoTime = t.value();
        }
        if (audio) {
            Result<std::optional<std::int64_t>, Failure> t = audio->peekTime();
            if (!t) {
                return t.error();
            }
            audioTime = t.value();
        }
        // No time from either queue means that each has ended or is held at a marked run.
        if (!videoTime && !audioTime) {
            // A track held at a marked run goes on at the next pass, once the other
            // track has ended; a second pass in that state would loop for ever.
            const bool held = (video && video->waiting()) || (audio && audio->waiting());
            if (!held) {
                return std::nullopt;
            }
            if (waited) {
                return Failure{"The tracks' discontinuities don't match"};
            }
            waited = true;
            continue;
        }
        waited = false;
        bool audioFirst = !videoTime;
        // Audio time counts samples, video time 90 kHz ticks. At 48000 Hz, audio 96000 and video
        // 180000 are both two seconds: the products are equal and video goes first.
        if (videoTime && audioTime) {
            // Compare t / rate with dts / 90000 exactly, without doubles.
            audioFirst = *audioTime * 90000 < *videoTime * audio->sampleRate();
        }
        Result<std::optional<OutputSample>, Failure> sample =
            audioFirst ? audio->pop() : video->pop();
        if (!sample) {
            return sample.error();
        }
        if (sample.value()) {
            auto track = audioFirst ? Mp4Writer::Track::audio : Mp4Writer::Track::video;
            if (std::optional<Failure> failed = writer.append(track, *sample.value())) {
                return failed;
            }
            // The bytes go back to the demuxer only after append has returned, since the writer
            // needs them until then.
            if (!audioFirst) {
                video->recycle(std::move(sample.value()->data));
            }
        }
    }
}

} // namespace

Result<bool, Failure> remux(const std::vector<std::filesystem::path>& inputs,
                            const std::filesystem::path& output) {
    std::vector<Input> plain;
    for (const std::filesystem::path& input : inputs) {
        plain.push_back(Input{input, {}});
    }
    return remux(plain, output);
}

// Success gives true when the output has video and false when it has only audio; failures come
// back separately.
Result<bool, Failure> remux(const std::vector<Input>& inputs, const std::filesystem::path& output) {
    std::vector<std::unique_ptr<Demuxer>> demuxers;
    for (const Input& input : inputs) {
        Result<std::unique_ptr<Demuxer>, Failure> d = Demuxer::open(input.file);
        if (!d) {
            return d.error();
        }
        // Must precede probing, which already makes samples that carry run numbers.
        d.value()->setBreaks(input.breaks);
        demuxers.push_back(std::move(d).value());
    }
    for (auto& d : demuxers) {
        if (std::optional<Failure> failed = probe(*d)) {
            return *failed;
        }
    }

    Demuxer* videoSource = nullptr;
    Demuxer* audioSource = nullptr;
    for (auto& d : demuxers) {
        // The first input with video wins, but the last one with audio: a separate audio file
        // listed after a video file replaces the sound inside that file.
        if (!videoSource && d->video()) {
            videoSource = d.get();
        }
        if (d->audio()) {
            audioSource = d.get();
        }
    }
    // Without this, a kind that no queue pulls would pile up in memory while its input is read for
    // the other kind.
    for (auto& d : demuxers) {
        if (d.get() != videoSource) {
            d->dropVideo();
        }
        if (d.get() != audioSource) {
            d->dropAudio();
        }
    }
    if (!videoSource && !audioSource) {
        return Failure{"No audio or video found"};
    }
    if (videoSource && !audioSource &&
        std::any_of(demuxers.begin(), demuxers.end(),
                    [](const auto& d) { return d->hasUnsupportedAudio(); })) {
        // The video is not written without its sound.
        return Failure{"This audio format can't go into MP4"};
    }

    std::error_code ignored;
    // Happens only after the sources are settled, so inputs that can't be used leave an existing
    // output in place. An error here is ignored.
    std::filesystem::remove(output, ignored);
    Result<std::unique_ptr<Mp4Writer>, Failure> opened =
        Mp4Writer::open(output, videoSource ? Mp4Writer::FileType::mp4 : Mp4Writer::FileType::m4a);
    if (!opened) {
        return opened.error();
    }
    Mp4Writer& writer = *opened.value();
    if (videoSource && !writer.addVideo(videoSource->video()->format)) {
        return Failure{"Can't write this video codec to MP4"};
    }
    if (audioSource && !writer.addAudio(audioSource->audio()->format)) {
        return Failure{"Can't write this audio codec to MP4"};
    }
    if (std::optional<Failure> failed = writer.start()) {
        return *failed;
    }

    // The earlier first time becomes zero and the other track keeps its distance: with video at
    // 900000 and audio at 897000, audio starts at 0 and video 3000 ticks later.
    std::int64_t base = 0;
    if (videoSource && audioSource) {
        base = std::min(videoSource->video()->firstTime, audioSource->audio()->firstTime);
    } else if (videoSource) {
        base = videoSource->video()->firstTime;
    } else {
        base = audioSource->audio()->firstTime;
    }
    // Declared before the queues and after the demuxers, so both outlive the queues built on them.
    Timeline timeline(base);
    std::optional<VideoQueue> videoQueue;
    std::optional<AudioQueue> audioQueue;
    if (videoSource) {
        videoQueue.emplace(*videoSource, timeline);
    }
    if (audioSource) {
        audioQueue.emplace(*audioSource, timeline, audioSource->audio()->sampleRate);
    }
    if (std::optional<Failure> failed = writeAll(writer, videoQueue ? &*videoQueue : nullptr,
                                                 audioQueue ? &*audioQueue : nullptr)) {
        // A failure midway cancels the writer before the error is passed on.
        writer.cancel();
        return *failed;
    }
    if (std::optional<Failure> failed = writer.finish()) {
        return *failed;
    }
    return videoSource != nullptr;
}

} // namespace oblet::TsRemuxer
