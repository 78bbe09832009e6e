#include "ObletCore/download/DownloadEngine.h"

#include "ObletCore/download/DownloadScheduler.h"

#include <algorithm>
#include <atomic>
#include <limits>

// The running side of the engine: which downloads start, how a job is made and
// stopped, and what its result does to the record.
namespace oblet {

void DownloadEngine::schedule(std::optional<std::int64_t> force) {
    if (closing) {
        return; // the app is going: a job started now would only be cut off
    }
    auto plan = DownloadScheduler::plan(
        list, [this](std::int64_t id) { return jobs.count(id) > 0; }, settings().maxConcurrent,
        isOnline.load(), force);
    for (size_t i : plan.waitForNetwork) {
        list[i].status = DlStatus::waitingNetwork;
    }
    for (size_t i : plan.start) {
        startJob(i);
    }
}

namespace {

// One cookie request: the first answer wins, later ones are dropped, and a request
// that is never answered (dropped by the app, or too slow) counts as no cookies.
struct CookieDelivery {
    std::atomic<bool> done{false};
    std::function<void(std::vector<HttpCookie>)> deliver;

    void answer(std::vector<HttpCookie> cookies) {
        if (!done.exchange(true)) {
            deliver(std::move(cookies));
        }
    }
};

// Held only by the copies of the answer the app was given.
struct UnansweredGuard {
    explicit UnansweredGuard(std::shared_ptr<CookieDelivery> d) : delivery(std::move(d)) {}
    UnansweredGuard(const UnansweredGuard&) = delete;
    UnansweredGuard& operator=(const UnansweredGuard&) = delete;
    ~UnansweredGuard() { delivery->answer({}); }

