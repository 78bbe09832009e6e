#include "tests/ObletCore/download/FileJobFixture.h"

#include "ObletCore/download/FileJobState.h"
#include "ObletCore/download/FileName.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

namespace oblet {
namespace {

using namespace std::chrono_literals;
using test::DropFault;
using test::DropKind;
using test::Route;
using test::sha256;
using test::StatusFault;

constexpr std::uint64_t kMebibyte = 1 << 20;

class FileJobTest : public test::FileJobFixture {
protected:
    // Files left in the destination folder, hidden ones included.
    std::vector<std::string> destFiles() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(dest(), ec)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::vector<test::Request> rangeRequests(const std::string& path) const {
        std::vector<test::Request> out;
        for (const auto& r : server.requests(path)) {
            if (r.header("Range") && *r.header("Range") != "bytes=0-0") {
                out.push_back(r);
            }
        }
        return out;
    }
};

TEST_F(FileJobTest, RangedPartsOverSeveralConnectionsRebuildTheFile) {
    server.setRoute("/f.bin", Route::pattern(10 * kMebibyte, 7));
    auto outcome = run(startFor(server.url("/f.bin"), "f.bin", 4));
    expectSaved(outcome, source("/f.bin", 10 * kMebibyte));
    EXPECT_EQ(outcome->name, "f.bin");
    EXPECT_EQ(outcome->mime, "application/octet-stream");
    // The probe, then one ranged request per part, each guarded by the validator.
    const auto parts = rangeRequests("/f.bin");
    ASSERT_GE(parts.size(), 4u);
    for (const auto& r : parts) {
        EXPECT_EQ(r.header("If-Range"), server.etag("/f.bin"));
        EXPECT_EQ(r.header("Accept-Encoding"), "identity");
    }
    EXPECT_EQ(server.requests("/f.bin").front().header("Range"), "bytes=0-0");
    // Only the finished file is left; the work folder's state names it until the
    // engine has recorded the success.
    EXPECT_EQ(destFiles(), std::vector<std::string>{"f.bin"});
    const auto state = FileJobState::read(work());
    ASSERT_TRUE(state);
    EXPECT_EQ(state->placedIn(dest()), "f.bin");
    // A halved part's request runs on until the shorter part is full, so a little more
    // than the file crosses the wire, never the file twice.
    EXPECT_LT(server.stats("/f.bin").bodyBytesSent, 15 * kMebibyte);
}

TEST_F(FileJobTest, ServerIgnoringRangesGetsTheWholeFileOnOneConnection) {
    for (auto mode : {test::RangeMode::Ignored, test::RangeMode::Refused}) {
        SCOPED_TRACE(static_cast<int>(mode));
        Route route = Route::pattern(3 * kMebibyte, 11);
        route.ranges = mode;
        server.setRoute("/whole.bin", route);
        server.clearLog();
        auto outcome = run(startFor(server.url("/whole.bin"), "whole.bin", 8));
        expectSaved(outcome, source("/whole.bin", 3 * kMebibyte));
        const auto requests = server.requests("/whole.bin");
        ASSERT_EQ(requests.size(), 2u); // the probe, then the file once
        EXPECT_FALSE(requests[1].header("Range"));
        EXPECT_FALSE(requests[1].header("If-Range"));
        std::filesystem::remove(outcome->path);
    }
}

TEST_F(FileJobTest, AnswerIgnoringTheRangeMidDownloadFallsBackToOneConnection) {
    // Ranges honoured for the probe only: every part request gets the whole file.
    Route route = Route::pattern(4 * kMebibyte, 12);
    route.handler = [&, first = std::make_shared<bool>(true)](const test::Request& r) {
        test::Response answer;
        const std::string body = server.expectedBytes("/flaky.bin", 0, 4 * kMebibyte, 0);
        if (*first) {
            *first = false;
            answer.status = 206;
            answer.headers = {{"Content-Range", "bytes 0-0/" + std::to_string(body.size())},
                              {"ETag", "\"same\""}};
            answer.body = body.substr(0, 1);
            return answer;
        }
        (void)r;
        answer.headers = {{"ETag", "\"same\""}};
        answer.body = body;
        return answer;
    };
    Route plain = Route::pattern(4 * kMebibyte, 12);
    server.setRoute("/flaky.bin", plain); // for expectedBytes
    server.setRoute("/flaky.bin", route);
    auto outcome = run(startFor(server.url("/flaky.bin"), "flaky.bin", 4));
    expectSaved(outcome, server.expectedBytes("/flaky.bin", 0, 4 * kMebibyte, 0));
    // The last request asks for the whole file without a range.
    EXPECT_FALSE(server.requests("/flaky.bin").back().header("Range"));
}

class FileJobIfRangeTest : public FileJobTest,
                           public ::testing::WithParamInterface<test::IfRangeMode> {};

TEST_P(FileJobIfRangeTest, FileChangedMidDownloadStartsOverWithoutMixingVersions) {
    Route route = Route::pattern(4 * kMebibyte, 21);
    route.ifRange = GetParam();
    // Both parts are held mid-body while the file changes; then their bodies are cut
    // (the probe's one byte counts as the first), so their retries meet the new version.
    route.gate = test::Gate{.afterBodyBytes = 128 * 1024};
    route.drop =
        DropFault{.afterBodyBytes = 256 * 1024, .kind = DropKind::Close, .firstRequests = 3};
    server.setRoute("/v.bin", route);
    Running r = launch(startFor(server.url("/v.bin"), "v.bin", 2), test::patient(fast()));
    ASSERT_TRUE(server.waitForHeld("/v.bin", 2));
    server.bumpVersion("/v.bin");
    server.openGate("/v.bin");
    auto outcome = wait(r);
    expectSaved(outcome, source("/v.bin", 4 * kMebibyte, 1));
    EXPECT_NE(sha256(source("/v.bin", 4 * kMebibyte, 1)),
              sha256(source("/v.bin", 4 * kMebibyte, 0)));
    // A second probe, and parts asked for with the new validator.
    int probes = 0;
    for (const auto& q : server.requests("/v.bin")) {
        probes += q.header("Range") == "bytes=0-0";
    }
    EXPECT_EQ(probes, 2);
    EXPECT_EQ(server.requests("/v.bin").back().header("If-Range"), server.etag("/v.bin"));
}

INSTANTIATE_TEST_SUITE_P(IfRange, FileJobIfRangeTest,
                         ::testing::Values(test::IfRangeMode::Honoured, test::IfRangeMode::Ignored),
                         [](const auto& info) {
                             return info.param == test::IfRangeMode::Honoured ? "Honoured"
                                                                              : "Ignored";
                         });

TEST_F(FileJobTest, FileChangingTwiceEndsOnOneConnectionFromTheFirstByte) {
    Route route = Route::pattern(2 * kMebibyte, 31);
    // Requests: probe, part 0, part 1 (new version from here), retry: changed;
    // probe, part 0, part 1 (newer version): changed again.
    route.changeEveryRequests = 3;
    route.drop =
        DropFault{.afterBodyBytes = 100 * 1024, .kind = DropKind::Close, .firstRequests = 3};
    server.setRoute("/twice.bin", route);
    auto outcome = run(startFor(server.url("/twice.bin"), "twice.bin", 2));
    ASSERT_TRUE(outcome.ok()) << outcome.error().message();
    const auto last = server.requests("/twice.bin").back();
    EXPECT_FALSE(last.header("Range"));
    // The bytes of one version only: the one the last request was served.
    const std::string saved = test::readFile(outcome->path);
    bool matchesOne = false;
    for (int v = 0; v <= server.version("/twice.bin"); ++v) {
        matchesOne |= sha256(saved) == sha256(source("/twice.bin", 2 * kMebibyte, v));
    }
    EXPECT_TRUE(matchesOne);
    EXPECT_EQ(saved.size(), 2 * kMebibyte);
}

TEST_F(FileJobTest, RetryAfterOn429And503IsWaitedOut) {
    for (int status : {429, 503}) {
        SCOPED_TRACE(status);
        const std::string path = "/busy" + std::to_string(status);
        Route route = Route::pattern(3 * kMebibyte, 41);
        route.failure = StatusFault{.status = status, .retryAfter = "2", .firstRequests = 2};
        server.setRoute(path, route);
        auto outcome = run(startFor(server.url(path), path.substr(1), 4));
        expectSaved(outcome, source(path, 3 * kMebibyte));
        EXPECT_EQ(server.stats(path).failures, 2);
    }
}

TEST_F(FileJobTest, BusyAnswerToAPartHandsItToAConnectionThatFreesUp) {
    // The probe and the first and last parts are served; the first request for each
    // middle part is refused, while the first part is held back until the refused parts
    // wait for a connection: handed to one that freed up, or set aside with the first
    // part alone still in flight. So another part request is always in flight when the
    // refusals are judged. A refused part must wait for a free connection: a retry would
    // wait an hour.
    constexpr std::int64_t kSize = 4 * kMebibyte;
    constexpr std::uint64_t kSeed = 141;
    for (int status : {429, 503, 403}) {
        SCOPED_TRACE(status);
        JobStart start = startFor("", "busy.bin", 4, status);
        const std::shared_ptr<JobProgress> progress = start.progress;
        auto lock = std::make_shared<std::mutex>();
        auto refused = std::make_shared<std::set<std::int64_t>>();
        auto askedAgain = std::make_shared<std::set<std::int64_t>>();
        Route route;
        route.handler = [=](const test::Request& r) {
            const std::string range = r.header("Range").value_or("");
            std::int64_t first = 0;
            std::int64_t last = 0;
            if (std::sscanf(range.c_str(), "bytes=%ld-%ld", &first, &last) != 2) {
                return test::Response{400, {}, ""};
            }
            const bool middle = first >= static_cast<std::int64_t>(kMebibyte) &&
                                first < static_cast<std::int64_t>(3 * kMebibyte);
            {
                std::lock_guard guard(*lock);
                if (middle && !refused->insert(first).second) {
                    askedAgain->insert(first);
                } else if (middle) {
                    return test::Response{status, {{"Retry-After", "1"}}, "busy"};
                }
            }
            if (first == 0 && last > 0 && !test::waitUntil([&] {
                    std::lock_guard guard(*lock);
                    return askedAgain->size() == 2 ||
                           (refused->size() == 2 && progress->threads() == 1);
                })) {
                ADD_FAILURE() << "the refused parts never waited for a connection";
            }
            return test::Response{
                206,
                {{"Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) +
                                       "/" + std::to_string(kSize)},
                 {"ETag", "\"busy\""}},
                test::Pattern::bytes(kSeed, first, static_cast<size_t>(last - first + 1))};
        };
        const std::string path = "/busy-part" + std::to_string(status);
        server.setRoute(path, route);
        start.download.url = server.url(path);
        auto timing = fast();
        timing.second = std::chrono::hours(1);
        Running r = launch(std::move(start), timing);
        auto outcome = wait(r);
        expectSaved(outcome, test::Pattern::bytes(kSeed, 0, kSize));
        EXPECT_EQ(refused->size(), 2u);
        if (outcome.ok()) {
            std::filesystem::remove(outcome->path);
        }
    }
}

TEST_F(FileJobTest, RetryAfterBeyondAMinuteIsASiteLimit) {
    Route route = Route::pattern(kMebibyte);
    route.failure = StatusFault{.status = 429, .retryAfter = "120"};
    server.setRoute("/limit.bin", route);
    const auto before = JobError::Clock::now();
    auto outcome = run(startFor(server.url("/limit.bin"), "limit.bin"));
    ASSERT_FALSE(outcome.ok());
    ASSERT_EQ(outcome.error().kind(), JobError::Kind::siteLimit);
    EXPECT_GE(outcome.error().until(), before + 119s);
    EXPECT_LE(outcome.error().until(), JobError::Clock::now() + 121s);
}

class FileJobDropTest : public FileJobTest, public ::testing::WithParamInterface<DropKind> {};

TEST_P(FileJobDropTest, DroppedConnectionsResumeWhereTheyStopped) {
    Route route = Route::pattern(8 * kMebibyte, 51);
    route.drop = DropFault{.afterBodyBytes = 700 * 1024, .kind = GetParam(), .firstRequests = 4};
    server.setRoute("/drop.bin", route);
    auto outcome = run(startFor(server.url("/drop.bin"), "drop.bin", 4));
    expectSaved(outcome, source("/drop.bin", 8 * kMebibyte));
    EXPECT_GE(server.stats("/drop.bin").drops, 3);
    // What arrived before each cut was kept, not fetched again.
    EXPECT_LT(server.stats("/drop.bin").bodyBytesSent, 8 * kMebibyte + 256 * 1024);
}

INSTANTIATE_TEST_SUITE_P(Drops, FileJobDropTest,
                         ::testing::Values(DropKind::Close, DropKind::Reset), [](const auto& info) {
                             return info.param == DropKind::Close ? "Fin" : "Reset";
                         });

TEST_F(FileJobTest, WholeFileCutShortIsFetchedAgainNeverSavedShort) {
    Route route = Route::pattern(2 * kMebibyte, 61);
    route.ranges = test::RangeMode::Ignored;
    route.drop =
        DropFault{.afterBodyBytes = 300 * 1024, .kind = DropKind::Close, .firstRequests = 2};
    server.setRoute("/short.bin", route);
    auto outcome = run(startFor(server.url("/short.bin"), "short.bin"));
    expectSaved(outcome, source("/short.bin", 2 * kMebibyte));

    // A server that always cuts: the download fails and no short file appears.
    route.drop->firstRequests = test::kAlways;
    server.setRoute("/cut.bin", route);
    auto timing = fast();
    timing.second = 1ms;
    auto failed = run(startFor(server.url("/cut.bin"), "cut.bin"), timing);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().kind(), JobError::Kind::failed);
    EXPECT_FALSE(std::filesystem::exists(dest() / "cut.bin"));
    // The probe, the first request and its eight retries: the ninth failure ends it.
    EXPECT_EQ(server.requests("/cut.bin").size(), 2u + FileJob::kMaxRetries);
}

TEST_F(FileJobTest, ThrottledPartsStillArriveWhole) {
    Route route = Route::pattern(3 * kMebibyte, 71);
    // Many small paced pieces; what is saved is the same at any pace.
    route.bytesPerSecond = 1500 * 1024;
    route.gate = test::Gate{.afterBodyBytes = 256 * 1024};
    server.setRoute("/slow.bin", route);
    Running r = launch(startFor(server.url("/slow.bin"), "slow.bin", 3), test::patient(fast()));
    // With every part held mid-way the shared progress shows the size and open connections.
    ASSERT_TRUE(server.waitForHeld("/slow.bin", 3));
    EXPECT_EQ(r.progress->threads(), 3);
    EXPECT_EQ(r.progress->total(), static_cast<std::int64_t>(3 * kMebibyte));
    server.openGate("/slow.bin");
    expectSaved(wait(r), source("/slow.bin", 3 * kMebibyte));
    EXPECT_EQ(r.progress->threads(), 0);
    EXPECT_EQ(r.progress->downloaded(), static_cast<std::int64_t>(3 * kMebibyte));
}

TEST_F(FileJobTest, ClientErrorsEndTheJobWithTheirText) {
    struct Case {
        int status;
        const char* text;
    };
    const Case cases[] = {
        {404, "File not found (HTTP 404)"},
        {410, "File not found (HTTP 410)"},
        {403, "Access denied (HTTP 403). The link may have expired."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        Route route = Route::pattern(kMebibyte);
        route.failure = StatusFault{.status = c.status};
        server.setRoute("/e.bin", route);
        auto outcome = run(startFor(server.url("/e.bin"), "e.bin"));
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error(), JobError::failed(c.text));
    }
    EXPECT_TRUE(destFiles().empty());
}

TEST_F(FileJobTest, PageInsteadOfTheFileIsReportedAsAWebPage) {
    server.setRoute("/login", Route::text("<html>sign in</html>", "text/html"));
    auto outcome = run(startFor(server.url("/login"), "movie.mp4"));
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().message(),
              "The link now opens a web page. It may have expired: refresh the link.");

