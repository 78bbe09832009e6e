/*
 * Pairs the tab archive in memory with its JSON file: a method changes the archive, then hands its
 * items to the file. popLast() and take() save only when an entry came out, while reopenLast() and
 * remove() save in any case.
 */
#include "ObletCore/library/ClosedTabs.h"

namespace oblet {

ClosedTabs& ClosedTabs::shared() {
    static ClosedTabs instance(supportDir() / kFileName);
    return instance;
}

// `tabs` is built from what `file` loads, so `file` must stay declared first.
ClosedTabs::ClosedTabs(std::filesystem::path path, Clock now, StoreFile::Scheduler scheduler)
    : file(std::move(path), std::move(scheduler)), tabs(file.load(), now()) {}

void ClosedTabs::add(ArchivedTab tab) {
    tabs.add(std::move(tab));
    save();
}

std::optional<ArchivedTab> ClosedTabs::popLast() {
    auto tab = tabs.popLast();
    if (tab) {
        save();
    }
    return tab;
}

std::optional<ArchivedTab> ClosedTabs::reopenLast() {
    auto tab = tabs.popLast();
    save();
    return tab;
}

std::optional<ArchivedTab> ClosedTabs::take(std::ptrdiff_t index) {
    auto tab = tabs.take(index);
    if (tab) {
        save();
    }
    return tab;
}

void ClosedTabs::remove(std::string_view url) {
    tabs.remove(url);
    save();
}

void ClosedTabs::clear(std::optional<Date> since) {
    tabs.clear(since);
    file.saveNow(tabs.items());
}

} // namespace oblet
