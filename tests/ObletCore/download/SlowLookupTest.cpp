// Every transfer loop of the core against a name lookup that never returns (a real
// getaddrinfo that blocks for one host name, tests/support/lookup): ending the loop, or the
// transfer, never waits for the lookup, and the loop goes on serving other hosts.
#include "ObletCore/adblock/FilterLists.h"
#include "ObletCore/download/FetchStop.h"
#include "ObletCore/download/Http.h"
#include "ObletCore/download/HttpFetch.h"
#include "ObletCore/download/HttpMulti.h"
#include "ObletCore/hls/HlsFetch.h"
#include "ObletCore/hls/HlsStop.h"
#include "ObletCore/update/UpdateDownload.h"
#include "tests/ObletCore/download/FileJobFixture.h"
#include "tests/support/HeldTransfer.h"
#include "tests/support/Watchdog.h"
#include "tests/support/lookup/HangingLookup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace oblet {
namespace {

using namespace oblet::test;
using namespace std::chrono_literals;

// Generous: what it bounds either happens at once or never.
constexpr auto kPatience = 60s;
// Seconds: a transfer held behind the hanging lookup waits for the test.
constexpr double kHeld = kHeldTransferTimeout.count();

std::string hangingUrl(const std::string& path) {
    return "http://" + std::string(HangingLookup::kHost) + path;
}

// Runs `multi` until `ended` holds; false when it does not within kPatience.
bool runMultiUntil(HttpMulti& multi, const std::function<bool()>& ended) {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (!ended()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        multi.run(100ms);
    }
    return true;
}

// A transfer of the test server's, with the handlers that tell how it ended.
struct Watched {
    bool ended = false;
    std::optional<TransferError> error;
    std::string body;

    HttpMulti::Handlers handlers() {
        HttpMulti::Handlers h;
        h.body = [this](std::string_view chunk) {
            body.append(chunk);
            return true;
        };
        h.done = [this](const HttpResponse&, std::optional<TransferError> e) {
            error = std::move(e);
            ended = true;
        };
        return h;
    }
};

class SlowLookupTest : public FileJobFixture {
public:
    // One way a loop is used: `start` starts a transfer to `url` in it and returns the
    // step that ends it (checking how it ended), to be taken once the lookup hangs.
    struct Ending {
        const char* loop; // names the test case
        std::function<std::function<void()>(SlowLookupTest& test, const std::string& url)> start;
    };

