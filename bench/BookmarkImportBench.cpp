// Imports a 10,000-bookmark Netscape file of about 10 MB (nested folders, icons as data
// URLs, entities). The peer is the same pattern run by std::regex, the backtracking way.
#include "ObletCore/library/BookmarkList.h"

#include "BenchFigures.h"

#include <regex>
#include <string>

namespace {

// Builds 100 folders of 100 links, the 10,000 that both sides check for.
std::string exportFile() {
    std::string icon = "data:image/png;base64,";
    // The prefix has 22 characters and each piece 41, so 22 pieces end the loop at 924. Over
    // 10,000 links the icons make up about 9 MB of the file.
    while (icon.size() < 900) {
        icon += "iVBORw0KGgoAAAANSUhEUgAAABAAAAAQCAYAAAAf8";
    }
    std::string html = "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<META HTTP-EQUIV=\"Content-Type\" "
                       "CONTENT=\"text/html; charset=UTF-8\">\n<TITLE>Bookmarks</TITLE>\n"
                       "<H1>Bookmarks</H1>\n<DL><p>\n";
    for (int folder = 0; folder < 100; ++folder) {
        html += "<DT><H3 ADD_DATE=\"1700000000\">Folder " + std::to_string(folder) +
                " &amp; more</H3>\n<DL><p>\n";
        for (int i = 0; i < 100; ++i) {
            html += "    <DT><A HREF=\"https://site" + std::to_string(folder) +
                    ".example.com/page/" + std::to_string(i) +
                    "?a=1&amp;b=2\" ADD_DATE=\"1700000000\" ICON=\"" + icon + "\">Page " +
                    std::to_string(i) +
                    " &quot;title&quot; &lt;x&gt;</A>\n"
                    "    <DD>A description of the page\n";
        }
        html += "</DL><p>\n";
    }
    html += "</DL><p>\n";
    return html;
}

// Built once and handed out by reference. The peer takes begin() and end() from two separate
// calls, which form a valid range only because both return the same string.
const std::string& file() {
    static const std::string html = exportFile();
    return html;
}

void ours(benchmark::State& state) {
    for (auto _ : state) {
        auto list = oblet::BookmarkList::parseHTML(file());
        // A parse that loses or invents records must not count as a fast one.
        if (list.size() != 10000) {
            state.SkipWithError("wrong count");
        }
        benchmark::DoNotOptimize(list);
    }
    state.counters["MB"] = static_cast<double>(file().size()) / 1e6;
}

void peer(benchmark::State& state) {
    // Compiled before the loop, so only matching is timed. Group 2, the address, takes part only
    // in the link branch, which is how links are told from folder titles and closing tags.
    const std::regex pattern("<H3[^>]*>(.*?)</H3>|<A [^>]*HREF=\"([^\"]+)\"[^>]*>(.*?)</A>|</DL>",
                             std::regex::ECMAScript | std::regex::icase);
    for (auto _ : state) {
        std::size_t links = 0;
        for (std::sregex_iterator it(file().begin(), file().end(), pattern), end; it != end; ++it) {
            links += (*it)[2].matched ? 1 : 0;
        }
        if (links != 10000) {
            state.SkipWithError("wrong count");
        }
        benchmark::DoNotOptimize(links);
    }
}

} // namespace

BENCHMARK(ours)->Name("bookmark_import_10k/ours")->Unit(benchmark::kMillisecond);
// Fixed to a single pass. The reporter cuts the suffix this adds to the name, so the pair still
// matches.
BENCHMARK(peer)->Name("bookmark_import_10k/peer")->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
    return oblet::bench::runWithFigures(argc, argv, {"bookmark_import_10k"});
}
