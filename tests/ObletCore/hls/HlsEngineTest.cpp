/*
 * Runs HLS downloads through a real DownloadEngine against a local test server and checks both the
 * engine's records and the files on disk. The tests hold a response at a gate to stop a transfer
 * at a known point, then pause, restart or add another download, and poll the engine until a
 * record reaches the wanted state. Request counts on the server show what was fetched again, and
 * probing the result shows that the video is whole. One test runs a job by hand, without an
 * engine, to leave the state of a crash behind.
 */
#include "HlsStreams.h"
#include "ObletCore/download/DownloadEngine.h"
#include "ObletCore/download/DownloadStore.h"
#include "ObletCore/download/FileJob.h"
#include "ObletCore/download/FileName.h"
#include "ObletCore/hls/HlsJob.h"
#include "tests/support/HeldTransfer.h"
#include "tests/support/SkipOutsideCi.h"
#include "tests/support/TmpfsMounts.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace oblet {
namespace {

namespace fs = std::filesystem;
using namespace oblet::test;

// Returns an engine that is already started. Its state lives in `dir`, so a second engine on the
// same folder acts as a restart of the first. With the default limit of one, a download has to end
// or pause before the next one runs.
std::unique_ptr<DownloadEngine> makeEngine(const fs::path& dir, const fs::path& dest,
                                           int maxConcurrent = 1) {
    DownloadEngine::Settings settings;
    settings.defaultFolder = dest;
    settings.maxConcurrent = maxConcurrent;
    DownloadEngine::Services services;
    // File jobs wait at the test server's gate for as long as the test holds them.
    services.makeJob = [files = FileJob::factory(test::patient(FileJob::Timing{}))](
                           JobStart start) -> std::unique_ptr<Job> {
        return start.download.type == DlType::hls ? HlsJob::make(std::move(start))
                                                  : files(std::move(start));
    };
    // Tasks run at once on the thread that posts them, so the tests need no event loop.
    services.post = [](std::function<void()> task) { task(); };
    auto engine = std::make_unique<DownloadEngine>(dir, settings, services);
    engine->start();
    return engine;
}

// The record once `done` holds for it; a test failure if it never does (the guard is
// against a hang, no pace).
Download waitFor(DownloadEngine& engine, std::int64_t id,
                 const std::function<bool(const Download&)>& done) {
    // Copied from the very snapshot that satisfied `done`, so the caller doesn't see a later
    // state. After a timeout it stays default-constructed and the test goes on, as the check below
    // is not fatal.
    Download found;
    const bool got = test::waitUntil(
        [&] {
            for (const Download& d : engine.downloads()) {
                if (d.id == id && done(d)) {
                    found = d;
                    return true;
                }
            }
            return false;
        },
        test::kHangGuard, std::chrono::milliseconds(20));
    EXPECT_TRUE(got) << "download " << id << " never got there";
    return found;
}

// A stream of kSeconds, video and optionally audio, served under "/s/".
class HlsEngineTest : public ::testing::Test {
protected:
    void serve(bool audio) {
        makeHls(stream, sourceArgs(true, audio), "");
        serveFolder(server, stream, "s");
    }

