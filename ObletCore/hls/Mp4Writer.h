#pragma once

#include "ObletCore/base/Result.h"
#include "ObletCore/hls/MediaFormat.h"
#include "ObletCore/hls/TsRemuxer.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace oblet::TsRemuxer {

// One sample to write, in its track's time scale (90 kHz for video, the sample rate
// for audio).
struct OutputSample {
    std::vector<std::uint8_t> data;
    std::int64_t pts = 0;
    std::int64_t dts = 0;
    std::int64_t duration = 0;
    bool key = true;
};

// Writes an MP4 or M4A file through libavformat's muxer, copying samples as they are
// with our own decoder configurations. Samples are written in the order given.
// A writer dropped before `finish` succeeded removes its file.
class Mp4Writer final {
public:
    enum class FileType { mp4, m4a };
    enum class Track { video, audio };

    // Creates the file; the system's error text when it can't.
    static Result<std::unique_ptr<Mp4Writer>, Failure> open(const std::filesystem::path& file,
                                                            FileType type);
    ~Mp4Writer();
    Mp4Writer(const Mp4Writer&) = delete;
    Mp4Writer& operator=(const Mp4Writer&) = delete;

    // False when the container can't hold this stream.
    bool addVideo(const VideoFormat& format);
    bool addAudio(const AudioFormat& format);
    // Writes the header; a failure when it can't.
    std::optional<Failure> start();
    std::optional<Failure> append(Track track, const OutputSample& sample);
    // Writes the index and closes the file; on failure the file is removed.
    std::optional<Failure> finish();
    // Stops and removes the file.
    void cancel();

private:
    struct State;
    explicit Mp4Writer(std::unique_ptr<State> state);
    std::unique_ptr<State> state;
};

} // namespace oblet::TsRemuxer
