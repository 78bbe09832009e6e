/*
 * Turns a job's end reason into the text the user sees and compares two such reasons. Only the
 * siteLimit text is computed, by writing its time in the locale's clock; the others are fixed or
 * carried along.
 */
#include "ObletCore/download/JobError.h"

#include <cstring>
#include <ctime>
#include <langinfo.h>

namespace oblet {

namespace {

// Hours and minutes in the locale's own clock (12- or 24-hour), no seconds.
std::string shortTime(JobError::Clock::time_point when) {
    std::time_t t = JobError::Clock::to_time_t(when);
    std::tm local{};
    localtime_r(&t, &local);
    const char* fmt = nl_langinfo(T_FMT);
    // A locale format such as "%r" or "%I:%M:%S %p" marks a 12-hour clock; "%T" or "%H:%M:%S"
    // matches none of these and gives 24-hour time.
    const bool twelveHour = fmt && (std::strstr(fmt, "%I") || std::strstr(fmt, "%r") ||
                                    std::strstr(fmt, "%l") || std::strstr(fmt, "%p"));
    char out[64];
    std::size_t n = std::strftime(out, sizeof out, twelveHour ? "%I:%M %p" : "%H:%M", &local);
    std::string text(out, n);
    // 15:05 comes out as "03:05 PM" and is shown as "3:05 PM"; a 24-hour "09:05" keeps its zero.
    if (twelveHour && text.size() > 1 && text[0] == '0') {
        text.erase(0, 1);
    }
    // Locales without am/pm words leave a trailing blank.
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

} // namespace

std::string JobError::message() const {
    switch (errorKind) {
    case Kind::siteLimit:
        return "Paused by the site until " + shortTime(untilTime);
    case Kind::failed:
        return failedText;
    case Kind::cancelled:
        return "Paused";
    case Kind::noNetwork:
        return "Waiting for a network";
    case Kind::diskFull:
        return "Not enough space on the disk";
    case Kind::webPage:
        return "The link now opens a web page. It may have expired: refresh the link.";
    }
    return {};
}

bool JobError::operator==(const JobError& other) const {
    if (errorKind != other.errorKind) {
        return false;
    }
    // The kinds are equal here, so only a carried time or text can still differ.
    switch (errorKind) {
    case Kind::siteLimit:
        return untilTime == other.untilTime;
    case Kind::failed:
        return failedText == other.failedText;
    default:
        return true;
    }
}

} // namespace oblet