    std::shared_ptr<CookieDelivery> delivery;
};

} // namespace

void DownloadEngine::startJob(size_t index) {
    Download& d = list[index];
    d.status = DlStatus::running;
    d.error.reset();
    auto progress = std::make_shared<JobProgress>();
    {
        std::lock_guard guard(progress->lock);
        progress->downloadedBytes = d.downloaded;
        progress->totalBytes = d.total;
    }
    std::uint64_t token = nextToken++;
    jobs[d.id] = Running{token, progress, nullptr};
    Download::Time now = services.now();
    lastBytes[d.id] = {d.downloaded, now};
    lastProgressAt[d.id] = now;
    lastBeats[d.id] = 0;

    std::int64_t id = d.id;
    auto delivery = std::make_shared<CookieDelivery>();
    delivery->deliver = [post = postFromAnyThread(), this, id,
                         token](std::vector<HttpCookie> cookies) {
        post([this, id, token, cookies = std::move(cookies)]() mutable {
            launch(id, token, std::move(cookies));
        });
    };
    auto guard = std::make_shared<UnansweredGuard>(delivery);
    CookieAnswer answer = [guard](std::vector<HttpCookie> cookies) {
        guard->delivery->answer(std::move(cookies));
    };
    queue.asyncAfter(services.cookieWait, [delivery] { delivery->answer({}); });
    // The app reads its cookie stores on the main context.
    services.post([source = cookieSource(), copy = d, answer = std::move(answer)]() mutable {
        source(copy, std::move(answer));
    });
}

void DownloadEngine::launch(std::int64_t id, std::uint64_t token, std::vector<HttpCookie> cookies) {
    auto running = jobs.find(id);
    Download* d = find(id);
    // Paused, removed, restarted or relinked while the cookies were on their way.
    if (closing || running == jobs.end() || running->second.token != token || !d ||
        d->status != DlStatus::running) {
        return;
    }
    if (isStopping(id)) {
        // The previous job still writes the part file and state: two jobs on one
        // file would corrupt it, so this one starts when that one has ended.
        afterStopped.emplace(id, [this, id, token, cookies = std::move(cookies)]() mutable {
            launch(id, token, std::move(cookies));
        });
        return;
    }
    Settings now = settings();
    JobStart spec;
    spec.download = *d;
    spec.workDir = workDir(id);
    spec.destDir = destFolder(*d);
    spec.connections = std::clamp(now.connections, 1, kMaxConnections);
    spec.cookies = std::move(cookies);
    spec.progress = running->second.progress;
    spec.finish = [post = postFromAnyThread(), this, id, token](JobOutcome outcome) {
        post([this, id, token, outcome = std::move(outcome)]() mutable {
            jobEnded(id, token, std::move(outcome));
        });
    };
    std::unique_ptr<Job> job = services.makeJob ? services.makeJob(std::move(spec)) : nullptr;
    if (!job) {
        jobs.erase(running);
        d->status = DlStatus::failed;
        d->error = "This download can't be started";
        finished(*d);
        schedule(std::nullopt);
        notify();
        saveSoon(std::chrono::milliseconds(500));
        return;
    }
    Job& started = *job;
    running->second.job = std::move(job);
    started.start();
}

void DownloadEngine::stopJob(std::int64_t id) {
    auto running = jobs.find(id);
    if (running == jobs.end()) {
        return;
    }
    Running entry = std::move(running->second);
    jobs.erase(running);
    if (entry.job) {
        entry.job->cancel();
        // Kept until it reports, so that its threads never outlive it.
        stopping.emplace(entry.token, Stopped{id, std::move(entry.job)});
    }
    if (Download* d = find(id)) {
        d->downloaded = entry.progress->downloaded();
        d->speed = 0;
        d->threads = 0;
    }
}

void DownloadEngine::discardLateFile(std::int64_t id) {
    for (auto& [token, stopped] : stopping) {
        if (stopped.id == id) {
            stopped.discard = true;
        }
    }
}

bool DownloadEngine::isStopping(std::int64_t id) const {
    return std::any_of(stopping.begin(), stopping.end(),
                       [id](const auto& entry) { return entry.second.id == id; });
}

void DownloadEngine::whenStopped(std::int64_t id, std::function<void()> task) {
    if (isStopping(id)) {
        afterStopped.emplace(id, std::move(task));
    } else {
        task();
    }
}

void DownloadEngine::runAfterStopped(std::int64_t id) {
    if (isStopping(id)) {
        return;
    }
    auto [first, last] = afterStopped.equal_range(id);
    std::vector<std::function<void()>> tasks;
    for (auto it = first; it != last; ++it) {
        tasks.push_back(std::move(it->second));
    }
    afterStopped.erase(first, last);
    for (auto& task : tasks) {
        task(); // may stop another job of the download and queue more
    }
}

void DownloadEngine::sampleEvery() {
    queue.asyncAfter(kSampleEvery, [this] {
        sample();
        sampleEvery();
    });
}

void DownloadEngine::sample() {
    if (jobs.empty()) {
        return; // idle: costs nothing, reports nothing
    }
    Download::Time now = services.now();
    std::vector<std::int64_t> stalled;
    for (auto& [id, running] : jobs) {
        Download* d = find(id);
        if (!d) {
            continue;
        }
        const JobProgress& p = *running.progress;
        std::int64_t done = p.downloaded();
        auto [prevBytes, prevAt] = lastBytes.count(id) ? lastBytes[id] : std::pair{done, now};
        double seconds = std::max(0.001, std::chrono::duration<double>(now - prevAt).count());
        auto instant = std::max<std::int64_t>(
            0, static_cast<std::int64_t>(static_cast<double>(done - prevBytes) / seconds));
        // Smoothed so that the shown speed doesn't jump with every burst.
        d->speed = static_cast<std::int64_t>(static_cast<double>(instant) * 0.4 +
                                             static_cast<double>(d->speed) * 0.6);
        d->downloaded = done;
        if (std::int64_t total = p.total(); total >= 0) {
            d->total = total;
        }
        d->threads = p.threads();
        if (auto segments = p.segments(); segments.total >= 1) {
            d->segmentsDone = segments.done;
            d->segmentsTotal = segments.total;
        }
        lastBytes[id] = {done, now};
        // A stream job stores bytes only per segment and none while it joins and
        // converts; its beats show that it is still at work.
        const std::uint64_t beats = p.beats();
        const bool beat = lastBeats.count(id) && lastBeats[id] != beats;
        lastBeats[id] = beats;
        if (done != prevBytes || beat) {
            lastProgressAt[id] = now;
        } else if (auto since = lastProgressAt.find(id);
                   since != lastProgressAt.end() && now - since->second > kStallAfter) {
            stalled.push_back(id);
        }
    }
    if (!stalled.empty()) {
        requeueStalled(stalled, now);
        schedule(std::nullopt);
    }
    ++ticks;
    notify();
    if (ticks % kSavesEvery == 0) {
        saveSoon(std::chrono::milliseconds(0));
    }
}

// A stalled download gives its place to one that waits; with nobody waiting it
// keeps its job (and its stall time, so it goes as soon as someone queues).
void DownloadEngine::requeueStalled(const std::vector<std::int64_t>& stalled, Download::Time now) {
    for (std::int64_t id : stalled) {
        bool someoneWaits = std::any_of(list.begin(), list.end(), [](const Download& d) {
            return d.status == DlStatus::queued;
        });
        if (!someoneWaits || !find(id)) {
            continue;
        }
        stopJob(id);
        std::int64_t last = std::numeric_limits<std::int64_t>::min();
        for (const Download& d : list) {
            last = std::max(last, d.order);
        }
        Download* d = find(id);
        d->status = DlStatus::queued;
        d->order = last + 1;
        lastProgressAt[id] = now;
    }
}

void DownloadEngine::jobEnded(std::int64_t id, std::uint64_t token, JobOutcome outcome) {
    if (auto stopped = stopping.find(token); stopped != stopping.end()) {
        // Stopped by us: its result no longer counts, except a success that was past
        // its last stop check. Destroying it joins its threads, so whatever waited
        // for its files can go ahead.
        std::int64_t stoppedId = stopped->second.id;
        bool discard = stopped->second.discard;
        stopping.erase(stopped);
        if (outcome.ok()) {
            lateSuccess(stoppedId, discard, outcome.value());
        }
        runAfterStopped(stoppedId);
        tellWhenAllEnded();
        return;
    }
    auto running = jobs.find(id);
    if (running == jobs.end() || running->second.token != token) {
        return;
    }
    Running entry = std::move(running->second);
    jobs.erase(running);
    Download* d = find(id);
    if (!d) {
        return;
    }
    d->downloaded = entry.progress->downloaded();
    d->speed = 0;
    d->threads = 0;
    if (outcome.ok()) {
        applySuccess(*d, outcome.value());
    } else {
        const JobError& e = outcome.error();
        switch (e.kind()) {
        case JobError::Kind::siteLimit:
            d->status = DlStatus::paused;
            d->retryAt = e.until();
            d->error = e.message();
            retryAfterSiteLimit(id, e.until());
            break;
        case JobError::Kind::failed:
        case JobError::Kind::webPage:
            d->status = DlStatus::failed;
            d->error = e.message();
            break;
        case JobError::Kind::diskFull:
            d->status = DlStatus::failed;
            d->error = e.message();
            // Nothing else may start while the disk is full.
            for (Download& other : list) {
                if (other.id != id && other.status == DlStatus::queued) {
                    other.status = DlStatus::paused;
                }
            }
            break;
        case JobError::Kind::noNetwork:
            d->status = DlStatus::waitingNetwork;
            break;
        case JobError::Kind::cancelled:
            if (d->status == DlStatus::running) {
                d->status = DlStatus::paused;
            }
            break;
        }
    }
    if ((d->status == DlStatus::completed || d->status == DlStatus::failed)) {
        finished(*d);
    }
    schedule(std::nullopt);
    notify();
    if (d->status == DlStatus::completed) {
        recordCompleted(id);
    } else {
        saveSoon(std::chrono::milliseconds(500));
    }
}

void DownloadEngine::recordCompleted(std::int64_t id) {
    if (!saveAtOnce()) {
        saveSoon(std::chrono::milliseconds(500)); // the folder stays to tell it meanwhile
        return;
    }
    std::error_code ec;
    std::filesystem::remove_all(workDir(id), ec);
}

void DownloadEngine::applySuccess(Download& d, const JobResult& r) {
    d.status = DlStatus::completed;
    d.savedPath = r.path;
    d.fileName = r.name;
    d.mime = r.mime;
    d.total = r.size;
    d.downloaded = r.size;
    d.error = r.note;
    d.finishedAt = services.now();
    if (d.type == DlType::hls) {
        d.segmentsDone = d.segmentsTotal;
    }
    if (d.isPrivate) {
        d.pageUrl.reset();
        d.headers.erase("Referer");
    }
}

// The stop came after the job's last look, while it moved the finished file into
// place: the file is there, and nothing but this result points at it.
void DownloadEngine::lateSuccess(std::int64_t id, bool discard, const JobResult& result) {
    Download* d = find(id);
    if (discard || !d) {
        // Removed or started over: the user didn't want this copy. The Trash keeps it
        // recoverable; where there is none it goes as the part file would have.
        if (!services.trash(result.path)) {
            std::error_code ec;
            std::filesystem::remove(result.path, ec);
        }
        return;
    }
    // Paused (or given a new link, or requeued): the download is done all the same.
    // A run queued since has not begun (it waits for this job), so it is dropped
    // rather than fetching a second copy.
    stopJob(id);
    applySuccess(*d, result);
    finished(*d);
    schedule(std::nullopt);
    notify();
    recordCompleted(id);
}

void DownloadEngine::retryAfterSiteLimit(std::int64_t id, Download::Time until) {
    auto wait = std::max(Download::Time::duration::zero(), until - services.now());
    queue.asyncAfter(std::chrono::duration_cast<SerialQueue::Clock::duration>(wait),
                     [this, id, until] {
                         Download* d = find(id);
                         // A resume or a newer limit in between makes this one stale.
                         if (d && d->retryAt == until && d->status == DlStatus::paused) {
                             doResume(id, Resume::inTurn);
                         }
                     });
}

} // namespace oblet
