#pragma once

#include "ObletCore/base/Result.h"
#include "ObletCore/download/Job.h"
#include "ObletCore/hls/HlsFetch.h"
#include "ObletCore/hls/HlsStop.h"
#include "ObletCore/hls/M3u8.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

namespace oblet {

class HlsKeys;

// Downloads one HLS stream into one file of the destination folder: reads the
// playlists, fetches and decrypts the segments into the work folder (kept across
// pauses while the stream's fingerprint "segments.sha1" is unchanged), joins them,
// converts MPEG-TS to MP4 or merges fragmented-MP4 video with its audio, and places
// the result. Runs on its own thread; a stop is honoured until the file is placed.
class HlsJob final : public Job {
public:
    // The playlists of one download.
    struct Source {
        std::string video;                // media or master playlist
        std::optional<std::string> audio; // separate audio rendition

        nlohmann::json toJson() const;
        // None when "video" is missing or not text.
        static std::optional<Source> fromJson(const nlohmann::json& json);
        bool operator==(const Source&) const = default;
    };

    struct Options {
        HlsFetch::Options fetch;       // tests shorten the waits
        std::function<void()> fetched; // runs once every segment is stored; for tests
        std::function<void()> placed;  // runs once the files are in destDir; for tests
    };

    HlsJob(JobStart start, Source source, Options options = {});
    // Waits for the worker thread, which ends promptly once cancelled.
    ~HlsJob() override;

    // The job for an "hls" record: its url and, when it forms a URL, its audioUrl.
    // None when the url is no http or https URL.
    static std::unique_ptr<Job> make(JobStart start);

    void start() override;
    // Stops fetching, joining or converting; the job then finishes with
    // JobError::cancelled() and keeps its fetched segments. Nothing before start().
    void cancel() override;

    // 40 lowercase hex digits of SHA-1 over the segments' sequence numbers, byte
    // ranges, durations and file names, and the init sections' names and ranges.
    static std::string fingerprint(const M3u8::Media& media);

private:
    Result<JobResult, JobError> run();
    // Stores the init sections of `media` in the work folder's `into`; the folder.
    Result<std::filesystem::path, JobError>
    fetchInits(HlsFetch& fetch, HlsKeys& keys, const M3u8::Media& media, const std::string& into);
    // Stores the segments not yet in `folder`.
    std::optional<JobError> fetchSegments(HlsFetch& fetch, HlsKeys& keys, const M3u8::Media& media,
                                          const std::filesystem::path& folder);
    // Runs blocking work on a helper thread while this one shows the job is alive.
    template <typename Work> auto offPool(Work work) -> decltype(work());
    void beat();
    void tick();

    JobStart spec;
    Source source;
    Options options;
    HlsStop stopSignal;
    std::atomic<bool> started{false};
    int segmentsDone = 0; // worker thread only
    std::thread worker;   // last: joined before the fields above go
};

} // namespace oblet
