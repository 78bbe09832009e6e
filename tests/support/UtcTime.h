#pragma once

#include <chrono>
#include <ctime>

namespace oblet::test {

// A UTC wall time, for dates that tests set against a fixed zone.
inline std::chrono::system_clock::time_point utc(int year, int month, int day, int hour,
                                                 int minute = 0, int second = 0) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return std::chrono::system_clock::from_time_t(timegm(&tm));
}

} // namespace oblet::test
