#pragma once

#include "ObletCore/base/MainContext.h"
#include "ObletCore/base/SerialQueue.h"
#include "ObletCore/download/Download.h"
#include "ObletCore/download/HttpCookie.h"
#include "ObletCore/download/Job.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace oblet {

// The one owner of all downloads: the list and its file, the queue order and
// parallel limit, the running jobs, and the commands the interface sends. All its
// state lives on its serial queue "zezezir.engine"; the calls below may come from
// any thread except that queue. It never reports an error: failures become a
// record's status and error text.
class DownloadEngine final {
public:
    static constexpr int kMaxConnections = 16;

    struct Settings {
        int maxConcurrent = 1;            // downloads running at once; a forced start may exceed it
        int connections = 8;              // per file download, at most kMaxConnections
        std::int64_t speedLimitBytes = 0; // bytes per second for all jobs; 0: none
        std::filesystem::path defaultFolder; // for records that name no folder
    };

    // What `add` needs to make a record.
    struct NewDownload {
        std::string url;
        std::string fileName;
        DlType type = DlType::file;
        std::map<std::string, std::string> headers;
        std::optional<std::string> pageUrl;
        std::optional<std::string> audioUrl;
        std::optional<std::filesystem::path> folder; // none: the default folder
        bool isPrivate = false;
        bool later = false; // wait paused until resumed
        std::optional<std::string> store;
    };

    enum class Resume {
        inTurn, // queue it behind the others
        now,    // put it first and start it even at the limit
    };
    enum class SavedFile { keep, trash };

    using CookieAnswer = std::function<void(std::vector<HttpCookie>)>;
    // Asked once per job start; must answer exactly once, from any thread.
    using CookieSource = std::function<void(const Download&, CookieAnswer)>;
    using ChangeHandler = std::function<void(const std::vector<Download>&)>;
    using FinishHandler = std::function<void(const Download&)>;
    // Moves a file to the Trash; false when it could not.
    using TrashFile = std::function<bool(const std::filesystem::path&)>;
    // Calls `tick` every sampling interval until the engine is gone; `tick` may be
    // called from any thread and does nothing once the engine has gone.
    using Ticker = std::function<void(std::function<void()> tick)>;

    static constexpr std::chrono::milliseconds kSampleEvery{700};
    static constexpr std::chrono::seconds kStallAfter{60}; // no new bytes for this long
    static constexpr int kSavesEvery = 43;                 // samples between timed saves

    // A file job for a file download, a stream job for an HLS one.
    static JobFactory standardJobs();

