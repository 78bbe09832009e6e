/*
 * Checks how another browser's bookmarks, history and sidebar are read and brought into this one's
 * stores. The first tests hand sample files straight to the readers and compare urls, titles,
 * folder paths and dates. The next ones cover finding profiles and deciding which browsers to
 * offer, and the history tests build databases and watch for leftover copies. The last two go the
 * whole way, from `available` through a run into a bookmark store and a history store. The fixed
 * time `kNow` is passed in wherever a source has no usable date.
 */
#include "ObletCore/library/BrowserImport.h"

#include "ObletCore/library/Bookmarks.h"
#include "ObletCore/library/History.h"
#include "tests/ObletCore/library/ChromiumFiles.h"
#include "tests/ObletCore/library/ImportTarget.h"
#include "tests/ObletCore/library/StoreTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace oblet {
namespace {

namespace Import = BrowserImport;
using test::HistoryRow;

// A fixed time in place of the real one, so that an entry dated by fallback can be compared
// exactly and told apart from one dated `kJune2022Date`.
const Date kNow = LibraryDate::fromSeconds(800'000'000);
// The same moment as 13300000000000000 in the samples. Chromium counts microseconds from 1601,
// which lies 11644473600 seconds before 1970, and 13300000000 - 11644473600 = 1655526400.
const std::int64_t kJune2022 = 1655526400; // Unix seconds
const Date kJune2022Date = std::chrono::system_clock::from_time_t(kJune2022);

// The bookmark fields an import decides, with equality and printing, so that whole lists can be
// compared and a mismatch shows readable rows.
struct Filed {
    std::string url, title, folder;
    Date added;
    bool operator==(const Filed&) const = default;
};

// GoogleTest finds this operator through the namespace of `Filed`. It prints dates as whole
// seconds, so two dates that differ by less may look the same in a failure message.
std::ostream& operator<<(std::ostream& out, const Filed& b) {
    return out << b.url << " \"" << b.title << "\" in \"" << b.folder << "\" at "
               << std::chrono::system_clock::to_time_t(b.added);
}

std::vector<Filed> filed(const std::vector<Bookmark>& bookmarks) {
    std::vector<Filed> out;
    for (const auto& b : bookmarks) {
        out.push_back({b.url, b.title, b.folder, b.added});
    }
    return out;
}

// Opened as binary, so the comparison of a database before and after the import covers its exact
// bytes.
std::string bytesOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::vector<std::string> namesIn(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        out.push_back(entry.path().filename().string());
    }
    // A directory is listed in no particular order, so the names are sorted before they are
    // compared.
    std::sort(out.begin(), out.end());
    return out;
}

// Mixes good entries with odd ones: a script and a file address, which are not web pages, names
// that are absent or a number, a folder with a bare number among its children, and dates that are
// no number text or lie out of range. One value under "roots" is a string instead of a folder.
const char* kChromiumBookmarks = R"J({
  "checksum": "0",
  "roots": {
    "bookmark_bar": {"type": "folder", "name": "Bookmarks bar", "children": [
      {"type": "url", "name": "One", "url": "https://one.example/", "date_added": "13300000000000000"},
      {"type": "folder", "name": "News", "children": [
        {"type": "folder", "name": "Deep", "children": [
          {"type": "url", "name": "Deep", "url": "http://deep.example/", "date_added": "13300000000000000"}]},
        {"type": "url", "url": "https://noname.example/"}]},
      {"type": "url", "name": "Marklet", "url": "javascript:alert(1)", "date_added": "1"},
      {"type": "url", "name": "File", "url": "file:///etc/hosts"},
      {"type": "url", "name": 7, "url": "https://numbername.example/"},
      {"type": "folder", "children": [
        {"type": "url", "name": "In a folder without a name", "url": "https://unnamed.example/",
         "date_added": "99999999999999999999"}]},
      {"type": "folder", "name": "Odd", "children": [
        {"type": "url", "name": "Beside a number", "url": "https://skipped.example/"}, 5]},
      {"type": "url", "name": "Bad date", "url": "https://bad.example/", "date_added": "133abc"},
      {"type": "url", "name": "Number date", "url": "https://number.example/", "date_added": 13300000000000000},
      {"type": "url", "name": "Far date", "url": "https://far.example/", "date_added": "9223372036854775807"}]},
    "other": {"type": "folder", "name": "Other bookmarks", "children": [
      {"type": "url", "name": "Other", "url": "https://other.example/", "date_added": "13300000000000000"}]},
    "sync_transaction_version": "1"
  },
  "version": 1
})J";

