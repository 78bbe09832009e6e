#include "ObletCore/library/History.h"

#include "ObletCore/library/UnicodeText.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace oblet {
namespace {

// The host of an absolute URL ("scheme://[user@]host[:port]/..."), as written; empty
// when the URL has no authority or an empty one (RFC 3986 section 3.2.2).
std::string_view hostOf(std::string_view url) {
    auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) {
        return {};
    }
    for (std::size_t i = 0; i < colon; ++i) {
        char c = url[i];
        bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!(alpha || (i > 0 && other))) {
            return {};
        }
    }
    auto rest = url.substr(colon + 1);
    if (!rest.starts_with("//")) {
        return {};
    }
    rest.remove_prefix(2);
    auto authority = rest.substr(0, rest.find_first_of("/?# "));
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        return close == std::string_view::npos ? std::string_view{}
                                               : authority.substr(1, close - 1);
    }
    return authority.substr(0, authority.find(':'));
}

// A first-byte scan and compare: faster than memmem on rows this short.
bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

// Every row holding all of `now` also holds all of `before`: each earlier word lies
// inside one of the new ones (typing on, or adding a word).
bool narrows(const std::vector<std::string>& before, const std::vector<std::string>& now) {
    return std::all_of(before.begin(), before.end(), [&](const std::string& old) {
        return std::any_of(now.begin(), now.end(),
                           [&](const std::string& word) { return contains(word, old); });
    });
}

std::vector<std::string> wordsOf(std::string_view query) {
    std::vector<std::string> words;
    auto lower = UnicodeText::lower(query);
    std::string_view rest = lower;
    while (!rest.empty()) {
        auto space = rest.find(' ');
        auto word = rest.substr(0, space);
        if (!word.empty()) {
            words.emplace_back(word);
        }
        if (space == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(space + 1);
    }
    return words;
}

} // namespace

History& History::shared() {
    static History instance(supportDir() / kFileName);
    return instance;
}

History::History(std::filesystem::path path, Clock clock, StoreFile::Scheduler scheduler)
    : file(std::move(path), std::move(scheduler)), now(std::move(clock)) {
    auto cutoff = now() - kKeep;
    auto loaded = file.load();
    list.reserve(std::min(loaded.size(), kMaxEntries));
    // A file from an older build may repeat an address: the first (newest) stays and
    // takes the others' visits.
    // The views point into `list`, which never reallocates here (reserved above).
    std::unordered_map<std::string_view, std::size_t> seen;
    seen.reserve(list.capacity());
    for (auto& entry : loaded) {
        if (entry.last <= cutoff) {
            continue;
        }
        if (auto found = seen.find(entry.url); found != seen.end()) {
            list[found->second].visits += entry.visits;
            continue;
        }
        if (list.size() == kMaxEntries) {
            continue;
        }
        list.push_back(std::move(entry));
        seen.emplace(list.back().url, list.size() - 1);
    }
}

History::IndexRow History::indexRow(const HistoryEntry& entry) {
    IndexRow out{row(entry)};
    // The host as the search's bonus reads it from the row.
    const std::string_view text = out.text;
    const std::string_view host = hostOf(text);
    if (!host.empty()) {
        out.hostStart = static_cast<std::uint32_t>(host.data() - text.data());
        out.hostLength = static_cast<std::uint32_t>(host.size());
    }
    return out;
}

std::string History::row(const HistoryEntry& entry) {
    std::string text;
    text.reserve(entry.url.size() + 1 + entry.title.size());
    text += entry.url;
    text += ' ';
    text += entry.title;
    return UnicodeText::lower(text);
}

bool History::indexInStep() const {
    if (!hay || hay->size() != list.size()) {
        return false;
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
        if ((*hay)[i].text != row(list[i])) {
            return false;
        }
    }
    return true;
}

void History::save() {
    file.saveLatest([guarded = guarded] {
        std::lock_guard lock(guarded->mutex);
        return guarded->items;
    });
}

void History::buildIndex() {
    std::vector<IndexRow> rows;
    rows.reserve(list.size());
    for (const auto& entry : list) {
        rows.push_back(indexRow(entry));
    }
    hay = std::move(rows);
    last.reset();
}

void History::visit(std::string_view url, std::optional<std::string_view> title) {
    std::string key(url);
    std::string name;
    if (title && !title->empty()) {
        name = *title;
    } else if (auto host = hostOf(key); !host.empty()) {
        name = host;
    } else {
        name = key;
    }
    auto stamp = now();

    // Edits the entries and the index in step, so the index survives the visit; the rows
    // move, so the last search's rows no longer hold.
    last.reset();
    std::unique_lock lock(guarded->mutex);
    auto found =
        std::find_if(list.begin(), list.end(), [&](const HistoryEntry& e) { return e.url == key; });
    if (found != list.end()) {
        auto i = static_cast<std::size_t>(found - list.begin());
        HistoryEntry entry = std::move(*found);
        list.erase(found);
        entry.visits += 1;
        entry.last = stamp;
        entry.title = std::move(name);
        list.insert(list.begin(), std::move(entry));
        if (hay) {
            hay->erase(hay->begin() + static_cast<std::ptrdiff_t>(i));
            hay->insert(hay->begin(), indexRow(list.front()));
        }
    } else {
        list.insert(list.begin(), HistoryEntry{std::move(key), std::move(name), 1, stamp});
        if (hay) {
            hay->insert(hay->begin(), indexRow(list.front()));
        }
        if (list.size() > kMaxEntries) {
            list.resize(kMaxEntries);
            if (hay) {
                hay->resize(kMaxEntries);
            }
        }
    }
    lock.unlock();
    save();
}

