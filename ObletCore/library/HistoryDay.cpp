#include "ObletCore/library/HistoryDay.h"

#include <unicode/calendar.h>
#include <unicode/dtptngen.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <memory>

namespace oblet::HistoryDay {

namespace {

UDate toUDate(Date date) {
    return static_cast<UDate>(
        std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count());
}

Date fromUDate(UDate ms) {
    return Date(std::chrono::duration_cast<Date::duration>(
        std::chrono::milliseconds(static_cast<std::int64_t>(ms))));
}

icu::TimeZone* makeZone(std::string_view name) {
    if (name.empty()) {
        return icu::TimeZone::createDefault();
    }
    return icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(
        icu::StringPiece(name.data(), static_cast<int32_t>(name.size()))));
}

icu::Locale makeLocale(std::string_view name) {
    if (name.empty()) {
        return icu::Locale::getDefault();
    }
    return icu::Locale(std::string(name).c_str());
}

// A Gregorian calendar in the zone; always usable (falls back to UTC internally).
std::unique_ptr<icu::Calendar> makeCalendar(std::string_view zone) {
    UErrorCode status = U_ZERO_ERROR;
    auto calendar = std::make_unique<icu::GregorianCalendar>(makeZone(zone), status);
    return calendar;
}

// Midnight, or the first moment of the day where a clock change skips midnight.
UDate startOfDay(icu::Calendar& calendar, UDate when) {
    UErrorCode status = U_ZERO_ERROR;
    calendar.setTime(when, status);
    int32_t year = calendar.get(UCAL_EXTENDED_YEAR, status);
    int32_t dayOfYear = calendar.get(UCAL_DAY_OF_YEAR, status);
    calendar.clear();
    calendar.set(UCAL_EXTENDED_YEAR, year);
    calendar.set(UCAL_DAY_OF_YEAR, dayOfYear);
    // A skipped midnight resolves to the first valid time after it.
    calendar.setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
    UDate start = calendar.getTime(status);
    return U_SUCCESS(status) ? start : when;
}

} // namespace

Date start(Date date, Date now, std::string_view timeZone) {
    auto calendar = makeCalendar(timeZone);
    UDate day = startOfDay(*calendar, toUDate(date));
    UDate today = startOfDay(*calendar, toUDate(now));
    return fromUDate(std::min(day, today));
}

std::string label(Date date, Date now, std::string_view timeZone, std::string_view localeName) {
    auto calendar = makeCalendar(timeZone);
    UErrorCode status = U_ZERO_ERROR;
    UDate today = startOfDay(*calendar, toUDate(now));
    UDate day = std::min(startOfDay(*calendar, toUDate(date)), today);
    if (day == today) {
        return "Today";
    }
    // One calendar day back, so days of 23 or 25 hours count as one.
    calendar->setTime(today, status);
    calendar->add(UCAL_DATE, -1, status);
    if (U_SUCCESS(status) && startOfDay(*calendar, calendar->getTime(status)) == day) {
        return "Yesterday";
    }

    calendar->setTime(day, status);
    int32_t dayYear = calendar->get(UCAL_EXTENDED_YEAR, status);
    calendar->setTime(today, status);
    int32_t thisYear = calendar->get(UCAL_EXTENDED_YEAR, status);

    icu::Locale locale = makeLocale(localeName);
    status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    icu::UnicodeString pattern;
    if (U_SUCCESS(status) && generator) {
        pattern = generator->getBestPattern(dayYear == thisYear ? u"EEEEdMMMM" : u"EEEEdMMMMyyyy",
                                            status);
    }
    if (U_FAILURE(status) || pattern.isEmpty()) {
        status = U_ZERO_ERROR;
        pattern = dayYear == thisYear ? u"EEEE d MMMM" : u"EEEE d MMMM y";
    }
    icu::SimpleDateFormat format(pattern, locale, status);
    format.setTimeZone(calendar->getTimeZone());
    icu::UnicodeString text;
    format.format(day, text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

struct TimeOfDay::Format {
    std::unique_ptr<icu::DateFormat> formatter;
};

TimeOfDay::TimeOfDay(std::string_view timeZone, std::string_view locale)
    : format(std::make_unique<Format>()) {
    format->formatter.reset(
        icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, makeLocale(locale)));
    if (format->formatter) {
        format->formatter->adoptTimeZone(makeZone(timeZone));
    }
}

TimeOfDay::~TimeOfDay() = default;

std::string TimeOfDay::text(Date date) const {
    if (!format->formatter) {
        return {};
    }
    icu::UnicodeString text;
    format->formatter->format(toUDate(date), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

} // namespace oblet::HistoryDay