TEST(BrowserImport, ChromiumBookmarksAreFiledUnderSourceRootAndFolders) {
    test::TempDir dir;
    const auto file = dir.write("Bookmarks", kChromiumBookmarks);
    // The order is that of the file, with a folder's content taken where the folder stands, so
    // "Deep" comes before its later sibling. An unusable name is replaced by the url. A folder
    // without a name still adds an empty part, hence "Chrome/Bookmarks bar/". The folder holding a
    // bare number yields nothing, not even its valid bookmark.
    const std::vector<Filed> expected = {
        {"https://one.example/", "One", "Chrome/Bookmarks bar", kJune2022Date},
        {"http://deep.example/", "Deep", "Chrome/Bookmarks bar/News/Deep", kJune2022Date},
        {"https://noname.example/", "https://noname.example/", "Chrome/Bookmarks bar/News", kNow},
        {"https://numbername.example/", "https://numbername.example/", "Chrome/Bookmarks bar",
         kNow},
        {"https://unnamed.example/", "In a folder without a name", "Chrome/Bookmarks bar/", kNow},
        {"https://bad.example/", "Bad date", "Chrome/Bookmarks bar", kNow},
        {"https://number.example/", "Number date", "Chrome/Bookmarks bar", kNow},
        {"https://far.example/", "Far date", "Chrome/Bookmarks bar", kNow},
        {"https://other.example/", "Other", "Chrome/Other bookmarks", kJune2022Date},
    };
    EXPECT_EQ(filed(Import::chromiumBookmarks(file, "Chrome", kNow)), expected);
}

TEST(BrowserImport, MalformedBookmarkFilesGiveNoBookmarks) {
    test::TempDir dir;
    // Goes from no JSON at all to the right outline with the wrong types inside: "roots" as a
    // list, a number in place of a folder, a number as the url. None of them may throw or give a
    // partial bookmark.
    for (const std::string bytes :
         {"", "not json", "[]", "{}", R"({"roots": []})", R"({"roots": {"a": 1}})",
          R"({"roots": {"bar": {"type": "url", "url": 5}}})"}) {
        SCOPED_TRACE(bytes);
        EXPECT_TRUE(Import::chromiumBookmarks(dir.write("Bookmarks", bytes), "C", kNow).empty());
    }
    EXPECT_TRUE(Import::chromiumBookmarks(dir.path() / "missing", "C", kNow).empty());
}

TEST(BrowserImport, AVeryDeepBookmarkTreeIsWalkedWithoutRecursion) {
    constexpr int kDepth = 100000;
    std::string text = R"({"roots": {"bar": )";
    // Builds the text in a loop, one folder inside another. A walk that called itself once per
    // level could run out of stack at this depth.
    for (int i = 0; i < kDepth; ++i) {
        text += R"({"type": "folder", "name": "f", "children": [)";
    }
    text += R"({"type": "url", "name": "Bottom", "url": "https://bottom.example/"})";
    for (int i = 0; i < kDepth; ++i) {
        text += "]}";
    }
    text += "}}";
    test::TempDir dir;
    const auto found = Import::chromiumBookmarks(dir.write("Bookmarks", text), "C", kNow);
    ASSERT_EQ(found.size(), 1u);
    // The path is "C" followed by "/f" for each of the 100000 folders, so 1 + 2 * 100000 = 200001
    // characters.
    EXPECT_EQ(found[0].folder.size(), 1 + 2 * std::size_t(kDepth));
}

TEST(BrowserImport, ChromiumTimesOutsideWhatADateHoldsAreRefused) {
    // The second row is 1970 itself, which is the zero of `Date`, and the third shows that single
    // microseconds survive. The whole text has to be a plain integer, so a space at either end or
    // an exponent refuses it. The lowest 64-bit value does parse, but moving it from 1601 to 1970
    // would overflow.
    struct Case {
        std::string text;
        std::optional<Date> date;
    } cases[] = {
        {"13300000000000000", kJune2022Date},
        {"11644473600000000", Date{}},
        {"11644473600000001", Date{} + std::chrono::microseconds(1)},
        {"0", std::nullopt},                 // 1601 lies before what a date holds
        {"20795961600000000", std::nullopt}, // 2260: past the span a read time may stand for
        {"18902592000000000", std::nullopt}, // 2200: as far, whose age would overflow
        {"6279811200000000", std::nullopt},  // 1800: the same, before the span
        {"9223372036854775807", std::nullopt},
        {"9223372036854775808", std::nullopt}, // outside 64 bits
        {"-9223372036854775808", std::nullopt},
        {"", std::nullopt},
        {" 13300000000000000", std::nullopt},
        {"13300000000000000 ", std::nullopt},
        {"1.5e16", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Import::chromiumTime(std::string_view(c.text)), c.date);
    }
}

