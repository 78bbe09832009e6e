#include "HlsStreams.h"
#include "ObletCore/download/DownloadEngine.h"
#include "ObletCore/hls/HlsJob.h"

#include <gtest/gtest.h>

#include <thread>

namespace oblet {
namespace {

namespace fs = std::filesystem;
using namespace oblet::test;

std::unique_ptr<DownloadEngine> makeEngine(const fs::path& dir, const fs::path& dest) {
    DownloadEngine::Settings settings;
    settings.defaultFolder = dest;
    DownloadEngine::Services services;
    services.makeJob = [](JobStart start) -> std::unique_ptr<Job> {
        return start.download.type == DlType::hls ? HlsJob::make(std::move(start)) : nullptr;
    };
    services.post = [](std::function<void()> task) { task(); };
    auto engine = std::make_unique<DownloadEngine>(dir, settings, services);
    engine->start();
    return engine;
}

// The record once `done` holds for it; a test failure if it never does (the guard is
// against a hang, no pace).
Download waitFor(DownloadEngine& engine, std::int64_t id,
                 const std::function<bool(const Download&)>& done) {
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

TEST(HlsEngineTest, PausedStreamResumesAfterAnEngineRestartReusingItsSegments) {
    TempDir root;
    TestHttpServer server;
    const fs::path stream = root / "s";
    makeHls(stream, sourceArgs(true, true), "");
    serveFolder(server, stream, "s");
    // The second segment is held halfway, so the pause lands in the middle of the stream.
    Route held = Route::file(stream / "seg1.ts");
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
        waitFor(*engine, id, [](const Download& d) { return d.status == DlStatus::paused; });
        engine->saveNow();
    }
    ASSERT_EQ(server.requests("/s/seg0.ts").size(), 1u);
    EXPECT_TRUE(server.requests("/s/seg2.ts").empty());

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
    EXPECT_NEAR(p.duration, playlistSeconds(stream / "index.m3u8"), 0.1);
    // Segment 0 came over once in all; only the one cut by the pause came twice.
    EXPECT_EQ(server.requests("/s/seg0.ts").size(), 1u);
    EXPECT_LE(server.requests("/s/seg1.ts").size(), 2u);
    EXPECT_EQ(server.requests("/s/seg2.ts").size(), 1u);
    EXPECT_FALSE(fs::exists(root / "engine" / "parts" / std::to_string(id)));
}

TEST(HlsEngineTest, StreamWhoseAddressIsNoUrlFailsAndTheNextOneRuns) {
    TempDir root;
    TestHttpServer server;
    const fs::path stream = root / "s";
    makeHls(stream, sourceArgs(true, false), "");
    serveFolder(server, stream, "s");
    auto engine = makeEngine(root / "engine", root / "Downloads");
    DownloadEngine::NewDownload broken;
    broken.url = "not a url";
    broken.fileName = "broken.mp4";
    broken.type = DlType::hls;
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

} // namespace
} // namespace oblet
