// The Netscape bookmark file: the HTML that browsers export bookmarks as.
#include "ObletCore/library/BookmarkList.h"

#include "ObletCore/base/HtmlEscape.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

namespace oblet {

namespace {

// The format's readers expect only these three as entities; ">" and "'" stay as they are.
constexpr std::string_view kBookmarkSpecials = "&<\"";

// Replaces the five entities one after the other, "&amp;" last, so "&amp;lt;" gives
// "&lt;" and never "<".
std::string decodeEntities(std::string_view text) {
    if (text.find('&') == std::string_view::npos) {
        return std::string(text);
    }
    static constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
    std::string current(text);
    for (const auto& [entity, replacement] : kEntities) {
        if (current.find(entity) == std::string::npos) {
            continue;
        }
        std::string next;
        next.reserve(current.size());
        std::size_t at = 0;
        for (std::size_t hit; (hit = current.find(entity, at)) != std::string::npos;
             at = hit + entity.size()) {
            next.append(current, at, hit - at);
            next.append(replacement);
        }
        next.append(current, at, std::string::npos);
        current = std::move(next);
    }
    return current;
}

char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `text` holds `word` (lowercase ASCII) at `at`, ignoring ASCII case.
bool startsWithNoCase(std::string_view text, std::size_t at, std::string_view word) {
    if (at > text.size() || text.size() - at < word.size()) {
        return false;
    }
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (lowerAscii(text[at + i]) != word[i]) {
            return false;
        }
    }
    return true;
}

// Length of the line break starting at `at`, 0 when there is none. These are the
// characters a regular expression's "." refuses: LF, VT, FF, CR, NEL, LS, PS.
std::size_t lineBreakAt(std::string_view text, std::size_t at) {
    auto c = static_cast<unsigned char>(text[at]);
    if (c == '\n' || c == '\v' || c == '\f' || c == '\r') {
        return 1;
    }
    if (c == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x85) {
        return 2;
    }
    if (c == 0xE2 && at + 2 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x80) {
        auto c2 = static_cast<unsigned char>(text[at + 2]);
        if (c2 == 0xA8 || c2 == 0xA9) {
            return 3;
        }
    }
    return 0;
}

// The sorted positions of one kind of mark in the text, found by one forward scan
// that goes only as far as the queries need. Asking for the next mark at or after any
// position is then a binary search, so asking again from nearby positions (as a
// malformed file makes the reader do) never rescans the text.
class Marks final {
public:
    // Finds the first mark at or after a position; npos when none.
    using Find = std::size_t (*)(std::string_view text, std::size_t from);

    Marks(std::string_view text, Find find) : text(text), find(find) {}

    std::size_t next(std::size_t from) {
        while (found.empty() || found.back() < from) {
            if (scanned == std::string_view::npos) {
                return std::string_view::npos;
            }
            std::size_t hit = find(text, scanned);
            if (hit == std::string_view::npos) {
                scanned = std::string_view::npos;
                return std::string_view::npos;
            }
            found.push_back(hit);
            scanned = hit + 1;
        }
        return *std::lower_bound(found.begin(), found.end(), from);
    }

private:
    std::string_view text;
    Find find;
    std::vector<std::size_t> found;
    std::size_t scanned = 0; // npos once the end was reached
};

std::size_t findGreaterThan(std::string_view text, std::size_t from) {
    return text.find('>', from);
}

std::size_t findQuote(std::string_view text, std::size_t from) {
    return text.find('"', from);
}

std::size_t findLineBreak(std::string_view text, std::size_t from) {
    for (std::size_t i = from; i < text.size(); ++i) {
        char c = text[i];
        if ((c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == '\xC2' || c == '\xE2') &&
            lineBreakAt(text, i) > 0) {
            return i;
        }
    }
    return std::string_view::npos;
}

template <std::size_t N>
std::size_t findNoCase(std::string_view text, std::size_t from, const char (&word)[N]) {
    std::string_view w(word, N - 1);
    for (std::size_t i = text.find('<', from); i != std::string_view::npos;
         i = text.find('<', i + 1)) {
        if (startsWithNoCase(text, i, w)) {
            return i;
        }
    }
    return std::string_view::npos;
}

std::size_t findHeadingEnd(std::string_view text, std::size_t from) {
    return findNoCase(text, from, "</h3>");
}

std::size_t findLinkEnd(std::string_view text, std::size_t from) {
    return findNoCase(text, from, "</a>");
}

// A match of one of the three patterns the reader knows, at one '<':
//   <H3[^>]*>(.*?)</H3>                          a folder heading
//   <A [^>]*HREF="([^"]+)"[^>]*>(.*?)</A>        a link
//   </DL>                                        the end of a folder's list
// compared without regard to ASCII case, with the choices a backtracking matcher makes
// (first alternative wins; the last HREF=" in the tag that leads to a match), but
// found by direct scanning so that even a large or malformed file stays near linear.
struct Match {
    enum class Kind { folder, link, listEnd } kind;
    std::string_view first;  // folder name or HREF value
    std::string_view second; // link text
    std::size_t end;         // just past the match
};

class Scanner final {
public:
    explicit Scanner(std::string_view text)
        : text(text), greaterThans(text, findGreaterThan), quotes(text, findQuote),
          breaks(text, findLineBreak), headingEnds(text, findHeadingEnd),
          linkEnds(text, findLinkEnd) {}

