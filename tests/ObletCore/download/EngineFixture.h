#pragma once

#include "ObletCore/download/DownloadEngine.h"
#include "ObletCore/download/DownloadStore.h"
#include "ObletCore/download/FileJobState.h"
#include "ObletCore/download/FileName.h"
#include "tests/support/WaitUntil.h"

#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>

namespace oblet::testing {

namespace fs = std::filesystem;

// A job that does nothing until the test finishes it.
struct FakeJob final : Job {
    struct Shared {
        std::mutex lock;
        JobStart spec;
        bool started = false;
        bool cancelled = false;
        bool reportsOnCancel = true; // false: the test reports for it later
        // The stop came while it moved this finished file into place: it reports
        // success instead of "cancelled".
        std::optional<JobResult> placedWhenCancelled;
        bool reportsFromItsThread = false; // not from inside cancel()
        // Stopped without a word, it reports only as it is destroyed (a real job's
        // last step runs when its threads are joined): success when it placed a file.
        bool reportsWhenDestroyed = false;
    };
    explicit FakeJob(std::shared_ptr<Shared> s) : shared(std::move(s)) {}
    ~FakeJob() override {
        if (worker.joinable()) {
            worker.join();
        }
        JobFinish finish;
        JobOutcome outcome = JobError::cancelled();
        {
            std::lock_guard g(shared->lock);
            if (!shared->reportsWhenDestroyed || !shared->cancelled || shared->reportsOnCancel) {
                return;
            }
            finish = shared->spec.finish;
            if (shared->placedWhenCancelled) {
                outcome = *shared->placedWhenCancelled;
            }
        }
        finish(outcome);
    }
    void start() override {
        std::lock_guard g(shared->lock);
        shared->started = true;
    }
    void cancel() override {
        JobFinish finish;
        JobOutcome outcome = JobError::cancelled();
        bool apart = false;
        {
            std::lock_guard g(shared->lock);
            shared->cancelled = true;
            if (!shared->reportsOnCancel) {
                return; // still winding down, as a real job may be for a while
            }
            finish = shared->spec.finish;
            if (shared->placedWhenCancelled) {
                outcome = *shared->placedWhenCancelled;
            }
            apart = shared->reportsFromItsThread;
        }
        if (apart) {
            worker = std::thread([finish, outcome] { finish(outcome); });
            return;
        }
        finish(outcome); // as a real job does, once
    }
    std::shared_ptr<Shared> shared;
    std::thread worker;
};

class EngineTest : public ::testing::Test {
protected:
    static constexpr std::int64_t kNowMs = 1'700'000'000'000;

    void SetUp() override {
        char tmpl[] = "/tmp/engine-XXXXXX";
        dir = mkdtemp(tmpl);
        downloadsDir = dir / "Downloads";
        fs::create_directories(downloadsDir);
    }
    void TearDown() override {
        engine.reset();
        fs::remove_all(dir);
    }

    DownloadEngine::Services services() {
        DownloadEngine::Services s;
        s.makeJob = [this](JobStart spec) -> std::unique_ptr<Job> {
            auto shared = std::make_shared<FakeJob::Shared>();
            shared->spec = std::move(spec);
            shared->reportsOnCancel = !jobsStopSlowly;
            std::lock_guard g(jobsLock);
            jobs.push_back(shared);
            return std::make_unique<FakeJob>(shared);
        };
        s.post = [this](std::function<void()> task) {
            std::lock_guard g(postedLock);
            posted.push_back(std::move(task));
        };
        s.now = [this] { return Download::Time(std::chrono::milliseconds(nowMs.load())); };
        // However late the test answers a cookie request, the wait never overtakes it.
        s.cookieWait = test::kHangGuard;
        s.trash = [this](const fs::path& p) {
            trashed.push_back(p);
            return fs::remove(p);
        };
        s.quitWait = quitWait;
        // Samples run when the test says so, not every 0.7 s.
        s.sampler = [this](std::function<void()> t) {
            std::lock_guard g(tickLock);
            tick = std::move(t);
        };
        return s;
    }

    void make(int maxConcurrent = 1) {
        DownloadEngine::Settings settings;
        settings.maxConcurrent = maxConcurrent;
        settings.connections = 40;
        settings.defaultFolder = downloadsDir;
        engine = std::make_unique<DownloadEngine>(dir, settings, services());
    }