    static std::vector<Ending> endings();

protected:
    // A blocking call on a thread of its own; the returned step stops it and joins.
    static std::function<void()> onThread(std::function<void()> call, std::function<void()> stop) {
        auto thread = std::make_shared<std::thread>(std::move(call));
        return [thread, stop = std::move(stop)] {
            stop();
            thread->join();
        };
    }
};

std::vector<SlowLookupTest::Ending> SlowLookupTest::endings() {
    return {
        {"MultiHandleDestroyed",
         [](SlowLookupTest&, const std::string& url) -> std::function<void()> {
             auto multi = std::make_shared<HttpMulti>(2);
             multi->add(Http::request(url, {}, {}, kHeld), {});
             multi->run(0ms);
             return [multi]() mutable { multi.reset(); };
         }},
        {"MultiHandleTransferRemoved",
         [](SlowLookupTest&, const std::string& url) -> std::function<void()> {
             auto multi = std::make_shared<HttpMulti>(2);
             const HttpMulti::Id id = multi->add(Http::request(url, {}, {}, kHeld), {});
             multi->run(0ms);
             return [multi, id] {
                 multi->remove(id);
                 EXPECT_EQ(multi->size(), 0u);
             };
         }},
        {"FetchStopped",
         [](SlowLookupTest&, const std::string& url) {
             auto stop = std::make_shared<FetchStop>();
             return onThread(
                 [stop, url] {
                     HttpFetch::Watch watch;
                     watch.stop = stop.get();
                     const auto answer = HttpFetch::get(
                         Http::request(url, {}, {}, kHeld), {},
                         [](std::string_view) { return true; }, watch);
                     ASSERT_FALSE(answer);
                     EXPECT_EQ(answer.error(), TransferError::aborted());
                 },
                 [stop] { stop->stop(); });
         }},
        {"FetchCancelled",
         [](SlowLookupTest&, const std::string& url) {
             auto cancelled = std::make_shared<std::atomic<bool>>(false);
             return onThread(
                 [cancelled, url] {
                     const auto answer = HttpFetch::head(Http::request(url, {}, {}, kHeld), {},
                                                         [cancelled] { return cancelled->load(); });
                     ASSERT_FALSE(answer);
                     EXPECT_EQ(answer.error(), TransferError::aborted());
                 },
                 [cancelled] { *cancelled = true; });
         }},
        {"FileDownloadCancelled",
         [](SlowLookupTest& test, const std::string& url) -> std::function<void()> {
             auto timing = fast();
             timing.probeTimeout = kHeld;
             auto running =
                 std::make_shared<Running>(test.launch(test.startFor(url, "f.bin"), timing));
             return [running] {
                 running->job->cancel();
                 const JobOutcome outcome = running->outcome.get();
                 ASSERT_FALSE(outcome.ok());
                 EXPECT_EQ(outcome.error(), JobError::cancelled());
                 running->job.reset();
             };
         }},
        {"StreamFetchStopped",
         [](SlowLookupTest&, const std::string& url) {
             auto stop = std::make_shared<HlsStop>();
             return onThread(
                 [stop, url] {
                     HlsFetch fetch({}, {}, *stop, {});
                     const auto body = fetch.get(url, std::nullopt, 1, HlsFetch::kMaxPlaylist);
                     ASSERT_FALSE(body);
                     EXPECT_EQ(body.error(), JobError::cancelled());
                 },
                 [stop] { stop->stop(); });
         }},
        {"UpdateDownloadCancelled",
         [](SlowLookupTest& test, const std::string& url) {
             HttpRequest request;
             request.url = url;
             request.timeout = kHeld;
             auto download = std::make_shared<UpdateDownload>(request, 0);
             return onThread(
                 [download, file = test.dir.path() / "update.zip"] {
                     EXPECT_EQ(download->run(file, {}), std::string(UpdateDownload::kCancelled));
                 },
                 [download] { download->cancel(); });
         }},
        {"FilterListRefreshDropped",
         [](SlowLookupTest& test, const std::string& url) -> std::function<void()> {
             FilterLists::Options options;
             options.sources = {{"slow", "Slow", url, RuleConverter::Format::hosts, true}};
             options.timeout = kHeldTransferTimeout;
             auto lists = std::make_shared<FilterLists>(test.dir.path() / "lists", std::nullopt,
                                                        std::move(options));
             lists->refresh({"slow"}, [](std::vector<std::string>) {
                 ADD_FAILURE() << "a refresh cut off reports nothing";
             });
             return [lists]() mutable { lists.reset(); };
         }},
    };
}

void PrintTo(const SlowLookupTest::Ending& ending, std::ostream* out) {
    *out << ending.loop;
}

// One case a loop: a loop that never ends fails alone.
class SlowLookupEndTest : public SlowLookupTest,
                          public testing::WithParamInterface<SlowLookupTest::Ending> {};

TEST_P(SlowLookupEndTest, EndsAtOnceWhileItsNameLookupHangs) {
    const int before = HangingLookup::count();
    std::function<void()> end = GetParam().start(*this, hangingUrl("/file.bin"));
    const bool hangs = HangingLookup::waitFor(before + 1, kPatience);
    Watchdog watchdog(std::string(GetParam().loop) + " while its lookup hangs", kPatience);
    end();
    end = nullptr; // and what it kept goes
    EXPECT_TRUE(hangs) << "no lookup hung: the transfer ended some other way";
}

INSTANTIATE_TEST_SUITE_P(EveryTransferLoop, SlowLookupEndTest,
                         testing::ValuesIn(SlowLookupTest::endings()),
                         [](const auto& info) { return std::string(info.param.loop); });

// A transfer whose lookup hangs ends (it times out or is removed), and the same loop
// serves another host right after: its thread is not left waiting for the lookup.
TEST_F(SlowLookupTest, AMultiHandleServesOtherHostsOnceATransferStuckInItsLookupEnds) {
    server.setRoute("/other.bin", Route::pattern(5000, 3));
    enum class End { timedOut, removed };
    for (const End how : {End::timedOut, End::removed}) {
        SCOPED_TRACE(how == End::timedOut ? "timed out" : "removed");
        Watchdog watchdog("the loop after its stuck transfer ended", kPatience);
        HttpMulti multi(2);
        const int before = HangingLookup::count();
        Watched stuck;
        const HttpMulti::Id id = multi.add(
            Http::request(hangingUrl("/icon.png"), {}, {}, how == End::timedOut ? 0.2 : kHeld),
            stuck.handlers());
        multi.run(0ms);
        ASSERT_TRUE(HangingLookup::waitFor(before + 1, kPatience)) << "no lookup started";
        if (how == End::timedOut) {
            ASSERT_TRUE(runMultiUntil(multi, [&] { return stuck.ended; }));
            ASSERT_TRUE(stuck.error);
            EXPECT_EQ(stuck.error->condition(), TransferError::Condition::timedOut);
        } else {
            multi.remove(id);
        }
        Watched other;
        multi.add(Http::request(server.url("/other.bin"), {}, {}, kHeld), other.handlers());
        ASSERT_TRUE(runMultiUntil(multi, [&] { return other.ended; }));
        EXPECT_FALSE(other.error);
        EXPECT_EQ(other.body, server.expectedBytes("/other.bin", 0, 5000));
    }
}

// Fetches that run one after another on a thread: one whose lookup hangs times out and
// lets the next one, to another host, run.
TEST_F(SlowLookupTest, FetchesInTurnGoOnPastOneWhoseLookupHangs) {
    server.setRoute("/other.bin", Route::pattern(5000, 3));
    server.setRoute("/list.txt", Route::text("0.0.0.0 ads.example\n"));
    {
        SCOPED_TRACE("one-off fetches");
        Watchdog watchdog("two fetches in turn", kPatience);
        const auto stuck = HttpFetch::get(Http::request(hangingUrl("/a"), {}, {}, 0.2), {},
                                          [](std::string_view) { return true; });
        ASSERT_FALSE(stuck);
        EXPECT_EQ(stuck.error().condition(), TransferError::Condition::timedOut);
        std::string body;
        const auto other = HttpFetch::get(Http::request(server.url("/other.bin"), {}, {}, kHeld),
                                          {}, [&](std::string_view chunk) {
                                              body.append(chunk);
                                              return true;
                                          });
        ASSERT_TRUE(other);
        EXPECT_EQ(body, server.expectedBytes("/other.bin", 0, 5000));
    }
    {
        SCOPED_TRACE("filter lists");
        FilterLists::Options options;
        options.sources = {
            {"slow", "Slow", hangingUrl("/list.txt"), RuleConverter::Format::hosts, true},
            {"local", "Local", server.url("/list.txt"), RuleConverter::Format::hosts, true}};
        options.timeout = 1s;
        Watchdog watchdog("a list update past a hanging lookup", kPatience);
        FilterLists lists(dir.path() / "lists", std::nullopt, std::move(options));
        EXPECT_EQ(lists.update({"slow", "local"}), std::vector<std::string>{"local"});
        EXPECT_TRUE(lists.state("slow")->error);
        EXPECT_FALSE(lists.state("local")->error);
    }
}

} // namespace
} // namespace oblet
