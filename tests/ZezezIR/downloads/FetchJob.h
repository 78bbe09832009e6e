/*
 * Runs one download on its own thread and reports exactly one outcome through the JobStart
 * callback: cancelled, failed or a saved file. Bytes stream into a part file in the destination
 * folder, which is moved to its final name only after a complete answer with status 200. An atomic
 * stop flag is the only control signal between the caller and the worker, and the progress fields
 * are written under their own lock.
 */
#pragma once

// A plain one-connection file job over the core's blocking fetch, so that these tests
// drive real transfers from a real server through the engine while the segmented file
// job is not part of the application yet. A resumed download starts again from zero.

#include "ObletCore/download/FileName.h"
#include "ObletCore/download/Http.h"
#include "ObletCore/download/HttpFetch.h"
#include "ObletCore/download/Job.h"

#include <atomic>
#include <fstream>
#include <thread>

namespace zezezir::test {

class FetchJob final : public oblet::Job {
public:
    explicit FetchJob(oblet::JobStart start) : spec(std::move(start)) {}
    ~FetchJob() override {
        // The worker uses this object's members, so it has to end before they are destroyed. A job
        // that was never started has no thread to join.
        stop = true;
        if (worker.joinable()) {
            worker.join();
        }
    }

    static oblet::JobFactory factory() {
        return [](oblet::JobStart start) { return std::make_unique<FetchJob>(std::move(start)); };
    }

    void start() override {
        worker = std::thread([this] { run(); });
    }
    // Returns at once; the worker sees the flag at the next chunk or after the transfer, and
    // reports the cancellation itself.
    void cancel() override { stop = true; }

private:
    void run() {
        namespace fs = std::filesystem;
        std::error_code error;
        fs::create_directories(spec.destDir, error);
        const fs::path part = spec.destDir / oblet::FileName::partFileName(spec.download.fileName);
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        std::int64_t done = 0;
        auto request =
            oblet::Http::request(spec.download.url, spec.download.headers, spec.cookies, 20);
        auto answer = oblet::HttpFetch::get(request, spec.cookies, [&](std::string_view chunk) {
            if (stop) {
                return false;
            }
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            done += static_cast<std::int64_t>(chunk.size());
            std::lock_guard guard(spec.progress->lock);
            spec.progress->downloadedBytes = done;
            spec.progress->openThreads = 1;
            return true;
        });
        out.close();
        // Checked before the answer, because a stopped transfer would otherwise be reported as
        // failed. A stop after the last chunk still discards the file.
        if (stop) {
            fs::remove(part, error);
            spec.finish(oblet::JobError::cancelled());
            return;
        }
        if (!answer.ok() || answer->status != 200) {
            fs::remove(part, error);
            spec.finish(oblet::JobError::failed(answer.ok() ? oblet::Http::errorText(answer->status)
                                                            : "The transfer failed"));
            return;
        }
        auto name = oblet::FileName::moveToFree(part, spec.destDir, spec.download.fileName);
        if (!name.ok()) {
            spec.finish(oblet::JobError::failed("The file could not be saved"));
            return;
        }
        oblet::JobResult result;
        result.name = *name;
        result.path = (spec.destDir / *name).string();
        result.size = done;
        spec.finish(result);
    }

    oblet::JobStart spec;
    std::atomic<bool> stop{false};
    std::thread worker;
};

} // namespace zezezir::test
