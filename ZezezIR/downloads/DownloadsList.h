#pragma once

#include "ObletCore/download/Download.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zezezir {

// What the downloads window shows of the engine's list and what its commands act on:
// filters, search, order, queue places, the summary and the context menu. No widgets.
namespace DownloadsList {

// The filter buttons, in order; the value is the button's index.
enum class Filter { all, active, finished, failed, video, audio, other };
inline constexpr int kFilterCount = 7;

// The button label of a filter.
const char* label(Filter filter);
// The filter of a button index; anything outside 0 to 6 is `all`.
Filter filterAt(int index);

// "video", "audio" or "other": a stream is video; else by the MIME type, or the one
// the system gives the name's extension.
std::string kind(const oblet::Download& d);

// Filter and search: `query` must appear in the file name (ignoring case), never
// in the link.
bool matches(const oblet::Download& d, Filter filter, std::string_view query);

// The records shown, in display order: active ones first, then newest first; ties
// keep the engine's order.
std::vector<oblet::Download> arrange(const std::vector<oblet::Download>& all, Filter filter,
                                     std::string_view query);

// The 1-based place of a queued record among all queued records (by order, then id);
// none for any other status.
std::optional<int> queuePosition(const std::vector<oblet::Download>& all, const oblet::Download& d);

// "2 running · 1.5 MB/s", or with none running "5 downloads".
std::string summary(const std::vector<oblet::Download>& all);

// The rows a command acts on: the clicked row alone when it is not selected, else the
// selected rows in row order. Indexes past `rows` are skipped.
std::vector<oblet::Download> targets(const std::vector<oblet::Download>& rows,
                                     const std::vector<unsigned>& selectedRows,
                                     std::optional<unsigned> clickedRow);

enum class MenuItem {
    open,
    showInFolder,
    rename,
    checksum,
    separator,
    pause,
    resume,
    moveToTop,
    startNow,
    restart,
    refreshLink,
    copyLink,
    copyPage,
    openPage,
    remove,
    moveToTrash,
};

// The context menu for the records a command would act on; empty for none.
std::vector<MenuItem> menu(const std::vector<oblet::Download>& selected, oblet::Download::Time now);

} // namespace DownloadsList

} // namespace zezezir
