#include "EngineFixture.h"

#include "ObletCore/download/FileJobState.h"
#include "ObletCore/download/FileName.h"
#include "ObletCore/download/RateLimiter.h"

#include <glib.h>
#include <thread>

// The running side of the engine with a fake job and a hand-driven clock: sampling,
// stalls, timed saves, cookie requests, the speed limit and what reaches the list file.
namespace oblet::testing {
namespace {

using S = DlStatus;
using namespace std::chrono_literals;

class EngineSamplingTest : public EngineTest {
protected:
    void advance(std::chrono::milliseconds by) { nowMs += by.count(); }

    static void setProgress(const std::shared_ptr<FakeJob::Shared>& job, std::int64_t done,
                            std::int64_t total = -1, int threads = 0, int segDone = 0,
                            int segTotal = 0) {
        auto& p = *job->spec.progress;
        std::lock_guard g(p.lock);
        p.downloadedBytes = done;
        p.totalBytes = total;
        p.openThreads = threads;
        p.segDone = segDone;
        p.segTotal = segTotal;
    }

    static std::string fileText(const fs::path& file) {
        std::ifstream in(file);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

    int changesReported() {
        settle();
        return changes.load();
    }

    void countChanges() {
        engine->setOnChange([this](const std::vector<Download>&) { ++changes; });
    }

    std::atomic<int> changes{0};
};

TEST_F(EngineSamplingTest, SpeedIsSmoothedAndProgressCopiedIntoTheRecord) {
    make();
    engine->start();
    auto id = add("a.bin");
    auto job = jobOf(id);
    ASSERT_TRUE(job);
    struct Step {
        const char* name;
        std::int64_t bytes; // downloaded so far
        std::chrono::milliseconds after;
        std::int64_t speed;
    };
    const Step steps[] = {
        {"first second", 2500, 1000ms, 1000},      // 0.4 × 2500
        {"5000 bytes in 1 s", 7500, 1000ms, 2600}, // 0.4 × 5000 + 0.6 × 1000
        {"nothing new", 7500, 1000ms, 1560},       // 60 % of the old speed
        {"no time passed", 7510, 0ms, 4936},       // interval taken as 1 ms
        {"count went back", 7000, 1000ms, 2961},   // a negative rate counts as 0
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        advance(step.after);
        setProgress(job, step.bytes);
        ASSERT_TRUE(sampleNow());
        Download d = get(id);
        EXPECT_EQ(d.speed, step.speed);
        EXPECT_EQ(d.downloaded, step.bytes);
    }

    setProgress(job, 8000, -1, 4);
    sampleNow();
    EXPECT_EQ(get(id).total, -1); // unknown stays unknown
    EXPECT_EQ(get(id).threads, 4);
    setProgress(job, 9000, 50'000, 3, 0, 0);
    sampleNow();
    EXPECT_EQ(get(id).total, 50'000);
    EXPECT_EQ(get(id).segmentsTotal, 0); // a file job's zero segments leave them alone
    setProgress(job, 9000, -1, 1, 7, 12);
    sampleNow();
    Download d = get(id);
    EXPECT_EQ(d.total, 50'000);
    EXPECT_EQ(std::pair(d.segmentsDone, d.segmentsTotal), std::pair(7, 12));

    engine->pause(id);
    d = get(id);
    EXPECT_EQ(std::tie(d.speed, d.threads, d.downloaded),
              std::make_tuple(std::int64_t{0}, 0, std::int64_t{9000}));
}

TEST_F(EngineSamplingTest, SamplerReportsOnlyWhileAJobRuns) {
    make();
    countChanges();
    engine->start();
    int base = changesReported();
    sampleNow();
    sampleNow();
    EXPECT_EQ(changesReported(), base); // idle: nothing reported
    auto id = add("a.bin");
    base = changesReported();
    sampleNow();
    sampleNow();
    EXPECT_EQ(changesReported(), base + 2);
    finish(id, resultFor(id));
    base = changesReported();
    sampleNow();
    EXPECT_EQ(changesReported(), base);
}

TEST_F(EngineSamplingTest, EveryFortyThirdSampleWritesTheListAtOnce) {
    make();
    engine->start();
    auto id = add("a.bin");
    auto job = jobOf(id);
    // Let the save that the add asked for happen first.
    ASSERT_TRUE(
        test::waitUntil([&] { return DownloadStore::load(dir / "downloads.json").size() == 1; }));
    setProgress(job, 4321);
    for (int i = 1; i < DownloadEngine::kSavesEvery; ++i) {
        advance(700ms);
        sampleNow();
    }
    EXPECT_EQ(DownloadStore::load(dir / "downloads.json").at(0).downloaded, 0);
    // Nothing else is left to save the list: only this sample can have written it.
    advance(700ms);
    sampleNow();
    EXPECT_TRUE(test::waitUntil(
        [&] { return DownloadStore::load(dir / "downloads.json").at(0).downloaded == 4321; }));
}

TEST_F(EngineSamplingTest, StalledDownloadGivesWayOnlyWhenAnotherWaits) {
    make();
    engine->start();
    auto a = add("a.bin");
    auto firstJob = jobOf(a);
    // No byte since the start: measured from the start time.
    advance(61s);
    sampleNow();
    EXPECT_EQ(get(a).status, S::running); // nobody waits: it keeps its job
    EXPECT_FALSE(firstJob->cancelled);

    auto b = add("b.bin");
    EXPECT_EQ(get(b).status, S::queued);
    advance(700ms);
    sampleNow(); // still stalled, and now someone waits
    EXPECT_TRUE(firstJob->cancelled);
    EXPECT_EQ(statuses({a, b}), (std::vector<S>{S::queued, S::running}));
    EXPECT_GT(get(a).order, get(b).order);

    // Its late "cancelled" changes nothing; it starts again when b ends, with a fresh
    // stall clock.
    finish(b, resultFor(b));
    EXPECT_EQ(get(a).status, S::running);
    EXPECT_EQ(jobCount(a), 2u);
}

TEST_F(EngineSamplingTest, StallNeedsMoreThanSixtySecondsWithoutBytes) {
    make();
    engine->start();
    auto a = add("a.bin");
    add("b.bin");
    auto job = jobOf(a);
    advance(59s);
    setProgress(job, 100); // grew: the stall clock starts again
    sampleNow();
    advance(60s);
    sampleNow();
    EXPECT_EQ(get(a).status, S::running);
    advance(1ms);
    sampleNow();
    EXPECT_EQ(get(a).status, S::queued);
    EXPECT_EQ(get(a).downloaded, 100);
}

// A stream job stores bytes only per segment and none while it joins and converts;
// its beats keep it from counting as stalled, and a job whose beats stop stalls.
TEST_F(EngineSamplingTest, BeatsWithoutBytesAreNoStall) {
    make();
    engine->start();
    auto a = add("a.bin");
    add("b.bin");
    auto job = jobOf(a);
    const auto beat = [&] {
        std::lock_guard g(job->spec.progress->lock);
        ++job->spec.progress->beatCount;
    };
    for (int i = 0; i < 5; ++i) {
        advance(30s);
        beat();
        sampleNow();
    }
    EXPECT_EQ(get(a).status, S::running) << "150 s of beats without a byte";
    advance(60s);
    sampleNow();
    EXPECT_EQ(get(a).status, S::running);
    advance(1ms);
    sampleNow();
    EXPECT_EQ(get(a).status, S::queued) << "no beat and no byte for over 60 s";
}

TEST_F(EngineSamplingTest, DownloadThatLostTheNetworkResumesWhenItReturns) {
    make();
    engine->start();
    auto id = add("a.bin");
    setProgress(jobOf(id), 500, 2000);
    finish(id, JobError::noNetwork());
    Download d = get(id);
    EXPECT_EQ(std::tie(d.status, d.downloaded),
              std::make_tuple(S::waitingNetwork, std::int64_t{500}));
    EXPECT_FALSE(d.error);
    engine->setOnline(false);
    EXPECT_EQ(get(id).status, S::waitingNetwork);
    EXPECT_EQ(jobCount(id), 1u);
    engine->setOnline(true);
    EXPECT_EQ(get(id).status, S::running);
    ASSERT_EQ(jobCount(id), 2u);
    EXPECT_EQ(jobOf(id)->spec.progress->downloaded(), 500); // goes on from its part file
}

// A stopped job may write its part file and state until it reports: nothing else
// touches them before that.
TEST_F(EngineSamplingTest, StoppedJobIsWaitedForBeforeItsFilesAreTouched) {
    jobsStopSlowly = true;
    make(4);
    engine->start();
    auto resumed = add("resumed.bin");
    auto restarted = add("restarted.bin");
    auto removed = add("removed.bin");
    for (auto id : {resumed, restarted}) {
        fs::create_directories(dir / "parts" / std::to_string(id));
        std::ofstream(dir / "parts" / std::to_string(id) / "state.json") << "{}";
    }
    const fs::path removedPart = claimedPart(removed, "removed.bin");
    auto oldResumed = jobOf(resumed);
    auto oldRestarted = jobOf(restarted);
    auto oldRemoved = jobOf(removed);

    engine->pause(resumed);
    engine->resume(resumed);
    engine->restart(restarted);
    engine->remove(removed);
    settle();
    EXPECT_EQ(jobCount(resumed), 1u);   // the new one waits
    EXPECT_EQ(jobCount(restarted), 1u); // likewise
    EXPECT_TRUE(fs::exists(dir / "parts" / std::to_string(restarted) / "state.json"));
    EXPECT_TRUE(fs::exists(dir / "parts" / std::to_string(removed)));
    EXPECT_TRUE(fs::exists(removedPart));
    EXPECT_EQ(get(resumed).status, S::running);

    for (const auto& old : {oldResumed, oldRestarted, oldRemoved}) {
        old->spec.finish(JobError::cancelled());
    }
    settle();
    EXPECT_EQ(jobCount(resumed), 2u);
    EXPECT_TRUE(jobOf(resumed)->started);
    EXPECT_EQ(jobCount(restarted), 2u);
    EXPECT_FALSE(fs::exists(dir / "parts" / std::to_string(restarted)));
    EXPECT_FALSE(fs::exists(dir / "parts" / std::to_string(removed)));
    EXPECT_FALSE(fs::exists(removedPart));
    EXPECT_EQ(get(resumed).status, S::running);
}

// The stop reaches the engine after the job's last look, while it moves the finished
// file into place, so its success arrives after stop() was called. The file must end
// up recorded, or gone to the Trash when the user asked the download to go or to
// start over; never left in the folder with nothing pointing at it.
TEST_F(EngineSamplingTest, SuccessThatArrivesAfterTheStopIsNotLost) {
    enum class Then { completed, gone, startsOver };
    struct Case {
        const char* name;
        std::function<void(std::int64_t)> stop;
        Then then;
    };
    const Case cases[] = {
        {"pause", [this](auto id) { engine->pause(id); }, Then::completed},
        {"pause all", [this](auto) { engine->pauseAll(); }, Then::completed},
        // The resumed run waits for the stopped job: it must not fetch a second copy.
        {"pause and resume",
         [this](auto id) {
             engine->pause(id);
             engine->resume(id);
         },
         Then::completed},
        {"new link", [this](auto id) { engine->useLink(id, "https://example.com/b"); },
         Then::completed},
        {"stall requeue",
         [this](auto) {
             sampleNow(); // takes in the bytes so far
             add("other.bin");
             advance(61s);
             sampleNow();
         },
         Then::completed},
        {"remove", [this](auto id) { engine->remove(id); }, Then::gone},
        {"pause and remove",
         [this](auto id) {
             engine->pause(id);
             engine->remove(id);
         },
         Then::gone},
        {"restart", [this](auto id) { engine->restart(id); }, Then::startsOver},
        {"pause and restart",
         [this](auto id) {
             engine->pause(id);
             engine->restart(id);
         },
         Then::startsOver},
    };
    int finishes = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        jobsStopSlowly = true;
        make();
        engine->start();
        finishes = 0;
        engine->setOnFinish([&](const Download&) { ++finishes; });
        auto id = add("a.bin");
        auto job = jobOf(id);
        setProgress(job, 600, 1234);
        c.stop(id);
        settle();
        ASSERT_TRUE(job->cancelled);
        JobResult placed = resultFor(id);
        std::ofstream(placed.path) << "finished";
        job->spec.finish(placed);
        settle();

        auto all = engine->downloads();
        auto it =
            std::find_if(all.begin(), all.end(), [id](const Download& d) { return d.id == id; });
        switch (c.then) {
        case Then::completed:
            ASSERT_NE(it, all.end());
            EXPECT_EQ(it->status, S::completed);
            EXPECT_EQ(it->savedPath, placed.path);
            EXPECT_EQ(it->downloaded, placed.size);
            EXPECT_TRUE(fs::exists(placed.path));
            EXPECT_TRUE(trashed.empty());
            EXPECT_EQ(jobCount(id), 1u);
            EXPECT_EQ(finishes, 1);
            break;
        case Then::gone:
            EXPECT_EQ(it, all.end());
            EXPECT_EQ(trashed, std::vector<fs::path>{placed.path});
            EXPECT_FALSE(fs::exists(placed.path));
            EXPECT_EQ(finishes, 0);
            break;
        case Then::startsOver:
            ASSERT_NE(it, all.end());
            EXPECT_EQ(it->status, S::running);
            EXPECT_FALSE(it->savedPath);
            EXPECT_EQ(it->downloaded, 0);
            EXPECT_EQ(trashed, std::vector<fs::path>{placed.path});
            EXPECT_FALSE(fs::exists(placed.path));
            // The new run starts only now, with the name free again.
            ASSERT_EQ(jobCount(id), 2u);
            EXPECT_TRUE(jobOf(id)->started);
            EXPECT_EQ(jobOf(id)->spec.progress->downloaded(), 0);
            EXPECT_EQ(finishes, 0);
            break;
        }
        engine.reset();
        trashed.clear();
        fs::remove(placed.path);
        fs::remove(dir / "downloads.json"); // each case starts with an empty list
        advance(1h);
    }
}

// Only a success that was under way counts: any other late result of a stopped job
// still belongs to no run.
TEST_F(EngineSamplingTest, OtherLateResultsOfAStoppedJobAreDropped) {
    jobsStopSlowly = true;
    make();
    engine->start();
    auto id = add("a.bin");
    auto old = jobOf(id);
    engine->pause(id);
    engine->resume(id);
    settle();
    EXPECT_EQ(jobCount(id), 1u); // the new run waits for the old job
    old->spec.finish(JobError::failed("Server said no"));
    settle();
    Download d = get(id);
    EXPECT_EQ(d.status, S::running);
    EXPECT_FALSE(d.error);
    ASSERT_EQ(jobCount(id), 2u);
    EXPECT_TRUE(jobOf(id)->started);
}

// Two downloads of one name: the second's part file took a number, and its state
// says which. Removing or restarting it discards its own part file, not the other's.
TEST_F(EngineSamplingTest, RemoveAndRestartDiscardThePartFileTheirStateNames) {
    for (const char* command : {"remove", "restart"}) {
        SCOPED_TRACE(command);
        make(0); // nothing runs: the files are the test's
        auto first = add("same.bin");
        auto second = add("same.bin");
        FileJobState state;
        state.name = "same (1).bin";
        fs::create_directories(dir / "parts" / std::to_string(second));
        ASSERT_TRUE(state.write(dir / "parts" / std::to_string(second)));
        std::ofstream(downloadsDir / FileName::partFileName("same.bin")) << "first's";
        std::ofstream(downloadsDir / FileName::partFileName("same (1).bin")) << "second's";
        if (std::string(command) == "remove") {
            engine->remove(second);
        } else {
            engine->restart(second);
        }
        settle();
        EXPECT_FALSE(fs::exists(downloadsDir / FileName::partFileName("same (1).bin")));
        EXPECT_FALSE(fs::exists(dir / "parts" / std::to_string(second)));
        EXPECT_TRUE(fs::exists(downloadsDir / FileName::partFileName("same.bin")));
        engine->remove(first);
        engine->remove(second);
        settle();
        engine.reset();
        advance(1h);
    }
}

TEST_F(EngineSamplingTest, RemovalOwedToAStoppedJobHappensWhenTheEngineGoesAway) {
    jobsStopSlowly = true;
    make();
    engine->start();
    auto id = add("a.bin");
    fs::create_directories(dir / "parts" / std::to_string(id));
    jobOf(id);
    engine->remove(id);
    settle();
    EXPECT_TRUE(fs::exists(dir / "parts" / std::to_string(id)));
    engine.reset();
    EXPECT_FALSE(fs::exists(dir / "parts" / std::to_string(id)));
}

// At quit the app writes the list and the engine goes. A job stopped then may just
// have moved its finished file into place: its success must reach the list file, or
// the next launch resumes the download and fetches a second copy beside the first.
// Any other job's download comes back interrupted, its part file kept to resume from.
TEST_F(EngineSamplingTest, QuitKeepsASuccessThatWasPlacingItsFile) {
    enum class AtStop {
        placedReportsAtOnce,
        placedReportsFromItsThread,
        placedReportsAfterTheWait,
        cancelled,
        silent,
    };
    struct Case {
        const char* name;
        AtStop atStop;
    };
    const Case cases[] = {
        {"file placed, reported from cancel", AtStop::placedReportsAtOnce},
        {"file placed, reported from the job's thread", AtStop::placedReportsFromItsThread},
        // The wait ran out while it placed its file (a slow sync on a busy disk): it
        // reports as the engine ends it.
        {"file placed, reported only as the job is ended", AtStop::placedReportsAfterTheWait},
        {"still fetching", AtStop::cancelled},
        {"does not end in time", AtStop::silent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool placesItsFile = c.atStop == AtStop::placedReportsAtOnce ||
                                   c.atStop == AtStop::placedReportsFromItsThread ||
                                   c.atStop == AtStop::placedReportsAfterTheWait;
        // Long enough that a report from another thread can't miss it; the wait ends
        // as soon as the job has reported.
        quitWait = c.atStop == AtStop::placedReportsFromItsThread ? 60s : 200ms;
        jobsStopSlowly =
            c.atStop == AtStop::silent || c.atStop == AtStop::placedReportsAfterTheWait;
        make();
        engine->start();
        auto id = add("a.bin");
        auto next = add("b.bin"); // waits for a's turn to end
        auto job = jobOf(id);
        ASSERT_TRUE(job);
        setProgress(job, 600, 1234);
        sampleNow();
        JobResult placed = resultFor(id);
        fs::path part = downloadsDir / FileName::partFileName("a.bin");
        if (placesItsFile) {
            std::ofstream(placed.path) << "finished";
            std::lock_guard g(job->lock);
            job->placedWhenCancelled = placed;
            job->reportsFromItsThread = c.atStop == AtStop::placedReportsFromItsThread;
            job->reportsWhenDestroyed = c.atStop == AtStop::placedReportsAfterTheWait;
        } else {
            std::ofstream(part) << "part";
        }

        engine->saveNow(); // as the app quits
        engine.reset();

        EXPECT_TRUE(job->cancelled);
        {
            std::lock_guard g(jobsLock);
            EXPECT_EQ(std::count_if(jobs.begin(), jobs.end(),
                                    [next](const auto& j) { return j->spec.download.id == next; }),
                      0)
                << "a job started while the engine went away";
        }
        make(); // the next launch
        Download a = get(id);
        if (placesItsFile) {
            EXPECT_EQ(a.status, S::completed);
            EXPECT_EQ(a.savedPath, placed.path);
            EXPECT_EQ(a.downloaded, placed.size);
            EXPECT_TRUE(fs::exists(placed.path));
        } else {
            EXPECT_EQ(a.status, S::interrupted);
            EXPECT_FALSE(a.savedPath);
            EXPECT_EQ(a.downloaded, 600);
            EXPECT_TRUE(fs::exists(part));
        }
        EXPECT_EQ(get(next).status, S::queued);

        engine.reset();
        fs::remove(placed.path);
        fs::remove(part);
        fs::remove(dir / "downloads.json");
        {
            std::lock_guard g(jobsLock);
            jobs.clear();
        }
        advance(1h);
    }
}

TEST_F(EngineSamplingTest, CookieRequestIsAnsweredExactlyOnce) {
    struct Case {
        const char* name;
        // What the app does with the request; it may keep the answer in `held`.
        std::function<void(DownloadEngine::CookieAnswer,
                           std::vector<DownloadEngine::CookieAnswer>&)>
            app;
        std::vector<std::string> cookieValues; // the job's cookies
        bool needsTheWait;
    };
    auto cookie = [](std::string value) {
        return HttpCookie{"sid", std::move(value), "example.com", "/", false, std::nullopt};
    };
    const Case cases[] = {
        {"answered twice",
         [&](auto answer, auto&) {
             answer({cookie("first")});
             answer({cookie("second")});
         },
         {"first"},
         false},
        {"dropped unanswered", [](auto, auto&) {}, {}, false},
        {"never answered",
         [](auto answer, auto& held) { held.push_back(std::move(answer)); },
         {},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        advance(1h); // a fresh engine's ids follow the clock
        std::vector<DownloadEngine::CookieAnswer> held;
        std::mutex lock;
        auto s = services();
        // Short only where the wait is what ends the request: elsewhere the answer must
        // not race the wait however late the app gets to it.
        s.cookieWait = c.needsTheWait ? 100ms : std::chrono::milliseconds(test::kHangGuard);
        DownloadEngine::Settings settings;
        settings.defaultFolder = downloadsDir;
        engine = std::make_unique<DownloadEngine>(dir, settings, s);
        engine->setCookies([&](const Download&, DownloadEngine::CookieAnswer answer) {
            std::lock_guard g(lock);
            c.app(std::move(answer), held);
        });
        auto id = add(std::string(c.name) + ".bin");
        if (c.needsTheWait) {
            // The job comes without cookies once the wait is over.
            EXPECT_TRUE(test::waitUntil([&] { return jobCount(id) != 0; }));
            // A late answer after the wait is dropped.
            held.at(0)({cookie("late")});
        }
        ASSERT_EQ(jobCount(id), 1u);
        std::vector<std::string> values;
        for (const auto& k : jobOf(id)->spec.cookies) {
            values.push_back(k.value);
        }
        EXPECT_EQ(values, c.cookieValues);
        held.clear();
        settle();
        EXPECT_EQ(jobCount(id), 1u);
        engine->remove(id);
        settle();
        engine.reset();
    }
}

TEST_F(EngineSamplingTest, CookiesAreAskedForOnTheGlibMainContext) {
    auto s = services();
    s.post = postToMainContext();
    DownloadEngine::Settings settings;
    settings.defaultFolder = downloadsDir;
    engine = std::make_unique<DownloadEngine>(dir, settings, s);
    GThread* main = g_thread_self();
    std::atomic<bool> askedOnMain{false};
    std::atomic<int> asked{0};
    engine->setCookies([&](const Download& d, DownloadEngine::CookieAnswer answer) {
        askedOnMain = g_thread_self() == main;
        ++asked;
        // The record as it starts, with its data store.
        answer({HttpCookie{"sid", d.store.value_or("none"), "example.com", "/", false, {}}});
    });
    DownloadEngine::NewDownload n;
    n.url = "https://example.com/a.bin";
    n.fileName = "a.bin";
    n.store = "space-7";
    auto id = engine->add(n);
    EXPECT_TRUE(test::waitUntil([&] {
        g_main_context_iteration(nullptr, FALSE);
        return jobCount(id) != 0;
    }));
    ASSERT_EQ(jobCount(id), 1u);
    EXPECT_TRUE(askedOnMain);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(jobOf(id)->spec.cookies.at(0).value, "space-7");
    engine.reset();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

// The page and "Referer" of a private download stay in memory for its job and never
// reach "downloads.json", whether it runs, pauses, fails, waits or is cut short.
TEST_F(EngineSamplingTest, PrivateOriginNeverReachesTheListFile) {
    struct Case {
        const char* name;
        bool isPrivate;
        std::function<void(std::int64_t)> end;
    };
    const Case cases[] = {
        {"running", true, [](auto) {}},
        {"paused", true, [this](auto id) { engine->pause(id); }},
        {"failed", true, [this](auto id) { finish(id, JobError::failed("Server error 500")); }},
        {"waiting for the network", true, [this](auto id) { finish(id, JobError::noNetwork()); }},
        {"site limit", true,
         [this](auto id) {
             finish(id, JobError::siteLimit(Download::Time(std::chrono::hours(500'000))));
         }},
        {"completed", true, [this](auto id) { finish(id, resultFor(id)); }},
        {"not private", false, [](auto) {}},
    };
    make(8);
    engine->start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadEngine::NewDownload n;
        n.url = "https://files.example.com/" + std::string(c.name);
        n.fileName = "f.bin";
        n.pageUrl = "https://secret.example.org/page";
        n.headers = {{"Referer", "https://secret.example.org/page"}, {"X-Keep", "1"}};
        n.isPrivate = c.isPrivate;
        auto id = engine->add(n);
        auto job = jobOf(id);
        ASSERT_TRUE(job);
        EXPECT_EQ(job->spec.download.headers.count("Referer"), 1u); // the job still sends it
        c.end(id);
        settle();
        engine->saveNow();
        std::string text = fileText(dir / "downloads.json");
        EXPECT_NE(text.find("X-Keep"), std::string::npos);
        EXPECT_EQ(text.find("secret.example.org") != std::string::npos, !c.isPrivate);
        EXPECT_EQ(text.find("Referer") != std::string::npos, !c.isPrivate);
        engine->remove(id);
        settle();
    }
    // And not through the save an engine going away makes either.
    DownloadEngine::NewDownload n;
    n.url = "https://files.example.com/last";
    n.fileName = "last.bin";
    n.headers = {{"referer", "https://secret.example.org/page"}};
    n.isPrivate = true;
    engine->add(n);
    engine.reset();
    EXPECT_EQ(fileText(dir / "downloads.json").find("secret.example.org"), std::string::npos);
}

TEST_F(EngineSamplingTest, SpeedLimitGoesToTheSharedLimiter) {
    DownloadEngine::Settings settings;
    settings.defaultFolder = downloadsDir;
    settings.speedLimitBytes = 200 * 1024;
    engine = std::make_unique<DownloadEngine>(dir, settings, services());
    EXPECT_EQ(RateLimiter::shared().rate(), 200 * 1024);
    settings.speedLimitBytes = -5;
    engine->setSettings(settings);
    EXPECT_EQ(RateLimiter::shared().rate(), 0);
    settings.speedLimitBytes = 64 * 1024;
    engine->setSettings(settings);
    EXPECT_EQ(RateLimiter::shared().rate(), 64 * 1024);
    settings.speedLimitBytes = 0;
    engine->setSettings(settings);
    EXPECT_EQ(RateLimiter::shared().rate(), 0);
}

} // namespace
} // namespace oblet::testing
