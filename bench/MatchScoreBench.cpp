// Scores one query against 20,000 history titles and URLs, as the command bar does on
// every keystroke. The peer is the plain GLib way: g_utf8_strdown and strstr per text.
#include "ObletCore/library/MatchScore.h"

#include "BenchFigures.h"

#include <glib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// One history entry, holding the two texts that both scorers are given.
struct Page {
    std::string title, url;
};

// The fixed seed matters: std::mt19937 yields the same sequence for the same seed, so each run
// builds its titles from the same draws. The word list mixes Latin, Greek and Japanese, so
// lowering has to handle text beyond ASCII.
std::vector<Page> history() {
    static const char* words[] = {"Team",   "docs",  "Release", "notes",  "Weather", "Berlin",
                                  "Recipe", "Ärger", "Büro",    "日本語", "news",    "Guide",
                                  "Search", "Σοφία", "café",    "Video",  "Project", "Report"};
    static const char* hosts[] = {"https://www.example.com/", "https://docs.example.org/",
                                  "http://news.example.net/", "https://www.shop.example/"};
    std::mt19937 random(7);
    std::vector<Page> pages;
    for (int i = 0; i < 20000; ++i) {
        Page p;
        // The remainder is 0 to 5, so a title has 3 to 8 words.
        int n = 3 + static_cast<int>(random() % 6);
        for (int w = 0; w < n; ++w) {
            if (w > 0) {
                p.title += ' ';
            }
            p.title += words[random() % std::size(words)];
        }
        p.url = std::string(hosts[random() % std::size(hosts)]) + "path/" + std::to_string(i) +
                "?q=" + std::to_string(random() % 1000);
        pages.push_back(std::move(p));
    }
    return pages;
}

const std::vector<Page>& pages() {
    // Built on the first call and then shared, so both benchmarks score the same pages.
    static const auto list = history();
    return list;
}

constexpr const char* kQuery = "release notes";

void ours(benchmark::State& state) {
    for (auto _ : state) {
        // The query is prepared once per pass and that cost is timed, while peerScore lowers the
        // query again for each page.
        oblet::MatchScore::Query query(kQuery);
        int total = 0;
        for (const auto& p : pages()) {
            total += oblet::MatchScore::score(query, p.title, p.url);
        }
        // The sum is otherwise unused, so without this the scoring could be optimized away.
        benchmark::DoNotOptimize(total);
    }
}

// The same rules, written the direct way with GLib.
int peerScore(const char* query, const std::string& title, const std::string& url) {
    gchar* q = g_utf8_strdown(query, -1);
    gchar* t = g_utf8_strdown(title.c_str(), -1);
    gchar* u = g_utf8_strdown(url.c_str(), -1);
    const char* bare = std::strstr(u, "://") ? std::strstr(u, "://") + 3 : u;
    if (g_str_has_prefix(bare, "www.")) {
        bare += 4;
    }
    // A space in front finds the query at the start of a later word: " release notes" is in "team
    // release notes". The first word has no space before it, so the prefix test covers that.
    std::string wordStart = std::string(" ") + q;
    int score = 0;
    if (g_str_has_prefix(bare, q)) {
        score = 3;
    } else if (g_str_has_prefix(t, q) || std::strstr(t, wordStart.c_str())) {
        // Counts characters, not bytes, so a single "é" is still too short for a match inside a
        // word.
        score = 2;
    } else if (g_utf8_strlen(q, -1) >= 2 && (std::strstr(bare, q) || std::strstr(t, q))) {
        score = 1;
    } else {
        // Last resort: the words may stand apart and in any order. "notes berlin release" holds
        // both "release" and "notes", so count is 2 and the score is 1.
        gchar** split = g_strsplit(q, " ", -1);
        int count = 0;
        bool all = true;
        for (gchar** w = split; *w; ++w) {
            // Repeated spaces split into empty strings. strstr finds those in any text, and
            // counting them would let "a " pass as two words.
            if (**w == '\0') {
                continue;
            }
            ++count;
            all = all && (std::strstr(t, *w) || std::strstr(bare, *w));
        }
        g_strfreev(split);
        score = count >= 2 && all ? 1 : 0;
    }
    g_free(q);
    g_free(t);
    g_free(u);
    return score;
}

void peer(benchmark::State& state) {
    for (auto _ : state) {
        int total = 0;
        for (const auto& p : pages()) {
            total += peerScore(kQuery, p.title, p.url);
        }
        benchmark::DoNotOptimize(total);
    }
}

} // namespace

BENCHMARK(ours)->Name("match_score_20k/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(peer)->Name("match_score_20k/peer")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return oblet::bench::runWithFigures(argc, argv, {"match_score_20k"});
}
