#include "ObletCore/download/FileJobRun.h"

#include "ObletCore/download/FileName.h"
#include "ObletCore/download/Http.h"
#include "ObletCore/download/HttpUrl.h"

#include <cerrno>
#include <cmath>
#include <cstring>

// The start of a file job (the one-byte probe, the resume test, the part file and the
// resume file, the start from scratch) and the loop that drives it on its queue.
namespace oblet {

namespace {

// Longest wait on the network before queued work (cancel, timers) gets its turn.
constexpr std::chrono::milliseconds kPumpSlice{100};

std::string errnoText(int err) {
    char buffer[256];
    return strerror_r(err, buffer, sizeof buffer);
}

} // namespace

FileJobRun::FileJobRun(JobStart start, FileJob::Timing timing, SerialQueue& queue)
    : queue(queue), download(std::move(start.download)), workDir(std::move(start.workDir)),
      destDir(std::move(start.destDir)), connections(std::max(start.connections, 1)),
      cookies(std::move(start.cookies)),
      progress(start.progress ? std::move(start.progress) : std::make_shared<JobProgress>()),
      finish(std::move(start.finish)), timing(timing),
      multi(std::max(std::max(start.connections, 1), 8)) {}

void FileJobRun::begin() {
    if (ended) {
        return;
    }
    std::error_code ec;
    std::filesystem::create_directories(workDir, ec);
    std::filesystem::create_directories(destDir, ec);
    if (auto saved = FileJobState::read(workDir)) {
        state = std::move(saved);
    }
    const auto url = HttpUrl::parse(download.url);
    if (!url || url->host.empty()) {
        end(JobError::failed("The link isn't a valid address"));
        return;
    }
    if (url->scheme != "http" && url->scheme != "https") {
        end(JobError::failed("The link's protocol isn't supported"));
        return;
    }
    auto worker = std::make_shared<Worker>();
    worker->kind = Kind::probe;
    worker->request = Http::request(download.url, download.headers, cookies, timing.probeTimeout);
    worker->request.setHeader("Accept-Encoding", "identity");
    worker->request.setHeader("Range", "bytes=0-0");
    send(worker);
}

void FileJobRun::cancel() {
    if (!ended) {
        end(JobError::cancelled());
    }
}

void FileJobRun::close() {
    closing = true;
    multi.wakeup();
}

void FileJobRun::probeFailed(const TransferError& error) {
    const JobError e = FileJob::map(error);
    ++probeAttempts;
    if (e.kind() != JobError::Kind::noNetwork && e.kind() != JobError::Kind::cancelled &&
        probeAttempts < 4) {
        after(std::ldexp(1.0, probeAttempts - 1), [this] { begin(); });
        return;
    }
    end(e);
}

void FileJobRun::probed(const WorkerRef& worker) {
    const HttpResponse& response = worker->response;
    const int status = response.status;
    if (status == 0) {
        end(JobError::failed("No answer from the server"));
        return;
    }
    // An empty file may come as a 416 "bytes */0" that carries a server's error page.
    const bool empty = FileAnswer::isEmptyFile(response);
    if ((status < 200 || status > 299) && !empty) {
        const auto ra = Http::retryAfter(response);
        if (Http::isFatal(status) || probeAttempts > 3) {
            end(JobError::failed(Http::errorText(status)));
            return;
        }
        if (ra && *ra > 60) {
            end(JobError::siteLimit(JobError::Clock::now() +
                                    std::chrono::milliseconds(std::llround(*ra * 1000))));
            return;
        }
        ++probeAttempts;
        after(ra ? std::max(*ra, 1.0) : std::ldexp(1.0, probeAttempts), [this] { begin(); });
        return;
    }
    const FileAnswer::Probe facts = FileAnswer::probe(response, worker->probeComplete);
    const auto& mime = facts.mime;
    const std::string& asked = download.fileName;
    if (!empty && mime == "text/html" && !asked.ends_with(".html") && !asked.ends_with(".htm")) {
        end(JobError::webPage());
        return;
    }

    std::string name = asked;
    if (auto given = FileName::fromDisposition(response.header("Content-Disposition"));
        given && (asked.empty() || FileName::isLinkName(asked))) {
        name = *given;
    }
    name = FileName::withExtension(name, mime);

    bool resume = false;
    if (state) {
        const FileJobState& s = *state;
        const bool validatorsAgree = s.validator == facts.validator || !facts.validator;
        std::error_code ec;
        // A part file deleted by hand may have been claimed again by another download of
        // the same name: that one isn't ours to write into, so this download starts over.
        resume = s.resumable && facts.resumable && s.total == facts.total && validatorsAgree &&
                 std::filesystem::is_regular_file(partPath(), ec) && s.ownsPartFile(partPath());
    }
    if (resume) {
        if (facts.mime) {
            state->mime = facts.mime;
        }
        if (!openOutput(false)) {
            return;
        }
    } else {
        freshStart(facts, name);
        if (!openOutput(true)) {
            return;
        }
    }
    setProgress(state->stored(), state->total);
    idle.clear();
    for (size_t i = 0; i < state->parts.size(); ++i) {
        if (!state->parts[i].finished()) {
            idle.push_back(i);
        }
    }
    if (idle.empty() && state->total >= 0) {
        complete();
        return;
    }
    const int n = state->resumable ? connections : 1;
    for (int i = 0; i < n && launch(0); ++i) {
    }
}

void FileJobRun::freshStart(const FileAnswer::Probe& facts, const std::string& name) {
    discardPartFile(); // the old state's own part file, never another download's
    FileJobState fresh;
    fresh.total = facts.total;
    fresh.resumable = facts.resumable;
    fresh.mime = facts.mime;
    fresh.name = name;
    fresh.validator = facts.validator;
    fresh.parts = FileJobState::split(facts.total, facts.resumable, connections);
    state = std::move(fresh);
}

std::filesystem::path FileJobRun::partPath() const {
    return PartFile::pathFor(destDir, state ? state->name : download.fileName);
}

void FileJobRun::discardPartFile() {
    settleSaves();
    std::error_code ec;
    // Without a state of our own the file of that name may be another download's, and
    // so may a file of the state's name that isn't the one we claimed.
    if (state && state->ownsPartFile(partPath())) {
        std::filesystem::remove(partPath(), ec);
    }
    std::filesystem::remove(workDir / "state.json", ec);
}

bool FileJobRun::openOutput(bool fresh) {
    out.close();
    int err = 0;
    if (fresh) {
        // The state names the file before the file has its name: after a crash the
        // next run finds its own part file, never one that nothing claims.
        auto claimed = PartFile::claim(destDir, state->name, out,
                                       [this](const std::string& name, const FileIdentity& id) {
                                           state->name = name;
                                           state->partIdentity = id;
                                           return state->write(workDir) ? 0 : EIO;
                                       });
        if (claimed.ok()) {
            state->name = claimed.value();
        } else {
            err = claimed.error();
        }
    } else {
        auto opened = PartFile::open(partPath());
        if (opened.ok()) {
            out = std::move(opened.value());
        } else {
            err = opened.error();
        }
    }
    const auto mine = err == 0 ? out.identity() : std::nullopt;
    if (!fresh && mine && state->partIdentity && !mine->sameFile(*state->partIdentity)) {
        // Replaced since the resume test looked: leave it be and start from nothing.
        out.close();
        restart();
        return false;
    }
    if (err == 0 && !state->partIdentity) {
        state->partIdentity = mine;
    }
    settleSaves(); // a sync of the file before has nothing to say about this one
    syncError->store(0);
    if (err != 0) {
        end(err == ENOSPC || err == EDQUOT
                ? JobError::diskFull()
                : JobError::failed("Can't write to " + destDir.string() + ": " + errnoText(err)));
        return false;
    }
    if (state->total >= 1) {
        if (int reserveErr = out.reserve(state->total); reserveErr != 0) {
            end(writeFailure(reserveErr));
            return false;
        }
    }
    // Without it the completion is still written the usual way where there is room.
    FileJobState::reserveRoom(workDir);
    if (fresh) {
        // Written for every kind of download: it is what tells this download's part
        // file from another's of the same name.
        state->write(workDir);
        lastSave = std::chrono::steady_clock::now();
    }
    return true;
}

JobError FileJobRun::writeFailure(int err) const {
    if (err == ENOSPC || err == EDQUOT) {
        return JobError::diskFull();
    }
    return JobError::failed("Couldn't write the file in " + destDir.string() + ": " +
                            errnoText(err));
}

void FileJobRun::dropUnresumable() {
    if (!state || state->resumable) {
        return;
    }
    out.close();
    std::error_code ec;
    if (state->ownsPartFile(partPath())) {
        std::filesystem::remove(partPath(), ec);
    }
}

void FileJobRun::storeAllPending() {
    for (auto& [id, w] : workers) {
        if (w->stopped) {
            continue;
        }
        if (int err = storePending(*w); err != 0) {
            // Its next bytes would land where these were meant to go.
            w->stopped = true;
            post([this, err] { end(writeFailure(err)); });
        }
    }
}

void FileJobRun::saveState() {
    settleSaves();
    if (!state || !state->resumable) {
        return;
    }
    // What the connections hold back goes in first, so that a crash loses no more
    // than arrived since this save.
    storeAllPending();
    // The counts must never run ahead of what is on the disk.
    if (int err = out.isOpen() ? out.sync() : 0; err != 0) {
        syncError->store(err);
    }
    if (syncError->load() != 0) {
        return;
    }
    state->write(workDir);
    lastSave = std::chrono::steady_clock::now();
    unsynced = 0;
}

void FileJobRun::saveSoon(bool withState) {
    if (!state || !state->resumable || saving->load()) {
        return;
    }
    if (int err = syncError->load(); err != 0) {
        // Bytes already counted as written may be lost: what follows can't mend that.
        unsynced = 0; // one end asked for, not one per piece until it runs
        lastSave = std::chrono::steady_clock::now();
        post([this, err] { end(writeFailure(err)); });
        return;
    }
    if (withState) {
        storeAllPending();
    }
    // The snapshot is taken after those writes and the sync starts after it: whatever
    // it counts is on the disk before it is written.
    PartFile file = out.duplicate();
    if (out.isOpen() && !file.isOpen()) {
        saveState();
        return;
    }
    saving->store(true);
    unsynced = 0;
    std::optional<FileJobState> snapshot;
    if (withState) {
        lastSave = std::chrono::steady_clock::now();
        snapshot = *state;
    }
    saves.async([file = std::make_shared<PartFile>(std::move(file)), snapshot = std::move(snapshot),
                 dir = workDir, done = saving, failed = syncError] {
        if (int err = file->isOpen() ? file->sync() : 0; err != 0) {
            failed->store(err);
        } else if (snapshot && failed->load() == 0) {
            snapshot->write(dir);
        }
        done->store(false);
    });
}

void FileJobRun::settleSaves() {
    saves.sync([] {});
}

void FileJobRun::restart() {
    stopAll();
    out.close();
    discardPartFile();
    state.reset();
    idle.clear();
    ++generation;
    begin();
}

// ---- the loop ----

void FileJobRun::post(std::function<void()> task) {
    queue.async([weak = weak_from_this(), gen = generation, task = std::move(task)] {
        auto self = weak.lock();
        if (self && !self->ended && self->generation == gen) {
            task();
        }
    });
}

void FileJobRun::after(double seconds, std::function<void()> task) {
    const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(
        timing.second * std::max(seconds, 0.0));
    queue.asyncAfter(delay, [weak = weak_from_this(), gen = generation, task = std::move(task)] {
        auto self = weak.lock();
        if (self && !self->ended && self->generation == gen) {
            task();
        }
    });
}

void FileJobRun::schedulePump() {
    if (pumpQueued) {
        return;
    }
    pumpQueued = true;
    queue.async([weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->pump();
        }
    });
}

