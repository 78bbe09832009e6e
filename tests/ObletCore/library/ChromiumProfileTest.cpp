// The import over a profile that Debian's chromium writes during the test: its history
// database as the browser itself leaves it, rows added with SQLite for the edge cases, and
// a bookmark file in its format.
#include "ObletCore/library/BrowserImport.h"
#include "tests/support/SkipOutsideCi.h"

#include "ObletCore/library/Bookmarks.h"
#include "ObletCore/library/History.h"
#include "tests/ObletCore/library/ChromiumFiles.h"
#include "tests/ObletCore/library/ImportTarget.h"
#include "tests/ObletCore/library/StoreTestSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace oblet {
namespace {

namespace Import = BrowserImport;

// Reads the file in binary mode so that two snapshots compare byte for byte. A file that can't be
// opened reads as an empty string.
std::string fileBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Runs the browser headless on one page with the profile folder; true when it printed the
// page.
bool visit(const std::filesystem::path& userData, const std::string& url) {
    // The string needs a name because argv keeps a pointer into it, which has to stay valid until
    // the browser has exited.
    const std::string dataArg = "--user-data-dir=" + userData.string();
    // The list ends in a null pointer, which is how GLib finds its end. G_SPAWN_SEARCH_PATH looks
    // the bare program name up in PATH.
    const char* argv[] = {"chromium",      "--headless=new", "--no-sandbox",
                          "--disable-gpu", "--no-first-run", dataArg.c_str(),
                          "--dump-dom",    url.c_str(),      nullptr};
    gchar* out = nullptr;
    gint status = -1;
    // Blocks until the browser has exited, so the profile is no longer in use by that process when
    // visit() returns.
    const bool ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH,
                                  nullptr, nullptr, &out, nullptr, &status, nullptr);
    // When the spawn fails, out is still null, and a std::string can't be built from a null
    // pointer.
    const std::string dom = out ? out : "";
    g_free(out);
    // The exit status means something only after a successful spawn, so ran is tested first. A
    // clean exit with no page printed still counts as a failure.
    return ran && g_spawn_check_wait_status(status, nullptr) &&
           dom.find("<title>") != std::string::npos;
}

// PAGE_A and PAGE_B stand for addresses known only once the test server runs. Page A lies directly
// in the bar and Page B one folder deeper, which gives two folder paths to check. The javascript:
// entry is there to be left out of the import.
const char* kBookmarks = R"J({
   "checksum": "00000000000000000000000000000000",
   "roots": {
      "bookmark_bar": {"children": [
         {"date_added": "13300000000000000", "date_last_used": "0", "guid": "1", "id": "5",
          "name": "Page A", "type": "url", "url": "PAGE_A"},
         {"children": [
            {"date_added": "13300000000000001", "guid": "2", "id": "7", "name": "Page B",
             "type": "url", "url": "PAGE_B"},
            {"guid": "3", "id": "8", "name": "Marklet", "type": "url", "url": "javascript:void 0"}],
          "date_added": "13300000000000000", "date_modified": "0", "guid": "4", "id": "6",
          "name": "News", "type": "folder"}],
         "date_added": "13300000000000000", "date_modified": "0", "guid": "0bc5d13f", "id": "1",
         "name": "Bookmarks bar", "type": "folder"},
      "other": {"children": [], "date_added": "13300000000000000", "date_modified": "0",
                "guid": "82b081ec", "id": "2", "name": "Other bookmarks", "type": "folder"},
      "synced": {"children": [], "date_added": "13300000000000000", "date_modified": "0",
                 "guid": "4cf2e351", "id": "3", "name": "Mobile bookmarks", "type": "folder"}
   },
   "version": 1
})J";

// Replaces the first occurrence only. The text must contain `from`: otherwise find() gives npos
// and replace() throws std::out_of_range.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
}

