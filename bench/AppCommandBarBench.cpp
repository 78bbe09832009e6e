// The command bar and the address suggestions run a whole search on every keystroke:
// typing "page number 1999" over 20,000 history entries, 1,000 bookmarks and 100 tabs.
// Peer: SQLite's full-text index (FTS5) over the same pages, one ranked MATCH per
// keystroke (what a browser keeping its history in SQLite would ask).
#include "ObletCore/base/AtomicFile.h"
#include "ObletCore/library/History.h"
#include "ObletCore/library/JSONFile.h"
#include "ZezezIR/commandbar/AddressSuggestions.h"
#include "ZezezIR/commandbar/CommandSearch.h"

#include "BenchFigures.h"
#include "tests/support/TempDir.h"

#include <sqlite3.h>

#include <memory>

namespace {

using namespace zezezir;

constexpr std::size_t kHistory = 20000;
constexpr std::size_t kBookmarks = 1000;
constexpr std::size_t kTabs = 100;
// Sixteen characters, so the benchmarks below run through sixteen prefixes, from "p" to the whole
// text.
constexpr std::string_view kTyped = "page number 1999";

// A fixed moment, used both to date the entries and as History's clock, so the entries' ages are
// the same on every run.
const oblet::Date kNow = oblet::LibraryDate::fromSeconds(800'000'000);

// Drops the delay and the function it is given, so nothing History hands it ever runs.
void noWrites(std::chrono::nanoseconds, std::function<void()>) {}

// One data set for both sides: the app's searches read history, bookmarks and tabs, while the same
// titles and addresses are copied into the SQLite table. The folder is declared before the
// history, so it is destroyed after it.
struct Pages {
    oblet::test::TempDir dir{"zezezir-commandbar-bench"};
    std::unique_ptr<oblet::History> history;
    std::vector<CommandSearch::Page> bookmarks;
    std::vector<CommandSearch::TabInfo> tabs;
    sqlite3* db = nullptr;