void FileJobRun::pump() {
    pumpQueued = false;
    if (ended || closing || multi.size() == 0) {
        return;
    }
    multi.run(kPumpSlice);
    if (!ended && !closing && multi.size() > 0) {
        schedulePump();
    }
}

// ---- helpers ----

void FileJobRun::stopAll() {
    for (auto& [id, w] : workers) {
        // What arrived is kept; a failed write only leaves it uncounted.
        storePending(*w);
        w->stopped = true;
        multi.remove(id);
    }
    workers.clear();
    countThreads();
}

void FileJobRun::forget(const WorkerRef& worker) {
    workers.erase(worker->transfer);
    countThreads();
}

bool FileJobRun::partInFlight() const {
    return std::any_of(workers.begin(), workers.end(),
                       [](const auto& entry) { return entry.second->kind == Kind::part; });
}

void FileJobRun::countThreads() {
    std::lock_guard guard(progress->lock);
    progress->openThreads = static_cast<int>(workers.size());
}

void FileJobRun::setProgress(std::int64_t downloaded, std::int64_t total) {
    std::lock_guard guard(progress->lock);
    progress->downloadedBytes = downloaded;
    progress->totalBytes = total;
}

void FileJobRun::addDownloaded(std::int64_t bytes) {
    std::lock_guard guard(progress->lock);
    progress->downloadedBytes += bytes;
}

} // namespace oblet