    std::optional<Match> matchAt(std::size_t at) {
        if (auto m = matchFolder(at)) {
            return m;
        }
        if (auto m = matchLink(at)) {
            return m;
        }
        if (startsWithNoCase(text, at, "</dl>")) {
            return Match{Match::Kind::listEnd, {}, {}, at + 5};
        }
        return std::nullopt;
    }

private:
    // "(.*?)<closer>" from `from`: the closer's position when it comes before any line
    // break, else npos.
    static std::size_t onLine(Marks& closers, Marks& lineBreaks, std::size_t from) {
        std::size_t close = closers.next(from);
        std::size_t lineBreak = lineBreaks.next(from);
        return close < lineBreak ? close : std::string_view::npos;
    }

    std::optional<Match> matchFolder(std::size_t at) {
        if (!startsWithNoCase(text, at, "<h3")) {
            return std::nullopt;
        }
        std::size_t gt = greaterThans.next(at + 3);
        if (gt == std::string_view::npos) {
            return std::nullopt;
        }
        std::size_t close = onLine(headingEnds, breaks, gt + 1);
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        return Match{Match::Kind::folder, text.substr(gt + 1, close - gt - 1), {}, close + 5};
    }

    // What every "<A " whose "[^>]*" runs up to the same '>' has in common: the HREF="
    // places in the tag (the greedy "[^>]*" tries them from the last one back), the
    // match of the last one, and, for every earlier one, the link text after that '>'.
    // An earlier HREF=" always finds its closing quote inside the tag (the last HREF="
    // holds one) and so the same '>' after it; it only needs a non-empty value.
    struct Tag {
        std::size_t end = std::string_view::npos;     // the '>'
        std::vector<std::size_t> hrefs;               // ascending
        std::vector<std::ptrdiff_t> lastNonEmpty;     // per href: latest index <= it with a value
        std::optional<Match> lastMatch;               // of hrefs.back()
        std::size_t textEnd = std::string_view::npos; // "</A>" for the earlier ones
    };

    // Fills `tag` for the '>' at `tagEnd`, looking for HREF=" from `from` on. Calls come
    // with growing `at`, so the first call for a '>' sees every HREF=" a later one can.
    void prepareTag(std::size_t from, std::size_t tagEnd) {
        if (tag.end == tagEnd) {
            return;
        }
        tag = Tag{};
        tag.end = tagEnd;
        for (std::size_t i = from; i + 6 <= tagEnd; ++i) {
            if (lowerAscii(text[i]) == 'h' && startsWithNoCase(text, i, "href=\"")) {
                tag.hrefs.push_back(i);
                i += 5; // "href=\"" can't overlap itself
            }
        }
        if (tag.hrefs.empty()) {
            return;
        }
        std::ptrdiff_t latest = -1;
        for (std::size_t k = 0; k + 1 < tag.hrefs.size(); ++k) {
            std::size_t valueStart = tag.hrefs[k] + 6;
            if (quotes.next(valueStart) != valueStart) {
                latest = static_cast<std::ptrdiff_t>(k);
            }
            tag.lastNonEmpty.push_back(latest);
        }
        tag.textEnd = onLine(linkEnds, breaks, tagEnd + 1);

        std::size_t valueStart = tag.hrefs.back() + 6;
        std::size_t quote = quotes.next(valueStart);
        if (quote == std::string_view::npos || quote == valueStart) {
            return;
        }
        std::size_t gt = greaterThans.next(quote + 1);
        if (gt == std::string_view::npos) {
            return;
        }
        std::size_t close = onLine(linkEnds, breaks, gt + 1);
        if (close == std::string_view::npos) {
            return;
        }
        tag.lastMatch = Match{Match::Kind::link, text.substr(valueStart, quote - valueStart),
                              text.substr(gt + 1, close - gt - 1), close + 4};
    }

