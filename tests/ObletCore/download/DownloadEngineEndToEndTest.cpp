#include "ObletCore/base/SerialQueue.h"
#include "ObletCore/download/DownloadEngine.h"
#include "ObletCore/download/DownloadStore.h"
#include "ObletCore/download/FileJob.h"
#include "ObletCore/download/FileName.h"
#include "tests/support/DiskFiller.h"
#include "tests/support/HeldTransfer.h"
#include "tests/support/SkipOutsideCi.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TmpfsMounts.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Real downloads through DownloadEngine and the file job against our test server:
// queueing, job control, site limits, the network going away, a rebuilt engine and
// stalls, with the files compared byte for byte.
namespace oblet {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using S = DlStatus;

constexpr std::uint64_t kMiB = 1 << 20;

// A server that takes connections and never answers: a transfer that stalls.
class SilentServer final {
public:
    SilentServer() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(fd, 16) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            ADD_FAILURE() << "no silent server";
        }
        port = ntohs(addr.sin_port);
    }
    ~SilentServer() { ::close(fd); }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }

private:
    int fd = -1;
    std::uint16_t port = 0;
};

// Retries and timeouts in milliseconds rather than seconds.
FileJob::Timing shortTiming() {
    FileJob::Timing t;
    t.probeTimeout = 10;
    t.transferTimeout = 10;
    t.second = 20ms;
    t.saveEvery = 100ms;
    return t;
}

struct Options {
    int maxConcurrent = 1;
    int connections = 4;
    FileJob::Timing timing = shortTiming();
    bool manualSampler = false;
    // Where the list and work folders go, and the downloads; none: the test's own.
    std::optional<fs::path> supportDir;
    std::optional<fs::path> folder;
};

class EngineEndToEndTest : public ::testing::Test {
protected:
    void TearDown() override {
        engine.reset();
        mainQueue.sync([] {}); // reports already posted run before the fields go
    }

    void make(Options o = {}) {
        DownloadEngine::Settings settings;
        settings.maxConcurrent = o.maxConcurrent;
        settings.connections = o.connections;
        settings.defaultFolder = o.folder.value_or(downloads.path());
        DownloadEngine::Services services;
        services.makeJob = FileJob::factory(o.timing);
        // The test's stand-in for the app's main context.
        services.post = [this](std::function<void()> task) { mainQueue.async(std::move(task)); };
        services.now = [this] { return std::chrono::system_clock::now() + clockAhead.load(); };
        // However late the test's main queue answers a cookie request, the wait never
        // overtakes it.
        services.cookieWait = test::kHangGuard;
        if (o.manualSampler) {
            services.sampler = [this](std::function<void()> t) {
                std::lock_guard g(lock);
                tick = std::move(t);
            };
        }
        engine = std::make_unique<DownloadEngine>(o.supportDir.value_or(support.path()), settings,
                                                  services);
        engine->setOnChange([this](const std::vector<Download>& list) {
            std::lock_guard g(lock);
            int running = 0;
            for (const Download& d : list) {
                running += d.status == S::running ? 1 : 0;
                if (d.status == S::running && d.retryAt) {
                    ADD_FAILURE() << "a running download keeps its retry time";
                }
                if (d.status != S::paused && seenPaused.count(d.id) && !resumedAt.count(d.id)) {
                    resumedAt[d.id] = std::chrono::system_clock::now() + clockAhead.load();
                }
                if (d.status == S::paused && seenPaused.insert(d.id).second) {
                    pausedAs[d.id] = d;
                }
            }
            mostRunning = std::max(mostRunning, running);
        });
        engine->setOnFinish([this](const Download& d) {
            std::lock_guard g(lock);
            finished.push_back(d);
        });
        engine->start();
    }

    std::int64_t add(const std::string& path, std::map<std::string, std::string> headers = {},
                     bool isPrivate = false) {
        DownloadEngine::NewDownload n;
        n.url = path.starts_with("http") ? path : server.url(path);
        n.fileName = FileName::guess(n.url, std::nullopt, std::nullopt);
        n.headers = std::move(headers);
        n.isPrivate = isPrivate;
        if (isPrivate) {
            n.pageUrl = "http://page.example/secret";
        }
        return engine->add(std::move(n));
    }

