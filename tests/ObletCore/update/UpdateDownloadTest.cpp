#include "ObletCore/update/UpdateDownload.h"

#include "ObletCore/base/AtomicFile.h"
#include "tests/support/Pattern.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

namespace oblet {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Route;
using test::TestHttpServer;

constexpr std::uint64_t kSize = 300000; // bytes, several chunks of curl's

HttpRequest requestFor(const std::string& url) {
    HttpRequest request;
    request.url = url;
    request.timeout = 20; // the updater's own: a stall would last that long
    return request;
}

// `bytes` as one chunk of a chunked body: an answer without Content-Length.
Route chunked(const std::string& bytes) {
    Route route;
    route.handler = [bytes](const test::Request&) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx", bytes.size());
        return test::Response{
            200, {{"Transfer-Encoding", "chunked"}}, size + ("\r\n" + bytes + "\r\n0\r\n\r\n")};
    };
    return route;
}

TEST(UpdateDownload, ProgressFollowsTheAnswersLengthElseTheManifestsSize) {
    TestHttpServer server;
    const std::string bytes = test::Pattern::bytes(3, 0, kSize);
    server.setRoute("/sized.zip", Route::pattern(kSize, 3));
    server.setRoute("/chunked.zip", chunked(bytes));
    struct Case {
        std::string name;
        std::string path;
        std::int64_t manifestSize;
        bool moves; // whether the bar has anything to follow
    };
    const std::vector<Case> cases = {
        {"no size in the manifest", "/sized.zip", 0, true},
        {"a manifest size four times too large", "/sized.zip", 4 * std::int64_t(kSize), true},
        {"no length in the answer", "/chunked.zip", std::int64_t(kSize), true},
        {"no length anywhere", "/chunked.zip", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path zip = dir.path() / "update.zip";
        UpdateDownload download(requestFor(server.url(c.path)), c.manifestSize);
        std::vector<double> fractions;
        const auto failure = download.run(zip, [&](double f) { fractions.push_back(f); });
        ASSERT_FALSE(failure) << *failure;
        EXPECT_TRUE(AtomicFile::read(zip).value_or("") == bytes);
        if (!c.moves) {
            EXPECT_EQ(fractions, std::vector<double>{});
            continue;
        }
        ASSERT_GE(fractions.size(), 2u);
        EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
        EXPECT_GT(fractions.front(), 0);
        EXPECT_EQ(fractions.back(), 1.0);
    }
}

// A stalled connection sends nothing for the body callback to look at: Cancel must not
// wait for a byte or the stall timeout.
TEST(UpdateDownload, CancelEndsAStalledTransferAtOnce) {
    TestHttpServer server;
    Route route = Route::pattern(1 << 20, 8);
    route.stallAfterBodyBytes = 200000;
    server.setRoute("/stall.zip", route);
    test::TempDir dir;
    const fs::path zip = dir.path() / "update.zip";
    HttpRequest request = requestFor(server.url("/stall.zip"));
    // Far beyond the test's guard against a hang: only the cancel can end it in time.
    request.timeout = 3600;
    UpdateDownload download(request, 0);
    std::promise<void> moved;
    std::once_flag once;
    auto running = std::async(std::launch::async, [&] {
        return download.run(zip, [&](double) { std::call_once(once, [&] { moved.set_value(); }); });
    });
    EXPECT_EQ(moved.get_future().wait_for(test::kHangGuard), std::future_status::ready);
    EXPECT_TRUE(
        server.waitFor("/stall.zip", [](const test::RouteStats& s) { return s.stalled == 1; }));
    download.cancel();
    const bool ended = running.wait_for(test::kHangGuard) == std::future_status::ready;
    if (!ended) {
        server.stop(); // ends the transfer, so that the test can end
    }
    ASSERT_TRUE(ended) << "the cancel left the stalled transfer running";
    EXPECT_EQ(running.get(), std::string(UpdateDownload::kCancelled));
    EXPECT_FALSE(fs::exists(zip));
    EXPECT_TRUE(
        server.waitFor("/stall.zip", [](const test::RouteStats& s) { return s.stallsLeft == 1; }));

    // Cancelled before it starts: no request at all.
    const auto again = download.run(zip, {});
    EXPECT_EQ(again, std::string(UpdateDownload::kCancelled));
    EXPECT_EQ(server.requests("/stall.zip").size(), 1u);
    EXPECT_FALSE(fs::exists(zip));
}

TEST(UpdateDownload, AnAnswerOutside2xxIsNoArchiveAndMovesNoBar) {
    TestHttpServer server;
    test::TempDir dir;
    const fs::path zip = dir.path() / "update.zip";
    std::vector<double> fractions;
    UpdateDownload download(requestFor(server.url("/missing.zip")), 10);
    EXPECT_EQ(download.run(zip, [&](double f) { fractions.push_back(f); }),
              std::string(UpdateDownload::kServerSaidNo));
    EXPECT_EQ(fractions, std::vector<double>{});
    EXPECT_FALSE(fs::exists(zip));
}

} // namespace
} // namespace oblet