// The browser writes two visits, SQLite adds four edge cases, and then the same source is imported
// twice into one target. The snapshots taken in between show whether importing changes the source.
TEST(ChromiumProfile, AProfileTheBrowserWroteImportsOnceAndStaysUnchanged) {
    // Returns an allocated path, or null when there is no such program. g_free accepts both.
    gchar* program = g_find_program_in_path("chromium");
    const bool installed = program != nullptr;
    g_free(program);
    if (!installed) {
        GTEST_SKIP() << test::skipOutsideCi(
            "chromium is not installed (a test package of scripts/setup.sh)");
    }
    test::TestHttpServer server;
    for (const char* name : {"a", "b"}) {
        server.setRoute(std::string("/") + name + ".html",
                        test::Route::text(std::string("<!doctype html><title>Page ") +
                                              char(std::toupper(name[0])) + "</title><p>" + name,
                                          "text/html"));
    }
    test::TempDir config;
    const auto userData = config.path() / "chromium";
    // Page A is visited before Page B, and the newest-first order checked below depends on that.
    ASSERT_TRUE(visit(userData, server.url("/a.html")));
    ASSERT_TRUE(visit(userData, server.url("/b.html")));
    const auto history = userData / "Default" / "History";
    ASSERT_TRUE(std::filesystem::exists(history)) << "the browser keeps its history there";

    // One hour in the database's unit of microseconds, 3,600,000,000.
    const std::int64_t hour = 3600LL * 1000000;
    const std::int64_t early = test::chromiumMicros(1'600'000'000);
    // Of these four rows, the hidden one and the file: address must not be imported. The untitled
    // row is an hour older than the uncounted one, so the two have a fixed order.
    ASSERT_TRUE(test::addHistoryRows(
        history, {{"https://never-counted.example/", "Never counted", 0, early, 0},
                  {"https://untitled.example/", std::nullopt, 3, early - hour, 0},
                  {"https://hidden.example/", "Hidden", 1, early, 1},
                  {"file:///etc/hosts", "Local", 1, early, 0}}));
    // Written after both browser runs, so what the import reads is this text and not something the
    // browser saved on exit.
    config.write("chromium/Default/Bookmarks",
                 replaced(replaced(kBookmarks, "PAGE_A", server.url("/a.html")), "PAGE_B",
                          server.url("/b.html")));
    const auto bookmarksFile = userData / "Default" / "Bookmarks";
    // Taken after the added rows and the bookmark file are in place, so a later difference can
    // come only from the imports.
    const std::string historyBefore = fileBytes(history);
    const std::string bookmarksBefore = fileBytes(bookmarksFile);
    // The time also reveals a rewrite that leaves the same bytes.
    const auto historyTime = std::filesystem::last_write_time(history);

    // Takes the folder that holds the browsers' folders, not the profile itself. Only "chromium"
    // exists in it, hence one source.
    const auto sources = Import::available(config.path());
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(sources[0].name, "Chromium");
    test::ImportTarget target;
    // References, not copies, so the checks after the second import see the stores as they are
    // then.
    const auto& bookmarks = target.bookmarks;
    const auto& visited = target.history;

    const auto first = target.run(sources[0]);
    // Page A and Page B; the javascript: entry isn't counted.
    EXPECT_EQ(first.bookmarks, 2u);
    EXPECT_EQ(first.history, 4u) << "two pages, the uncounted and the untitled one";
    EXPECT_EQ(first.pinned, 0u);

    ASSERT_EQ(bookmarks.list().items().size(), 2u);
    const auto& a = bookmarks.list().items()[0];
    const auto& b = bookmarks.list().items()[1];
    EXPECT_EQ(a.folder, "Chromium/Bookmarks bar");
    EXPECT_EQ(b.folder, "Chromium/Bookmarks bar/News");
    EXPECT_EQ(b.title, "Page B");
    // 13300000000000000 microseconds are 13300000000 seconds since 1601, and less 11644473600 that
    // is 1655526400 in Unix time.
    EXPECT_EQ(std::chrono::system_clock::to_time_t(a.added), 1655526400);

    std::vector<std::string> titles;
    for (const auto& entry : visited.entries()) {
        titles.push_back(entry.title);
    }
    // The row without a title shows its address instead and comes last, an hour before "Never
    // counted".
    EXPECT_EQ(titles, (std::vector<std::string>{"Page B", "Page A", "Never counted",
                                                "https://untitled.example/"}))
        << "newest first: the browser's visits are of today";
    const auto& pageA = visited.entries()[1];
    EXPECT_EQ(pageA.url, server.url("/a.html"));
    EXPECT_EQ(pageA.visits, 1);
    // The browser stamps visits with the real clock, so the check allows an hour either way rather
    // than an exact time.
    EXPECT_LT(std::chrono::abs(pageA.last - std::chrono::system_clock::now()),
              std::chrono::hours(1))
        << "the browser's own visit time";
    EXPECT_EQ(visited.entries()[2].visits, 1) << "a visit count of 0 reads as one visit";
    EXPECT_EQ(std::chrono::system_clock::to_time_t(visited.entries()[2].last), 1'600'000'000);

    // The second run reports the same counts although it adds nothing: they tell what the source
    // offered, not what was new.
    const auto again = target.run(sources[0]);
    EXPECT_EQ(again.bookmarks, first.bookmarks);
    EXPECT_EQ(again.history, first.history);
    EXPECT_EQ(bookmarks.list().items().size(), 2u) << "no duplicates on a second import";
    EXPECT_EQ(visited.entries().size(), 4u);

    EXPECT_EQ(fileBytes(history), historyBefore) << "the browser's database is untouched";
    EXPECT_EQ(std::filesystem::last_write_time(history), historyTime);
    EXPECT_EQ(fileBytes(bookmarksFile), bookmarksBefore);
    EXPECT_TRUE(std::filesystem::is_empty(target.temp.path())) << "no copy is left behind";
}

} // namespace
} // namespace oblet
