/*
 * Checks the list logic of the downloads view on records built in memory: kind, filters, search,
 * sort order, queue numbers, summary line, command targets and menu items. A test makes its
 * records with record(), changes the fields that matter to it, passes them to a DownloadsList
 * function and compares the answer with literal values. No engine, window or server is started
 * here. The tests share no changing state, just the fixed time kListNow, and can run in any order.
 */
#include "ZezezIR/downloads/DownloadsList.h"
#include "tests/ZezezIR/downloads/PlainText.h"

#include <gtest/gtest.h>

#include <vector>

namespace zezezir {
namespace {

using test::plain;

using DownloadsList::Filter;
using DownloadsList::MenuItem;
using oblet::DlStatus;
using oblet::DlType;
using oblet::Download;
using namespace std::chrono_literals;

// A fixed instant in place of the clock keeps creation times and the time passed to menu() the
// same on every run.
const Download::Time kListNow = Download::Time(1'700'000'000s);

// The id also sets the queue order, the address and the age: record(5, ...) has order 5 and is
// created five seconds after kListNow, so a higher id is newer and later in the queue. Tests that
// need id, order and age to disagree overwrite the fields afterwards.
Download record(std::int64_t id, DlStatus status, std::string name,
                std::optional<std::string> mime = std::nullopt) {
    Download d;
    d.id = id;
    d.order = id;
    d.status = status;
    d.fileName = std::move(name);
    d.mime = std::move(mime);
    d.url = "https://example.org/files/" + std::to_string(id);
    d.createdAt = kListNow + std::chrono::seconds(id);
    return d;
}

// Keeps the order of the list, so a comparison with the result checks sorting as well as
// membership.
std::vector<std::int64_t> ids(const std::vector<Download>& list) {
    std::vector<std::int64_t> out;
    for (const Download& d : list) {
        out.push_back(d.id);
    }
    return out;
}

// Record 5 is "other" in spite of its .mp4 name: a MIME type that is present decides, and the
// extension counts when there is none, as for song.mp3.
TEST(DownloadsListTest, KindFromStreamMimeOrExtension) {
    Download stream = record(1, DlStatus::running, "clip.mp4", "application/vnd.apple.mpegurl");
    // The stream's MIME type starts with "application/", which on its own would not say video; the
    // hls type is what makes it one.
    stream.type = DlType::hls;
    const std::vector<std::pair<Download, std::string>> cases = {
        {stream, "video"},
        {record(2, DlStatus::completed, "song.mp3"), "audio"},
        {record(3, DlStatus::completed, "movie.mkv"), "video"},
        {record(4, DlStatus::completed, "a.bin", "video/mp4"), "video"},
        {record(5, DlStatus::completed, "a.mp4", "Video/MP4"), "other"}, // prefix test is exact
        {record(6, DlStatus::completed, "report.pdf"), "other"},
        {record(7, DlStatus::completed, "noextension"), "other"},
        {record(8, DlStatus::completed, "x.ogg", "audio/ogg"), "audio"},
    };
    for (const auto& [d, kind] : cases) {
        SCOPED_TRACE(d.fileName);
        EXPECT_EQ(DownloadsList::kind(d), kind);
    }
}

// One record for each of eight statuses. Active, finished and failed split them without overlap,
// and so do video, audio and other. Paused and interrupted downloads count as active here,
// although a paused one moves no data.
TEST(DownloadsListTest, FiltersKeepTheirRecords) {
    const std::vector<Download> all = {
        record(1, DlStatus::queued, "a.zip"),         record(2, DlStatus::running, "b.mp4"),
        record(3, DlStatus::merging, "c.zip"),        record(4, DlStatus::paused, "d.mp3"),
        record(5, DlStatus::completed, "e.zip"),      record(6, DlStatus::failed, "f.zip"),
        record(7, DlStatus::waitingNetwork, "g.zip"), record(8, DlStatus::interrupted, "h.zip"),
    };
    const std::vector<std::pair<Filter, std::vector<std::int64_t>>> cases = {
        {Filter::all, {1, 2, 3, 4, 5, 6, 7, 8}},
        {Filter::active, {1, 2, 3, 4, 7, 8}},
        {Filter::finished, {5}},
        {Filter::failed, {6}},
        {Filter::video, {2}},
        {Filter::audio, {4}},
        {Filter::other, {1, 3, 5, 6, 7, 8}},
    };
    for (const auto& [filter, expected] : cases) {
        SCOPED_TRACE(DownloadsList::label(filter));
        std::vector<std::int64_t> kept;
        for (const Download& d : all) {
            // An empty query matches any name, so the filter alone decides.
            if (DownloadsList::matches(d, filter, "")) {
                kept.push_back(d.id);
            }
        }
        EXPECT_EQ(kept, expected);
    }
    // Index 3 is the fourth filter, counting from zero in the order of the cases above. Both 7,
    // one past those seven, and -1 fall back to all.
    EXPECT_EQ(DownloadsList::filterAt(3), Filter::failed);
    EXPECT_EQ(DownloadsList::filterAt(7), Filter::all);
    EXPECT_EQ(DownloadsList::filterAt(-1), Filter::all);
}

// The address holds "quarterly" and "example" while the name does not, so a search that also read
// the address would fail these two cases. The whole query must occur in the name: "Rep" does,
// "reports" does not.
TEST(DownloadsListTest, SearchLooksAtTheNameOnlyIgnoringCase) {
    Download report = record(1, DlStatus::completed, "report.pdf");
    report.url = "https://files.example.org/quarterly/report.pdf";
    Download accented = record(2, DlStatus::completed, "Ünïcode Résumé.txt");
    const std::vector<std::pair<std::string, bool>> onReport = {
        {"PDF", true},      {"Rep", true}, {"report.pdf", true}, {"quarterly", false},
        {"example", false}, {"", true},    {"reports", false},
    };
    for (const auto& [query, kept] : onReport) {
        SCOPED_TRACE(query);
        EXPECT_EQ(DownloadsList::matches(report, Filter::all, query), kept);
    }
    // Matching É with é takes Unicode case rules; lowering ASCII letters alone would leave the two
    // different.
    EXPECT_TRUE(DownloadsList::matches(accented, Filter::all, "RÉSUMÉ"));
    EXPECT_FALSE(DownloadsList::matches(report, Filter::failed, "pdf")); // both must hold
}

// Record 1 is the oldest but runs, so it leads. The others go by creation time: 5, the tied 4 and
// 3, then 2. Paused records get no precedence in the sort, unlike in the active filter: the failed
// 5 stands above both.
TEST(DownloadsListTest, ActiveFirstThenNewestKeepingEngineOrderOnTies) {
    Download oldRunning = record(1, DlStatus::running, "a");
    Download newDone = record(2, DlStatus::completed, "b");
    Download tieA = record(3, DlStatus::paused, "c");
    Download tieB = record(4, DlStatus::paused, "d");
    // Both now date from three seconds after kListNow. tieB comes before tieA in the input, so it
    // must stay ahead in the result.
    tieB.createdAt = tieA.createdAt;
    Download newest = record(5, DlStatus::failed, "e");
    const std::vector<Download> all = {newest, tieB, tieA, newDone, oldRunning};
    EXPECT_EQ(ids(DownloadsList::arrange(all, Filter::all, "")),
              (std::vector<std::int64_t>{1, 5, 4, 3, 2}));
    EXPECT_EQ(ids(DownloadsList::arrange(all, Filter::all, "c")), (std::vector<std::int64_t>{3}));
}

// Sorting by order, then id, gives b (3, 7), c (3, 8), a (5, 9), numbered from 1. The running
// record has the lowest order but takes no number; if it were counted, b would be second.
TEST(DownloadsListTest, QueuePositionsByOrderThenId) {
    Download a = record(9, DlStatus::queued, "a");
    a.order = 5;
    Download b = record(7, DlStatus::queued, "b");
    b.order = 3;
    Download c = record(8, DlStatus::queued, "c");
    c.order = 3;
    Download running = record(1, DlStatus::running, "r");
    running.order = 0;
    const std::vector<Download> all = {a, b, c, running};
    EXPECT_EQ(DownloadsList::queuePosition(all, a), 3);
    EXPECT_EQ(DownloadsList::queuePosition(all, b), 1);
    EXPECT_EQ(DownloadsList::queuePosition(all, c), 2);
    EXPECT_EQ(DownloadsList::queuePosition(all, running), std::nullopt);
    // Its own status is queued, but the list doesn't hold it, so there is no position to give.
    Download stale = record(42, DlStatus::queued, "gone");
    EXPECT_EQ(DownloadsList::queuePosition(all, stale), std::nullopt);
}

// Without a running download the line counts the whole list. Once something runs, it gives the
// number running and their added speed, 1,000,000 + 500,000 bytes as 1.5 MB/s, and the queued
// record is left out.
TEST(DownloadsListTest, SummaryCountsRunningSpeedOrEverything) {
    EXPECT_EQ(DownloadsList::summary({}), "0 downloads");
    EXPECT_EQ(DownloadsList::summary({record(1, DlStatus::completed, "a")}), "1 downloads");
    Download r1 = record(1, DlStatus::running, "a");
    r1.speed = 1'000'000;
    Download r2 = record(2, DlStatus::running, "b");
    r2.speed = 500'000;
    EXPECT_EQ(plain(DownloadsList::summary({r1, r2, record(3, DlStatus::queued, "c")})),
              "2 running · 1.5 MB/s");
}

// The arguments are row indexes while the results are ids: clicking index 1 outside the selection
// {0, 2} yields id 2. A click inside the selection, or no click, yields the selection in row
// order, whichever way it was given. Index 7 has no row and is dropped.
TEST(DownloadsListTest, CommandsActOnTheClickedRowUnlessItIsSelected) {
    const std::vector<Download> rows = {record(1, DlStatus::paused, "a"),
                                        record(2, DlStatus::paused, "b"),
                                        record(3, DlStatus::paused, "c")};
    EXPECT_EQ(ids(DownloadsList::targets(rows, {0, 2}, 1)), (std::vector<std::int64_t>{2}));
    EXPECT_EQ(ids(DownloadsList::targets(rows, {2, 0}, 2)), (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(ids(DownloadsList::targets(rows, {2, 0}, std::nullopt)),
              (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(ids(DownloadsList::targets(rows, {1, 7}, std::nullopt)),
              (std::vector<std::int64_t>{2}));
    EXPECT_TRUE(DownloadsList::targets(rows, {}, std::nullopt).empty());
}

// Separators belong to the expected list. A completed download has nothing to pause or resume, so
// that group is empty and two separators meet. With two records selected, resume comes from the
// failed one and moveToTrash from the one with a file, while the link and page items disappear.
TEST(DownloadsListTest, ContextMenuItemsFollowTheSelection) {
    Download done = record(1, DlStatus::completed, "a.zip");
    // The test creates no file at this path; the record having a saved path is enough for the file
    // items.
    done.savedPath = "/tmp/a.zip";
    done.pageUrl = "https://example.org/page";
    Download queued = record(2, DlStatus::queued, "b.zip");
    Download failed = record(3, DlStatus::failed, "c.zip");
    Download expired = record(4, DlStatus::paused, "d.zip");
    expired.error = "The link has expired";
    Download running = record(5, DlStatus::running, "e.zip");
    Download waiting = record(6, DlStatus::waitingNetwork, "f.zip");

    using M = MenuItem;
    struct Case {
        const char* what;
        std::vector<Download> selection;
        std::vector<MenuItem> items;
    };
    const std::vector<Case> cases = {
        {"nothing", {}, {}},
        {"one completed with page and file",
         {done},
         {M::open, M::showInFolder, M::rename, M::checksum, M::separator, M::separator, M::copyLink,
          M::copyPage, M::openPage, M::separator, M::remove, M::moveToTrash}},
        {"one queued",
         {queued},
         {M::pause, M::moveToTop, M::startNow, M::restart, M::separator, M::copyLink, M::separator,
          M::remove}},
        {"one failed",
         {failed},
         {M::resume, M::restart, M::refreshLink, M::separator, M::copyLink, M::separator,
          M::remove}},
        {"one paused with an expired link",
         {expired},
         {M::resume, M::restart, M::refreshLink, M::separator, M::copyLink, M::separator,
          M::remove}},
        {"one running", {running}, {M::pause, M::separator, M::copyLink, M::separator, M::remove}},
        {"waiting resumes by itself yet can be paused and resumed",
         {waiting},
         {M::pause, M::resume, M::restart, M::separator, M::copyLink, M::separator, M::remove}},
        {"two, one with a file",
         {done, failed},
         {M::resume, M::separator, M::remove, M::moveToTrash}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DownloadsList::menu(c.selection, kListNow), c.items);
    }
}

} // namespace
} // namespace zezezir
