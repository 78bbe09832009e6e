/*
 * Decides which records the downloads window shows, in what order, and what its menu offers. The
 * functions keep no state: they take the engine's list or part of it and return copies, so a
 * result stays valid when the list is replaced later. arrange filters through matches and then
 * sorts, targets turns row indexes of that arranged list into records, and menu works from those
 * records. queuePosition and summary need the whole list, not the filtered one.
 */
#include "ZezezIR/downloads/DownloadsList.h"

#include "ObletCore/download/FileName.h"
#include "ObletCore/download/Http.h"
#include "ZezezIR/downloads/DownloadText.h"

#include <glib.h>

#include <algorithm>
#include <memory>

namespace zezezir::DownloadsList {

using oblet::DlStatus;
using oblet::DlType;
using oblet::Download;

namespace {

// GLib is given the length because a string view need not end in a zero byte. Case folding covers
// letters beyond ASCII too, and both sides of a search go through it, so "REPORT" finds
// "Report.pdf".
std::string folded(std::string_view text) {
    std::unique_ptr<gchar, decltype(&g_free)> out(
        g_utf8_casefold(text.data(), static_cast<gssize>(text.size())), g_free);
    return out ? std::string(out.get()) : std::string(text);
}

bool keptBy(Filter filter, const Download& d) {
    switch (filter) {
    case Filter::all:
        return true;
    case Filter::active:
        // Wider than the "active" that arrange sorts by: resumable records pass this filter too,
        // though they need not sort to the top.
        return oblet::isActive(d.status) || oblet::isResumable(d.status);
    case Filter::finished:
        return d.status == DlStatus::completed;
    case Filter::failed:
        return d.status == DlStatus::failed;
    case Filter::video:
        return kind(d) == "video";
    case Filter::audio:
        return kind(d) == "audio";
    case Filter::other:
        return kind(d) == "other";
    }
    return true;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

const char* label(Filter filter) {
    // The order must match the Filter enum, since the value is used as the index. A new filter
    // needs a label here and a higher kFilterCount.
    static constexpr const char* kLabels[kFilterCount] = {"All",   "Active", "Finished", "Failed",
                                                          "Video", "Audio",  "Other"};
    return kLabels[static_cast<int>(filter)];
}

Filter filterAt(int index) {
    // The range is checked before the cast, so label can index its table with the result.
    return index >= 0 && index < kFilterCount ? static_cast<Filter>(index) : Filter::all;
}

std::string kind(const Download& d) {
    if (d.type == DlType::hls) {
        return "video";
    }
    std::string mime;
    // A recorded MIME type wins even when the extension says otherwise. The extension is asked
    // about just when there is none, and an unknown extension leaves the text empty, which ends as
    // "other".
    if (d.mime) {
        mime = *d.mime;
    } else {
        std::string extension = oblet::FileName::extensionOf(d.fileName);
        mime = oblet::FileName::extensionType(extension.empty() ? "data" : extension).value_or("");
    }
    if (startsWith(mime, "video/")) {
        return "video";
    }
    if (startsWith(mime, "audio/")) {
        return "audio";
    }
    return "other";
}

bool matches(const Download& d, Filter filter, std::string_view query) {
    // An empty query skips the search, so it keeps every name. Otherwise a record must pass both
    // the search and the filter.
    if (!query.empty() && folded(d.fileName).find(folded(query)) == std::string::npos) {
        return false;
    }
    return keptBy(filter, d);
}

std::vector<Download> arrange(const std::vector<Download>& all, Filter filter,
                              std::string_view query) {
    std::vector<Download> rows;
    for (const Download& d : all) {
        if (matches(d, filter, query)) {
            rows.push_back(d);
        }
    }
    // An active record created at 10 comes before finished ones created at 30 and 20, which follow
    // in that order. The stable sort keeps records with equal times from trading places between
    // refreshes.
    std::stable_sort(rows.begin(), rows.end(), [](const Download& a, const Download& b) {
        const bool activeA = oblet::isActive(a.status);
        const bool activeB = oblet::isActive(b.status);
        if (activeA != activeB) {
            return activeA;
        }
        return a.createdAt > b.createdAt;
    });
    return rows;
}

std::optional<int> queuePosition(const std::vector<Download>& all, const Download& d) {
    if (d.status != DlStatus::queued) {
        return std::nullopt;
    }
    // Pointers avoid copying the records just to rank them; they stay valid because the list
    // doesn't change during the call.
    std::vector<const Download*> queued;
    for (const Download& other : all) {
        if (other.status == DlStatus::queued) {
            queued.push_back(&other);
        }
    }
    std::stable_sort(queued.begin(), queued.end(), [](const Download* a, const Download* b) {
        // The id settles equal orders, so places are unique. Ids 7, 4 and 9 with orders 2, 1 and 1
        // rank as 4, 9, 7, which puts id 7 in place 3.
        return a->order != b->order ? a->order < b->order : a->id < b->id;
    });
    for (size_t i = 0; i < queued.size(); ++i) {
        if (queued[i]->id == d.id) {
            return static_cast<int>(i) + 1;
        }
    }
    // Reached when the record says queued but the list holds no queued record with its id.
    return std::nullopt;
}

std::string summary(const std::vector<Download>& all) {
    int running = 0;
    std::int64_t speed = 0;
    for (const Download& d : all) {
        if (d.status == DlStatus::running) {
            ++running;
            // A negative speed adds nothing, so it can't pull the sum down. Running records at
            // 1,000,000 and 500,000 bytes a second give "2 running · 1.5 MB/s".
            speed += std::max<std::int64_t>(d.speed, 0);
        }
    }
    if (running > 0) {
        return std::to_string(running) + " running · " + DownloadText::bytes(speed) + "/s";
    }
    // Counts the whole list, whatever the status.
    return std::to_string(all.size()) + " downloads";
}

std::vector<Download> targets(const std::vector<Download>& rows,
                              const std::vector<unsigned>& selectedRows,
                              std::optional<unsigned> clickedRow) {
    // With rows 1 and 3 selected, a click on row 4 acts on row 4 alone, while a click on row 3
    // acts on 1 and 3. A clicked index past the end is ignored and the selection is used.
    if (clickedRow && *clickedRow < rows.size() &&
        std::find(selectedRows.begin(), selectedRows.end(), *clickedRow) == selectedRows.end()) {
        return {rows[*clickedRow]};
    }
    // Sorted on a copy so that commands run in the order shown, not the order of selecting.
    std::vector<unsigned> sorted = selectedRows;
    std::sort(sorted.begin(), sorted.end());
    std::vector<Download> chosen;
    for (unsigned row : sorted) {
        if (row < rows.size()) {
            chosen.push_back(rows[row]);
        }
    }
    return chosen;
}

std::vector<MenuItem> menu(const std::vector<Download>& selected, Download::Time now) {
    std::vector<MenuItem> items;
    if (selected.empty()) {
        return items;
    }
    const bool one = selected.size() == 1;
    const Download& first = selected.front();
    auto any = [&](auto test) { return std::any_of(selected.begin(), selected.end(), test); };

    if (one && first.status == DlStatus::completed) {
        for (MenuItem item : {MenuItem::open, MenuItem::showInFolder, MenuItem::rename,
                              MenuItem::checksum, MenuItem::separator}) {
            items.push_back(item);
        }
    }
    // One fitting record is enough to offer the command, though the window then sends it to all
    // the chosen ones.
    if (any([](const Download& d) {
            return oblet::isActive(d.status) || oblet::resumesByItself(d.status);
        })) {
        items.push_back(MenuItem::pause);
    }
    if (any([](const Download& d) {
            return oblet::isResumable(d.status) || d.status == DlStatus::failed;
        })) {
        items.push_back(MenuItem::resume);
    }
    if (one && first.status == DlStatus::queued) {
        items.push_back(MenuItem::moveToTop);
        items.push_back(MenuItem::startNow);
    }
    if (one && first.status != DlStatus::completed && first.status != DlStatus::running) {
        items.push_back(MenuItem::restart);
        // A new link is offered after a failure, or when the address and the error show that the
        // old link has expired.
        if (first.status == DlStatus::failed ||
            oblet::Http::linkExpired(first.url, first.error, now)) {
            items.push_back(MenuItem::refreshLink);
        }
    }
    // Two separators can end up next to each other when nothing between them applies. The window
    // skips the empty section, so no care is needed here.
    items.push_back(MenuItem::separator);
    if (one) {
        items.push_back(MenuItem::copyLink);
        if (first.pageUrl) {
            items.push_back(MenuItem::copyPage);
            items.push_back(MenuItem::openPage);
        }
        items.push_back(MenuItem::separator);
    }
    items.push_back(MenuItem::remove);
    // Offered as soon as one record has a saved path.
    if (any([](const Download& d) { return d.savedPath.has_value(); })) {
        items.push_back(MenuItem::moveToTrash);
    }
    return items;
}

} // namespace zezezir::DownloadsList