    // A page asked for as a page is downloaded.
    auto page = run(startFor(server.url("/login"), "index.htm", 4, 2));
    expectSaved(page, "<html>sign in</html>");
}

TEST_F(FileJobTest, ContentDispositionNamesOnlyPlaceholderNames) {
    Route route = Route::pattern(1000, 81);
    route.contentDisposition = "attachment; filename=\"report.pdf\"";
    route.contentType = "application/pdf";
    server.setRoute("/get", route);
    struct Case {
        const char* asked;
        const char* saved;
    };
    const Case cases[] = {{"download", "report.pdf"},
                          {"", "report.pdf"},
                          {"holiday.mp4", "holiday.mp4"},
                          {"Video.MP4", "report.pdf"}};
    int id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        auto outcome = run(startFor(server.url("/get"), c.asked, 4, id++));
        expectSaved(outcome, source("/get", 1000));
        EXPECT_EQ(outcome->name, c.saved);
        std::filesystem::remove(outcome->path);
    }
}

TEST_F(FileJobTest, EmptyFilesCompleteAsEmptyFiles) {
    // 416 with "*/0" to the one-byte probe.
    server.setRoute("/empty", Route::text("", "application/octet-stream"));
    auto outcome = run(startFor(server.url("/empty"), "empty.bin"));
    expectSaved(outcome, "");
    EXPECT_TRUE(std::filesystem::exists(dest() / "empty.bin"));

    // 200 with Content-Length 0.
    Route zero;
    zero.handler = [](const test::Request&) { return test::Response{200, {}, ""}; };
    server.setRoute("/zero", zero);
    auto second = run(startFor(server.url("/zero"), "zero.bin", 4, 2));
    expectSaved(second, "");

    // 416 "*/0" carrying the server's HTML error page: still the empty file, and its
    // name takes no extension from the page's type.
    Route page;
    page.handler = [](const test::Request&) {
        return test::Response{416,
                              {{"Content-Range", "bytes */0"}, {"Content-Type", "text/html"}},
                              "<html>416 Requested Range Not Satisfiable</html>"};
    };
    server.setRoute("/blank", page);
    auto third = run(startFor(server.url("/blank"), "blank.bin", 4, 3));
    expectSaved(third, "");
    ASSERT_TRUE(third.ok());
    EXPECT_EQ(third->name, "blank.bin");
    EXPECT_EQ(third->mime, std::nullopt);
}

