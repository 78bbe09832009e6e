#pragma once

#include "ObletCore/library/LibraryDate.h"

#include <memory>
#include <string>
#include <string_view>

namespace oblet::HistoryDay {

// Days are Gregorian calendar days in `timeZone` (an IANA name such as
// "Europe/Berlin"; empty means the system's zone). `locale` is a locale name such as
// "de_DE" or "en_US"; empty means the process's default.

// The start of the day `date` falls on, or of today when `date` is later than today.
Date start(Date date, Date now, std::string_view timeZone);

// "Today", "Yesterday", or the day in the locale's weekday-day-month form, with the
// year when it is not the current one.
std::string label(Date date, Date now, std::string_view timeZone, std::string_view locale);

// The time of day in the locale's short style ("14:05", "2:05 PM") for many dates in
// one zone: the formatter is made once, since a list formats thousands.
class TimeOfDay final {
public:
    TimeOfDay(std::string_view timeZone, std::string_view locale);
    ~TimeOfDay();
    TimeOfDay(const TimeOfDay&) = delete;
    TimeOfDay& operator=(const TimeOfDay&) = delete;

    std::string text(Date date) const;

private:
    struct Format;
    std::unique_ptr<Format> format;
};

} // namespace oblet::HistoryDay
