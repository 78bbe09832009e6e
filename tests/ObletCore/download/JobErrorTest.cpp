/*
 * Checks how a download job reports its state: progress counters shared between threads, the
 * errors a user reads, and the outcome that holds either a result or an error. Low-level failures
 * enter as a TransferError, which keeps the source, code and network state; FileJob::map turns
 * that into a JobError, whose message is the text shown. Most mapping tests fill in the network
 * state by hand, while the factory test depends on the routing of the machine it runs on.
 */
#include "ObletCore/download/JobError.h"
#include "ObletCore/download/FileJob.h"
#include "ObletCore/download/JobProgress.h"
#include "ObletCore/download/JobResult.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <curl/curl.h>

namespace oblet {
namespace {

using Network = TransferError::Network;
using Condition = TransferError::Condition;

TEST(JobProgressTest, NewProgressHasNothingDoneAndNoSize) {
    JobProgress progress;
    EXPECT_EQ(progress.downloaded(), 0);
    // Minus one marks a size not known yet, which keeps it apart from a file of zero bytes.
    EXPECT_EQ(progress.total(), -1);
    EXPECT_EQ(progress.threads(), 0);
    EXPECT_EQ(progress.segments().done, 0);
    EXPECT_EQ(progress.segments().total, 0);
}

TEST(JobProgressTest, SegmentsAreReadAsOnePair) {
    // The writer keeps done == total at every step; a reader that took two holds of
    // the lock could see a pair from two different steps.
    JobProgress progress;
    // Atomic because it is read outside the lock while the writer sets it.
    std::atomic<bool> stop = false;
    std::thread writer([&] {
        for (int i = 1; i <= 200000; ++i) {
            // The writer locks by hand since it sets the two fields directly. The reader below
            // calls segments() without holding the lock, so that method has to take it for the
            // pair.
            std::lock_guard guard(progress.lock);
            progress.segDone = i;
            progress.segTotal = i;
        }
        stop = true;
    });
    int torn = 0;
    while (!stop) {
        const auto segments = progress.segments();
        // The comparison adds 1 for each mismatched pair, so a single torn read is enough to fail
        // the test.
        torn += segments.done != segments.total;
    }
    // Joining first guarantees that the writer has finished and that the thread object isn't
    // destroyed while still joinable, which would end the program.
    writer.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(progress.segments().done, 200000);
}

TEST(JobErrorTest, EachKindHasItsUserText) {
    // A failed error carries its text unchanged, even an empty one; the other kinds here have
    // fixed wording. The web-page text contains "expired", a word that Http::linkExpired looks for
    // in stored errors.
    const struct {
        JobError error;
        std::string message;
    } cases[] = {
        {JobError::failed("Server error (HTTP 500)"), "Server error (HTTP 500)"},
        {JobError::failed(""), ""},
        {JobError::cancelled(), "Paused"},
        {JobError::noNetwork(), "Waiting for a network"},
        {JobError::diskFull(), "Not enough space on the disk"},
        {JobError::webPage(),
         "The link now opens a web page. It may have expired: refresh the link."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(c.error.message(), c.message);
    }
}

TEST(JobErrorTest, SiteLimitNamesTheTimeOfDay) {
    // 24-hour clock in the C locale, the local time zone set to UTC for the test.
    const char* oldZone = std::getenv("TZ");
    // Copied before setenv, which may invalidate the pointer getenv returned.
    const std::string saved = oldZone ? oldZone : "";
    setenv("TZ", "UTC", 1);
    // Makes the C library read TZ again, so that local time follows the new zone.
    tzset();
    std::setlocale(LC_TIME, "C");
    // 1700000000 is 22:13:20 UTC; five hours more gives 03:13:20 on the next day, and the message
    // drops the seconds.
    const auto when = JobError::Clock::from_time_t(1700000000 + 3600 * 5); // 03:13 UTC
    // An EXPECT rather than an ASSERT, so the zone is put back below even if the text differs.
    EXPECT_EQ(JobError::siteLimit(when).message(), "Paused by the site until 03:13");
    if (oldZone) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        // An unset TZ isn't the same as an empty one, so a variable that wasn't there is removed
        // instead of being set to the empty saved string.
        unsetenv("TZ");
    }
    tzset();
}

TEST(JobErrorTest, EqualityIsStructural) {
    const auto t1 = JobError::Clock::from_time_t(1700000000);
    const auto t2 = JobError::Clock::from_time_t(1700000060);
    // Kind and payload both count. The last row has two errors that read "Paused" but differ in
    // kind, so comparing messages wouldn't do; two site limits a minute apart differ as well.
    const struct {
        JobError a;
        JobError b;
        bool equal;
    } cases[] = {
        {JobError::failed("a"), JobError::failed("a"), true},
        {JobError::failed("a"), JobError::failed("b"), false},
        {JobError::cancelled(), JobError::noNetwork(), false},
        {JobError::cancelled(), JobError::cancelled(), true},
        {JobError::siteLimit(t1), JobError::siteLimit(t1), true},
        {JobError::siteLimit(t1), JobError::siteLimit(t2), false},
        {JobError::failed("Paused"), JobError::cancelled(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a.message() + " vs " + c.b.message());
        EXPECT_EQ(c.a == c.b, c.equal);
    }
}

TEST(JobResultTest, OutcomeCarriesResultOrError) {
    // Either type converts straight to an outcome, so a job can return a result or an error as it
    // is. ok() has to be checked before reaching for the matching side.
    JobOutcome done = JobResult{"/tmp/a.bin", "a.bin", "application/octet-stream", 42, {}};
    ASSERT_TRUE(done.ok());
    EXPECT_EQ(done->size, 42);
    JobOutcome paused = JobError::cancelled();
    ASSERT_FALSE(paused.ok());
    EXPECT_EQ(paused.error().message(), "Paused");
}

// Sets the fields directly instead of using TransferError::fromCurl, which samples the machine's
// routing; this way a row chooses its own network state.
TransferError curlError(int code, Network network = Network::online) {
    TransferError error;
    error.source = TransferError::Source::curl;
    error.code = code;
    error.network = network;
    return error;
}

// The errno counterpart of curlError: the same number means something else under this source.
TransferError systemError(int code, Network network = Network::online) {
    TransferError error;
    error.source = TransferError::Source::system;
    error.code = code;
    error.network = network;
    return error;
}

TEST(FileJobMapTest, PlatformFailuresBecomeTheUsersCases) {
    // Being offline turns lookup, connect and timeout failures into noNetwork, but a bad
    // certificate stays a failure of its own. ENETDOWN means no network even when marked online.
    // The condition is judged apart from the mapping: a timeout is still timedOut when offline.
    // Codes without wording of their own fall back to the system's or curl's text.
    const struct {
        const char* name;
        TransferError error;
        JobError expected;
        Condition condition;
    } cases[] = {
        {"our own abort", TransferError::aborted(), JobError::cancelled(), Condition::other},
        {"abort by callback", curlError(CURLE_ABORTED_BY_CALLBACK), JobError::cancelled(),
         Condition::other},
        {"no space", systemError(ENOSPC), JobError::diskFull(), Condition::other},
        {"quota", systemError(EDQUOT), JobError::diskFull(), Condition::other},
        {"network down", systemError(ENETDOWN), JobError::noNetwork(), Condition::other},
        {"lookup offline", curlError(CURLE_COULDNT_RESOLVE_HOST, Network::offline),
         JobError::noNetwork(), Condition::other},
        {"lookup online", curlError(CURLE_COULDNT_RESOLVE_HOST),
         JobError::failed("The server couldn't be found"), Condition::other},
        {"connect offline", curlError(CURLE_COULDNT_CONNECT, Network::offline),
         JobError::noNetwork(), Condition::other},
        {"no route offline", systemError(ENETUNREACH, Network::offline), JobError::noNetwork(),
         Condition::other},
        {"connect online", curlError(CURLE_COULDNT_CONNECT),
         JobError::failed("Couldn't connect to the server"), Condition::other},
        {"timeout", curlError(CURLE_OPERATION_TIMEDOUT), JobError::failed("The request timed out"),
         Condition::timedOut},
        {"timeout offline", curlError(CURLE_OPERATION_TIMEDOUT, Network::offline),
         JobError::noNetwork(), Condition::timedOut},
        {"partial", curlError(CURLE_PARTIAL_FILE),
         JobError::failed("The network connection was lost"), Condition::connectionLost},
        {"receive", curlError(CURLE_RECV_ERROR),
         JobError::failed("The network connection was lost"), Condition::connectionLost},
        {"empty reply", curlError(CURLE_GOT_NOTHING),
         JobError::failed("The network connection was lost"), Condition::connectionLost},
        {"reset", systemError(ECONNRESET), JobError::failed("The network connection was lost"),
         Condition::connectionLost},
        {"certificate", curlError(CURLE_PEER_FAILED_VERIFICATION, Network::offline),
         JobError::failed("The server's certificate isn't valid"), Condition::other},
        {"permission", systemError(EACCES), JobError::failed(std::strerror(EACCES)),
         Condition::other},
        {"unlisted curl code", curlError(CURLE_RANGE_ERROR),
         JobError::failed(curl_easy_strerror(CURLE_RANGE_ERROR)), Condition::other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FileJob::map(c.error), c.expected) << FileJob::map(c.error).message();
        EXPECT_EQ(c.error.condition(), c.condition);
    }
}

TEST(FileJobMapTest, DiskFullNeedsTheErrnoSourceNotJustTheNumber) {
    // ENOSPC is 28, which is also CURLE_OPERATION_TIMEDOUT: the source decides.
    ASSERT_EQ(ENOSPC, static_cast<int>(CURLE_OPERATION_TIMEDOUT));
    EXPECT_EQ(FileJob::map(systemError(ENOSPC)), JobError::diskFull());
    // The same number 28 under the curl source is a timeout, so it must come out as an ordinary
    // failure.
    EXPECT_EQ(FileJob::map(curlError(ENOSPC)).kind(), JobError::Kind::failed);
}

TEST(FileJobMapTest, FactoriesRecordWhereTheErrorCameFrom) {
    // The curl code decides the mapping, and the errno beneath it is kept in osErrno as extra
    // detail.
    const auto fromCurl = TransferError::fromCurl(CURLE_COULDNT_CONNECT, ECONNREFUSED, "detail");
    EXPECT_EQ(fromCurl.source, TransferError::Source::curl);
    EXPECT_EQ(fromCurl.osErrno, ECONNREFUSED);
    EXPECT_EQ(fromCurl.detail, "detail");
    // The factory samples the routing table; the mapping must agree with it.
    EXPECT_EQ(fromCurl.network == Network::offline, !hasDefaultRoute());
    // The expected kind follows the machine: with a default route a refused connection is a
    // failure, without one it counts as waiting for a network.
    EXPECT_EQ(FileJob::map(fromCurl).kind(),
              hasDefaultRoute() ? JobError::Kind::failed : JobError::Kind::noNetwork);
    EXPECT_EQ(TransferError::fromErrno(ENOSPC).source, TransferError::Source::system);
}

} // namespace
} // namespace oblet