TEST_F(FileJobTest, FinishedFileNeverOverwritesAnExistingOne) {
    std::filesystem::create_directories(dest());
    dir.write("dest/taken.bin", "mine");
    server.setRoute("/taken.bin", Route::pattern(5000, 91));
    auto outcome = run(startFor(server.url("/taken.bin"), "taken.bin"));
    expectSaved(outcome, source("/taken.bin", 5000));
    EXPECT_EQ(outcome->name, "taken (1).bin");
    EXPECT_EQ(test::readFile(dest() / "taken.bin"), "mine");
    const auto state = FileJobState::read(work());
    ASSERT_TRUE(state);
    EXPECT_EQ(state->placedIn(dest()), "taken (1).bin");
}

TEST_F(FileJobTest, DownloadsOfOneNameInOneFolderKeepSeparatePartFiles) {
    Route route = Route::pattern(4 * kMebibyte, 101);
    route.gate = test::Gate{.afterBodyBytes = kMebibyte}; // of each of A's two parts
    server.setRoute("/same.bin", route);
    Route other = Route::pattern(3 * kMebibyte, 102);
    server.setRoute("/other.bin", other);

    // A pauses halfway and keeps its part file.
    Running a = launch(startFor(server.url("/same.bin"), "same.bin", 2, 1), test::patient(fast()));
    ASSERT_TRUE(waitForStored(a, 2 * (kMebibyte - kUnstored)));
    a.job->cancel();
    auto paused = wait(a);
    ASSERT_FALSE(paused.ok());
    EXPECT_EQ(paused.error(), JobError::cancelled());
    const auto partA = FileJob::partFileOf(work(1), dest());
    ASSERT_TRUE(partA);
    ASSERT_TRUE(std::filesystem::exists(*partA));
    const std::string keptA = test::readFile(*partA);

    // B, another download under the same name, runs to the end meanwhile.
    auto b = run(startFor(server.url("/other.bin"), "same.bin", 4, 2));
    expectSaved(b, source("/other.bin", 3 * kMebibyte));
    EXPECT_EQ(test::readFile(*partA), keptA);

    // A resumes from its own part file and ends under a free name, asking only for what that
    // file lacks. Told by its requests, not by the bytes sent: once the gate opens, the
    // server goes on sending to A's paused connections at the machine's pace.
    server.openGate("/same.bin");
    const std::size_t askedBefore = server.requests("/same.bin").size();
    auto resumed = run(startFor(server.url("/same.bin"), "same.bin", 2, 1));
    expectSaved(resumed, source("/same.bin", 4 * kMebibyte));
    EXPECT_NE(resumed->name, b->name);
    const auto asked = server.requests("/same.bin");
    int ranged = 0;
    for (std::size_t k = askedBefore; k < asked.size(); ++k) {
        const auto range = asked[k].header("Range");
        if (range && *range != "bytes=0-0") {
            ++ranged;
            EXPECT_FALSE(range->starts_with("bytes=0-")) << "fetched again from the start";
        }
    }
    EXPECT_GT(ranged, 0) << "the resumed parts asked for no range";
    EXPECT_EQ(destFiles().size(), 2u);
}