    std::optional<Download> find(std::int64_t id) {
        for (const Download& d : engine->downloads()) {
            if (d.id == id) {
                return d;
            }
        }
        return std::nullopt;
    }

    // Polls until `ok` holds for the record; the record as last seen. `limit` guards
    // against a hang; it is no pace.
    Download waitFor(std::int64_t id, const std::function<bool(const Download&)>& ok,
                     std::chrono::milliseconds limit = test::kHangGuard) {
        std::optional<Download> d;
        if (test::waitUntil(
                [&] {
                    d = find(id);
                    return d && ok(*d);
                },
                limit, 10ms)) {
            return *d;
        }
        ADD_FAILURE() << "download " << id << " never got there; status "
                      << (d ? toString(d->status) : "gone");
        return d.value_or(Download{});
    }

    Download waitForStatus(std::int64_t id, S status,
                           std::chrono::milliseconds limit = test::kHangGuard) {
        return waitFor(
            id, [status](const Download& d) { return d.status == status; }, limit);
    }

    void sampleNow() {
        std::function<void()> t;
        {
            std::lock_guard g(lock);
            t = tick;
        }
        ASSERT_TRUE(t);
        t();
        (void)engine->downloads();
    }

    // The completed file equals what the server sends for `path`.
    void expectSameBytes(const Download& d, const std::string& path, std::uint64_t size) {
        ASSERT_EQ(d.status, S::completed) << d.error.value_or("");
        ASSERT_TRUE(d.savedPath);
        std::ifstream in(*d.savedPath, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(bytes.size(), size);
        EXPECT_TRUE(bytes == server.expectedBytes(path, 0, size)) << "content differs";
        EXPECT_EQ(d.downloaded, static_cast<std::int64_t>(size));
        EXPECT_EQ(d.total, static_cast<std::int64_t>(size));
    }

    // The first byte each ranged request for `path` asked for, in order.
    std::vector<std::uint64_t> rangeStarts(const std::string& path) {
        std::vector<std::uint64_t> out;
        for (const auto& r : server.requests(path)) {
            if (auto range = r.header("Range"); range && range->starts_with("bytes=")) {
                out.push_back(std::stoull(range->substr(6)));
            }
        }
        return out;
    }

    // Requests for a part from the first byte ("bytes=0-N", the one-byte probe aside).
    int firstPartRequests(const std::string& path) {
        int n = 0;
        for (const auto& r : server.requests(path)) {
            auto range = r.header("Range");
            n += range && range->starts_with("bytes=0-") && *range != "bytes=0-0" ? 1 : 0;
        }
        return n;
    }

    std::string listText() {
        std::ifstream in(support.path() / "downloads.json");
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

    test::TestHttpServer server;
    test::TempDir support{"engine-support"};
    test::TempDir downloads{"engine-downloads"};
    std::atomic<std::chrono::system_clock::duration> clockAhead{
        std::chrono::system_clock::duration::zero()};

    std::mutex lock; // guards what follows
    int mostRunning = 0;
    std::vector<Download> finished;
    std::set<std::int64_t> seenPaused;
    std::map<std::int64_t, Download> pausedAs; // each record as first reported paused
    std::map<std::int64_t, Download::Time> resumedAt;
    std::function<void()> tick;

    SerialQueue mainQueue{"test.main"};
    test::TmpfsMounts tmpfs;                // unmounted once the engine has gone
    std::unique_ptr<DownloadEngine> engine; // last: goes first
};

// The record of `id` in the list file in `supportDir`; an empty one when it has none.
Download listed(const fs::path& supportDir, std::int64_t id) {
    for (Download& d : DownloadStore::load(supportDir / "downloads.json")) {
        if (d.id == id) {
            return d;
        }
    }
    ADD_FAILURE() << "no download " << id << " in the list file";
    return {};
}

TEST_F(EngineEndToEndTest, QueuedDownloadsCompleteWithinTheParallelLimit) {
    for (int limit : {1, 2}) {
        SCOPED_TRACE(limit);
        engine.reset();
        {
            std::lock_guard g(lock);
            mostRunning = 0;
            finished.clear();
        }
        make({.maxConcurrent = limit, .timing = test::patient(shortTiming())});
        std::vector<std::pair<std::int64_t, std::string>> added;
        for (int i = 0; i < 4; ++i) {
            std::string path = "/q" + std::to_string(limit) + "-" + std::to_string(i) + ".bin";
            test::Route route = test::Route::pattern(3 * kMiB + 1000 * i, i);
            route.gate = test::Gate{.afterBodyBytes = 256 * 1024};
            server.setRoute(path, route);
            added.emplace_back(add(path), path);
        }
        // The first ones run together, held mid-way; the others wait their turn.
        for (size_t i = 0; i < added.size(); ++i) {
            auto& [id, path] = added[i];
            if (static_cast<int>(i) < limit) {
                ASSERT_TRUE(server.waitForHeld(path));
            } else {
                EXPECT_EQ(find(id)->status, S::queued);
                EXPECT_EQ(server.stats(path).requests, 0);
            }
        }
        for (const auto& [id, path] : added) {
            server.openGate(path);
        }
        for (size_t i = 0; i < added.size(); ++i) {
            auto& [id, path] = added[i];
            expectSameBytes(waitForStatus(id, S::completed), path, 3 * kMiB + 1000 * i);
        }
        mainQueue.sync([] {});
        std::lock_guard g(lock);
        EXPECT_EQ(mostRunning, limit);
        EXPECT_EQ(finished.size(), added.size()); // each reported finished once
        // The list on disk knows them all as completed.
        engine->saveNow();
        auto saved = DownloadStore::load(support.path() / "downloads.json");
        EXPECT_EQ(std::count_if(saved.begin(), saved.end(),
                                [](const Download& d) { return d.status == S::completed; }),
                  static_cast<long>(added.size()) * limit); // both rounds share the folder
    }
}

TEST_F(EngineEndToEndTest, PauseResumeRestartAndRemoveWhileRunning) {
    constexpr std::uint64_t kSize = 8 * kMiB;
    test::Route route = test::Route::pattern(kSize, 3);
    // Each of a download's two parts is held after 1.5 MiB: by then 2 MiB are stored.
    route.gate = test::Gate{.afterBodyBytes = 3 * kMiB / 2};
    for (const char* path : {"/pause.bin", "/restart.bin", "/remove.bin"}) {
        server.setRoute(path, route);
    }
    make({.maxConcurrent = 3, .connections = 2, .timing = test::patient(shortTiming())});
    auto paused = add("/pause.bin");
    auto restarted = add("/restart.bin");
    auto removed = add("/remove.bin");
    auto halfway = [](const Download& d) { return d.downloaded >= 2 * static_cast<long>(kMiB); };
    waitFor(paused, halfway);
    waitFor(restarted, halfway);
    waitFor(removed, halfway);

    engine->pause(paused);
    Download p = waitForStatus(paused, S::paused);
    EXPECT_GT(p.downloaded, 0);
    EXPECT_TRUE(fs::exists(downloads.path() / FileName::partFileName("pause.bin")));
    engine->resume(paused);

    // The restarted one's new parts stop after 256 KiB: it cannot be back at 2 MiB.
    test::Route again = route;
    again.gate->afterBodyBytes = 256 * 1024;
    server.setRoute("/restart.bin", again);
    engine->restart(restarted);
    EXPECT_LT(find(restarted)->downloaded, 2 * static_cast<long>(kMiB));

    engine->remove(removed);
    (void)engine->downloads();
    EXPECT_FALSE(find(removed));
    server.openGate("/pause.bin");
    server.openGate("/restart.bin");

    expectSameBytes(waitForStatus(paused, S::completed), "/pause.bin", kSize);
    expectSameBytes(waitForStatus(restarted, S::completed), "/restart.bin", kSize);
    // The resumed job went on from where the paused one stopped.
    auto starts = rangeStarts("/pause.bin");
    EXPECT_TRUE(std::any_of(starts.begin(), starts.end(),
                            [&](std::uint64_t s) { return s >= 2 * kMiB && s < kSize; }));
    // The paused one fetched its first part once; the restarted one twice.
    EXPECT_EQ(firstPartRequests("/pause.bin"), 1);
    EXPECT_EQ(firstPartRequests("/restart.bin"), 2);
    EXPECT_FALSE(fs::exists(downloads.path() / "remove.bin"));
    EXPECT_FALSE(fs::exists(downloads.path() / FileName::partFileName("remove.bin")));
    EXPECT_FALSE(fs::exists(support.path() / "parts" / std::to_string(removed)));
}

// The job names its part file after what the server says ("clip" served as video/mp4
// is written as ".clip.mp4.zezezir-part"); a rename while paused must still reach the
// resumed job and the final move.
TEST_F(EngineEndToEndTest, RenamedWhilePausedFinishesUnderTheNewNameFromWhereItStopped) {
    constexpr std::uint64_t kSize = 8 * kMiB;
    test::Route route = test::Route::pattern(kSize, 5);
    route.contentType = "video/mp4";
    // Each of the two parts is held after 1.5 MiB: by then 2 MiB are stored.
    route.gate = test::Gate{.afterBodyBytes = 3 * kMiB / 2};
    server.setRoute("/clip", route);
    make({.connections = 2, .timing = test::patient(shortTiming())});
    auto id = add("/clip");
    ASSERT_EQ(find(id)->fileName, "clip");
    waitFor(id, [](const Download& d) { return d.downloaded >= 2 * static_cast<long>(kMiB); });
    engine->pause(id);
    waitForStatus(id, S::paused);
    ASSERT_TRUE(fs::exists(downloads.path() / FileName::partFileName("clip.mp4")));

    engine->rename(id, "holiday.mp4");
    // The rename waits until the stopped job has let go of its part file.
    waitFor(id, [](const Download& d) { return d.fileName == "holiday.mp4"; });
    EXPECT_TRUE(fs::exists(downloads.path() / FileName::partFileName("holiday.mp4")));
    server.openGate("/clip");
    engine->resume(id);

    Download d = waitForStatus(id, S::completed);
    expectSameBytes(d, "/clip", kSize);
    EXPECT_EQ(d.fileName, "holiday.mp4");
    EXPECT_EQ(fs::path(d.savedPath.value_or("")).filename(), "holiday.mp4");
    EXPECT_FALSE(fs::exists(downloads.path() / "clip.mp4"));
    EXPECT_EQ(firstPartRequests("/clip"), 1) << "the resumed job went on from the part file";
}

TEST_F(EngineEndToEndTest, SiteLimitIsHonouredAndResumedAtItsTime) {
    constexpr std::uint64_t kSize = 2 * kMiB;
    test::Route route = test::Route::pattern(kSize, 5);
    route.failure = test::StatusFault{.status = 503, .retryAfter = "61", .firstRequests = 1};
    server.setRoute("/limited.bin", route);
    // The engine's clock runs 60.6 s ahead: the site's 61 s end 0.4 s from now.
    clockAhead = std::chrono::duration_cast<std::chrono::system_clock::duration>(60600ms);
    make();
    auto id = add("/limited.bin");
    // The pause is looked at as the engine reported it, not caught in its 0.4 s.
    expectSameBytes(waitForStatus(id, S::completed), "/limited.bin", kSize);
    mainQueue.sync([] {});
    std::lock_guard g(lock);
    ASSERT_TRUE(pausedAs.count(id));
    const Download d = pausedAs[id];
    ASSERT_TRUE(d.retryAt);
    EXPECT_TRUE(d.error && d.error->starts_with("Paused by the site until ")) << *d.error;
    ASSERT_TRUE(resumedAt.count(id));
    EXPECT_GE(resumedAt[id], *d.retryAt); // not a moment before the site allowed
    EXPECT_FALSE(find(id)->retryAt);
}

TEST_F(EngineEndToEndTest, QueueWaitsForTheNetworkAndGoesOnWhenItReturns) {
    constexpr std::uint64_t kSize = 3 * kMiB;
    test::Route route = test::Route::pattern(kSize, 9);
    route.gate = test::Gate{.afterBodyBytes = 256 * 1024};
    server.setRoute("/first.bin", route);
    server.setRoute("/second.bin", route);
    make({.timing = test::patient(shortTiming())});
    engine->setOnline(false);
    auto first = add("/first.bin");
    EXPECT_EQ(find(first)->status, S::waitingNetwork);
    EXPECT_EQ(server.stats("/first.bin").requests, 0);
    engine->setOnline(true);
    ASSERT_TRUE(server.waitForHeld("/first.bin"));
    // Lost again while it runs: the running job goes on, the next one waits.
    engine->setOnline(false);
    auto second = add("/second.bin");
    EXPECT_EQ(find(first)->status, S::running);
    server.openGate("/first.bin");
    server.openGate("/second.bin");
    expectSameBytes(waitForStatus(first, S::completed), "/first.bin", kSize);
    EXPECT_EQ(waitForStatus(second, S::waitingNetwork).status, S::waitingNetwork);
    EXPECT_EQ(server.stats("/second.bin").requests, 0);
    engine->setOnline(true);
    expectSameBytes(waitForStatus(second, S::completed), "/second.bin", kSize);
}

TEST_F(EngineEndToEndTest, RebuiltEngineResumesFromTheListAndThePartFile) {
    constexpr std::uint64_t kSize = 12 * kMiB;
    test::Route route = test::Route::pattern(kSize, 11);
    // Each of the two parts is held after 2 MiB: by then 3 MiB are stored.
    route.gate = test::Gate{.afterBodyBytes = 2 * kMiB};
    server.setRoute("/big.bin", route);
    make({.connections = 2, .timing = test::patient(shortTiming())});
    auto id = add("/big.bin");
    waitFor(id, [](const Download& d) { return d.downloaded >= 3 * static_cast<long>(kMiB); });
    engine.reset(); // as a crash or quit would leave it: part file, state, list
    server.openGate("/big.bin");
    auto saved = DownloadStore::load(support.path() / "downloads.json");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].status, S::running);
    EXPECT_TRUE(fs::exists(downloads.path() / FileName::partFileName("big.bin")));
    size_t requestsBefore = server.requests("/big.bin").size();