// Lists hold bare id strings beside the objects, and only the objects carry data. A tab leads to
// its space through "parentID", over any folders, until an id appears in some space's
// "containerIDs". The sample also has a parent that doesn't exist, two folders that are each
// other's parent, and a tab that is its own.
const char* kSidebar = R"J({
  "sidebar": {"containers": [
    {"global": {}},
    {"spaces": ["sp1", {"id": "sp1", "title": "Work", "containerIDs": ["pinned", "c-work"]},
                "sp2", {"id": "sp2", "containerIDs": ["c-untitled"]}],
     "items": ["f1",
      {"id": "f1", "title": "Folder", "parentID": "c-work", "data": {"list": {}}},
      {"id": "f2", "title": "", "parentID": "f1", "data": {}},
      {"id": "t1", "title": "", "parentID": "f2",
       "data": {"tab": {"savedURL": "https://one.example/", "savedTitle": "Saved One"}}},
      {"id": "t2", "title": "Custom", "parentID": "pinned",
       "data": {"tab": {"savedURL": "http://two.example/", "savedTitle": "x"}}},
      {"id": "t3", "parentID": "c-untitled", "data": {"tab": {"savedURL": "https://three.example/"}}},
      {"id": "t4", "title": "Nowhere", "parentID": "unknown",
       "data": {"tab": {"savedURL": "https://four.example/"}}},
      {"id": "t5", "title": "No parent", "data": {"tab": {"savedURL": "https://five.example/"}}},
      {"id": "t6", "title": "Local", "parentID": "c-work", "data": {"tab": {"savedURL": "file:///x"}}},
      {"id": "l1", "title": "Loop A", "parentID": "l2"},
      {"id": "l2", "title": "Loop B", "parentID": "l1"},
      {"id": "t7", "title": "Looped", "parentID": "l1",
       "data": {"tab": {"savedURL": "https://loop.example/"}}},
      {"id": "t8", "title": "Own parent", "parentID": "t8",
       "data": {"tab": {"savedURL": "https://self.example/"}}}]}]}
})J";

TEST(BrowserImport, SidebarTabsAreFiledUnderTheirSpaceAndFolders) {
    test::TempDir dir;
    const auto file = dir.write("StorableSidebar.json", kSidebar);
    // The first row climbs from t1 through the untitled f2, which adds nothing to the path, to
    // "Folder" and the space "Work". A tab's own title wins, then the saved title, then the url. A
    // space without a title is called "Space", and a tab that reaches no space goes under "Arc".
    const std::vector<Filed> expected = {
        {"https://one.example/", "Saved One", "Arc/Work/Folder", kNow},
        {"http://two.example/", "Custom", "Arc/Work", kNow},
        {"https://three.example/", "https://three.example/", "Arc/Space", kNow},
        {"https://four.example/", "Nowhere", "Arc/Arc", kNow},
        {"https://five.example/", "No parent", "Arc/Arc", kNow},
        {"https://loop.example/", "Looped", "Arc/Arc/Loop B/Loop A", kNow},
        {"https://self.example/", "Own parent", "Arc/Arc", kNow},
    };
    EXPECT_EQ(filed(Import::arcSidebar(file, kNow)), expected);

    // Wrong types at successive depths. The last has a number where a container belongs, and a
    // container whose items are no list.
    for (const std::string bytes :
         {"[]", R"({"sidebar": []})", R"({"sidebar": {"containers": {}}})",
          R"({"sidebar": {"containers": [5, {"items": 3}]}})"}) {
        SCOPED_TRACE(bytes);
        EXPECT_TRUE(Import::arcSidebar(dir.write("odd.json", bytes), kNow).empty());
    }
}

TEST(BrowserImport, ProfilesAreDefaultOrProfileFoldersWithBookmarksOrHistory) {
    test::TempDir dir;
    // An entry counts if it is named "Default" or "Profile" plus a number and holds a Bookmarks or
    // History file. An empty History is enough, while a Preferences file is not.
    dir.write("Default/Bookmarks", "{}");
    dir.write("Profile 1/History", "");
    dir.write("Profile 2/Preferences", "{}");
    dir.write("My Profile 2/Bookmarks", "{}");
    dir.write("Profile/Bookmarks", "{}");
    dir.write("Guest Profile/History", "");
    dir.write("System Profile/History", "");
    // Here "Bookmarks" is itself a folder, so the name alone must not qualify the profile.
    dir.write("Profile 3/Bookmarks/inside", "a folder, not a file");
    std::vector<std::string> found;
    for (const auto& profile : Import::profiles(dir.path())) {
        found.push_back(profile.filename().string());
    }
    // The order in which `profiles` returns the folders is not part of what is tested.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"Default", "Profile 1"}));
    EXPECT_TRUE(Import::profiles(dir.path() / "missing").empty());
}