    Pages() {
        std::vector<oblet::HistoryEntry> entries;
        for (std::size_t i = 0; i < kHistory; ++i) {
            oblet::HistoryEntry e;
            e.title = "Page number " + std::to_string(i) + " of the archive";
            // Fifty sites with 400 pages each; entry 1999 is on site49.
            e.url = "https://site" + std::to_string(i % 50) + ".example/page/" + std::to_string(i);
            e.visits = 1 + i % 7;
            // Entries lie a minute apart, newest first: entry 0 is dated now, entry 19,999 is
            // 1,199,940 seconds old, nearly 14 days.
            e.last = kNow - std::chrono::seconds(i * 60);
            entries.push_back(std::move(e));
        }
        auto path = dir.path() / "history.json";
        // The entries reach History only through this file, so it has to be written before History
        // is constructed on its path.
        oblet::AtomicFile::write(path, *oblet::JSONFile<oblet::HistoryEntry>::encode(entries));
        history = std::make_unique<oblet::History>(
            path, [] { return kNow; }, noWrites);
        for (std::size_t i = 0; i < kBookmarks; ++i) {
            // Steps of 20 spread the bookmarks over the history's numbers, 0 to 19,980; the tabs
            // below do the same in steps of 200, up to 19,800.
            bookmarks.push_back({"Bookmarked page number " + std::to_string(i * 20),
                                 "https://marks.example/" + std::to_string(i * 20)});
        }
        for (std::size_t i = 0; i < kTabs; ++i) {
            tabs.push_back({.label = "Open page number " + std::to_string(i * 200),
                            .url = "https://tabs.example/" + std::to_string(i * 200),
                            .ref = i});
        }
        sqlite3_open(":memory:", &db);
        sqlite3_exec(db, "CREATE VIRTUAL TABLE pages USING fts5(title, url)", nullptr, nullptr,
                     nullptr);
        // One transaction around all 21,100 inserts, instead of an implicit one for each row.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO pages VALUES (?, ?)", -1, &insert, nullptr);
        auto add = [&](const std::string& title, const std::string& url) {
            sqlite3_bind_text(insert, 1, title.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 2, url.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(insert);
            // A stepped statement must be reset before new values can be bound to it.
            sqlite3_reset(insert);
        };
        for (const auto& e : entries) {
            add(e.title, e.url);
        }
        for (const auto& b : bookmarks) {
            add(b.title, b.url);
        }
        for (const auto& t : tabs) {
            // The address is optional in a tab, but every tab built above has one.
            add(t.label, *t.url);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    // sqlite3_close refuses to close while a prepared statement is left, so whoever prepares one
    // on this connection must finalize it first.
    ~Pages() { sqlite3_close(db); }

    std::vector<CommandSearch::Page> searchHistory(std::string_view q, std::size_t limit) const {
        std::vector<CommandSearch::Page> pages;
        for (auto& e : history->search(q, limit)) {
            pages.push_back({std::move(e.title), std::move(e.url)});
        }
        return pages;
    }
};

// Built on the first call and then shared. The benchmarks call it before their timed loop, so the
// filling is not measured.
Pages& pages() {
    static Pages p;
    return p;
}

// One keystroke per iteration: the searches for each prefix of the typed text in turn.
void commandBarOurs(benchmark::State& state) {
    Pages& p = pages();
    auto commands = CommandSearch::commands(false, false, {}, "home");
    std::size_t rows = 0;
    std::size_t key = 0;
    for (auto _ : state) {
        // Counts 1 to 16 and starts over: iteration 0 searches "p", iteration 15 the whole text,
        // iteration 16 "p" again.
        const std::size_t n = key++ % kTyped.size() + 1;
        CommandSearch::Input in{.query = kTyped.substr(0, n),
                                .tabs = p.tabs,
                                .commands = commands,
                                .bookmarks = &p.bookmarks};
        // The search gets the history as a callback and chooses the query and limit itself, so the
        // time of the history lookup is part of the figure.
        in.history = [&](std::string_view q, std::size_t limit) {
            return p.searchHistory(q, limit);
        };
        rows += CommandSearch::search(in).size();
    }
    benchmark::DoNotOptimize(rows);
}

void suggestionsOurs(benchmark::State& state) {
    Pages& p = pages();
    std::size_t rows = 0;
    std::size_t key = 0;
    for (auto _ : state) {
        const std::size_t n = key++ % kTyped.size() + 1;
        AddressSuggestions::Input in{.text = kTyped.substr(0, n),
                                     .currentURL = std::string("https://tabs.example/0"),
                                     .tabs = p.tabs,
                                     .bookmarks = &p.bookmarks};
        in.history = [&](std::string_view q, std::size_t limit) {
            return p.searchHistory(q, limit);
        };
        rows += AddressSuggestions::matching(in).size();
    }
    benchmark::DoNotOptimize(rows);
}

// One ranked MATCH per keystroke: every typed word, the last one as a prefix.
void ftsPeer(benchmark::State& state) {
    Pages& p = pages();
    sqlite3_stmt* query = nullptr;
    // Prepared once outside the loop, so a keystroke pays for binding and running the query, not
    // for parsing the SQL.
    sqlite3_prepare_v2(p.db,
                       "SELECT title, url FROM pages WHERE pages MATCH ? ORDER BY rank "
                       "LIMIT 40",
                       -1, &query, nullptr);
    std::size_t rows = 0;
    std::size_t key = 0;
    for (auto _ : state) {
        const std::size_t n = key++ % kTyped.size() + 1;
        // Each word is put in quotes, which makes FTS5 read it as a plain string and not as query
        // syntax: "page number 19" becomes "page" "number" "19"*, and all the words must match.
        std::string match;
        std::string_view typed = kTyped.substr(0, n);
        std::size_t at = 0;
        while (at < typed.size()) {
            // Without another space find returns npos, which min turns into the end of the text. A
            // space at the very position gives an empty word, skipped below.
            std::size_t end = std::min(typed.find(' ', at), typed.size());
            if (end > at) {
                match +=
                    (match.empty() ? "\"" : " \"") + std::string(typed.substr(at, end - at)) + "\"";
            }
            at = end + 1;
        }
        // After a space the last word is finished and must match whole: "page " asks for "page",
        // while "page" asks for "page"*. The prefix has at least one character, so the star always
        // follows a quoted word.
        if (!typed.ends_with(' ')) {
            match += "*";
        }
        sqlite3_bind_text(query, 1, match.c_str(), -1, SQLITE_TRANSIENT);
        // Steps through all the rows, at most 40, since SQLite hands them over one at a time.
        while (sqlite3_step(query) == SQLITE_ROW) {
            ++rows;
        }
        sqlite3_reset(query);
    }
    sqlite3_finalize(query);
    benchmark::DoNotOptimize(rows);
}

} // namespace

// The peer is registered under both names, so each of the two figures has a peer of its own. The
// part before the slash is the name main passes to runWithFigures; change them together.
BENCHMARK(commandBarOurs)->Name("command_bar_typing/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(ftsPeer)->Name("command_bar_typing/peer")->Unit(benchmark::kMillisecond);
BENCHMARK(suggestionsOurs)->Name("address_suggestions_typing/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(ftsPeer)->Name("address_suggestions_typing/peer")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return oblet::bench::runWithFigures(argc, argv,
                                        {"command_bar_typing", "address_suggestions_typing"});
}
