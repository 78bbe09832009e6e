/*
 * Keeps closed tabs in a list that grows at the back, so the front is taken as the oldest. Adding
 * drops entries of the same page, appends the new one and then prunes by age and count.
 */
#include "ObletCore/library/TabArchive.h"

#include "ObletCore/library/PageKey.h"

namespace oblet {

TabArchive::TabArchive(std::vector<ArchivedTab> items, Date now) : list(std::move(items)) {
    prune(now);
}

void TabArchive::prune(Date now) {
    // An entry exactly 30 days old stays, as only earlier times are dropped.
    Date cutoff = now - kKeep;
    std::erase_if(list, [&](const ArchivedTab& t) { return t.at < cutoff; });
    // Counted after the age cut: with 503 entries left, the first 3 go.
    if (list.size() > kMaxItems) {
        list.erase(list.begin(),
                   list.begin() + static_cast<std::ptrdiff_t>(list.size() - kMaxItems));
    }
}

void TabArchive::add(ArchivedTab tab) {
    std::erase_if(list, [&](const ArchivedTab& t) { return PageKey::same(t.url, tab.url); });
    // Copied out first, because the tab is moved into the list before prune() needs its time.
    Date at = tab.at;
    list.push_back(std::move(tab));
    prune(at);
}

std::optional<ArchivedTab> TabArchive::popLast() {
    if (list.empty()) {
        return std::nullopt;
    }
    ArchivedTab last = std::move(list.back());
    list.pop_back();
    return last;
}

std::optional<ArchivedTab> TabArchive::take(std::ptrdiff_t index) {
    // The signed index lets a negative one be refused before the cast to an unsigned size.
    if (index < 0 || index >= static_cast<std::ptrdiff_t>(list.size())) {
        return std::nullopt;
    }
    ArchivedTab item = std::move(list[static_cast<std::size_t>(index)]);
    list.erase(list.begin() + index);
    return item;
}

void TabArchive::remove(std::string_view url) {
    std::erase_if(list, [&](const ArchivedTab& t) { return t.url == url; });
}

void TabArchive::clear(std::optional<Date> since) {
    if (!since) {
        list.clear();
        return;
    }
    std::erase_if(list, [&](const ArchivedTab& t) { return t.at >= *since; });
}

} // namespace oblet