    make({.connections = 2});
    S status = find(id)->status;
    EXPECT_TRUE(status == S::running || status == S::interrupted) << toString(status);
    expectSameBytes(waitForStatus(id, S::completed), "/big.bin", kSize);
    // The new run asked only for what was missing: no request from the first byte.
    auto all = server.requests("/big.bin");
    for (size_t i = requestsBefore; i < all.size(); ++i) {
        auto range = all[i].header("Range");
        ASSERT_TRUE(range);
        EXPECT_NE(*range, "bytes=0-") << "started over";
    }
    EXPECT_LT(server.stats("/big.bin").bodyBytesSent, kSize + kSize / 2);
}

TEST_F(EngineEndToEndTest, StalledDownloadMakesWayOnlyForOneThatWaits) {
    SilentServer silent;
    FileJob::Timing patient = shortTiming();
    // The stall is the engine's to notice, not the job's.
    patient.probeTimeout = static_cast<double>(test::kHeldTransferTimeout.count());
    make({.timing = patient, .manualSampler = true});
    auto stuck = add(silent.url("/stuck.bin"));
    waitForStatus(stuck, S::running);
    sampleNow();
    clockAhead = std::chrono::duration_cast<std::chrono::system_clock::duration>(61s);
    sampleNow();
    EXPECT_EQ(find(stuck)->status, S::running); // nobody waits: it keeps its job

    server.setRoute("/next.bin", test::Route::pattern(kMiB, 2));
    auto next = add("/next.bin");
    EXPECT_EQ(find(next)->status, S::queued);
    sampleNow();
    EXPECT_EQ(find(stuck)->status, S::queued);
    expectSameBytes(waitForStatus(next, S::completed), "/next.bin", kMiB);
    // Its turn again, from the back of the queue.
    waitForStatus(stuck, S::running);
    EXPECT_GT(find(stuck)->order, find(next)->order);
    engine->remove(stuck);
}