TEST_F(FileJobTest, PartFileDeletedWhilePausedIsNeverTakenFromTheDownloadThatClaimedItsName) {
    // Each part of either download is held after 1 MiB until its download has paused.
    Route first = Route::pattern(4 * kMebibyte, 103);
    first.gate = test::Gate{.afterBodyBytes = kMebibyte};
    server.setRoute("/a.bin", first);
    Route second = Route::pattern(3 * kMebibyte, 104);
    second.gate = test::Gate{.afterBodyBytes = kMebibyte};
    server.setRoute("/b.bin", second);
    const auto pauseAfter = [](Running& r, std::int64_t bytes) {
        ASSERT_TRUE(waitForStored(r, bytes));
        r.job->cancel();
        auto paused = wait(r);
        ASSERT_FALSE(paused.ok());
        EXPECT_EQ(paused.error(), JobError::cancelled());
    };

    // A pauses, and its part file is deleted by hand.
    Running a = launch(startFor(server.url("/a.bin"), "same.bin", 2, 1), test::patient(fast()));
    pauseAfter(a, 2 * (kMebibyte - kUnstored));
    const auto partA = FileJob::partFileOf(work(1), dest());
    ASSERT_TRUE(partA);
    ASSERT_TRUE(FileJob::ownsPartFile(work(1), *partA));
    ASSERT_TRUE(std::filesystem::remove(*partA));

    // B of the same name claims the freed name and pauses too.
    Running b = launch(startFor(server.url("/b.bin"), "same.bin", 2, 2), test::patient(fast()));
    pauseAfter(b, 2 * (kMebibyte - kUnstored));
    ASSERT_EQ(FileJob::partFileOf(work(2), dest()), partA);
    EXPECT_TRUE(FileJob::ownsPartFile(work(2), *partA));
    // What the engine asks before it deletes or renames A's part file.
    EXPECT_FALSE(FileJob::ownsPartFile(work(1), *partA));
    const std::string keptB = sha256(test::readFile(*partA));
    const auto savedB = FileJobState::read(work(2));
    ASSERT_TRUE(savedB);

    // A leaves B's file alone and starts over from the first byte.
    server.openGate("/a.bin");
    server.openGate("/b.bin");
    const size_t seenBefore = rangeRequests("/a.bin").size();
    auto resumedA = run(startFor(server.url("/a.bin"), "same.bin", 2, 1));
    expectSaved(resumedA, source("/a.bin", 4 * kMebibyte));
    const auto requestsA = rangeRequests("/a.bin");
    EXPECT_TRUE(std::any_of(
        requestsA.begin() + static_cast<std::ptrdiff_t>(seenBefore), requestsA.end(),
        [](const test::Request& r) { return r.header("Range")->starts_with("bytes=0-"); }));
    EXPECT_EQ(sha256(test::readFile(*partA)), keptB);

    // B resumes from its untouched part file.
    const auto sentBefore = server.stats("/b.bin").bodyBytesSent;
    auto resumedB = run(startFor(server.url("/b.bin"), "same.bin", 2, 2));
    expectSaved(resumedB, source("/b.bin", 3 * kMebibyte));
    EXPECT_LT(server.stats("/b.bin").bodyBytesSent - sentBefore,
              3 * kMebibyte - static_cast<std::uint64_t>(savedB->stored()) / 2);
    EXPECT_NE(resumedA->name, resumedB->name);
    EXPECT_EQ(destFiles().size(), 2u);
}

