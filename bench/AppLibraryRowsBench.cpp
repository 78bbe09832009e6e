// The library window's history rows from a full history of 20,000 entries, rebuilt on
// every switch and keystroke: the newest 2,000 under their day headings, and a search
// that shows 500. Peer: the same rows from SQLite in memory, with the local day kept in
// a column ("ORDER BY last DESC LIMIT 2000", "LIKE ... LIMIT 500").
#include "ObletCore/library/BookmarkList.h"
#include "ObletCore/library/History.h"
#include "ObletCore/library/HistoryDay.h"
#include "ObletCore/library/TabArchive.h"
#include "ZezezIR/library/LibraryRows.h"

#include "BenchFigures.h"
#include "tests/support/TempDir.h"

#include <sqlite3.h>

#include <cstdlib>
#include <ctime>
#include <random>

namespace {

using oblet::HistoryEntry;
using zezezir::LibraryRows::Row;

constexpr std::size_t kEntries = 20000;
constexpr const char* kZone = "Europe/Berlin";
// Stands in the word list in lower case and in one of the five hosts, so about a fifth of the
// 20,000 addresses hold it, some 4,000, before any title counts. That is far more than the 500
// rows both searches must fill.
constexpr const char* kQuery = "news";

// A fixed moment in place of the clock, so that the entries' times and day labels come out the
// same on every run.
const oblet::Date kNow = oblet::LibraryDate::fromSeconds(800'000'000);
const zezezir::LibraryRows::Moment kAt{kNow, kZone, "en_US"};

// The seed is fixed and the generator's raw output is reduced with a plain remainder, so each run
// gets the same entries. Titles have three to seven words, some with letters outside ASCII.
std::vector<HistoryEntry> makeEntries() {
    static const char* words[] = {"Team",   "docs",  "Release", "notes", "Weather", "Berlin",
                                  "Recipe", "Ärger", "Büro",    "news",  "Guide",   "Search",
                                  "café",   "Video", "Project", "Report"};
    static const char* hosts[] = {"https://www.example.com/", "https://docs.example.org/",
                                  "http://news.example.net/", "https://www.shop.example/",
                                  "https://mail.example.com/"};
    std::mt19937 random(7);
    std::vector<HistoryEntry> out;
    for (std::size_t i = 0; i < kEntries; ++i) {
        HistoryEntry e;
        int n = 3 + static_cast<int>(random() % 5);
        for (int w = 0; w < n; ++w) {
            e.title += (w ? " " : "");
            e.title += words[random() % std::size(words)];
        }
        // The index at the end keeps every address distinct, even where host and title repeat.
        e.url = std::string(hosts[random() % std::size(hosts)]) + "path/" + std::to_string(i);
        e.visits = 1 + static_cast<std::int64_t>(random() % 40);
        // Five minutes apart makes 288 entries a day, so the newest 2,000 reach back just under
        // seven days.
        e.last = kNow - std::chrono::seconds(i * 300); // newest first, about 70 days
        out.push_back(std::move(e));
    }
    return out;
}

// Saves are never run: the store's writes stay out of the timings.
void noWrites(std::chrono::nanoseconds, std::function<void()>) {}

// Holds the same entries twice, in the app's history and in an SQLite table, so that both sides
// answer from equal data. `dir` is declared before `history`, whose file lies in it: members are
// destroyed in reverse, so the folder outlasts the history.
struct Fixture {
    oblet::test::TempDir dir{"zezezir-library-bench"};
    std::vector<HistoryEntry> entries = makeEntries();
    oblet::History history{dir.path() / "history.json", [] { return kNow; }, noWrites};
    sqlite3* db = nullptr;