TEST_F(EngineEndToEndTest, FailuresEndWithTheirMessageAndAreReported) {
    test::Route missing;
    missing.handler = [](const test::Request&) { return test::Response{404, {}, "missing"}; };
    server.setRoute("/missing.bin", missing);
    server.setRoute("/page.bin", test::Route::text("<html>hello</html>", "text/html"));
    make({.maxConcurrent = 2});
    auto notFound = add("/missing.bin");
    auto page = add("/page.bin");
    Download a = waitForStatus(notFound, S::failed);
    EXPECT_TRUE(a.error && !a.error->empty());
    Download b = waitForStatus(page, S::failed);
    EXPECT_EQ(b.error, JobError::webPage().message());
    mainQueue.sync([] {});
    std::lock_guard g(lock);
    EXPECT_EQ(finished.size(), 2u);
}

TEST_F(EngineEndToEndTest, PrivateDownloadSendsItsOriginButNeverStoresIt) {
    constexpr std::uint64_t kSize = 2 * kMiB;
    test::Route route = test::Route::pattern(kSize, 4);
    route.gate = test::Gate{.afterBodyBytes = 256 * 1024};
    server.setRoute("/private.bin", route);
    make({.timing = test::patient(shortTiming())});
    engine->setCookies([](const Download& d, DownloadEngine::CookieAnswer answer) {
        answer({HttpCookie{"sid", d.isPrivate ? "private" : "normal", "127.0.0.1", "/", false,
                           std::nullopt}});
    });
    auto id = add("/private.bin", {{"Referer", "http://page.example/secret"}}, true);
    ASSERT_TRUE(server.waitForHeld("/private.bin"));
    engine->saveNow();
    EXPECT_EQ(listText().find("page.example"), std::string::npos); // not even mid-way
    server.openGate("/private.bin");
    Download d = waitForStatus(id, S::completed);
    expectSameBytes(d, "/private.bin", kSize);
    engine->saveNow();
    EXPECT_EQ(listText().find("page.example"), std::string::npos);
    auto requests = server.requests("/private.bin");
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].header("Referer"), "http://page.example/secret");
    EXPECT_EQ(requests[0].header("Cookie"), "sid=private");
}

