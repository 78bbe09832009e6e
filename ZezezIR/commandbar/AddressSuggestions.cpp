/*
 * Turns typed address text into a short list of open tabs, then bookmarks, then history entries.
 * matching() prepares the query, and each source's entries are ranked by score() and cut to that
 * source's limit. A set of page keys is carried from step to step, so a bookmark or history entry
 * is left out when an earlier step already took its page. That makes the order of the steps
 * matter: the current page is entered first, then the chosen tabs, then the chosen bookmarks.
 */
#include "ZezezIR/commandbar/AddressSuggestions.h"

#include "ObletCore/library/MatchScore.h"
#include "ObletCore/library/PageKey.h"
#include "ObletCore/library/UnicodeText.h"
#include "ZezezIR/app/Url.h"
#include "ZezezIR/commandbar/Ranked.h"

#include <algorithm>
#include <set>

namespace zezezir::AddressSuggestions {

namespace {

constexpr std::size_t kTabs = 3;
constexpr std::size_t kBookmarks = 5;
constexpr std::size_t kHistory = 4;
// More is asked for than is shown, because pages already listed and repeats drop out before the
// best 4 are taken.
constexpr std::size_t kHistoryAsked = 50;

// Works on pointers to avoid copying entries, so the vectors they point into must outlive the
// result.
template <typename T, typename Title, typename Address>
std::vector<const T*> best(const std::vector<const T*>& items, std::string_view q, std::size_t n,
                           Title title, Address address) {
    return Ranked::best(items, n,
                        [&](const T& item) { return score(q, title(item), address(item)); });
}

using Seen = std::set<std::string, std::less<>>;
using Page = CommandSearch::Page;

void addPages(std::vector<Suggestion>& list, const std::vector<const Page*>& pages,
              const char* symbol) {
    for (const Page* page : pages) {
        if (!Url::parse(page->url)) {
            continue; // a gap that is not filled
        }
        // An untitled page is listed under its host.
        list.push_back({.title = page->title.empty() ? host(page->url) : page->title,
                        .detail = std::string(oblet::MatchScore::bare(page->url)),
                        .url = page->url,
                        .symbol = symbol});
    }
}

} // namespace

std::string host(std::string_view url) {
    if (auto h = Url::host(url)) {
        std::string_view v = *h;
        // `v` points into `h`, so the text is copied out before `h` goes.
        return std::string(v.starts_with("www.") ? v.substr(4) : v);
    }
    return std::string(oblet::MatchScore::bare(url));
}

namespace {

// `text` lower-cased into `into`, which keeps its memory from call to call: scoring runs
// for every page on every keystroke, and most addresses and titles are ASCII.
std::string_view lowered(std::string_view text, std::string& into) {
    // One non-ASCII byte sends the whole text through the Unicode lower-casing, as the loop below
    // changes only A to Z. The result is a view of `into`, valid until that buffer is used again,
    // which is why score() keeps one for the address and one for the title.
    const bool ascii = std::all_of(text.begin(), text.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) {
        into = oblet::UnicodeText::lower(text);
        return into;
    }
    into.assign(text);
    for (char& c : into) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return into;
}

// `q` begins the text or one of its space-separated words.
bool beginsAWord(std::string_view text, std::string_view q) {
    // A hit inside a word doesn't end the search: "art" in "smart art" is passed over at 2, after
    // an "m", and accepted at 6, after the space.
    for (auto at = text.find(q); at != std::string_view::npos; at = text.find(q, at + 1)) {
        if (at == 0 || text[at - 1] == ' ') {
            return true;
        }
    }
    return false;
}

} // namespace

int score(std::string_view q, std::string_view title, std::string_view url) {
    // An empty query begins every text and would otherwise score 3.
    if (q.empty()) {
        return 0;
    }
    thread_local std::string urlBuffer;
    thread_local std::string titleBuffer;
    std::string_view u = oblet::MatchScore::bare(lowered(url, urlBuffer));
    if (u.starts_with(q)) {
        return 3;
    }
    // The title is lower-cased only once the address has failed to match at its start, which
    // spares that work for the best hits.
    std::string_view t = lowered(title, titleBuffer);
    if (beginsAWord(t, q)) {
        return 2;
    }
    // Counted as characters, not bytes: a lone "é" is two bytes in UTF-8 but one character, so it
    // can't match in the middle of a text.
    if (oblet::UnicodeText::graphemeCount(q) >= 2 &&
        (u.find(q) != std::string_view::npos || t.find(q) != std::string_view::npos)) {
        return 1;
    }
    return 0;
}

std::vector<Suggestion> matching(const Input& input) {
    std::string lowered =
        oblet::UnicodeText::lower(oblet::UnicodeText::trimSpacesAndTabs(input.text));
    std::string q(oblet::MatchScore::bare(lowered));
    if (q.empty()) {
        return {};
    }
    Seen seen;
    if (input.currentURL) {
        seen.emplace(oblet::PageKey::of(*input.currentURL));
    }
    std::vector<const CommandSearch::TabInfo*> webTabs;
    for (const auto& tab : input.tabs) {
        if (tab.url) {
            auto parts = Url::parse(*tab.url);
            // The prefix covers both http and https. Only tabs with an address get into `webTabs`,
            // which lets the code below dereference `url` unchecked.
            if (parts && parts->scheme.starts_with("http")) {
                webTabs.push_back(&tab);
            }
        }
    }
    auto tabs = best(
        webTabs, q, kTabs, [](const auto& t) { return t.label; },
        [](const auto& t) { return *t.url; });
    std::vector<Suggestion> list;
    for (const auto* tab : tabs) {
        // Only chosen tabs are marked, so the page of a tab that missed the limit can still come
        // up as a bookmark or from history.
        seen.emplace(oblet::PageKey::of(*tab->url));
        list.push_back({.title = tab->label,
                        .detail = "Switch to tab · " + host(*tab->url),
                        .url = *tab->url,
                        .symbol = "square.on.square",
                        .tab = tab->ref});
    }
    auto title = [](const Page& p) { return p.title; };
    auto address = [](const Page& p) { return p.url; };
    std::vector<const Page*> freeBookmarks;
    if (input.bookmarks) {
        for (const Page& page : *input.bookmarks) {
            if (!seen.contains(oblet::PageKey::of(page.url))) {
                freeBookmarks.push_back(&page);
            }
        }
    }
    auto bookmarks = best(freeBookmarks, q, kBookmarks, title, address);
    for (const Page* page : bookmarks) {
        seen.emplace(oblet::PageKey::of(page->url));
    }
    // The history is asked with the text as typed, not with `q`; its answers are then ranked
    // against `q` like the rest. `found` owns the pages that `freeHistory` points to.
    std::vector<Page> found =
        input.history ? input.history(input.text, kHistoryAsked) : std::vector<Page>{};
    std::vector<const Page*> freeHistory;
    for (const Page& page : found) {
        // The insertion reports whether the key was new, so one call drops pages listed above as
        // well as repeats within the history, of which the first is kept.
        if (seen.emplace(oblet::PageKey::of(page.url)).second) {
            freeHistory.push_back(&page);
        }
    }
    auto history = best(freeHistory, q, kHistory, title, address);
    addPages(list, bookmarks, "star");
    addPages(list, history, "clock");
    return list;
}

} // namespace zezezir::AddressSuggestions