    Fixture() {
        history.merge(entries);
        history.search("warm", 1); // the search index is built once, by the first search
        sqlite3_open(":memory:", &db);
        sqlite3_exec(db,
                     "CREATE TABLE history (url TEXT, title TEXT, visits INTEGER, last REAL, "
                     "day TEXT, hay TEXT); CREATE INDEX newest ON history (last DESC);",
                     nullptr, nullptr, nullptr);
        // One transaction around all inserts; otherwise each row would be committed by itself.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO history VALUES (?, ?, ?, ?, ?, ?)", -1, &insert,
                           nullptr);
        for (const HistoryEntry& e : entries) {
            // The day label and the searched text are worked out here once per entry, so the
            // peer's timed queries only read them from columns.
            const auto label = oblet::HistoryDay::label(e.last, kNow, kZone, "en_US");
            const auto hay = oblet::History::row(e);
            sqlite3_bind_text(insert, 1, e.url.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 2, e.title.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(insert, 3, e.visits);
            sqlite3_bind_double(insert, 4,
                                std::chrono::duration<double>(e.last.time_since_epoch()).count());
            sqlite3_bind_text(insert, 5, label.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 6, hay.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(insert);
            // The statement must be reset before the next round can bind to it. Bindings survive
            // the reset, while `label` and `hay` end with the round, hence the copies
            // SQLITE_TRANSIENT asks for.
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    ~Fixture() { sqlite3_close(db); }
};

// Built by the first call and shared by all the benchmarks, which only read from it.
Fixture& fixture() {
    static Fixture f;
    return f;
}

std::string text(sqlite3_stmt* statement, int column) {
    // SQLite's pointer is good only until the statement steps or is reset, so the text is copied
    // out; a NULL column becomes an empty string.
    const auto* bytes = sqlite3_column_text(statement, column);
    return bytes ? reinterpret_cast<const char*>(bytes) : "";
}

void groupedOurs(benchmark::State& state) {
    auto& history = fixture().history;
    std::size_t rows = 0;
    for (auto _ : state) {
        rows += zezezir::LibraryRows::historyByDay(history.entries(), kAt).size();
    }
    benchmark::DoNotOptimize(rows);
}

// Runs the query once per iteration (the search text bound as its parameter), handing
// each result to `take` for that iteration's rows; the rows made per iteration.
template <typename Take> std::size_t peerRows(benchmark::State& state, const char* sql, Take take) {
    sqlite3_stmt* query = nullptr;
    sqlite3_prepare_v2(fixture().db, sql, -1, &query, nullptr);
    std::size_t rows = 0;
    for (auto _ : state) {
        // The search has one parameter and the day query none, so this one loop serves both.
        if (sqlite3_bind_parameter_count(query) > 0) {
            sqlite3_bind_text(query, 1, kQuery, -1, SQLITE_STATIC);
        }
        std::vector<Row> out;
        // Room for 2,000 rows and the headings of the seven or eight calendar days they touch,
        // without growing inside the timing.
        out.reserve(2100);
        while (sqlite3_step(query) == SQLITE_ROW) {
            take(query, out);
        }
        sqlite3_reset(query);
        rows += out.size();
    }
    sqlite3_finalize(query);
    // The mean per iteration, rounded down: 500 rows each time gives exactly 500. No iterations
    // gives 0 instead of a division by zero.
    return state.iterations() ? rows / state.iterations() : 0;
}

void groupedPeer(benchmark::State& state) {
    const auto rows =
        peerRows(state,
                 "SELECT title, url, day, strftime('%H:%M', last, 'unixepoch', "
                 "'localtime') FROM history ORDER BY last DESC LIMIT 2000",
                 [shown = std::string()](sqlite3_stmt* query, std::vector<Row>& out) mutable {
                     // A heading before the first row of each day.
                     std::string day = text(query, 2);
                     // `shown` lives on from one iteration to the next, but `out` starts empty.
                     // Were all rows of one day, the comparison alone would leave out the heading
                     // from the second iteration on.
                     if (out.empty() || day != shown) {
                         out.push_back({day, "", ""});
                         shown = day;
                     }
                     out.push_back({text(query, 0), text(query, 1), text(query, 3)});
                 });
    benchmark::DoNotOptimize(rows);
}

void searchOurs(benchmark::State& state) {
    auto& history = fixture().history;
    // Left empty: the call takes them, but history rows are asked for.
    const oblet::BookmarkList bookmarks;
    const oblet::TabArchive archive;
    std::size_t rows = 0;
    for (auto _ : state) {
        rows += zezezir::LibraryRows::rows(zezezir::LibraryRows::Kind::history, kQuery, history,
                                           bookmarks, archive, kAt)
                    .size();
    }
    // A search that fills fewer rows does less work, so its time would not compare with the
    // peer's; the run is marked as failed instead.
    if (rows / state.iterations() != zezezir::LibraryRows::kHistorySearchRows) {
        state.SkipWithError("the search should fill 500 rows");
    }
}

void searchPeer(benchmark::State& state) {
    const auto rows = peerRows(
        state, "SELECT title, url, day FROM history WHERE hay LIKE '%' || ? || '%' LIMIT 500",
        [](sqlite3_stmt* query, std::vector<Row>& out) {
            out.push_back({text(query, 0), text(query, 1), text(query, 2)});
        });
    // Also catches a query that could not be prepared, since it yields no rows and the mean is
    // then 0.
    if (rows != 500) {
        state.SkipWithError("the peer should fill 500 rows");
    }
}

} // namespace

// The part before the slash pairs ours with peer and is repeated in the list `main` hands to
// `runWithFigures`, so a name must change in both places.
BENCHMARK(groupedOurs)->Name("library_history_2000_by_day/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(groupedPeer)->Name("library_history_2000_by_day/peer")->Unit(benchmark::kMillisecond);
BENCHMARK(searchOurs)->Name("library_history_search_500/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(searchPeer)->Name("library_history_search_500/peer")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // SQLite's "localtime" is the C library's, which reads TZ.
    setenv("TZ", kZone, 1);
    tzset();
    // Built before any benchmark starts, so filling both stores falls outside the timings.
    fixture();
    return oblet::bench::runWithFigures(
        argc, argv, {"library_history_2000_by_day", "library_history_search_500"});
}
