/*
 * Checks the texts and the button that a download's row shows, computed from a Download record and
 * a given current time. The running() helper builds the record of an active transfer, and the
 * other states are made by changing a few fields of a copy. The status line depends on more than
 * the record: for a completed download it also looks at whether the saved file still exists, so
 * the test keeps a real file in a temporary folder.
 */
#include "ZezezIR/downloads/DownloadText.h"
#include "tests/ZezezIR/downloads/PlainText.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <vector>

namespace zezezir {
namespace {

using test::plain;

using oblet::DlStatus;
using oblet::DlType;
using oblet::Download;
using namespace std::chrono_literals;

// A fixed current time, so that ages such as "5 min ago" come out the same on each run.
const Download::Time kNow = Download::Time(1'700'000'000s);

TEST(DownloadTextTest, TimeLeftTexts) {
    // Values are cut, not rounded: 59.9 stays "59 s" and 119.99 is "1 min". From one minute on the
    // seconds are dropped, so 7384 = 2 * 3600 + 3 * 60 + 4 gives "2 h 3 min". Negative times read
    // as 0.
    const std::vector<std::pair<double, std::string>> cases = {
        {59.9, "59 s"},      {60, "1 min"},
        {3599, "59 min"},    {3600, "1 h 0 min"},
        {7384, "2 h 3 min"}, {0, "0 s"},
        {-12, "0 s"},        {0.4, "0 s"},
        {119.99, "1 min"},   {359999, "99 h 59 min"},
    };
    for (const auto& [seconds, text] : cases) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(DownloadText::eta(seconds), text);
    }
}

// A total of -1 stands for an unknown size. The threads appear in the status line as connections.
Download running(std::int64_t downloaded, std::int64_t total, std::int64_t speed, int threads) {
    Download d;
    d.id = 1;
    d.fileName = "file.bin";
    d.status = DlStatus::running;
    d.downloaded = downloaded;
    d.total = total;
    d.speed = speed;
    d.threads = threads;
    return d;
}

TEST(DownloadTextTest, StatusLinesByStatus) {
    oblet::test::TempDir dir;
    const auto present = dir.write("here.bin", "x");

    Download hls = running(0, -1, 2000, 3);
    hls.type = DlType::hls;
    hls.segmentsDone = 3;
    hls.segmentsTotal = 10;
    // A stream counts its parts even when a total size is set, so this value must not show up in
    // the line.
    hls.total = 5000;

    Download queued;
    queued.status = DlStatus::queued;
    Download sitePause;
    sitePause.status = DlStatus::paused;
    // A retry time is what makes a pause one imposed by the site. If there is an error text as
    // well, it replaces the standard wording.
    sitePause.retryAt = kNow + 60s;
    Download siteWithText = sitePause;
    siteWithText.error = "Paused by the site until 12:00";
    Download later;
    later.status = DlStatus::paused;
    later.later = true;
    // Differs from the download added for later by the flag and the sizes, so "Paused" instead of
    // "Waiting to start" comes from the flag.
    Download paused = later;
    paused.later = false;
    paused.total = 2'000'000;
    paused.downloaded = 500'000;

    Download done;
    done.status = DlStatus::completed;
    done.total = 1'500'000;
    done.finishedAt = kNow - 5min;
    // The path of a file that really exists; without it this case would read "Moved or deleted"
    // like the one with the missing file.
    done.savedPath = present.string();
    Download noted = done;
    noted.error = "Kept as MPEG-TS";
    // Without a finishing time the line has no age, which leaves the size and the note.
    noted.finishedAt.reset();
    Download gone = done;
    gone.savedPath = (dir.path() / "deleted.bin").string();
    Download noSize;
    // Has no saved path either, which must not be mistaken for a file that was deleted.
    noSize.status = DlStatus::completed;

    Download failed;
    failed.status = DlStatus::failed;
    Download failedText = failed;
    failedText.error = "The server refused the file (HTTP 403)";
    Download waiting;
    waiting.status = DlStatus::waitingNetwork;
    Download interrupted;
    interrupted.status = DlStatus::interrupted;
    Download merging;
    merging.status = DlStatus::merging;

    struct Case {
        const char* what;
        Download d;
        std::optional<int> position;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"full running line",
         running(1'000'000, 10'000'000, 1'000'000, 4),
         {},
         "1.0 MB of 10.0 MB · 1.0 MB/s · 9 s left · 4 connections"},
        {"one connection says nothing",
         running(1'000'000, 10'000'000, 1'000'000, 1),
         {},
         "1.0 MB of 10.0 MB · 1.0 MB/s · 9 s left"},
        {"over 100 hours: no time",
         running(0, 10'000'000, 1, 1),
         {},
         "0 bytes of 10.0 MB · 1 byte/s"},
        {"unknown size", running(2'500'000, -1, 0, 0), {}, "2.5 MB"},
        {"more than the total: never a negative time",
         running(12'000'000, 10'000'000, 1000, 2),
         {},
         "12.0 MB of 10.0 MB · 1.0 kB/s · 2 connections"},
        {"stream counts parts, no time", hls, {}, "3 of 10 parts · 2.0 kB/s · 3 connections"},
        {"queued with place", queued, 2, "Queued · #2"},
        {"queued without place", queued, {}, "Queued"},
        {"paused by the site", sitePause, {}, "Paused by the site"},
        {"paused by the site, its text", siteWithText, {}, "Paused by the site until 12:00"},
        {"added for later, no size", later, {}, "Waiting to start"},
        {"paused with size", paused, {}, "Paused · 500.0 kB of 2.0 MB"},
        {"completed", done, {}, "1.5 MB · 5 min ago"},
        {"completed with a note", noted, {}, "1.5 MB · Kept as MPEG-TS"},
        {"completed, file gone", gone, {}, "Moved or deleted"},
        {"completed, nothing known", noSize, {}, "Done"},
        {"failed", failed, {}, "Failed"},
        {"failed with text", failedText, {}, "The server refused the file (HTTP 403)"},
        {"waiting", waiting, {}, "Waiting for a network"},
        {"interrupted", interrupted, {}, "Interrupted · resumes by itself"},
        {"merging", merging, {}, "Joining…"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(plain(DownloadText::statusLine(c.d, c.position, kNow)), c.line);
    }
}

TEST(DownloadTextTest, TimeLeftNeedsARunningFileWithSizeAndSpeed) {
    // 1000 bytes at 100 a second take 10 seconds. A finished transfer gives 0, which is an answer;
    // more bytes than the total, no speed or no size give none.
    EXPECT_EQ(DownloadText::secondsLeft(running(0, 1000, 100, 1)), 10.0);
    EXPECT_FALSE(DownloadText::secondsLeft(running(1001, 1000, 100, 1))); // total was wrong
    EXPECT_EQ(DownloadText::secondsLeft(running(1000, 1000, 100, 1)), 0.0);
    EXPECT_FALSE(DownloadText::secondsLeft(running(0, 1000, 0, 1)));
    EXPECT_FALSE(DownloadText::secondsLeft(running(0, 0, 100, 1)));
    Download paused = running(0, 1000, 100, 1);
    // Size and speed are still those of the first case, so the status alone removes the time.
    paused.status = DlStatus::paused;
    EXPECT_FALSE(DownloadText::secondsLeft(paused));
}

TEST(DownloadTextTest, ButtonByStatus) {
    using Action = DownloadText::RowAction;
    // A download waiting for the network can still be paused, like a running one. Joining cannot
    // be interrupted from the row, so it has no action and an empty tooltip. Retrying a failed
    // download uses the same action as resuming and differs in its tooltip.
    const std::vector<std::tuple<DlStatus, std::string, Action>> cases = {
        {DlStatus::queued, "Pause", Action::pause},
        {DlStatus::running, "Pause", Action::pause},
        {DlStatus::waitingNetwork, "Pause", Action::pause},
        {DlStatus::merging, "", Action::none},
        {DlStatus::paused, "Resume", Action::resume},
        {DlStatus::interrupted, "Resume", Action::resume},
        {DlStatus::completed, "Show in Folder", Action::reveal},
        {DlStatus::failed, "Retry", Action::resume},
    };
    for (const auto& [status, tooltip, action] : cases) {
        SCOPED_TRACE(std::string(oblet::toString(status)));
        const auto button = DownloadText::button(status);
        EXPECT_EQ(button.tooltip, tooltip);
        EXPECT_EQ(button.action, action);
        // Compares the characters, not the pointers. An icon is required even for the state
        // without an action.
        EXPECT_STRNE(button.icon, "");
    }
}

} // namespace
} // namespace zezezir