    // What the engine uses of the world; tests pass their own.
    struct Services {
        JobFactory makeJob = standardJobs();
        Post post = postToMainContext(); // where onChange and onFinish run
        std::function<Download::Time()> now = [] { return std::chrono::system_clock::now(); };
        TrashFile trash = moveToTrash;
        // Starts the sampler; none: the engine's own timer, every kSampleEvery.
        Ticker sampler;
        // How long a cookie request may go unanswered before the job starts without.
        std::chrono::milliseconds cookieWait{10'000};
        // How long shutDown() waits for the jobs it stopped to report.
        std::chrono::milliseconds quitWait{3'000};
    };

    // Reads `dir`/"downloads.json"; nothing runs until start().
    DownloadEngine(std::filesystem::path dir, Settings settings, Services services);
    // Shuts down (below), then ends the jobs that did not report in time (a success
    // they report as they end still completes its download) and writes a pending save.
    ~DownloadEngine();

    DownloadEngine(const DownloadEngine&) = delete;
    DownloadEngine& operator=(const DownloadEngine&) = delete;

    // Queues downloads that resume by themselves, schedules, and starts sampling
    // running jobs (the first sample kSampleEvery later).
    void start();

    // Synchronous: a copy of the list, newest first.
    std::vector<Download> downloads();
    // Synchronous: the id of the new record.
    std::int64_t add(NewDownload request);
    // Writes the list synchronously (at quit); a pending delayed save stays pending.
    // A private download's page address and "Referer" never reach the file.
    void saveNow();
    // Synchronous, at quit: stops every job for good (no job starts after it) and
    // waits up to Services::quitWait for them to report. A job that had already
    // placed its file completes its download; the others stay "running" in the file,
    // so they load as interrupted. Writes the list when that changed it. Results
    // reach the engine's queue directly: the wait needs no main loop.
    void shutDown();

    // Queued commands; an unknown id does nothing.
    void addCompleted(std::string path, std::string url, std::optional<std::string> pageUrl,
                      std::optional<std::string> mime, bool isPrivate);
    void pause(std::int64_t id);
    void resume(std::int64_t id, Resume how = Resume::inTurn);
    void pauseAll();
    void resumeAll();
    void retryFailed();
    void moveToTop(std::int64_t id);
    void remove(std::int64_t id, SavedFile savedFile = SavedFile::keep);
    void clearFinished();
    void clearFailed();
    void restart(std::int64_t id);
    void useLink(std::int64_t id, std::string url);
    void rename(std::int64_t id, std::string name);

    Settings settings() const;
    void setSettings(Settings settings);
    bool online() const { return isOnline.load(); }
    void setOnline(bool online);
    void setCookies(CookieSource source);
    void setOnChange(ChangeHandler handler);
    void setOnFinish(FinishHandler handler);

    static bool moveToTrash(const std::filesystem::path& file);

private:
    struct Running {
        std::uint64_t token = 0; // tells this job's results from an older job's
        std::shared_ptr<JobProgress> progress;
        std::unique_ptr<Job> job; // none while the cookies are being fetched
    };
    struct Hooks; // callbacks set from other threads
    struct Gate;  // lets other threads queue work while the engine exists
    // Tells a thread waiting in shutDown() that no stopped job is left.
    struct Ended {
        std::mutex lock;
        std::condition_variable signal;
        bool all = false; // guarded by lock
    };

    // Queues a task from any thread; dropped once the engine is going away.
    std::function<void(SerialQueue::Task)> postFromAnyThread() const;
    CookieSource cookieSource() const;

    // All below run on `queue`.
    Download* find(std::int64_t id);
    std::filesystem::path workDir(std::int64_t id) const;
    std::filesystem::path destFolder(const Download& d) const;
    void schedule(std::optional<std::int64_t> force);
    void startJob(size_t index);
    void launch(std::int64_t id, std::uint64_t token, std::vector<HttpCookie> cookies);
    void stopJob(std::int64_t id);
    bool isStopping(std::int64_t id) const;
    // Runs `task` now, or once every stopped job of the download has ended.
    void whenStopped(std::int64_t id, std::function<void()> task);
    void runAfterStopped(std::int64_t id);
    void sample();
    void sampleEvery();
    void requeueStalled(const std::vector<std::int64_t>& stalled, Download::Time now);
    void jobEnded(std::int64_t id, std::uint64_t token, JobOutcome outcome);
    // Wakes shutDown() once it has stopped the jobs and none of them is left.
    void tellWhenAllEnded();
    // A job stopped while it placed its file still reported success.
    void lateSuccess(std::int64_t id, bool discard, const JobResult& result);
    void applySuccess(Download& d, const JobResult& result);
    // Writes the list at once, then drops the work folder whose state was the only
    // other record of the placed file.
    void recordCompleted(std::int64_t id);
    // At construction: a download whose job placed its file before the app went (crash
    // or quit) without its success reaching the list is completed now, as its work
    // folder notes it (a file job's "state.json", a stream job's "placed.json"); a
    // completed download's leftover work folder goes. True when the record changed.
    bool settlePlaced(Download& d);
    // The download is removed or starts over: a file its stopped job still places goes.
    void discardLateFile(std::int64_t id);
    void retryAfterSiteLimit(std::int64_t id, Download::Time until);
    void notify();
    void finished(const Download& d);
    void saveSoon(std::chrono::milliseconds delay);
    // False when the file could not be written.
    bool writeList() const;
    // Writes the list now, in place of any pending delayed save; false when it could not.
    bool saveAtOnce();
    // At construction from an undamaged list: work folders in "parts" that no record
    // names, with the part file their state claims, are left from downloads whose
    // records were lost.
    void removeOrphans();
    void resumeWaiting();
    void doPause(std::int64_t id);
    void doResume(std::int64_t id, Resume how);
    void doRemove(std::int64_t id, SavedFile savedFile);
    // Deletes the work folder and the part file its state names, if any.
    void discardWork(std::int64_t id, const std::filesystem::path& destDir);
    void doRename(std::int64_t id, const std::string& name);
    bool renamePartFile(Download& d, const std::string& name);
    std::int64_t smallestOrder() const;

    const std::filesystem::path dir;
    const std::filesystem::path listFile;
    Services services;
    mutable std::mutex settingsLock;
    Settings currentSettings; // guarded by settingsLock
    std::atomic<bool> isOnline{true};
    std::shared_ptr<Hooks> hooks;
    std::shared_ptr<Gate> gate;
    Ended ended;

    // Owned by `queue`.
    std::vector<Download> list; // newest first
    std::map<std::int64_t, Running> jobs;
    struct Stopped {
        std::int64_t id = 0;
        std::unique_ptr<Job> job;
        bool discard = false; // removed or restarted since it was stopped
    };
    std::map<std::uint64_t, Stopped> stopping; // by token: cancelled, result pending
    // Work on a download's files, or its next job, waiting until no stopped job of
    // that download can still write them; in queueing order per download.
    std::multimap<std::int64_t, std::function<void()>> afterStopped;
    bool closing = false; // the engine is going away: no new job starts
    std::int64_t nextId = 1;
    std::uint64_t nextToken = 1;
    // Sampling: the byte count at the last sample and when, and when each job last
    // grew (or started, or was requeued after a stall). Kept after a job ends; the
    // next start overwrites them.
    std::map<std::int64_t, std::pair<std::int64_t, Download::Time>> lastBytes;
    std::map<std::int64_t, Download::Time> lastProgressAt;
    // The job's beats at the last sample: a job that beats is working, not stalled.
    std::map<std::int64_t, std::uint64_t> lastBeats;
    std::uint64_t ticks = 0; // samples that found a job
    bool sampling = false;
    std::uint64_t saveGeneration = 0;
    bool savePending = false;

    // Last: destroyed first, so its remaining tasks still find the fields above.
    SerialQueue queue{"zezezir.engine"};
};

} // namespace oblet