TEST(BrowserImport, OnlyBrowsersWithAProfileOrASidebarAreOffered) {
    test::TempDir config;
    EXPECT_TRUE(Import::available(config.path()).empty());
    // Chromium has been set up here but has neither bookmarks nor history, so it is not offered
    // until the History file is written further down.
    config.write("chromium/Local State", "{}");
    config.write("chromium/Default/Preferences", "{}");
    config.write("Arc/StorableSidebar.json", "{}");
    config.write("google-chrome/Profile 4/History", "");
    std::vector<std::string> offered;
    for (const auto& source : Import::available(config.path())) {
        // Joins the display name and the folder name, since the two differ for Chrome, whose
        // folder is "google-chrome".
        offered.push_back(source.name + " " + source.dir.filename().string());
    }
    EXPECT_EQ(offered, (std::vector<std::string>{"Arc Arc", "Chrome google-chrome"}));

    config.write("chromium/Default/History", "");
    EXPECT_EQ(Import::available(config.path()).back().name, "Chromium");
}

// `profile` stands for the other browser's folder and `temp` for the place where the working copy
// goes. Keeping them apart lets a test look for leftovers in each.
class HistoryImport : public ::testing::Test {
protected:
    std::filesystem::path db() const { return profile.path() / "History"; }
    test::TempDir profile;
    test::TempDir temp;
};

TEST_F(HistoryImport, ReadsVisibleWebPagesNewestFirstFromACopyItDeletes) {
    ASSERT_TRUE(test::writeHistory(
        db(),
        {
            {"https://old.example/", "Old", 3, test::chromiumMicros(kJune2022 - 100), 0},
            {"https://new.example/", "New", 2, test::chromiumMicros(kJune2022), 0},
            {"http://never.example/", "Never counted", 0, test::chromiumMicros(kJune2022 - 50), 0},
            {"https://untitled.example/", std::nullopt, 1, test::chromiumMicros(kJune2022 - 60), 0},
            {"https://hidden.example/", "Hidden", 5, test::chromiumMicros(kJune2022), 1},
            {"chrome://settings/", "Settings", 4, test::chromiumMicros(kJune2022), 0},
            {std::nullopt, "No address", 1, test::chromiumMicros(kJune2022), 0},
            {"https://undated.example/", "Undated", 1, 0, 0},
        }));
    const std::string before = bytesOf(db());
    const auto entries = Import::chromiumHistory(db(), temp.path(), kNow);
    // A visit count of 0 becomes 1, and a missing title becomes the url. The row whose stored time
    // is 0 is dated `kNow` but still stands last.
    const std::vector<HistoryEntry> expected = {
        {"https://new.example/", "New", 2, kJune2022Date},
        {"http://never.example/", "Never counted", 1, kJune2022Date - std::chrono::seconds(50)},
        {"https://untitled.example/", "https://untitled.example/", 1,
         kJune2022Date - std::chrono::seconds(60)},
        {"https://old.example/", "Old", 3, kJune2022Date - std::chrono::seconds(100)},
        {"https://undated.example/", "Undated", 1, kNow},
    };
    EXPECT_EQ(entries, expected);
    EXPECT_EQ(bytesOf(db()), before) << "the other browser's file is unchanged";
    // SQLite can put journal files beside a database it opens, so the folder is checked as well as
    // the bytes of the file.
    EXPECT_EQ(namesIn(profile.path()), std::vector<std::string>{"History"});
    EXPECT_TRUE(namesIn(temp.path()).empty()) << "the copy is gone";
}

TEST_F(HistoryImport, KeepsTheNewestFiveThousand) {
    std::vector<HistoryRow> rows;
    // Later rows are newer, so with 5003 rows the newest is number 5002. The limit of 5000 drops
    // 0, 1 and 2, which leaves number 3 as the oldest.
    for (int i = 0; i < 5003; ++i) {
        rows.push_back({"https://site.example/" + std::to_string(i), "Page", 1,
                        test::chromiumMicros(kJune2022 + i), 0});
    }
    ASSERT_TRUE(test::writeHistory(db(), rows));
    const auto entries = Import::chromiumHistory(db(), temp.path(), kNow);
    ASSERT_EQ(entries.size(), 5000u);
    EXPECT_EQ(entries.front().url, "https://site.example/5002");
    EXPECT_EQ(entries.back().url, "https://site.example/3");
}

