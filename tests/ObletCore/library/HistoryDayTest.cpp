/*
 * Checks how history is split into days and how days and times are written, and which tab
 * positions count as "others" or "to the right". Moments are given in UTC while the zone, and
 * where it matters the locale and the current time, are passed in, so the results don't hang on
 * the machine's settings. Most day cases sit at a midnight or a clock change, where counting in
 * steps of 24 hours would give the wrong day.
 */
#include "ObletCore/library/HistoryDay.h"
#include "ObletCore/library/TabRange.h"

#include "tests/support/UtcTime.h"

#include <gtest/gtest.h>

namespace oblet {
namespace {

using test::utc;

// One hour ahead of UTC in winter and two in summer, so local midnight is 23:00 or 22:00 UTC of
// the day before.
constexpr const char* kBerlin = "Europe/Berlin";

// On 31 March the day begins at 23:00 UTC, still in winter time, although the afternoon asked
// about is in summer time. Using the afternoon's offset would give 22:00.
TEST(HistoryDay, StartIsLocalMidnightAndNeverAfterToday) {
    Date now = utc(2024, 3, 31, 10); // 12:00 in Berlin, the day clocks go forward
    struct Case {
        const char* name;
        Date date, start;
    } cases[] = {
        {"afternoon of a 23-hour day", utc(2024, 3, 31, 13), utc(2024, 3, 30, 23)},
        {"just before midnight, winter time", utc(2024, 3, 30, 22, 59, 59), utc(2024, 3, 29, 23)},
        {"tomorrow counts as today", utc(2024, 4, 2, 12), utc(2024, 3, 30, 23)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HistoryDay::start(c.date, now, kBerlin), c.start);
    }
    // 21:59 UTC is 23:59 in Berlin, so the day began at 22:00 UTC on the 14th. The same moment
    // read in UTC belongs to a day that began at 00:00 on the 15th.
    EXPECT_EQ(HistoryDay::start(utc(2024, 7, 15, 21, 59), utc(2024, 8, 1, 0), kBerlin),
              utc(2024, 7, 14, 22));
    EXPECT_EQ(HistoryDay::start(utc(2024, 7, 15, 21, 59), utc(2024, 8, 1, 0), "UTC"),
              utc(2024, 7, 15, 0));
}

// Midnight would have been 04:00 UTC at the old offset of four hours; at that moment the clocks
// already show 01:00.
TEST(HistoryDay, StartOfADayWhoseMidnightIsSkippedIsItsFirstMoment) {
    // Chile moved its clocks from 00:00 to 01:00 on 3 September 2023.
    EXPECT_EQ(HistoryDay::start(utc(2023, 9, 3, 18), utc(2023, 9, 5, 12), "America/Santiago"),
              utc(2023, 9, 3, 4));
}

// Yesterday is the calendar day before, not a span of 24 hours. From 00:10 on 27 October to 00:30
// on the 28th, Berlin time, 25 hours and 20 minutes pass, and it is still "Yesterday". A date in
// another year carries the year, but "Yesterday" takes precedence over that on new year's day.
TEST(HistoryDay, LabelsTodayYesterdayAndLocalizedDates) {
    struct Case {
        const char* name;
        Date date, now;
        const char* locale;
        std::string label;
    } cases[] = {
        {"first second of today", utc(2024, 3, 30, 23), utc(2024, 3, 31, 10), "en_US", "Today"},
        {"last second of today", utc(2024, 3, 31, 21, 59, 59), utc(2024, 3, 31, 10), "en_US",
         "Today"},
        {"tomorrow", utc(2024, 4, 1, 8), utc(2024, 3, 31, 10), "en_US", "Today"},
        {"last second of yesterday", utc(2024, 3, 30, 22, 59, 59), utc(2024, 3, 31, 10), "en_US",
         "Yesterday"},
        {"first second of yesterday", utc(2024, 3, 29, 23), utc(2024, 3, 31, 10), "en_US",
         "Yesterday"},
        {"yesterday was 23 hours long", utc(2024, 3, 30, 23, 30), utc(2024, 3, 31, 22, 30), "en_US",
         "Yesterday"},
        {"yesterday was 25 hours long", utc(2024, 10, 26, 22, 10), utc(2024, 10, 27, 23, 30),
         "en_US", "Yesterday"},
        {"two days ago", utc(2024, 3, 29, 22, 59, 59), utc(2024, 3, 31, 10), "en_US",
         "Friday, March 29"},
        {"two days ago in German", utc(2024, 3, 29, 12), utc(2024, 3, 31, 10), "de_DE",
         "Freitag, 29. März"},
        {"two days ago in British English", utc(2024, 3, 29, 12), utc(2024, 3, 31, 10), "en_GB",
         "Friday, 29 March"},
        {"last year", utc(2023, 12, 30, 11), utc(2024, 1, 1, 9), "en_US",
         "Saturday, December 30, 2023"},
        {"new year's eve from new year's day", utc(2023, 12, 31, 11), utc(2024, 1, 1, 9), "en_US",
         "Yesterday"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HistoryDay::label(c.date, c.now, kBerlin, c.locale), c.label);
    }
}

TEST(HistoryDay, TimeOfDayIsTheLocalesShortTimeInTheZone) {
    // The expected en_US texts have a narrow no-break space (U+202F) before AM and PM; an ordinary
    // space would not compare equal.
    struct Case {
        const char* zone;
        const char* locale;
        std::string afternoon, evening;
    } cases[] = {
        {kBerlin, "de_DE", "15:05", "23:59"},
        {kBerlin, "en_US", "3:05\u202fPM", "11:59\u202fPM"},
        {"UTC", "en_GB", "13:05", "21:59"},
        {"America/New_York", "en_US", "9:05\u202fAM", "5:59\u202fPM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.locale);
        const HistoryDay::Days days(utc(2024, 7, 16, 0), c.zone, c.locale);
        // Seconds are cut off, not rounded: 13:05:42 UTC gives 15:05 in Berlin, not 15:06.
        EXPECT_EQ(days.time(utc(2024, 7, 15, 13, 5, 42)), c.afternoon);
        EXPECT_EQ(days.time(utc(2024, 7, 15, 21, 59, 59)), c.evening);
        EXPECT_EQ(days.time(utc(2024, 7, 12, 13, 5, 2)), c.afternoon) << "the same wall minute";
    }
}

TEST(TabRange, OthersAndRight) {
    using V = std::vector<int>;
    EXPECT_EQ(TabRange::others(2, 5), (V{0, 1, 3, 4}));
    // A position outside the row, here 7 of 3 or -1 of 2, excludes nothing, so every tab is an
    // "other".
    EXPECT_EQ(TabRange::others(7, 3), (V{0, 1, 2}));
    EXPECT_EQ(TabRange::others(-1, 2), (V{0, 1}));
    EXPECT_EQ(TabRange::others(0, 0), V{});
    EXPECT_EQ(TabRange::right(2, 5), (V{3, 4}));
    EXPECT_EQ(TabRange::right(4, 5), V{});
    EXPECT_EQ(TabRange::right(9, 5), V{});
    // Each position is greater than -1, so the whole row lies to the right.
    EXPECT_EQ(TabRange::right(-1, 3), (V{0, 1, 2}));
}

} // namespace
} // namespace oblet
