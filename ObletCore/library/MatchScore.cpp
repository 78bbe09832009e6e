/*
 * Ranks a page against typed text by testing from the strongest kind of match to the weakest and
 * returning at the first that holds. A Query carries the work that does not depend on the page.
 */
#include "ObletCore/library/MatchScore.h"

#include "ObletCore/library/UnicodeText.h"

#include <algorithm>

namespace oblet::MatchScore {

std::string_view bare(std::string_view text) {
    if (auto scheme = text.find("://"); scheme != std::string_view::npos) {
        text.remove_prefix(scheme + 3);
    }
    if (text.starts_with("www.")) {
        text.remove_prefix(4);
    }
    return text;
}

Query::Query(std::string_view raw) {
    std::string lowered = UnicodeText::lower(UnicodeText::trimSpacesAndTabs(raw));
    text = std::string(bare(lowered));
    // The space ties a title match to the start of a word: " new" is found in "daily news" but not
    // in "renew".
    wordStart = " " + text;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = std::min(text.find(' ', at), text.size());
        if (end > at) {
            words.push_back(text.substr(at, end - at));
        }
        at = end + 1;
    }
    substringAllowed = UnicodeText::graphemeCount(text) >= 2;
}

int score(const Query& query, std::string_view title, std::string_view url) {
    const std::string& q = query.text;
    if (q.empty()) {
        return 0;
    }
    std::string lowerURL = UnicodeText::lower(url);
    std::string_view u = bare(lowerURL);
    if (u.starts_with(q)) {
        return 3;
    }
    std::string t = UnicodeText::lower(title);
    if (t.starts_with(q) || t.find(query.wordStart) != std::string::npos) {
        return 2;
    }
    if (query.substringAllowed &&
        (u.find(q) != std::string_view::npos || t.find(q) != std::string::npos)) {
        return 1;
    }
    // Without this, a one-character query would get through the word search below, although the
    // substring rule has just refused it.
    if (query.words.size() < 2) {
        return 0;
    }
    bool all = std::all_of(query.words.begin(), query.words.end(), [&](const std::string& w) {
        return t.find(w) != std::string::npos || u.find(w) != std::string_view::npos;
    });
    return all ? 1 : 0;
}

int score(std::string_view query, std::string_view title, std::string_view url) {
    return score(Query(query), title, url);
}

} // namespace oblet::MatchScore
