#pragma once

#include "ObletCore/download/Download.h"
#include "ObletCore/download/HttpCookie.h"
#include "ObletCore/download/JobProgress.h"
#include "ObletCore/download/JobResult.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace oblet {

// What the engine hands a job it starts.
struct JobStart {
    // The record as the engine holds it once running. Its fileName is the name to
    // finish under: when the user renames a paused download the engine has already
    // renamed the part file and the "name" of "state.json" to match.
    Download download;
    // <engine folder>/parts/<id>: resume state. A job leaves it behind with its success
    // (a file job's state, a stream job's "placed.json", says where the file went); the
    // engine removes it once the list records the download completed.
    std::filesystem::path workDir;
    std::filesystem::path destDir; // where the file goes
    int connections = 1;           // 1 to 16
    std::vector<HttpCookie> cookies;
    std::shared_ptr<JobProgress> progress; // shared with the engine's sampler
    JobFinish finish;                      // call exactly once, from any thread
};

// One running download (a file job or a stream job).
class Job {
public:
    virtual ~Job() = default;
    // Returns at once; the work runs on the job's own threads.
    virtual void start() = 0;
    // Asks the job to stop and returns at once. The job still calls its finish once
    // (normally with JobError::cancelled()); the engine keeps the object alive until
    // then and ignores that result.
    virtual void cancel() = 0;
};

// Makes the job for a download; none when it can't be made (the download fails).
using JobFactory = std::function<std::unique_ptr<Job>(JobStart)>;

} // namespace oblet
