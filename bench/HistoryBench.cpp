// The history store at its limit of 20,000 entries: a search as the address field runs
// it on every keystroke, a visit as every finished page load records it, and loading
// and saving the whole file. Peers: search without an index (GLib lowercasing and
// strstr per entry, per query), the index rebuild that visit's in-place patch avoids,
// and plain nlohmann parse/dump of the same file without the records.
#include "ObletCore/base/AtomicFile.h"
#include "ObletCore/library/History.h"

#include "BenchFigures.h"
#include "tests/support/TempDir.h"

#include <glib.h>

#include <cstring>
#include <random>

namespace {

using oblet::History;
using oblet::HistoryEntry;
using oblet::JSONFile;

constexpr std::size_t kEntries = 20000;

const oblet::Date kNow = oblet::LibraryDate::fromSeconds(800'000'000);

std::vector<HistoryEntry> makeEntries() {
    static const char* words[] = {"Team",   "docs",  "Release", "notes",  "Weather", "Berlin",
                                  "Recipe", "Ärger", "Büro",    "日本語", "news",    "Guide",
                                  "Search", "Σοφία", "café",    "Video",  "Project", "Report"};
    static const char* hosts[] = {"https://www.example.com/",  "https://docs.example.org/",
                                  "http://news.example.net/",  "https://www.shop.example/",
                                  "https://mail.example.com/", "https://video.example.tv/"};
    std::mt19937 random(11);
    std::vector<HistoryEntry> out;
    for (std::size_t i = 0; i < kEntries; ++i) {
        HistoryEntry e;
        int n = 3 + static_cast<int>(random() % 6);
        for (int w = 0; w < n; ++w) {
            e.title += (w ? " " : "");
            e.title += words[random() % std::size(words)];
        }
        e.url = std::string(hosts[random() % std::size(hosts)]) + "path/" + std::to_string(i) +
                "?q=" + std::to_string(random() % 1000);
        e.visits = 1 + static_cast<std::int64_t>(random() % 40);
        e.last = kNow - std::chrono::seconds(i * 300); // newest first, about 70 days
        out.push_back(std::move(e));
    }
    return out;
}

struct Fixture {
    oblet::test::TempDir dir{"zezezir-history-bench"};
    std::filesystem::path path = dir.path() / "history.json";
    std::vector<HistoryEntry> entries = makeEntries();
    std::string bytes = *JSONFile<HistoryEntry>::encode(entries);
    Fixture() { oblet::AtomicFile::write(path, bytes); }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// Saves are never run: the store's writes stay out of the timings.
void noWrites(std::chrono::nanoseconds, std::function<void()>) {}

std::unique_ptr<History> openFull() {
    return std::make_unique<History>(
        fixture().path, [] { return kNow; }, noWrites);
}

const char* kQueries[] = {"news", "release notes", "docs guide", "café", "path/1999", "zzz"};

// One query per iteration, cycling through a mix of common, rare and absent words.
void searchOurs(benchmark::State& state) {
    auto history = openFull();
    history->search("warm", 50); // the index is built once, by the first search
    std::size_t found = 0, i = 0;
    for (auto _ : state) {
        found += history->search(kQueries[i++ % std::size(kQueries)], 50).size();
    }
    benchmark::DoNotOptimize(found);
}

bool peerMatches(const HistoryEntry& e, gchar** words) {
    std::string text = e.url + " " + e.title;
    gchar* lower = g_utf8_strdown(text.c_str(), -1);
    bool all = true;
    for (gchar** w = words; *w && all; ++w) {
        all = **w == '\0' || std::strstr(lower, *w) != nullptr;
    }
    g_free(lower);
    return all;
}

void searchPeer(benchmark::State& state) {
    const auto& entries = fixture().entries;
    std::size_t found = 0, i = 0;
    for (auto _ : state) {
        gchar* lower = g_utf8_strdown(kQueries[i++ % std::size(kQueries)], -1);
        gchar** words = g_strsplit(lower, " ", -1);
        for (const auto& e : entries) {
            found += peerMatches(e, words);
        }
        g_strfreev(words);
        g_free(lower);
    }
    benchmark::DoNotOptimize(found);
}

void visitOurs(benchmark::State& state) {
    auto history = openFull();
    history->search("warm", 50);
    std::size_t i = 0;
    for (auto _ : state) {
        // Alternate a page far down the list with a new one (which pushes out the oldest).
        if (i % 2 == 0) {
            history->visit(history->entries()[kEntries - 2].url, "again");
        } else {
            history->visit("https://new.example/" + std::to_string(i), "new page");
        }
        ++i;
    }
    benchmark::DoNotOptimize(history->entries().size());
}

void visitPeer(benchmark::State& state) {
    const auto& entries = fixture().entries;
    for (auto _ : state) {
        std::vector<std::string> rows;
        rows.reserve(entries.size());
        for (const auto& e : entries) {
            rows.push_back(History::row(e));
        }
        benchmark::DoNotOptimize(rows.data());
    }
}

void loadOurs(benchmark::State& state) {
    for (auto _ : state) {
        auto history = openFull();
        benchmark::DoNotOptimize(history->entries().size());
    }
}

void loadPeer(benchmark::State& state) {
    for (auto _ : state) {
        auto bytes = oblet::AtomicFile::read(fixture().path);
        auto json = nlohmann::json::parse(*bytes);
        benchmark::DoNotOptimize(json.size());
    }
}

void saveOurs(benchmark::State& state) {
    JSONFile<HistoryEntry> file(fixture().dir.path() / "ours.json", noWrites);
    for (auto _ : state) {
        file.saveNow(fixture().entries);
    }
}

void savePeer(benchmark::State& state) {
    auto json = nlohmann::json::parse(fixture().bytes);
    auto path = fixture().dir.path() / "peer.json";
    for (auto _ : state) {
        oblet::AtomicFile::write(path, json.dump());
    }
}

} // namespace

BENCHMARK(searchOurs)->Name("history_search_20k/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(searchPeer)->Name("history_search_20k/peer")->Unit(benchmark::kMillisecond);
BENCHMARK(visitOurs)->Name("history_visit_20k/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(visitPeer)->Name("history_visit_20k/peer")->Unit(benchmark::kMicrosecond);
BENCHMARK(loadOurs)->Name("history_load_20k/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(loadPeer)->Name("history_load_20k/peer")->Unit(benchmark::kMillisecond);
BENCHMARK(saveOurs)->Name("history_save_20k/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(savePeer)->Name("history_save_20k/peer")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return oblet::bench::runWithFigures(
        argc, argv,
        {"history_search_20k", "history_visit_20k", "history_load_20k", "history_save_20k"});
}
