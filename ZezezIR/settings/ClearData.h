#pragma once

#include "ObletCore/library/LibraryDate.h"

#include <array>
#include <cstdint>
#include <functional>
#include <locale>
#include <optional>
#include <string>
#include <vector>

namespace Gtk {
class Window;
}

typedef struct _WebKitNetworkSession WebKitNetworkSession;

namespace zezezir {

// Clearing browsing data: the dialog that asks what and over which period, and the
// removal from the normal session and every separate Space's session. The private
// session is never touched: its data goes with the last private window.
namespace ClearData {

// What to clear, as bits.
enum What : unsigned {
    history = 1,   // history, with the closed and archived tabs
    cookies = 2,   // cookies and site data (every kind of website data but the caches)
    cache = 4,     // cached images and files, and every favicon
    downloads = 8, // the finished entries of the download list (files stay on disk)
};

struct Range {
    const char* title;
    std::optional<std::int64_t> seconds; // none: all time
};

inline constexpr std::array<Range, 4> kRanges = {{{"the last hour", 3600},
                                                  {"the last 24 hours", 86400},
                                                  {"the last 7 days", 604800},
                                                  {"all time", std::nullopt}}};

inline constexpr const char* kMessage = "Clear browsing data";
inline constexpr const char* kDetail =
    "Private windows keep nothing, so there is nothing of theirs to clear.";

// The start of the range ending `now`; none for "all time" (and an index out of range).
std::optional<oblet::Date> since(std::size_t range, oblet::Date now);
// The bits of the boxes that are on, in the order history, cookies, cache, downloads.
unsigned what(const std::array<bool, 4>& boxes);
// "Clear" acts only with at least one box on.
bool clearEnabled(const std::array<bool, 4>& boxes);
// The explanation under "Browsing history".
std::string historyNote(std::size_t entries, const std::locale& locale);
// The explanation under "Finished downloads list".
std::string downloadsNote(std::size_t finished);

// Shows the dialog, on `parent` or as a window of its own, and clears on "Clear".
void ask(Gtk::Window* parent);
// The dialog now showing; none when closed (tests answer it).
Gtk::Window* dialog();

// Removes what `what` names, from `since` on (none: everything), then runs `done` once on
// the main loop: at once when no website data is involved, else once every session has
// finished.
void perform(unsigned what, std::optional<oblet::Date> since, std::function<void()> done);

// The persistent sessions cleared: the normal profile's and each separate Space's.
std::vector<WebKitNetworkSession*> sessions();

} // namespace ClearData
} // namespace zezezir
