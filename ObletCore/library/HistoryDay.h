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

// The same rules for many dates against one `now`: the calendar and the formatters
// are made once, since a list asks for thousands.
class Days final {
public:
    Days(Date now, std::string_view timeZone, std::string_view locale);
    ~Days();
    Days(const Days&) = delete;
    Days& operator=(const Days&) = delete;

    Date start(Date date) const;
    std::string label(Date date) const;
    // The time of day in the locale's short style ("14:05", "2:05 PM").
    std::string time(Date date) const;

private:
    struct Parts;
    std::unique_ptr<Parts> parts;
};

} // namespace oblet::HistoryDay
