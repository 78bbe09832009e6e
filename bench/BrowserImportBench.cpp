// Imports a Chromium profile of 100,000 history rows and 10,000 bookmarks. The peer copies
// the database with cp and runs the same query with the sqlite3 program.
#include "ObletCore/library/Bookmarks.h"
#include "ObletCore/library/BrowserImport.h"
#include "ObletCore/library/History.h"
#include "tests/ObletCore/library/ChromiumFiles.h"
#include "tests/support/TempDir.h"

#include "BenchFigures.h"

#include <cstdlib>
#include <memory>
#include <string>

namespace {

namespace Import = oblet::BrowserImport;

// Holds the generated profile and the folders it lives in. The source is found inside config, so
// the struct must outlive every import; profile() keeps it until exit.
struct Profile {
    oblet::test::TempDir config{"zezezir-import-bench"};
    oblet::test::TempDir temp{"zezezir-import-bench-tmp"};
    Import::Source source;

    Profile() {
        const auto history = config.path() / "chromium/Default/History";
        std::vector<oblet::test::HistoryRow> rows;
        // Spreads the rows over 997 hosts with 1 to 7 visits each. Times step by 37 seconds, so
        // the rows span about 43 days, and the last field is true on every 50th row, 2,000 in all.
        for (int i = 0; i < 100000; ++i) {
            rows.push_back(
                {"https://site" + std::to_string(i % 997) + ".example/page/" + std::to_string(i),
                 "Page " + std::to_string(i) + " of a site", 1 + i % 7,
                 oblet::test::chromiumMicros(1'600'000'000 + i * 37LL), i % 50 == 0});
        }
        oblet::test::writeHistory(history, rows);
        std::string bookmarks = R"({"roots": {"bookmark_bar": {"type": "folder", "name": "Bar",
            "children": [)";
        // The JSON is joined by hand: a comma goes before each item but the first, "]}" ends a
        // folder, and the final "]}}}" closes the bar's list, the bar, the roots and the document.
        for (int folder = 0; folder < 100; ++folder) {
            bookmarks += std::string(folder ? "," : "") + R"({"type": "folder", "name": "F)" +
                         std::to_string(folder) + R"(", "children": [)";
            for (int i = 0; i < 100; ++i) {
                bookmarks += std::string(i ? "," : "") +
                             R"({"type": "url", "date_added": "13300000000000000", "name": "B)" +
                             std::to_string(i) + R"(", "url": "https://mark)" +
                             std::to_string(folder) + ".example/" + std::to_string(i) + "\"}";
            }
            bookmarks += "]}";
        }
        config.write("chromium/Default/Bookmarks", bookmarks + "]}}}");
        // Looked up only after both files are written, since the search reads the folder as it
        // stands.
        source = Import::available(config.path()).at(0);
    }
};

// Both sides call this before their loops, so writing the profile stays out of the timings.
Profile& profile() {
    static Profile made;
    return made;
}

void ours(benchmark::State& state) {
    auto& p = profile();
    for (auto _ : state) {
        // Each iteration imports into new, empty stores. With kept stores, later runs would meet
        // the entries of earlier ones and measure different work.
        state.PauseTiming();
        oblet::test::TempDir support("zezezir-import-bench-store");
        auto bookmarks = std::make_unique<oblet::Bookmarks>(
            support.path() / "bookmarks.json", [](auto task) { task(); },
            [](auto, auto) {}); // the delayed write is not part of the import
        auto history = std::make_unique<oblet::History>(support.path() / "history.json",
                                                        oblet::LibraryDate::now, [](auto, auto) {});
        state.ResumeTiming();
        const auto result =
            Import::run(p.source, *bookmarks, *history, p.temp.path(), oblet::LibraryDate::now());
        // Of the 100,000 history rows 5,000 are expected to arrive, the same number the peer's
        // query must return.
        if (result.bookmarks != 10000 || result.history != 5000) {
            state.SkipWithError("wrong counts");
        }
        // The stores are destroyed with the clock stopped, and before the folder that holds their
        // paths goes away.
        state.PauseTiming();
        bookmarks.reset();
        history.reset();
        state.ResumeTiming();
    }
}

void peer(benchmark::State& state) {
    auto& p = profile();
    const auto copy = p.temp.path() / "peer.db";
    // The steps are chained with &&, and a pipeline's status is that of its last command, so grep
    // fails the whole command unless exactly 5,000 lines came out. The query stands in double
    // quotes for the shell, so it must not contain a double quote itself. The copy is removed at
    // the end, so each iteration starts with a new one.
    const std::string command = "cp '" + (p.config.path() / "chromium/Default/History").string() +
                                "' '" + copy.string() + "' && sqlite3 -readonly '" + copy.string() +
                                "' \"" + Import::kHistoryQuery +
                                "\" | wc -l | grep -qx 5000 && rm '" + copy.string() + "'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("the peer failed");
        }
    }
}

} // namespace

// Wall time is used because the peer works in child processes, whose CPU time is not counted for
// this one. Both sides need the same clock for the ratio to mean anything.
BENCHMARK(ours)
    ->Name("chromium_import_100k/ours")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();
BENCHMARK(peer)
    ->Name("chromium_import_100k/peer")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();

int main(int argc, char** argv) {
    return oblet::bench::runWithFigures(argc, argv, {"chromium_import_100k"});
}
