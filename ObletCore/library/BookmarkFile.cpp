// The Netscape bookmark file: the HTML that browsers export bookmarks as.
#include "ObletCore/library/BookmarkList.h"

#include <chrono>
#include <cstring>

namespace oblet {

namespace {

void appendEscaped(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out.push_back(c);
        }
    }
}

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

// The position of the first `closer` (lowercase) at or after `from` with no line break
// before it; npos when a line break or the end comes first. This is "(.*?)<closer>".
std::size_t findOnLine(std::string_view text, std::size_t from, std::string_view closer) {
    for (std::size_t i = from; i < text.size(); ++i) {
        char c = text[i];
        if (c == '<' && startsWithNoCase(text, i, closer)) {
            return i;
        }
        if ((c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == '\xC2' || c == '\xE2') &&
            lineBreakAt(text, i) > 0) {
            return std::string_view::npos;
        }
    }
    return std::string_view::npos;
}

// A match of one of the three patterns the reader knows, at one '<':
//   <H3[^>]*>(.*?)</H3>                          a folder heading
//   <A [^>]*HREF="([^"]+)"[^>]*>(.*?)</A>        a link
//   </DL>                                        the end of a folder's list
// compared without regard to ASCII case, with the choices a backtracking matcher makes
// (first alternative wins; the last HREF=" in the tag that leads to a match), but
// found by direct scanning so a large file stays linear.
struct Match {
    enum class Kind { folder, link, listEnd } kind;
    std::string_view first;  // folder name or HREF value
    std::string_view second; // link text
    std::size_t end;         // just past the match
};

std::optional<Match> matchFolder(std::string_view text, std::size_t at) {
    if (!startsWithNoCase(text, at, "<h3")) {
        return std::nullopt;
    }
    std::size_t gt = text.find('>', at + 3);
    if (gt == std::string_view::npos) {
        return std::nullopt;
    }
    std::size_t close = findOnLine(text, gt + 1, "</h3>");
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    return Match{Match::Kind::folder, text.substr(gt + 1, close - gt - 1), {}, close + 5};
}

std::optional<Match> matchLink(std::string_view text, std::size_t at) {
    if (!startsWithNoCase(text, at, "<a ")) {
        return std::nullopt;
    }
    std::size_t tagEnd = text.find('>', at + 3);
    if (tagEnd == std::string_view::npos) {
        return std::nullopt; // "[^>]*>" needs a '>' somewhere after the value
    }
    // Candidates for HREF=" inside the tag, tried from the last one back, as a greedy
    // "[^>]*" would.
    std::size_t searchEnd = tagEnd;
    while (searchEnd > at + 3) {
        std::size_t hit = std::string_view::npos;
        for (std::size_t i = searchEnd; i-- > at + 3;) {
            if (lowerAscii(text[i]) == 'h' && startsWithNoCase(text, i, "href=\"") &&
                i + 6 <= tagEnd) {
                hit = i;
                break;
            }
        }
        if (hit == std::string_view::npos) {
            return std::nullopt;
        }
        searchEnd = hit;
        std::size_t valueStart = hit + 6;
        std::size_t quote = text.find('"', valueStart);
        if (quote == std::string_view::npos || quote == valueStart) {
            continue;
        }
        std::size_t gt = text.find('>', quote + 1);
        if (gt == std::string_view::npos) {
            continue;
        }
        std::size_t close = findOnLine(text, gt + 1, "</a>");
        if (close == std::string_view::npos) {
            continue;
        }
        return Match{Match::Kind::link, text.substr(valueStart, quote - valueStart),
                     text.substr(gt + 1, close - gt - 1), close + 4};
    }
    return std::nullopt;
}

std::optional<Match> matchAt(std::string_view text, std::size_t at) {
    if (auto m = matchFolder(text, at)) {
        return m;
    }
    if (auto m = matchLink(text, at)) {
        return m;
    }
    if (startsWithNoCase(text, at, "</dl>")) {
        return Match{Match::Kind::listEnd, {}, {}, at + 5};
    }
    return std::nullopt;
}

} // namespace

std::string BookmarkList::exportHTML() const {
    std::string out = "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n"
                      "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n"
                      "<TITLE>Bookmarks</TITLE>\n"
                      "<H1>Bookmarks</H1>\n"
                      "<DL><p>\n";
    for (const auto& b : list) {
        out += "    <DT><A HREF=\"";
        appendEscaped(out, b.url);
        out += "\" ADD_DATE=\"";
        // Whole seconds since 1970, the fraction cut toward zero.
        out += std::to_string(
            std::chrono::duration_cast<std::chrono::seconds>(b.added.time_since_epoch()).count());
        out += "\">";
        appendEscaped(out, b.title);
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
    std::size_t at = 0;
    while ((at = html.find('<', at)) != std::string_view::npos) {
        auto match = matchAt(html, at);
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
