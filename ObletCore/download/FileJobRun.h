#pragma once

// The inside of a FileJob, for its own .cpp files only: the state it keeps on its
// queue and the steps that change it. FileJobRun.cpp holds the start (probe, resume
// test, part file, restart) and the loop, FileJobTransfer.cpp the transfer (parts, answers,
// retries, redirects, completion).

#include "ObletCore/base/SerialQueue.h"
#include "ObletCore/download/FileAnswer.h"
#include "ObletCore/download/FileJob.h"
#include "ObletCore/download/HttpMulti.h"
#include "ObletCore/download/PartFile.h"

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace oblet {

class FileJobRun final : public std::enable_shared_from_this<FileJobRun> {
public:
    FileJobRun(JobStart start, FileJob::Timing timing, SerialQueue& queue);

    // All of these run on `queue`.
    void begin();
    void cancel();
    // Any thread: cut a wait on the network short so queued work runs now.
    void wakeNetwork() { multi.wakeup(); }
    // Any thread: the job is going away; nothing more is sent or received.
    void close();

private:
    enum class Kind { probe, part };

    // One request in flight (with the hops of its redirects).
    struct Worker {
        Kind kind = Kind::probe;
        size_t part = 0;      // index into state->parts, for Kind::part
        int attempt = 0;      // retries in a row that led here; 0 once bytes are stored
        bool stopped = false; // we ended it ourselves: its later events are ignored
        bool redirecting = false;
        int hops = 0;
        HttpMulti::Id transfer = 0;
        HttpRequest request; // the current hop
        HttpResponse response;
        std::optional<std::int64_t> announced; // Content-Length of a whole-file answer
        std::int64_t stored = 0;               // bytes this request wrote
        // Received for its part but not yet written: they follow the part's stored
        // bytes and count nowhere (neither in the part nor in "state.json") until written.
        std::string pending;
        std::string probeBody;
        bool probeComplete = false; // the probe's body ended by itself
    };
    using WorkerRef = std::shared_ptr<Worker>;

    // Start side (FileJobRun.cpp).
    void probed(const WorkerRef& worker);
    void probeFailed(const TransferError& error);
    void freshStart(const FileAnswer::Probe& facts, const std::string& name);
    std::filesystem::path partPath() const;
    void discardPartFile();
    // A part file that no later run resumes from (the next starts from the first byte)
    // only takes room, which a full disk lacks most: it goes when the job fails or
    // pauses. Its state stays, so the engine never takes another's file for it.
    void dropUnresumable();
    bool openOutput(bool fresh);
    void saveState();
    // The same save on its own thread, so the connections go on during the sync; its
    // snapshot counts only bytes already written. Without `withState` only the sync
    // runs. At most one runs at a time.
    void saveSoon(bool withState = true);
    // Writes every running connection's gathered bytes; a failure ends the job.
    void storeAllPending();
    // Waits for a save under way: afterwards "state.json" and the part file are ours.
    void settleSaves();
    void restart();
    JobError writeFailure(int err) const;

    // Transfer side (FileJobTransfer.cpp).
    void send(const WorkerRef& worker);
    bool onHead(const WorkerRef& worker, const HttpResponse& response);
    bool onBody(const WorkerRef& worker, std::string_view chunk);
    // Writes what the worker holds back and counts it; 0 or the write's errno.
    int storePending(Worker& worker);
    // Writes `bytes` at the worker's part's end (no further than the part reaches) and
    // counts them; 0 or the write's errno.
    int store(Worker& worker, std::string_view bytes);
    void onDone(const WorkerRef& worker, const HttpResponse& response,
                const std::optional<TransferError>& error);
    void followRedirect(const WorkerRef& worker, const HttpResponse& response);
    bool launch(int attempt);
    void fetch(size_t index, int attempt);
    void handle(FileAnswer::RangeProblem problem, size_t index, const WorkerRef& worker);
    void retry(size_t index, const WorkerRef& worker, const JobError& error,
               std::optional<double> after);
    void stepBackOr(size_t index, const std::function<void()>& fallback);
    void nextStep();
    void singleConnection();
    void complete();
    void end(JobOutcome outcome);

    // Helpers.
    void stopAll();
    void forget(const WorkerRef& worker);
    bool partInFlight() const;
    void countThreads();
    void setProgress(std::int64_t downloaded, std::int64_t total);
    void addDownloaded(std::int64_t bytes);
    // Runs `task` on the queue after the current turn (never inside a curl callback),
    // unless the job has ended or started over meanwhile.
    void post(std::function<void()> task);
    void after(double seconds, std::function<void()> task);
    void pump();
    void schedulePump();

    SerialQueue& queue;
    const Download download;
    const std::filesystem::path workDir;
    const std::filesystem::path destDir;
    const int connections;
    const std::vector<HttpCookie> cookies;
    const std::shared_ptr<JobProgress> progress;
    const JobFinish finish;
    const FileJob::Timing timing;

    std::optional<FileJobState> state;
    PartFile out;
    std::map<HttpMulti::Id, WorkerRef> workers;
    std::deque<size_t> idle; // parts waiting for a connection, first come first served
    bool ended = false;
    std::chrono::steady_clock::time_point lastSave{}; // the distant past
    bool changedOnce = false;
    int refusedRanges = 0;
    int probeAttempts = 0;
    // Bumped by restart and the fall-back to one connection: timers and deferred steps
    // of an earlier generation find their parts gone and do nothing.
    std::uint64_t generation = 0;
    std::int64_t unflushed = 0; // bytes written since the last write-back was started
    std::int64_t unsynced = 0;  // bytes written since the last sync started
    bool pumpQueued = false;
    std::atomic<bool> closing{false};
    const std::shared_ptr<std::atomic<bool>> saving = std::make_shared<std::atomic<bool>>(false);
    // The errno of a failed sync of the open part file, 0 while none failed. The kernel
    // tells a write-back failure to one sync only (the save thread's handle shares it),
    // and a later sync succeeds without the lost bytes: from then on "state.json" is
    // never written again and the job can't complete.
    const std::shared_ptr<std::atomic<int>> syncError = std::make_shared<std::atomic<int>>(0);
    SerialQueue saves{"file-job-save"};
    HttpMulti multi; // last: its transfers call back into the fields above
};

} // namespace oblet
