#include "ObletCore/download/FileJobRun.h"

#include "ObletCore/download/FileName.h"
#include "ObletCore/download/Http.h"
#include "ObletCore/download/RateLimiter.h"

#include <algorithm>
#include <cerrno>
#include <cmath>

#include <curl/curl.h>

// The transfer of a file job: requests for parts, the judging of every answer before
// its bytes are trusted, retries, redirects, halving, completion and the end.
namespace oblet {

namespace {

using RangeProblem = FileAnswer::RangeProblem;

// Dirty pages are handed to the disk this often, so the periodic sync is short.
constexpr std::int64_t kFlushEvery = 32 << 20; // bytes

// curl hands over a body in pieces of at most 16 KiB; gathering them per connection
// before writing saves most of the write calls on a fast link.
constexpr std::size_t kWriteBatch = 512 << 10; // bytes
// A piece this large is written as it comes, with nothing held back before it: copying
// it into the batch would cost more than the write it saves.
constexpr std::size_t kDirectWrite = kWriteBatch / 2; // bytes

bool isRedirect(const HttpResponse& response) {
    switch (response.status) {
    case 301:
    case 302:
    case 303:
    case 307:
    case 308:
        return response.header("Location").has_value();
    default:
        return false;
    }
}

// The first `limit` bytes of `bytes` (none for a limit below zero).
std::string_view head(std::string_view bytes, std::int64_t limit) {
    return bytes.substr(0, static_cast<size_t>(std::clamp<std::int64_t>(
                               limit, 0, static_cast<std::int64_t>(bytes.size()))));
}

JobError::Clock::time_point fromNow(double seconds) {
    return JobError::Clock::now() + std::chrono::milliseconds(std::llround(seconds * 1000));
}

} // namespace

// ---- requests ----

void FileJobRun::send(const WorkerRef& worker) {
    worker->response = {};
    worker->redirecting = false;
    HttpMulti::Handlers handlers;
    handlers.head = [this, worker](const HttpResponse& r) { return onHead(worker, r); };
    handlers.body = [this, worker](std::string_view chunk) { return onBody(worker, chunk); };
    handlers.done = [this, worker](const HttpResponse& r, std::optional<TransferError> e) {
        onDone(worker, r, e);
    };
    worker->transfer = multi.add(worker->request, std::move(handlers));
    workers[worker->transfer] = worker;
    countThreads();
    schedulePump();
}

bool FileJobRun::launch(int attempt) {
    if (ended || !state) {
        return false;
    }
    if (!idle.empty()) {
        const size_t i = idle.front();
        idle.pop_front();
        fetch(i, attempt);
        return true;
    }
    if (!state->resumable) {
        return false;
    }
    // Help the slowest connection: halve the running part with the most bytes left.
    std::vector<size_t> running;
    for (const auto& [id, w] : workers) {
        if (w->kind == Kind::part && !w->stopped) {
            running.push_back(w->part);
        }
    }
    const auto added = state->halve(running);
    if (!added) {
        return false;
    }
    fetch(*added, attempt);
    return true;
}

void FileJobRun::fetch(size_t index, int attempt) {
    if (!state || index >= state->parts.size()) {
        return;
    }
    auto worker = std::make_shared<Worker>();
    worker->kind = Kind::part;
    worker->part = index;
    worker->attempt = attempt;
    worker->request =
        Http::request(download.url, download.headers, cookies, timing.transferTimeout);
    worker->request.setHeader("Accept-Encoding", "identity");
    if (state->resumable) {
        const FilePart& p = state->parts[index];
        worker->request.setHeader("Range", "bytes=" + std::to_string(p.start + p.done) + "-" +
                                               std::to_string(p.end));
        if (state->validator) {
            worker->request.setHeader("If-Range", *state->validator);
        }
    }
    send(worker);
}

void FileJobRun::followRedirect(const WorkerRef& worker, const HttpResponse& response) {
    if (worker->hops >= FileJob::kMaxRedirects) {
        end(FileJob::map(TransferError::fromCurl(CURLE_TOO_MANY_REDIRECTS)));
        return;
    }
    // Only http and https are followed; each hop gets the cookies of its own address.
    auto next = Http::redirect(worker->request, response, cookies);
    if (!next) {
        end(JobError::failed("The link leads to an address that can't be downloaded"));
        return;
    }
    worker->request = std::move(*next);
    ++worker->hops;
    send(worker);
}

// ---- what arrives (inside curl's callbacks: no curl calls, defer the rest) ----

bool FileJobRun::onHead(const WorkerRef& worker, const HttpResponse& response) {
    if (ended || worker->stopped) {
        return false;
    }
    if (isRedirect(response)) {
        worker->redirecting = true;
        return true; // its body is not the file; its end starts the next hop
    }
    worker->response = response;
    if (worker->kind == Kind::probe) {
        return true;
    }
    const size_t i = worker->part;
    const auto problem = FileAnswer::check(response, state ? &*state : nullptr, i);
    if (!problem) {
        if (!state->resumable) {
            // A whole-file answer tells the size this time; a body that stops short
            // of it is a lost connection, never the end of the file.
            worker->announced = FileAnswer::contentLength(response);
            if (worker->announced && *worker->announced != state->total) {
                state->total = *worker->announced;
                setProgress(state->stored(), state->total);
            }
        }
        return true;
    }
    worker->stopped = true;
    forget(worker);
    post([this, problem = *problem, i, worker] { handle(problem, i, worker); });
    return false;
}

bool FileJobRun::onBody(const WorkerRef& worker, std::string_view chunk) {
    if (ended || worker->stopped) {
        return false;
    }
    if (worker->redirecting) {
        return true;
    }
    if (worker->kind == Kind::probe) {
        worker->probeBody.append(chunk);
        if (worker->probeBody.size() >= 2) {
            // The range was ignored and the whole file is coming: enough to know.
            worker->stopped = true;
            forget(worker);
            post([this, worker] { probed(worker); });
            return false;
        }
        return true;
    }
    if (!state || !out.isOpen()) {
        return true;
    }
    RateLimiter::shared().take(static_cast<std::int64_t>(chunk.size()));
    FilePart& p = state->parts[worker->part];
    std::string& pending = worker->pending;
    if (p.end >= 0) {
        const auto room = p.left() - static_cast<std::int64_t>(pending.size());
        chunk = head(chunk, room);
    }
    // False after a failed write, which ends the job.
    const auto written = [&](int err) {
        if (err != 0) {
            worker->stopped = true;
            forget(worker);
            post([this, err] { end(writeFailure(err)); });
        }
        return err == 0;
    };
    const auto stored = [&] { return written(storePending(*worker)); };
    if (pending.size() + chunk.size() > kWriteBatch && !stored()) {
        return false;
    }
    if (pending.empty() && chunk.size() >= kDirectWrite) {
        if (!written(store(*worker, chunk))) {
            return false;
        }
    } else if (!chunk.empty()) {
        if (pending.capacity() < kWriteBatch) {
            pending.reserve(kWriteBatch);
        }
        pending.append(chunk);
    }
    if (p.end >= 0 && static_cast<std::int64_t>(pending.size()) >= p.left() && !stored()) {
        return false;
    }
    // "state.json" on its own cadence: each write of it costs the file system a commit.
    if (const bool due = std::chrono::steady_clock::now() - lastSave > timing.saveEvery;
        due || unsynced >= timing.syncEveryBytes) {
        saveSoon(due);
    }
    if (p.finished()) {
        worker->stopped = true;
        forget(worker);
        post([this] { nextStep(); });
        return false;
    }
    return true;
}

int FileJobRun::storePending(Worker& worker) {
    const int err = store(worker, worker.pending);
    worker.pending.clear();
    return err;
}

int FileJobRun::store(Worker& worker, std::string_view bytes) {
    if (bytes.empty() || !state || !out.isOpen() || worker.part >= state->parts.size()) {
        return 0;
    }
    FilePart& p = state->parts[worker.part];
    if (p.end >= 0) {
        // A halving may have moved the part's end below what arrived.
        bytes = head(bytes, p.left());
    }
    if (!bytes.empty()) {
        if (int err = out.writeAt(p.start + p.done, bytes); err != 0) {
            return err;
        }
        const auto n = static_cast<std::int64_t>(bytes.size());
        p.done += n;
        worker.stored += n;
        // Stored bytes end a run of failures, unless a retry throws them away again
        // (one open part starts over from zero): then the count must go on, or a
        // server that always cuts would be asked forever.
        if (state->resumable) {
            worker.attempt = 0;
        }
        addDownloaded(n);
        unflushed += n;
        unsynced += n;
        if (unflushed >= kFlushEvery) {
            out.flushLater(0, 0);
            unflushed = 0;
        }
    }
    return 0;
}

void FileJobRun::onDone(const WorkerRef& worker, const HttpResponse& response,
                        const std::optional<TransferError>& error) {
    if (workers.erase(worker->transfer) == 0) {
        return;
    }
    countThreads();
    if (worker->stopped || ended) {
        return;
    }
    if (int err = storePending(*worker); err != 0) {
        end(writeFailure(err));
        return;
    }
    if (worker->redirecting && !error) {
        followRedirect(worker, response);
        return;
    }
    if (worker->kind == Kind::probe) {
        if (error) {
            probeFailed(*error);
        } else {
            worker->probeComplete = true;
            probed(worker);
        }
        return;
    }
    if (!state) {
        return;
    }
    const size_t i = worker->part;
    if (error) {
        const JobError e = FileJob::map(*error);
        if (e.kind() == JobError::Kind::diskFull) {
            end(e);
        } else if (error->condition() != TransferError::Condition::other) {
            stepBackOr(i, [&] { retry(i, worker, e, std::nullopt); });
        } else {
            retry(i, worker, e, std::nullopt);
        }
        return;
    }
    FilePart& p = state->parts[i];
    if (p.end >= 0 && !p.finished()) {
        // Closed early without an error: ask again from where it stopped. An answer
        // that brought nothing counts as a failure, or this would spin.
        if (worker->stored == 0) {
            retry(i, worker, JobError::failed("The network connection was lost"), std::nullopt);
        } else {
            fetch(i, worker->attempt);
        }
        return;
    }
    if (p.end < 0) {
        // The length this answer announced, else the one the probe learnt: a body that
        // ends short of it lost its connection, even when the server just closed.
        const std::int64_t expected = worker->announced.value_or(state->total);
        if (p.done < expected) {
            retry(i, worker, JobError::failed("The network connection was lost"), std::nullopt);
            return;
        }
        p.end = p.start + p.done - 1;
        state->total = p.start + p.done;
        setProgress(state->stored(), state->total);
    }
    nextStep();
}

// ---- decisions ----

void FileJobRun::handle(RangeProblem problem, size_t index, const WorkerRef& worker) {
    switch (problem) {
    case RangeProblem::changed:
        if (!changedOnce) {
            changedOnce = true;
            restart();
        } else {
            singleConnection();
        }
        return;
    case RangeProblem::ignored:
        ++refusedRanges;
        stepBackOr(index, [&] {
            if (refusedRanges < 3) {
                retry(index, worker, JobError::failed("Range refused"), std::nullopt);
            } else {
                singleConnection();
            }
        });
        return;
    case RangeProblem::page:
        stepBackOr(index, [&] { end(JobError::webPage()); });
        return;
    case RangeProblem::status:
        break;
    }
    const int code = worker->response.status;
    const auto ra = Http::retryAfter(worker->response);
    if (code == 429 || code == 503 || code == 403) {
        if (ra && *ra > 60 && workers.empty()) {
            end(JobError::siteLimit(fromNow(*ra)));
            return;
        }
        if (partInFlight()) {
            // The site limits connections: this part waits for one that frees up.
            idle.push_back(index);
            countThreads();
            return;
        }
    }
    if (Http::isFatal(code)) {
        end(JobError::failed(Http::errorText(code)));
        return;
    }
    retry(index, worker, JobError::failed(Http::errorText(code)), ra);
}

void FileJobRun::stepBackOr(size_t index, const std::function<void()>& fallback) {
    if (partInFlight()) {
        idle.push_back(index);
        countThreads();
        return;
    }
    fallback();
}

void FileJobRun::retry(size_t index, const WorkerRef& worker, const JobError& error,
                       std::optional<double> after) {
    if (ended) {
        return;
    }
    if (error.kind() == JobError::Kind::noNetwork && workers.empty()) {
        end(error);
        return;
    }
    const int n = worker->attempt + 1;
    if (n > FileJob::kMaxRetries) {
        if (!workers.empty()) {
            idle.push_back(index);
        } else {
            end(error);
        }
        return;
    }
    if (!state->resumable) {
        // One open part from the first byte: all of it again.
        state->parts[index].done = 0;
        setProgress(0, state->total);
    }
    this->after(FileJob::retryDelay(n, after), [this, index, n] { fetch(index, n); });
}

void FileJobRun::nextStep() {
    if (ended || !state) {
        return;
    }
    const bool unfinished = std::any_of(state->parts.begin(), state->parts.end(),
                                        [](const FilePart& p) { return !p.finished(); });
    if (unfinished || partInFlight()) {
        launch(0);
        return;
    }
    complete();
}

void FileJobRun::singleConnection() {
    stopAll();
    discardPartFile();
    ++generation;
    if (!state) {
        return;
    }
    FileJobState single;
    single.mime = state->mime;
    single.name = state->name;
    single.validator = state->validator;
    single.parts = {FilePart{0, -1, 0}};
    state = std::move(single);
    setProgress(0, -1);
    if (!openOutput(true)) {
        return;
    }
    idle = {0};
    launch(0);
}

void FileJobRun::complete() {
    if (!state) {
        return;
    }
    const std::int64_t got = state->stored();
    if (state->total >= 0 && got != state->total) {
        end(JobError::failed("The download ended early (" + std::to_string(got) + " of " +
                             std::to_string(state->total) + " bytes)"));
        return;
    }
    if (out.isOpen()) {
        // Deleted by hand while we wrote, the name may now be another download's file.
        const auto named = FileIdentity::of(partPath());
        const auto written = out.identity();
        if (written && (!named || !named->sameFile(*written))) {
            end(JobError::failed(
                "Couldn't save the file: the unfinished file was removed while downloading"));
            return;
        }
        // Cuts a reserved tail; then the file is reported finished only once its bytes
        // are on the disk.
        int err = out.truncate(got);
        if (err == 0) {
            err = out.sync();
        }
        if (err != 0) {
            syncError->store(err);
        }
        out.close();
    }
    settleSaves(); // none may write "state.json" again once the folder goes
    if (int err = syncError->load(); err != 0) {
        end(writeFailure(err));
        return;
    }
    // Said before the move: until the engine's list says completed, this is what finds
    // the placed file after a crash or a list that couldn't be written. A disk that
    // filled up meanwhile takes it in the room set aside at the start; a file placed
    // without it would be fetched again beside itself, so unsaid it isn't placed.
    state->complete = true;
    if (const std::error_code ec = state->writeInRoom(workDir)) {
        state->complete = false;
        end(ec == std::errc::no_space_on_device || ec.value() == EDQUOT
                ? JobError::diskFull()
                : JobError::failed("Couldn't save the file: " + ec.message()));
        return;
    }
    auto moved = FileName::moveToFree(partPath(), destDir, state->name);
    if (!moved.ok()) {
        state->complete = false;
        state->write(workDir);
        end(JobError::failed("Couldn't save the file: " + moved.error().message()));
        return;
    }
    // Spares the next launch a look at the numbered names; "complete" alone finds the
    // file, so a disk too full for this loses nothing.
    state->placed = moved.value();
    state->write(workDir);
    // The work folder stays: the engine removes it once the list says completed.
    JobResult result;
    result.path = (destDir / moved.value()).string();
    result.name = moved.value();
    result.mime = state->mime;
    result.size = got;
    end(std::move(result));
}

void FileJobRun::end(JobOutcome outcome) {
    if (ended) {
        return;
    }
    stopAll();
    if (!outcome.ok()) {
        saveState();
    }
    ended = true;
    out.close();
    if (!outcome.ok()) {
        dropUnresumable();
    }
    {
        std::lock_guard guard(progress->lock);
        progress->openThreads = 0;
    }
    if (finish) {
        finish(std::move(outcome));
    }
}

} // namespace oblet