TEST_F(HistoryImport, AnUnusableDatabaseGivesNothingAndLeavesNoCopy) {
    // Fails at different stages: nothing to copy, a copy that SQLite can't read, a valid database
    // without the table, and a folder in place of the file. The temporary folder must be empty
    // after all of them.
    struct Case {
        std::string name;
        std::function<void()> make;
    } cases[] = {
        {"missing", [] {}},
        {"not a database", [&] { profile.write("History", "plain text, not SQLite"); }},
        {"no urls table", [&] { test::runSQL(db(), "CREATE TABLE visits(id INTEGER);"); }},
        {"a folder", [&] { std::filesystem::create_directories(db()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // `remove_all` takes a file, a folder or nothing at all, so each case starts clean
        // whatever the one before it left.
        std::filesystem::remove_all(db());
        c.make();
        EXPECT_TRUE(Import::chromiumHistory(db(), temp.path(), kNow).empty());
        EXPECT_TRUE(namesIn(temp.path()).empty());
    }
}

TEST(BrowserImportRun, ImportsEveryProfileOnceAndCountsWhatItRead) {
    test::TempDir config;
    const auto chromium = config.path() / "chromium";
    config.write("chromium/Default/Bookmarks", kChromiumBookmarks);
    // Both profiles have visited a.example, and the visit here is 5 seconds newer than the one in
    // Profile 1. That page also has to stay the newest entry after the two are merged.
    ASSERT_TRUE(test::writeHistory(
        chromium / "Default/History",
        {{"https://a.example/", "A", 2, test::chromiumMicros(kJune2022), 0},
         {"https://b.example/", "B", 1, test::chromiumMicros(kJune2022 - 10), 0}}));
    ASSERT_TRUE(test::writeHistory(
        chromium / "Profile 1/History",
        {{"https://a.example/", "A elsewhere", 7, test::chromiumMicros(kJune2022 - 5), 0},
         {"https://c.example/", "C", 1, test::chromiumMicros(kJune2022 - 20), 0}}));
    // Repeats a page already found in Default, under another title and folder, to test duplicates
    // between profiles.
    config.write("chromium/Profile 2/Bookmarks",
                 R"({"roots": {"bar": {"type": "folder", "name": "Bar", "children": [
                     {"type": "url", "name": "Again", "url": "https://one.example/"}]}}})");
    test::ImportTarget target(kNow);
    const auto& bookmarks = target.bookmarks;
    const auto& history = target.history;

    const auto sources = Import::available(config.path());
    ASSERT_EQ(sources.size(), 1u);
    const auto first = target.run(sources[0]);
    // Nine bookmarks from Default and one from Profile 2 were read, ten in all, but one.example
    // appears in both, so nine are stored. In the same way the four history rows cover just three
    // pages.
    EXPECT_EQ(first.bookmarks, 10u);
    EXPECT_EQ(first.history, 4u);
    EXPECT_EQ(first.pinned, 0u);
    EXPECT_EQ(bookmarks.list().items().size(), 9u) << "the same page from two profiles once";
    EXPECT_EQ(bookmarks.list().items().front().folder, "Chromium/Bookmarks bar");
    ASSERT_EQ(history.entries().size(), 3u);
    EXPECT_EQ(history.entries()[0].url, "https://a.example/");
    EXPECT_TRUE(namesIn(target.temp.path()).empty());

    // Runs the same source into stores that are already filled. Equal counts don't mean that
    // anything was added, which is why the stores' sizes are checked again.
    const auto again = target.run(sources[0]);
    EXPECT_EQ(again.bookmarks, first.bookmarks) << "counts are of what was read";
    EXPECT_EQ(again.history, first.history);
    EXPECT_EQ(bookmarks.list().items().size(), 9u) << "nothing twice";
    EXPECT_EQ(history.entries().size(), 3u);
}

TEST(BrowserImportRun, ASidebarOnlyImportCountsItsTabsAsPinned) {
    test::TempDir config;
    config.write("Arc/StorableSidebar.json", kSidebar);
    test::ImportTarget target(kNow);
    const auto sources = Import::available(config.path());
    ASSERT_EQ(sources.size(), 1u);
    const auto result = target.run(sources[0]);
    EXPECT_EQ(result.bookmarks, 0u);
    EXPECT_EQ(result.history, 0u);
    EXPECT_EQ(result.pinned, 7u);
    EXPECT_EQ(target.bookmarks.list().items().size(), 7u);
}

} // namespace
} // namespace oblet