    std::optional<Match> matchLink(std::size_t at) {
        if (!startsWithNoCase(text, at, "<a ")) {
            return std::nullopt;
        }
        std::size_t tagEnd = greaterThans.next(at + 3);
        if (tagEnd == std::string_view::npos) {
            return std::nullopt; // "[^>]*>" needs a '>' somewhere after the value
        }
        prepareTag(at + 3, tagEnd);
        if (tag.hrefs.empty() || tag.hrefs.back() < at + 3) {
            return std::nullopt;
        }
        if (tag.lastMatch) {
            return tag.lastMatch;
        }
        if (tag.hrefs.size() < 2 || tag.textEnd == std::string_view::npos) {
            return std::nullopt;
        }
        std::ptrdiff_t k = tag.lastNonEmpty.back();
        if (k < 0 || tag.hrefs[static_cast<std::size_t>(k)] < at + 3) {
            return std::nullopt;
        }
        std::size_t valueStart = tag.hrefs[static_cast<std::size_t>(k)] + 6;
        std::size_t quote = quotes.next(valueStart);
        return Match{Match::Kind::link, text.substr(valueStart, quote - valueStart),
                     text.substr(tagEnd + 1, tag.textEnd - tagEnd - 1), tag.textEnd + 4};
    }

    std::string_view text;
    Marks greaterThans;
    Marks quotes;
    Marks breaks;
    Marks headingEnds;
    Marks linkEnds;
    Tag tag;
};

} // namespace

std::string BookmarkList::exportHTML() const {
    std::string out = "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n"
                      "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n"
                      "<TITLE>Bookmarks</TITLE>\n"
                      "<H1>Bookmarks</H1>\n"
                      "<DL><p>\n";
    for (const auto& b : list) {
        out += "    <DT><A HREF=\"";
        appendHtmlEscaped(out, b.url, kBookmarkSpecials);
        out += "\" ADD_DATE=\"";
        // Whole seconds since 1970, the fraction cut toward zero.
        out += std::to_string(
            std::chrono::duration_cast<std::chrono::seconds>(b.added.time_since_epoch()).count());
        out += "\">";
        appendHtmlEscaped(out, b.title, kBookmarkSpecials);
        out += "</A>\n";
    }
    out += "</DL><p>\n";
    return out;
}

std::vector<Bookmark> BookmarkList::parseHTML(std::string_view html, Date now) {
    std::vector<Bookmark> out;
    std::vector<std::string> folders;
    std::string folderPath; // folders joined by "/", kept in step with the stack
    auto rebuildPath = [&] {
        folderPath.clear();
        for (std::size_t i = 0; i < folders.size(); ++i) {
            if (i > 0) {
                folderPath.push_back('/');
            }
            folderPath += folders[i];
        }
    };
    Scanner scanner(html);
    std::size_t at = 0;
    while ((at = html.find('<', at)) != std::string_view::npos) {
        auto match = scanner.matchAt(at);
        if (!match) {
            ++at;
            continue;
        }
        at = match->end;
        switch (match->kind) {
        case Match::Kind::folder:
            folders.push_back(decodeEntities(match->first));
            rebuildPath();
            break;
        case Match::Kind::listEnd:
            if (!folders.empty()) {
                folders.pop_back();
                rebuildPath();
            }
            break;
        case Match::Kind::link: {
            std::string url = decodeEntities(match->first);
            if (url.compare(0, 4, "http") != 0) {
                break;
            }
            out.push_back(Bookmark{std::move(url), decodeEntities(match->second), folderPath, now});
            break;
        }
        }
    }
    return out;
}

} // namespace oblet
