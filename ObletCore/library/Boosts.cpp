/*
 * Holds the Boost list in memory as the working copy. A change edits the list first and then runs
 * changed(), which raises the version, hands the list to the file and posts the notice, in that
 * order. The sites that save() and remove() return can be passed to touches() to find the pages to
 * reload.
 */
#include "ObletCore/library/Boosts.h"

#include <glib.h>

#include <algorithm>

namespace oblet {

Boosts& Boosts::shared() {
    static Boosts instance(supportDir() / kFileName, postToMainContext());
    return instance;
}

Boosts::Boosts(std::filesystem::path path, Post post, StoreFile::Scheduler scheduler)
    : file(std::move(path), std::move(scheduler)), list(file.load()), hub(std::move(post)) {}

void Boosts::changed() {
    ++changes;
    file.save(list);
    hub.post(kChanged);
}

std::vector<std::string> Boosts::save(const Boost& boost) {
    std::vector<std::string> sites;
    auto old = std::find_if(list.begin(), list.end(),
                            [&](const Boost& held) { return held.id == boost.id; });
    if (old != list.end()) {
        // Read before the overwrite: a Boost moved from a.com to b.com returns both sites, an
        // unmoved one returns its site twice.
        sites.push_back(old->site);
        *old = boost;
    } else {
        list.push_back(boost);
    }
    sites.push_back(boost.site);
    changed();
    return sites;
}

std::vector<std::string> Boosts::remove(std::string_view id) {
    std::vector<std::string> sites;
    auto first =
        std::find_if(list.begin(), list.end(), [&](const Boost& held) { return held.id == id; });
    if (first != list.end()) {
        sites.push_back(first->site);
    }
    std::erase_if(list, [&](const Boost& held) { return held.id == id; });
    changed();
    return sites;
}

bool Boosts::touches(const std::vector<std::string>& sites, std::string_view host) {
    // blank() cleans the site and is enabled, which appliesTo() requires, so pages of subdomains
    // match too.
    return std::any_of(sites.begin(), sites.end(),
                       [&](const std::string& site) { return blank(site).appliesTo(host); });
}

Boost Boosts::blank(std::string_view site) {
    gchar* id = g_uuid_string_random();
    Boost boost = Boost::make(id, "", site, "", "", true);
    g_free(id);
    return boost;
}

} // namespace oblet
