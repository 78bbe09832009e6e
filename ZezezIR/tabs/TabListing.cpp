/*
 * Chooses the tabs and composes the texts of the all-tabs list from plain arguments, keeping no
 * state between calls. The raw search text is trimmed first, and the result decides whether the
 * visible tabs or matches from the whole window are listed. Titles and the closing question count
 * what the caller passes in.
 */
#include "ZezezIR/tabs/TabListing.h"

#include "ObletCore/library/MatchScore.h"
#include "ObletCore/library/UnicodeText.h"
#include "ZezezIR/scheme/HomePage.h"
#include "ZezezIR/tabs/Tab.h"

#include <algorithm>

namespace zezezir::TabListing {

// Text of only blanks and tabs comes out empty, which listed() takes as no search.
std::string query(std::string_view text) {
    return std::string(oblet::UnicodeText::trimSpacesAndTabs(text));
}

std::vector<TabRef> listed(std::string_view query, const std::vector<TabRef>& all,
                           const std::vector<TabRef>& visible) {
    if (query.empty()) {
        return visible;
    }
    // Prepared once, outside the loop, and reused for each tab.
    const oblet::MatchScore::Query prepared(query);
    std::vector<TabRef> out;
    std::copy_if(all.begin(), all.end(), std::back_inserter(out), [&](const TabRef& tab) {
        // A tab without an address is matched on its label alone. The score only admits a tab; it
        // doesn't reorder the result.
        return oblet::MatchScore::score(prepared, tab->label(), tab->url().value_or("")) > 0;
    });
    return out;
}

std::string countTitle(std::size_t visible) {
    return visible == 1 ? std::string("1 tab") : std::to_string(visible) + " tabs";
}

std::string detail(const DetailFacts& facts) {
    std::string text;
    if (facts.address && !HomePage::isInternal(*facts.address)) {
        text = std::string(oblet::MatchScore::bare(*facts.address));
    }
    // The prefixes go on from the inside out, so the pin mark, added last, stands before the
    // Space.
    if (facts.spaceName) {
        text = *facts.spaceName + " · " + text;
    }
    if (facts.pinned) {
        text = "Pinned · " + text;
    }
    if (facts.asleep) {
        text += " · asleep";
    }
    return text;
}

std::vector<TabRef> closeAllCandidates(const std::vector<TabRef>& visible) {
    std::vector<TabRef> out;
    std::copy_if(visible.begin(), visible.end(), std::back_inserter(out),
                 [](const TabRef& tab) { return !tab->pinned; });
    return out;
}

std::string closeAllQuestion(std::size_t count) {
    return count == 1 ? std::string("Close 1 tab?") : "Close " + std::to_string(count) + " tabs?";
}

// With a row height of 40, a drop on row 3 at y 20 gives 3 and at y 21 gives 4.
int dropIndex(int row, double y, double rowHeight) {
    return y > rowHeight / 2 ? row + 1 : row;
}

} // namespace zezezir::TabListing