TEST_F(FileJobTest, DownloadsOfOneNameRunningTogetherBothArriveWhole) {
    Route route = Route::pattern(3 * kMebibyte, 111);
    route.gate = test::Gate{.afterBodyBytes = 256 * 1024};
    server.setRoute("/one.bin", route);
    Route second = Route::pattern(3 * kMebibyte, 112);
    second.gate = test::Gate{.afterBodyBytes = 256 * 1024};
    server.setRoute("/two.bin", second);
    Running a = launch(startFor(server.url("/one.bin"), "twin.bin", 3, 1), test::patient(fast()));
    Running b = launch(startFor(server.url("/two.bin"), "twin.bin", 3, 2), test::patient(fast()));
    // Both in flight at once, every part of each held mid-way.
    ASSERT_TRUE(server.waitForHeld("/one.bin", 3));
    ASSERT_TRUE(server.waitForHeld("/two.bin", 3));
    server.openGate("/one.bin");
    server.openGate("/two.bin");
    auto first = wait(a);
    auto other = wait(b);
    expectSaved(first, source("/one.bin", 3 * kMebibyte));
    expectSaved(other, source("/two.bin", 3 * kMebibyte));
    EXPECT_NE(first->name, other->name);
}

TEST_F(FileJobTest, PausedDownloadResumesOnlyWhileTheFileIsUnchanged) {
    Route route = Route::pattern(6 * kMebibyte, 121);
    // Each of the four parts is held after 1 MiB until the job has paused.
    route.gate = test::Gate{.afterBodyBytes = kMebibyte};
    for (bool change : {false, true}) {
        SCOPED_TRACE(change ? "changed while paused" : "unchanged");
        const int id = change ? 2 : 1;
        server.setRoute("/r.bin", route); // the gate shut again
        Running r = launch(startFor(server.url("/r.bin"), "r.bin", 4, id), test::patient(fast()));
        ASSERT_TRUE(waitForStored(r, 4 * (kMebibyte - kUnstored)));
        r.job->cancel();
        ASSERT_FALSE(wait(r).ok());
        auto saved = FileJobState::read(work(id));
        ASSERT_TRUE(saved);
        EXPECT_GE(saved->stored(), 1);
        if (change) {
            server.bumpVersion("/r.bin");
        }
        server.openGate("/r.bin");
        const auto sentBefore = server.stats("/r.bin").bodyBytesSent;
        auto outcome = run(startFor(server.url("/r.bin"), "r.bin", 4, id));
        expectSaved(outcome, source("/r.bin", 6 * kMebibyte));
        // The server counts a piece before it sends it: all the client has is counted.
        const auto sent = server.stats("/r.bin").bodyBytesSent - sentBefore;
        if (change) {
            EXPECT_GE(sent, 6 * kMebibyte);
        } else {
            EXPECT_LT(sent, 6 * kMebibyte - static_cast<std::uint64_t>(saved->stored()) / 2);
        }
        std::filesystem::remove(outcome->path);
    }
}