// The disk fills up under a download whose part file has its room already: the transfer
// ends, and the file is placed under its name while neither the list nor the resume
// state can be written the usual way. Launched again on that full disk and then once
// there is room, the download is found completed both times, and is never fetched a
// second time beside the file it already has.
TEST_F(EngineEndToEndTest, DownloadCompletedOnADiskFilledMeanwhileStaysCompletedAfterRestarts) {
    const fs::path disk = support.path() / "disk";
    if (auto refused = tmpfs.mount(disk, "size=24m")) {
        GTEST_SKIP() << test::skipOutsideCi("no tmpfs can be mounted here", *refused);
    }
    constexpr std::uint64_t kSize = 8 * kMiB;
    test::Route route = test::Route::pattern(kSize, 31);
    // Each of the four parts is held after 768 KiB, so the disk fills before the end: by
    // then 1 MiB is stored.
    route.gate = test::Gate{.afterBodyBytes = 3 * kMiB / 4};
    server.setRoute("/big.bin", route);
    const Options onDisk{.timing = test::patient(shortTiming()),
                         .supportDir = disk / "support",
                         .folder = disk / "Downloads"};
    // A long history: more than the room the job frees as it finishes, so the list
    // can't be saved on the full disk.
    std::vector<Download> earlier;
    for (std::int64_t i = 1; i <= 800; ++i) {
        Download d = Download::make(i, "http://example.com/earlier/" + std::to_string(i) + ".bin",
                                    "earlier-" + std::to_string(i) + ".bin", DlType::file, {},
                                    std::nullopt, std::nullopt, false, {});
        d.status = S::completed;
        earlier.push_back(std::move(d));
    }
    ASSERT_TRUE(DownloadStore::save(earlier, disk / "support" / "downloads.json"));
    ASSERT_GT(fs::file_size(disk / "support" / "downloads.json"), 128u << 10);
    make(onDisk);
    auto id = add("/big.bin");
    waitFor(id, [](const Download& d) { return d.downloaded >= static_cast<long>(kMiB); });
    test::DiskFiller filler(disk / "filler");
    if (auto failed = filler.fill()) {
        FAIL() << *failed;
    }
    EXPECT_EQ(find(id)->status, S::running) << "the transfer ended before the disk was full";
    server.openGate("/big.bin");
    expectSameBytes(waitForStatus(id, S::completed), "/big.bin", kSize);
    engine.reset();
    ASSERT_NE(listed(disk / "support", id).status, S::completed)
        << "the list was saved after all: this run has nothing to find at the next launch";
    const size_t requests = server.requests("/big.bin").size();

    for (bool room : {false, true}) {
        SCOPED_TRACE(room ? "launched with room" : "launched on the full disk");
        if (room) {
            filler.empty();
        }
        make(onDisk);
        Download d = find(id).value_or(Download{});
        expectSameBytes(d, "/big.bin", kSize);
        EXPECT_EQ(d.savedPath, (disk / "Downloads" / "big.bin").string());
        engine.reset(); // waits for any job it started
        std::vector<std::string> files;
        for (const auto& e : fs::directory_iterator(disk / "Downloads")) {
            files.push_back(e.path().filename().string());
        }
        EXPECT_EQ(files, std::vector<std::string>{"big.bin"});
        EXPECT_EQ(server.requests("/big.bin").size(), requests) << "fetched again";
    }
    // With room the list says so, and the work folder that told it meanwhile is gone.
    EXPECT_EQ(listed(disk / "support", id).status, S::completed);
    EXPECT_TRUE(fs::is_empty(disk / "support" / "parts"));
}

