#include "ZezezIR/app/RelativeDate.h"

#include <glib.h>

namespace zezezir::RelativeDate {

namespace {

// The day in the system's zone and locale; empty where GLib can't place it.
std::string dateText(std::chrono::system_clock::time_point when) {
    GDateTime* date = g_date_time_new_from_unix_local(
        std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count());
    if (!date) {
        return "";
    }
    char* formatted = g_date_time_format(date, "%x");
    std::string result = formatted ? formatted : "";
    g_free(formatted);
    g_date_time_unref(date);
    return result;
}

} // namespace

std::string text(std::chrono::system_clock::time_point when,
                 std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    // Read dates are clamped (ClockTime), so their distance from now can't overflow.
    const auto ago = duration_cast<seconds>(now - when).count();
    // A little ahead is the clock's skew; further ahead, only the date says what it is.
    if (ago > -60 && ago < 60) {
        return "just now";
    }
    if (ago < 0) {
        return dateText(when);
    }
    if (ago < 3600) {
        return std::to_string(ago / 60) + " min ago";
    }
    if (ago < 86400) {
        return std::to_string(ago / 3600) + " h ago";
    }
    if (ago < 2 * 86400) {
        return "yesterday";
    }
    if (ago < 7 * 86400) {
        return std::to_string(ago / 86400) + " days ago";
    }
    return dateText(when);
}

} // namespace zezezir::RelativeDate