void History::retitle(std::string_view url, std::string_view title) {
    auto found =
        std::find_if(list.begin(), list.end(), [&](const HistoryEntry& e) { return e.url == url; });
    if (title.empty() || found == list.end() || found->title == title) {
        return;
    }
    // The row changes in place; the last search's rows may no longer hold its words.
    last.reset();
    std::unique_lock lock(guarded->mutex);
    found->title = title;
    if (hay) {
        (*hay)[static_cast<std::size_t>(found - list.begin())] = indexRow(*found);
    }
    lock.unlock();
    save();
}

std::vector<HistoryEntry> History::search(std::string_view query, std::size_t limit) {
    auto words = wordsOf(query);
    if (words.empty() || limit == 0) {
        return {};
    }
    auto at = now();
    if (!hay) {
        buildIndex();
    }
    const auto& rows = *hay;
    const auto& first = words.front();
    std::string www = "www." + first;

    // Typing on narrows the last search: only its rows can hold the new words, and of
    // those only the words it didn't have need looking for.
    const bool narrowing = last && narrows(last->words, words);
    std::vector<std::string_view> sought;
    for (const auto& word : words) {
        if (!narrowing ||
            std::find(last->words.begin(), last->words.end(), word) == last->words.end()) {
            sought.push_back(word);
        }
    }
    std::vector<std::uint32_t> candidates;
    if (narrowing) {
        candidates = std::move(last->rows);
    } else {
        candidates.resize(list.size());
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            candidates[i] = static_cast<std::uint32_t>(i);
        }
    }

    struct Match {
        double score;
        std::size_t index;
    };
    std::vector<Match> matches;
    std::vector<std::uint32_t> held; // the rows holding every word, for the next search
    held.reserve(candidates.size());
    for (std::uint32_t i : candidates) {
        const IndexRow& indexed = rows[i];
        const std::string_view text = indexed.text;
        bool all = true;
        for (std::string_view word : sought) {
            if (!contains(text, word)) {
                all = false;
                break;
            }
        }
        if (!all) {
            continue;
        }
        held.push_back(i);
        const auto& entry = list[i];
        // A visit stamped ahead of this clock (skew, a changed time zone setting) counts
        // as just now: a negative age would shrink the divisor towards zero and past it.
        double age = std::max(0.0, std::chrono::duration<double>(at - entry.last).count());
        double score = static_cast<double>(entry.visits) / ((age / 86400.0) / 7.0 + 1.0);
        const auto host = text.substr(indexed.hostStart, indexed.hostLength);
        if (!host.empty() && (host.starts_with(first) || host.starts_with(www))) {
            score += 1000.0;
        }
        matches.push_back({score, i});
    }
    last = LastSearch{std::move(words), std::move(held)};
    // Best first; equal scores in list order, so the more recent visit leads.
    auto better = [](const Match& a, const Match& b) {
        return a.score != b.score ? a.score > b.score : a.index < b.index;
    };
    auto count = std::min(limit, matches.size());
    std::partial_sort(matches.begin(), matches.begin() + static_cast<std::ptrdiff_t>(count),
                      matches.end(), better);
    std::vector<HistoryEntry> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(list[matches[i].index]);
    }
    return out;
}

void History::merge(const std::vector<HistoryEntry>& imported) {
    std::unordered_set<std::string_view> held;
    held.reserve(list.size());
    for (const auto& entry : list) {
        held.insert(entry.url);
    }
    // An import may name one address many times (one row per visit in some browsers):
    // those become one entry with all their visits and the latest date and title.
    std::unordered_map<std::string, std::size_t> added;
    std::vector<HistoryEntry> fresh;
    for (const auto& entry : imported) {
        if (held.contains(entry.url)) {
            continue;
        }
        auto visits = std::max<std::int64_t>(entry.visits, 1);
        auto [at, isNew] = added.try_emplace(entry.url, fresh.size());
        if (isNew) {
            fresh.push_back(entry);
            fresh.back().visits = visits;
            continue;
        }
        auto& kept = fresh[at->second];
        kept.visits += visits;
        if (entry.last > kept.last) {
            kept.last = entry.last;
            kept.title = entry.title;
        }
    }
    held.clear();
    std::unique_lock lock(guarded->mutex);
    list.insert(list.end(), std::make_move_iterator(fresh.begin()),
                std::make_move_iterator(fresh.end()));
    std::stable_sort(list.begin(), list.end(),
                     [](const HistoryEntry& a, const HistoryEntry& b) { return a.last > b.last; });
    if (list.size() > kMaxEntries) {
        list.resize(kMaxEntries);
    }
    lock.unlock();
    dropIndex();
    save();
}

void History::remove(std::string_view url) {
    std::unique_lock lock(guarded->mutex);
    std::erase_if(list, [&](const HistoryEntry& e) { return e.url == url; });
    lock.unlock();
    dropIndex();
    save();
}

void History::clear(std::optional<Date> since) {
    std::unique_lock lock(guarded->mutex);
    if (since) {
        std::erase_if(list, [&](const HistoryEntry& e) { return e.last >= *since; });
    } else {
        list.clear();
    }
    lock.unlock();
    dropIndex();
    file.saveNow(list);
}

} // namespace oblet