// The driver's own time limit: a guard against a hang, far beyond any run's length.
const std::string kDriverGuard = std::to_string(test::kHangGuard.count());

// Runs the command-line driver; its exit status, its standard output in `out`.
int runDriver(std::vector<std::string> args, const fs::path& out,
              const std::function<void(pid_t)>& whileRunning = {}) {
    fs::path driver = fs::read_symlink("/proc/self/exe").parent_path() / "tools" / "zezezir-dl";
    std::vector<char*> argv;
    args.insert(args.begin(), driver.string());
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, driver.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ADD_FAILURE() << "can't run " << driver;
        return -1;
    }
    if (whileRunning) {
        whileRunning(pid);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(EngineEndToEndTest, DriverStoppedMidwayFinishesOnItsNextRun) {
    constexpr std::uint64_t kSize = 8 * kMiB;
    // Each of the eight parts is held after 256 KiB, so the stop lands mid-download.
    test::Route route = test::Route::pattern(kSize, 21);
    route.gate = test::Gate{.afterBodyBytes = 256 * 1024};
    server.setRoute("/driven.bin", route);
    std::vector<std::string> common = {"--support", support.path().string(),
                                       "--folder",  downloads.path().string(),
                                       "--timeout", kDriverGuard};
    auto first = common;
    first.push_back(server.url("/driven.bin"));
    int rc = runDriver(first, support.path() / "out1.txt", [&](pid_t pid) {
        EXPECT_TRUE(server.waitForHeld("/driven.bin"));
        EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "it ended before it was stopped";
        ::kill(pid, SIGTERM); // as quitting does
    });
    EXPECT_EQ(rc, 1); // stopped before it completed
    EXPECT_FALSE(fs::exists(downloads.path() / "driven.bin"));
    ASSERT_EQ(DownloadStore::load(support.path() / "downloads.json").size(), 1u);
    EXPECT_EQ(DownloadStore::load(support.path() / "downloads.json")[0].status, S::running);

    server.setRoute("/driven.bin", test::Route::pattern(kSize, 21)); // fast from now on
    rc = runDriver(common, support.path() / "out2.txt");
    EXPECT_EQ(rc, 0);
    std::ifstream printed(support.path() / "out2.txt");
    std::string line;
    std::getline(printed, line);
    EXPECT_TRUE(line.starts_with("COMPLETED " + std::to_string(kSize) + " ")) << line;
    std::ifstream in(downloads.path() / "driven.bin", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_TRUE(bytes == server.expectedBytes("/driven.bin", 0, kSize)) << "content differs";
    EXPECT_LT(server.stats("/driven.bin").bodyBytesSent, kSize + kSize / 2); // resumed
    EXPECT_EQ(DownloadStore::load(support.path() / "downloads.json")[0].status, S::completed);
    EXPECT_TRUE(fs::is_empty(support.path() / "parts")) << "the work folder stays";
}

// When the driver below is killed: once this many requests for its download reached the
// server.
enum class KillPoint { atStart = 0, afterTheProbe = 1, afterAPartRequest = 2 };

void PrintTo(KillPoint point, std::ostream* os) {
    *os << (point == KillPoint::atStart         ? "AtStart"
            : point == KillPoint::afterTheProbe ? "AfterTheProbe"
                                                : "AfterAPartRequest");
}

class KilledAfterAddTest : public EngineEndToEndTest,
                           public ::testing::WithParamInterface<KillPoint> {};

// A download added moments before a crash: the driver is killed with SIGKILL right
// after it starts, once its probe reached the server, or once a part's request did.
// Each time the next run either finishes the download under its own name or finds
// nothing left of it, and then the same link saved again takes the plain name.
TEST_P(KilledAfterAddTest, DownloadAddedJustBeforeAKillIsResumedOrLeavesNothing) {
    constexpr std::uint64_t kSize = kMiB;
    constexpr int kRuns = 6; // how far the driver got before the kill varies from run to run
    const int killAfter = static_cast<int>(GetParam());
    int resumed = 0;
    for (int i = 0; i < kRuns; ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        const std::string path = "/killed-" + std::to_string(i) + ".bin";
        const std::string name = path.substr(1);
        const fs::path sup = support.path() / ("run-" + std::to_string(i));
        const fs::path folder = downloads.path() / ("run-" + std::to_string(i));
        fs::create_directories(sup);
        fs::create_directories(folder);
        test::Route held = test::Route::pattern(kSize, 40 + i);
        held.gate = test::Gate{.afterBodyBytes = 256 * 1024}; // never done before the kill
        server.setRoute(path, held);
        const std::vector<std::string> common = {"--support",     sup.string(), "--folder",
                                                 folder.string(), "--timeout",  kDriverGuard};
        auto first = common;
        first.push_back(server.url(path));
        runDriver(first, sup / "killed.txt", [&](pid_t pid) {
            EXPECT_TRUE(server.waitFor(
                path, [&](const test::RouteStats& s) { return s.requests >= killAfter; }));
            ::kill(pid, SIGKILL);
        });
        server.setRoute(path, test::Route::pattern(kSize, 40 + i)); // fast from now on

        // The restarted engine: resumes what its list names.
        EXPECT_EQ(runDriver(common, sup / "restart.txt"), 0);
        const auto list = DownloadStore::load(sup / "downloads.json");
        ASSERT_LE(list.size(), 1u);
        if (list.empty()) {
            EXPECT_TRUE(fs::is_empty(folder)) << "a file with no record stays";
            EXPECT_TRUE(!fs::exists(sup / "parts") || fs::is_empty(sup / "parts"));
            EXPECT_EQ(runDriver(first, sup / "again.txt"), 0);
        } else {
            ++resumed;
            EXPECT_EQ(list[0].status, S::completed);
            EXPECT_EQ(list[0].savedPath, (folder / name).string());
        }
        std::ifstream in(folder / name, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        EXPECT_TRUE(bytes == server.expectedBytes(path, 0, kSize)) << "content differs";
        std::vector<std::string> files;
        for (const auto& e : fs::directory_iterator(folder)) {
            files.push_back(e.path().filename().string());
        }
        EXPECT_EQ(files, std::vector<std::string>{name});
    }
    // A part is asked for only once the download has its record.
    if (GetParam() == KillPoint::afterAPartRequest) {
        EXPECT_EQ(resumed, kRuns);
    }
}

INSTANTIATE_TEST_SUITE_P(Kills, KilledAfterAddTest,
                         ::testing::Values(KillPoint::atStart, KillPoint::afterTheProbe,
                                           KillPoint::afterAPartRequest),
                         [](const auto& info) {
                             std::ostringstream name;
                             PrintTo(info.param, &name);
                             return name.str();
                         });

} // namespace
} // namespace oblet
