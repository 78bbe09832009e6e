#pragma once

#include "ObletCore/download/FileJobState.h"
#include "ObletCore/download/Job.h"
#include "ObletCore/download/JobError.h"
#include "ObletCore/download/TransferError.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace oblet {

class FileJobRun;
class SerialQueue;

// Time scales a file job uses; tests shorten them.
struct FileJobTiming {
    double probeTimeout = 20;    // seconds of silence before the probe fails
    double transferTimeout = 40; // seconds of silence before a part request fails
    // One second of back-off and Retry-After waits.
    std::chrono::milliseconds second{1000};
    // Longest gap between two writes of "state.json" while data flows.
    std::chrono::milliseconds saveEvery{2000};
    // Most bytes written between two syncs of the part file while data flows. A disk
    // that takes writes into a cache of its own persists them only when synced: synced
    // in steps as they arrive, a finished download has little left for its last sync.
    std::int64_t syncEveryBytes = 64 << 20;
};

// One run of an ordinary file download: probes the server with a one-byte range,
// cuts the file into parts fetched over several ranged connections into a hidden part
// file, keeps "state.json" in the work folder so that a later run resumes, and moves
// the finished file to a free name. All its work runs on its own serial queue
// "zezezir.filejob"; it reports once through the finish callback, on that queue.
class FileJob final : public Job {
public:
    using Part = FilePart;
    using State = FileJobState;

    static constexpr std::int64_t kMinPart = FileJobState::kMinPart;
    static constexpr int kMaxRetries = 8;    // per chain of failed requests for one part
    static constexpr int kMaxRedirects = 10; // hops per request

    using Timing = FileJobTiming;

    explicit FileJob(JobStart start, Timing timing = {});
    // Waits for the job's queue to finish what it is doing; the job should have
    // reported by then (the engine keeps it until it has).
    ~FileJob() override;

    void start() override;
    void cancel() override;

    // Makes file jobs for the engine.
    static JobFactory factory(Timing timing = {});

    // The one mapping from a platform failure to what the user is told; the stream
    // job uses it as well. A JobError already in hand is passed on, not mapped.
    static JobError map(const TransferError& error);

    // Seconds before the n-th retry in a row (from 1) of a part: the server's
    // Retry-After kept within 1 to 60 s, else 1, 2, 4, 8, 16 and then 30 s.
    static double retryDelay(int n, std::optional<double> retryAfter);

    // See FileJobState::split.
    static std::vector<Part> split(std::int64_t total, bool resumable, int connections);

    // The hidden part file that a download's saved state names in `destDir`; none
    // without a readable state. Another download of the same name has another part
    // file, so this, not the record's name, tells which file is the download's.
    static std::optional<std::filesystem::path> partFileOf(const std::filesystem::path& workDir,
                                                           const std::filesystem::path& destDir);
    // Whether `partFile` is still the file that download claimed: false when it is
    // missing or when another download's file took its name after it was deleted.
    static bool ownsPartFile(const std::filesystem::path& workDir,
                             const std::filesystem::path& partFile);

private:
    std::shared_ptr<FileJobRun> run;    // used only on `queue`
    std::unique_ptr<SerialQueue> queue; // destroyed first: joins before `run` goes
};

} // namespace oblet