    // The order matters: stream is built from root, and the server is destroyed before the folder
    // it serves.
    TempDir root;
    TestHttpServer server;
    const fs::path stream = root / "s";
};

TEST_F(HlsEngineTest, PausedStreamResumesAfterAnEngineRestartReusingItsSegments) {
    serve(true);
    // The second segment is held halfway, so the pause lands in the middle of the stream.
    Route held = Route::file(stream / "seg1.ts");
    // Replaces the route that serve() has set for this segment, so it has to come after that call.
    held.gate = Gate{.afterBodyBytes = fs::file_size(stream / "seg1.ts") / 2};
    server.setRoute("/s/seg1.ts", held);
    const fs::path dest = root / "Downloads";
    std::int64_t id = 0;
    {
        auto engine = makeEngine(root / "engine", dest);
        DownloadEngine::NewDownload request;
        request.url = server.url("/s/index.m3u8");
        request.fileName = "clip.mp4";
        request.type = DlType::hls;
        request.audioUrl = "not a url"; // treated as absent
        id = engine->add(request);
        ASSERT_TRUE(server.waitForHeld("/s/seg1.ts"));
        engine->pause(id);
        // The record must say paused before it is saved, since the next engine starts from that
        // saved list.
        waitFor(*engine, id, [](const Download& d) { return d.status == DlStatus::paused; });
        engine->saveNow();
    }
    // The state before the restart: segment 0 was asked for once, and segment 2 not at all while
    // segment 1 was held.
    ASSERT_EQ(server.requests("/s/seg0.ts").size(), 1u);
    EXPECT_TRUE(server.requests("/s/seg2.ts").empty());

    // Opened before the restart, or the new request for segment 1 would be held as well.
    server.openGate("/s/seg1.ts");
    auto engine = makeEngine(root / "engine", dest);
    engine->resume(id);
    const Download done = waitFor(*engine, id, [](const Download& d) {
        return d.status == DlStatus::completed || d.status == DlStatus::failed;
    });
    ASSERT_EQ(done.status, DlStatus::completed) << done.error.value_or("");
    EXPECT_EQ(done.mime, "video/mp4");
    EXPECT_EQ(done.error, std::nullopt);
    ASSERT_TRUE(done.savedPath.has_value());
    EXPECT_EQ(fs::path(*done.savedPath), dest / "clip.mp4");
    const Probed p = probeFile(*done.savedPath);
    EXPECT_EQ(p.videoStreams, 1);
    EXPECT_EQ(p.audioStreams, 1);
    // The playlist's own total is the measure: a segment lost or joined twice across the restart
    // would move the duration by more than 0.1 s.
    EXPECT_NEAR(p.duration, playlistSeconds(stream / "index.m3u8"), 0.1);
    // Segment 0 came over once in all; only the one cut by the pause came twice.
    EXPECT_EQ(server.requests("/s/seg0.ts").size(), 1u);
    EXPECT_LE(server.requests("/s/seg1.ts").size(), 2u);
    EXPECT_EQ(server.requests("/s/seg2.ts").size(), 1u);
    // The job's work folder goes once the download is completed.
    EXPECT_FALSE(fs::exists(root / "engine" / "parts" / std::to_string(id)));
}

TEST_F(HlsEngineTest, StreamWhoseAddressIsNoUrlFailsAndTheNextOneRuns) {
    serve(false);
    auto engine = makeEngine(root / "engine", root / "Downloads");
    DownloadEngine::NewDownload broken;
    broken.url = "not a url";
    broken.fileName = "broken.mp4";
    broken.type = DlType::hls;
    // Added first, with a single slot: the good stream gets to run only if this failure frees the
    // slot.
    const std::int64_t bad = engine->add(broken);
    DownloadEngine::NewDownload good = broken;
    good.url = server.url("/s/index.m3u8");
    good.fileName = "good.mp4";
    const std::int64_t ok = engine->add(good);
    const Download failed = waitFor(*engine, bad, [](const Download& d) {
        return d.status == DlStatus::failed || d.status == DlStatus::completed;
    });
    EXPECT_EQ(failed.status, DlStatus::failed);
    EXPECT_EQ(failed.error, "This download can't be started");
    const Download done = waitFor(*engine, ok, [](const Download& d) {
        return d.status == DlStatus::failed || d.status == DlStatus::completed;
    });
    EXPECT_EQ(done.status, DlStatus::completed) << done.error.value_or("");
}

// Failure counts as an end too, so a wait stops at once and the check after it can show the error,
// instead of running into the hang guard.
bool ended(const Download& d) {
    return d.status == DlStatus::completed || d.status == DlStatus::failed;
}

// A stream that finishes into a download folder on another file system than the work
// folder copies its file there first, into a file of its own: never the part file of a
// file download of the same name, paused or running, which then finishes whole.
TEST_F(HlsEngineTest, StreamCopiedToAnotherFileSystemLeavesTheFileDownloadOfItsNameAlone) {
    test::TmpfsMounts mounts; // unmounted before the folder goes
    serve(false);
    constexpr std::uint64_t kSize = 4 << 20; // four parts of 1 MiB
    Route held = Route::pattern(kSize, 7);
    // 256 << 10 is 262,144 bytes, a quarter of a 1 MiB part, so the file download is still
    // unfinished when the stream of the same name completes.
    held.gate = Gate{.afterBodyBytes = 256 << 10};
    for (const bool paused : {true, false}) {
        SCOPED_TRACE(paused ? "paused file download" : "running file download");
        const std::string path = paused ? "/paused/index.mp4" : "/running/index.mp4";
        server.setRoute(path, held);
        const fs::path dest = root / (paused ? "paused" : "running");
        // The mount puts dest on another file system than the engine's folder under root, which is
        // what forces the copy. A value returned is the reason it was refused.
        if (auto refused = mounts.mount(dest, "size=64m")) {
            GTEST_SKIP() << skipOutsideCi("no tmpfs can be mounted here", *refused);
        }
        // Two slots, because in the second round the held file download keeps one of them while
        // the stream runs.
        auto engine = makeEngine(root / ("engine-" + dest.filename().string()), dest, 2);
        DownloadEngine::NewDownload file;
        file.url = server.url(path);
        file.fileName = "index.mp4";
        const std::int64_t fileId = engine->add(file);
        ASSERT_TRUE(server.waitForHeld(path));
        if (paused) {
            engine->pause(fileId);
            waitFor(*engine, fileId,
                    [](const Download& d) { return d.status == DlStatus::paused; });
        }
        const fs::path part = dest / FileName::partFileName("index.mp4");
        // Identity is noted as well as size: a new file put under the same name could match in
        // size and still not be the one the file download is writing.
        const auto claimed = FileIdentity::of(part);
        ASSERT_TRUE(claimed) << "the file download has no part file";
        const auto stored = fs::file_size(part);

        DownloadEngine::NewDownload video;
        video.url = server.url("/s/index.m3u8");
        video.fileName = "index.mp4";
        video.type = DlType::hls;
        // The gate is still closed here, so the stream finishes while the file download's part
        // file is in place.
        const Download streamed = waitFor(*engine, engine->add(video), ended);
        ASSERT_EQ(streamed.status, DlStatus::completed) << streamed.error.value_or("");
        const Probed p = probeFile(streamed.savedPath.value_or(""));
        EXPECT_EQ(p.videoStreams, 1);
        EXPECT_NEAR(p.duration, playlistSeconds(stream / "index.m3u8"), 0.1);
        const auto now = FileIdentity::of(part);
        EXPECT_TRUE(now && now->sameFile(*claimed)) << "the stream took the part file";
        std::error_code ec;
        // With an error code, a missing file gives the largest value of the type instead of an
        // exception, so it shows up as a mismatch.
        EXPECT_EQ(fs::file_size(part, ec), stored) << "its bytes changed";

        server.openGate(path);
        if (paused) {
            engine->resume(fileId);
        }
        const Download fetched = waitFor(*engine, fileId, ended);
        ASSERT_EQ(fetched.status, DlStatus::completed) << fetched.error.value_or("");
        // Which of the two gets "index.mp4" and which "index (1).mp4" is left open; they just have
        // to differ.
        EXPECT_NE(fetched.savedPath, streamed.savedPath);
        EXPECT_EQ(readText(fetched.savedPath.value_or("")), server.expectedBytes(path, 0, kSize));
        // Probed again now that the file download has finished: the same file must still give
        // exactly the duration measured before.
        EXPECT_EQ(probeFile(streamed.savedPath.value_or("")).duration, p.duration)
            << "the file download wrote into the stream's file";
        EXPECT_EQ(filesIn(dest), (std::vector<std::string>{"index (1).mp4", "index.mp4"}))
            << "nothing of the copy is left beside them";
    }
}

// Killed after its stream job placed the file but before the list said completed: the
// next launch completes the download from the job's note in its work folder, without a
// second run; a file that has replaced the placed one since is no proof.
TEST_F(HlsEngineTest, StreamPlacedJustBeforeACrashIsRecordedCompletedAtTheNextLaunch) {
    serve(false);
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "the placed file replaced since" : "the placed file kept");
        const fs::path support = root / (replaced ? "engine-replaced" : "engine");
        const fs::path dest = root / (replaced ? "Replaced" : "Downloads");
        // The id 7 ties the pieces together: the record in the list and the work folder parts/7
        // must agree for the engine to find the job's note.
        Download running =
            Download::make(7, server.url("/s/index.m3u8"), "clip.mp4", DlType::hls, {},
                           std::nullopt, dest.string(), false, std::chrono::system_clock::now());
        running.status = DlStatus::running;
        ASSERT_TRUE(DownloadStore::save({running}, support / "downloads.json"));
        // Its job ran to its end; the app went before the result reached the list.
        JobStart start;
        start.download = running;
        start.workDir = support / "parts" / "7";
        start.destDir = dest;
        start.progress = std::make_shared<JobProgress>();
        std::promise<JobOutcome> done;
        // Called from the job with its result. It refers to the local promise, which therefore has
        // to outlive the job, and the promise takes one result only.
        start.finish = [&done](JobOutcome outcome) { done.set_value(std::move(outcome)); };
        auto job = HlsJob::make(std::move(start));
        job->start();
        const JobOutcome outcome = done.get_future().get();
        // The job is gone before the engine starts on the same work folder; what it wrote there
        // stays.
        job.reset();
        ASSERT_TRUE(outcome.ok()) << outcome.error().message();
        if (replaced) {
            // The replacement has the same name and the same bytes, so neither path nor content
            // nor size tells it from the placed file.
            writeText(dest / "other.mp4", readText(outcome.value().path));
            fs::rename(dest / "other.mp4", outcome.value().path);
        }
        // Counted before the launch, so that an equal count afterwards proves that no segment was
        // fetched again.
        const int fetched = segmentRequests(server, "s");

        auto engine = makeEngine(support, dest);
        // Read without waiting: the record has to be settled by the time start() returns.
        const Download d = engine->downloads().front();
        if (replaced) {
            EXPECT_NE(d.status, DlStatus::completed);
            continue;
        }
        EXPECT_EQ(d.status, DlStatus::completed);
        EXPECT_EQ(d.savedPath, outcome.value().path);
        EXPECT_EQ(d.fileName, "clip.mp4");
        EXPECT_EQ(d.mime, "video/mp4");
        EXPECT_EQ(d.downloaded, outcome.value().size);
        EXPECT_FALSE(fs::exists(support / "parts" / "7"));
        // Ends the engine before counting, so that no job of its can still send a request.
        engine.reset();
        EXPECT_EQ(segmentRequests(server, "s"), fetched) << "fetched again";
        // A second run would have shown here as another file beside the first.
        EXPECT_EQ(filesIn(dest), std::vector<std::string>{"clip.mp4"});
    }
}

} // namespace
} // namespace oblet
