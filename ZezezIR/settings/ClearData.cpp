/*
 * Turns the dialog's choices into values the removal can use: a range index becomes a start date,
 * four checkbox states become one bit mask, and counts become explanatory notes. `what` and
 * `clearEnabled` read the same array, so the mask is zero exactly when `clearEnabled` is false.
 */
#include "ZezezIR/settings/ClearData.h"

#include "ZezezIR/settings/SettingsChoices.h"

#include <algorithm>

namespace zezezir::ClearData {

std::optional<oblet::Date> since(std::size_t range, oblet::Date now) {
    if (range >= kRanges.size() || !kRanges[range].seconds) {
        return std::nullopt;
    }
    return now - std::chrono::seconds(*kRanges[range].seconds);
}

unsigned what(const std::array<bool, 4>& boxes) {
    // A box is tied to its bit by position alone: boxes 0 and 2 on give 1 | 4 = 5.
    const std::array<What, 4> bits = {history, cookies, cache, downloads};
    unsigned result = 0;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        if (boxes[i]) {
            result |= bits[i];
        }
    }
    return result;
}

bool clearEnabled(const std::array<bool, 4>& boxes) {
    return std::any_of(boxes.begin(), boxes.end(), [](bool on) { return on; });
}

std::string historyNote(std::size_t entries, const std::locale& locale) {
    if (entries == 0) {
        return "No pages saved";
    }
    return SettingsChoices::grouped(std::int64_t(entries), locale) +
           " pages, and closed and archived tabs";
}

std::string downloadsNote(std::size_t finished) {
    if (finished == 0) {
        return "No finished downloads in the list";
    }
    return std::to_string(finished) +
           " finished (files stay on your computer), whatever the time range";
}

} // namespace zezezir::ClearData