TEST_F(FileJobTest, RedirectsAreFollowedWithEachHopsOwnCookies) {
    server.setRoute("/final.bin", Route::pattern(5000, 131));
    const std::string target = "http://localhost:" + std::to_string(server.port()) + "/final.bin";
    server.setRoute("/start", Route::redirectTo(target, 302));
    JobStart start = startFor(server.url("/start"), "final.bin");
    start.cookies = {{"ip", "1", "127.0.0.1", "/", false, std::nullopt},
                     {"named", "2", "localhost", "/", false, std::nullopt}};
    auto outcome = run(std::move(start));
    expectSaved(outcome, source("/final.bin", 5000));
    for (const auto& r : server.requests("/start")) {
        EXPECT_EQ(r.header("Cookie"), "ip=1");
    }
    for (const auto& r : server.requests("/final.bin")) {
        EXPECT_EQ(r.header("Cookie"), "named=2");
    }
}

TEST_F(FileJobTest, OnlyHttpAndHttpsAreFollowed) {
    server.setRoute("/to-file", Route::redirectTo("file:///etc/passwd"));
    auto redirected = run(startFor(server.url("/to-file"), "x"));
    ASSERT_FALSE(redirected.ok());
    EXPECT_EQ(redirected.error(),
              JobError::failed("The link leads to an address that can't be downloaded"));

    auto ftp = run(startFor("ftp://127.0.0.1/x", "x"));
    ASSERT_FALSE(ftp.ok());
    EXPECT_EQ(ftp.error(), JobError::failed("The link's protocol isn't supported"));
    EXPECT_TRUE(destFiles().empty());
}