    void writeList(const std::vector<Download>& list) {
        ASSERT_TRUE(DownloadStore::save(list, dir / "downloads.json"));
    }

    // The part file ".<name>.zezezir-part" in the download folder, claimed by the state
    // in the work folder of `id` as a file job claims it. Its path.
    fs::path claimedPart(std::int64_t id, const std::string& name) {
        const fs::path part = downloadsDir / FileName::partFileName(name);
        std::ofstream(part) << "bytes of " << id;
        FileJobState state;
        state.name = name;
        state.partIdentity = FileIdentity::of(part);
        EXPECT_TRUE(state.write(dir / "parts" / std::to_string(id)));
        return part;
    }

    static Download record(std::int64_t id, DlStatus status, std::int64_t order) {
        Download d = Download::make(id, "https://example.com/" + std::to_string(id),
                                    "file" + std::to_string(id) + ".bin", DlType::file, {},
                                    std::nullopt, std::nullopt, false, {});
        d.status = status;
        d.order = order;
        return d;
    }

    // Lets queued commands, the cookie requests and reports they post to the "main
    // context", and the work those queue in turn run.
    void settle() {
        for (int i = 0; i < 4; ++i) {
            (void)engine->downloads();
            drainPosted();
        }
    }

    // One run of the sampler, as the 0.7 s timer would start it; false before start().
    bool sampleNow() {
        std::function<void()> t;
        {
            std::lock_guard g(tickLock);
            t = tick;
        }
        if (!t) {
            return false;
        }
        t();
        settle();
        return true;
    }

    Download get(std::int64_t id) {
        settle();
        for (const auto& d : engine->downloads()) {
            if (d.id == id) {
                return d;
            }
        }
        ADD_FAILURE() << "no download " << id;
        return {};
    }

    std::int64_t add(const std::string& name, bool later = false) {
        DownloadEngine::NewDownload n;
        n.url = "https://example.com/" + name;
        n.fileName = name;
        n.later = later;
        return engine->add(n);
    }

    // The newest job of a download, if any was made.
    std::shared_ptr<FakeJob::Shared> jobOf(std::int64_t id) {
        settle();
        std::lock_guard g(jobsLock);
        for (auto it = jobs.rbegin(); it != jobs.rend(); ++it) {
            if ((*it)->spec.download.id == id) {
                return *it;
            }
        }
        return nullptr;
    }

    size_t jobCount(std::int64_t id) {
        settle();
        std::lock_guard g(jobsLock);
        return std::count_if(jobs.begin(), jobs.end(),
                             [id](const auto& j) { return j->spec.download.id == id; });
    }

    void finish(std::int64_t id, JobOutcome outcome) {
        auto job = jobOf(id);
        ASSERT_TRUE(job) << "no job for " << id;
        job->spec.finish(std::move(outcome));
        settle();
    }

    JobResult resultFor(std::int64_t id) {
        JobResult r;
        r.name = "file" + std::to_string(id) + ".bin";
        r.path = (downloadsDir / r.name).string();
        r.mime = "application/octet-stream";
        r.size = 1234;
        return r;
    }

    // Runs what the engine handed to the "main context".
    void drainPosted() {
        std::vector<std::function<void()>> tasks;
        {
            std::lock_guard g(postedLock);
            tasks.swap(posted);
        }
        for (auto& t : tasks) {
            t();
        }
    }

    std::vector<DlStatus> statuses(const std::vector<std::int64_t>& ids) {
        std::vector<DlStatus> out;
        for (auto id : ids) {
            out.push_back(get(id).status);
        }
        return out;
    }

    fs::path dir;
    fs::path downloadsDir;
    std::atomic<std::int64_t> nowMs{kNowMs};
    std::mutex jobsLock;
    std::vector<std::shared_ptr<FakeJob::Shared>> jobs;
    std::mutex postedLock;
    std::vector<std::function<void()>> posted;
    std::vector<fs::path> trashed;
    std::atomic<bool> jobsStopSlowly{false};
    // Short, so that a job that never reports doesn't hold up the engine's end; a
    // job that reports at its stop is awaited whatever this is.
    std::chrono::milliseconds quitWait{200};
    std::mutex tickLock;
    std::function<void()> tick; // the sampler's, once start() ran
    std::unique_ptr<DownloadEngine> engine;
};

} // namespace oblet::testing