TEST_F(FileJobTest, WriteErrorsOtherThanAFullDiskFailOnlyThisDownload) {
    dir.write("blocker", "a file where a folder should be");
    JobStart start = startFor(server.url("/w.bin"), "w.bin");
    server.setRoute("/w.bin", Route::pattern(kMebibyte));
    start.destDir = dir.path() / "blocker" / "sub";
    auto outcome = run(std::move(start));
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().kind(), JobError::Kind::failed);
    EXPECT_NE(outcome.error().message().find("Can't write to"), std::string::npos);

    // The folder vanishes mid-download: the file can't be placed, and that is no full disk.
    Route held = Route::pattern(3 * kMebibyte, 141);
    held.gate = test::Gate{.afterBodyBytes = kMebibyte}; // of each of two parts
    server.setRoute("/gone.bin", held);
    JobStart gone = startFor(server.url("/gone.bin"), "gone.bin", 2, 2);
    gone.destDir = dir.path() / "vanishing";
    Running r = launch(std::move(gone), test::patient(fast()));
    ASSERT_TRUE(waitForStored(r, 2 * (kMebibyte - kUnstored)));
    std::filesystem::remove_all(dir.path() / "vanishing");
    server.openGate("/gone.bin");
    auto vanished = wait(r);
    ASSERT_FALSE(vanished.ok());
    EXPECT_EQ(vanished.error().kind(), JobError::Kind::failed);
    EXPECT_TRUE(vanished.error().message().starts_with("Couldn't save the file: "))
        << vanished.error().message();
}

TEST_F(FileJobTest, CancelDuringARetryWaitEndsAsPaused) {
    Route route = Route::pattern(kMebibyte);
    route.failure = StatusFault{.status = 503};
    server.setRoute("/wait.bin", route);
    auto timing = fast();
    timing.second = 10min; // a retry wait the cancel must cut short
    Running r = launch(startFor(server.url("/wait.bin"), "wait.bin"), timing);
    // Its one connection closes once the refusal is judged and the wait begins.
    ASSERT_TRUE(
        server.waitFor("/wait.bin", [](const test::RouteStats& s) { return s.requests == 1; }));
    while (r.progress->threads() != 0) {
        ASSERT_NE(r.outcome.wait_for(1ms), std::future_status::ready);
    }
    r.job->cancel();
    auto outcome = wait(r);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), JobError::cancelled());
    EXPECT_EQ(server.requests("/wait.bin").size(), 1u);
}

} // namespace
} // namespace oblet
